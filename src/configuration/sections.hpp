// The configuration's section types and the one declaration of their keys.
//
// Every consumer of a section (the loader, the stage keyword arguments, the
// schema documents and the summary tables) walks `Section<S>::fields`; nothing
// else lists the keys. A struct's default member initialisers are the section's
// defaults: `S{}` is the defaults constructor.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexa::configuration {

using Text = std::string;
using TextList = std::vector<std::string>;
using F32List = std::vector<float>;
using ShapeList = std::vector<std::vector<std::uint64_t>>;

struct ConfigConfig {
    std::optional<F32List> mean_values;
    std::optional<F32List> std_values;
    Text quantized_dtype = "asymmetric_quantized-8";
    Text quantized_algorithm = "normal";
    Text quantized_method = "channel";
    std::optional<Text> target_platform;
    std::optional<bool> quant_img_RGB2BGR = false;
    std::optional<Text> float_dtype = "float16";
    std::uint8_t optimization_level = 3;
    std::optional<Text> custom_string;
    std::optional<bool> remove_weight = false;
    std::optional<bool> compress_weight = false;
    std::optional<Text> inputs_yuv_fmt;
    std::optional<bool> single_core_mode = false;
};

struct OnnxLoadConfig {
    Text model = "model.onnx";
    std::optional<TextList> inputs;
    std::optional<ShapeList> input_size_list;
    std::optional<Text> input_initial_val_file;
    std::optional<TextList> outputs;
};

// Tagged by `model_type` inside the `[load]` section; Onnx is the only variant.
struct LoadConfig {
    std::variant<OnnxLoadConfig> payload;
    const OnnxLoadConfig& onnx() const { return std::get<OnnxLoadConfig>(payload); }
};
inline constexpr std::string_view load_tag_key = "model_type";
inline constexpr std::array<std::string_view, 1> load_variant_names = {"Onnx"};

struct BuildConfig {
    std::optional<bool> do_quantization = true;
    std::optional<Text> dataset;
    std::optional<std::int32_t> vexa_batch_size;
    std::optional<bool> auto_hybrid = false;
};

struct AccuracyAnalysisConfig {
    TextList inputs;
    std::optional<Text> output_dir;
    std::optional<Text> target;
    std::optional<Text> device_id;
};

struct ExportConfig {
    std::optional<Text> export_path;
};

struct Configuration {
    ConfigConfig config;
    LoadConfig load;
    BuildConfig build;
    std::optional<AccuracyAnalysisConfig> accuracy_analysis;
    ExportConfig export_;
};

// The value type of a field is the type of the member it points at; the
// alternatives are the nine value types a configuration key can have.
template <class S>
using FieldMember = std::variant<Text S::*,                          // text
                                 std::optional<Text> S::*,           // text?
                                 std::optional<bool> S::*,           // bool?
                                 std::uint8_t S::*,                  // u8
                                 std::optional<std::int32_t> S::*,   // i32?
                                 std::optional<F32List> S::*,        // f32 list?
                                 TextList S::*,                      // text list
                                 std::optional<TextList> S::*,       // text list?
                                 std::optional<ShapeList> S::*>;     // shape list?

// How a field reaches its toolkit stage.
enum class Passing {
    Positional,  // the stage's one positional argument
    Always,      // keyword argument, `None` when absent
    IfSet,       // keyword argument, left out when absent
};

// Limits published in the schema only; loading never enforces them.
struct Limits {
    std::optional<std::uint64_t> min_length;  // "minLength" / "minItems"
    std::optional<std::pair<double, double>> range;  // "minimum", "maximum"
};

template <class S>
struct FieldDecl {
    std::string_view key;
    FieldMember<S> member;
    std::string_view description;
    Passing passing = Passing::IfSet;
    // Position in the stage's keyword dictionary; 0 keeps declaration order.
    int keyword_slot = 0;
    // Keyword name when it differs from the key.
    std::string_view keyword = {};
    // The value is a path whose arrays are loaded with numpy before passing.
    bool loads_arrays = false;
    Limits limits = {};

    std::string_view keyword_name() const { return keyword.empty() ? key : keyword; }
};

template <class S>
struct Section;

template <>
struct Section<ConfigConfig> {
    static constexpr std::string_view type_name = "ConfigConfig";
    static constexpr std::string_view name = "config";
    using C = ConfigConfig;
    static constexpr std::array<FieldDecl<C>, 14> fields = {{
        {.key = "mean_values", .member = &C::mean_values,
         .description = "Mean values for normalization."},
        {.key = "std_values", .member = &C::std_values,
         .description = "Standard deviation values for normalization."},
        {.key = "quantized_dtype", .member = &C::quantized_dtype,
         .description = "Quantized dtype. [asymmetric_quantized-8]", .passing = Passing::Always},
        {.key = "quantized_algorithm", .member = &C::quantized_algorithm,
         .description = "Quantized algorithm. [normal, mmse]", .passing = Passing::Always},
        {.key = "quantized_method", .member = &C::quantized_method,
         .description = "Quantized method. [channel, group, layers]", .passing = Passing::Always},
        {.key = "target_platform", .member = &C::target_platform,
         .description = "target platform [vx7100, vx7110, vx7120, vx7130, vx5200, vq2210B, vq2200, ...]",
         .passing = Passing::Always, .limits = {.min_length = 1}},
        {.key = "quant_img_RGB2BGR", .member = &C::quant_img_RGB2BGR,
         .description = "BGR channel order instead of RGB"},
        {.key = "float_dtype", .member = &C::float_dtype,
         .description = "float_dtype [float16, float32, bfloat16]"},
        {.key = "optimization_level", .member = &C::optimization_level,
         .description = "Optimization level [0, 1, 2, 3]", .passing = Passing::Always,
         .limits = {.range = std::pair{0.0, 3.0}}},
        {.key = "custom_string", .member = &C::custom_string,
         .description = "A custom string to add to the model."},
        {.key = "remove_weight", .member = &C::remove_weight,
         .description = "Remove the weights from the model."},
        {.key = "compress_weight", .member = &C::compress_weight,
         .description = "Compress the model weights."},
        {.key = "inputs_yuv_fmt", .member = &C::inputs_yuv_fmt, .description = "Input YUV format."},
        {.key = "single_core_mode", .member = &C::single_core_mode,
         .description = "Single core mode."},
    }};
};

template <>
struct Section<OnnxLoadConfig> {
    static constexpr std::string_view type_name = "OnnxLoadConfig";
    static constexpr std::string_view name = "load";
    using C = OnnxLoadConfig;
    static constexpr std::array<FieldDecl<C>, 5> fields = {{
        {.key = "model", .member = &C::model, .description = "Path to the ONNX model file",
         .passing = Passing::Positional},
        {.key = "inputs", .member = &C::inputs,
         .description = "Optional list of input names (e.g. [\"input0\"])", .keyword_slot = 1},
        {.key = "input_size_list", .member = &C::input_size_list,
         .description = "Optional shape list matching each input (e.g. [[1, 3, 224, 224]])",
         .keyword_slot = 3},
        {.key = "input_initial_val_file", .member = &C::input_initial_val_file,
         .description = "Path to a `.npy` or `.npz` file containing a list of NumPy arrays",
         .keyword_slot = 4, .keyword = "input_initial_val", .loads_arrays = true},
        {.key = "outputs", .member = &C::outputs, .description = "Optional list of output names",
         .keyword_slot = 2},
    }};
};

template <>
struct Section<BuildConfig> {
    static constexpr std::string_view type_name = "BuildConfig";
    static constexpr std::string_view name = "build";
    using C = BuildConfig;
    static constexpr std::array<FieldDecl<C>, 4> fields = {{
        {.key = "do_quantization", .member = &C::do_quantization,
         .description = "Whether to quantize the model (default: true)"},
        {.key = "dataset", .member = &C::dataset,
         .description = "Path to dataset file for quantization (default: None)"},
        {.key = "vexa_batch_size", .member = &C::vexa_batch_size,
         .description = "Batch size for inference (default: None)"},
        {.key = "auto_hybrid", .member = &C::auto_hybrid,
         .description = "Enable automatic hybrid quantization (default: false)"},
    }};
};

template <>
struct Section<AccuracyAnalysisConfig> {
    static constexpr std::string_view type_name = "AccuracyAnalysisConfig";
    static constexpr std::string_view name = "accuracy_analysis";
    using C = AccuracyAnalysisConfig;
    static constexpr std::array<FieldDecl<C>, 4> fields = {{
        {.key = "inputs", .member = &C::inputs,
         .description = "Input file paths for accuracy analysis.", .passing = Passing::Always},
        {.key = "output_dir", .member = &C::output_dir,
         .description = "Directory where accuracy snapshots and analysis files are written."},
        {.key = "target", .member = &C::target,
         .description = "Optional target hardware platform for board-side analysis."},
        {.key = "device_id", .member = &C::device_id, .description = "Optional target device ID."},
    }};
};

template <>
struct Section<ExportConfig> {
    static constexpr std::string_view type_name = "ExportConfig";
    static constexpr std::string_view name = "export";
    using C = ExportConfig;
    static constexpr std::array<FieldDecl<C>, 1> fields = {{
        {.key = "export_path", .member = &C::export_path, .passing = Passing::Positional},
    }};
};

// Calls `f(section)` for each section type with a value-initialised instance
// tag, in the order the summary prints them.
template <class F>
constexpr void for_each_section_type(F&& f) {
    f(ConfigConfig{});
    f(OnnxLoadConfig{});
    f(BuildConfig{});
    f(AccuracyAnalysisConfig{});
    f(ExportConfig{});
}

}  // namespace vexa::configuration
