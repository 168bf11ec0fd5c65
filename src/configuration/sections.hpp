// The section registry: the configuration's section types and the one
// declaration of each.
//
// Every consumer of a section (the loader, the toolkit stages, the schema
// documents, the summary tables, the generated schema.json) walks
// `VEXA_SECTIONS` or `Section<S>`; nothing else lists the sections or their
// keys. A struct's default member initialisers are the section's defaults:
// `S{}` is the defaults constructor.
//
// Adding a section: its struct, its member of `Configuration`, a
// `Section<S>` specialisation, and its name in `VEXA_SECTIONS`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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
    OnnxLoadConfig& onnx() { return std::get<OnnxLoadConfig>(payload); }
};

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

    constexpr std::string_view keyword_name() const { return keyword.empty() ? key : keyword; }
};

// How a section's stage receives it.
enum class StageCall {
    Keywords,               // method(**keywords)
    PositionalAndKeywords,  // method(positional, **keywords)
    MethodWithPositional,   // toolkit.method(positional): looked up and called in one step
};

// The key inside a section that selects its variant, for a tagged section.
struct VariantTag {
    std::string_view key;
    std::string_view enum_name;  // for "internally tagged enum ..." messages
    std::array<std::string_view, 1> variants;
};

// Where a section lives in `Configuration`, for one that is always there.
template <class S, S Configuration::*Member>
struct PlainSection {
    static const S* find(const Configuration& configuration) { return &(configuration.*Member); }
    static S& emplace(Configuration& configuration) { return configuration.*Member = S{}; }
    static bool stage_runs(const S&) { return true; }
};

template <class S>
struct Section;

template <>
struct Section<ConfigConfig> : PlainSection<ConfigConfig, &Configuration::config> {
    static constexpr std::string_view type_name = "ConfigConfig";
    static constexpr std::string_view name = "config";
    static constexpr std::string_view stage = "config";
    static constexpr StageCall call = StageCall::Keywords;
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
    static constexpr std::string_view stage = "load_onnx";
    static constexpr StageCall call = StageCall::PositionalAndKeywords;
    // `[load]` is `LoadConfig`, whose one variant carries this payload.
    static constexpr VariantTag tag = {.key = "model_type", .enum_name = "LoadConfig",
                                       .variants = {"Onnx"}};
    static const OnnxLoadConfig* find(const Configuration& configuration) {
        return &configuration.load.onnx();
    }
    static OnnxLoadConfig& emplace(Configuration& configuration) {
        return configuration.load.payload.emplace<OnnxLoadConfig>();
    }
    static bool stage_runs(const OnnxLoadConfig&) { return true; }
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
struct Section<BuildConfig> : PlainSection<BuildConfig, &Configuration::build> {
    static constexpr std::string_view type_name = "BuildConfig";
    static constexpr std::string_view name = "build";
    static constexpr std::string_view stage = "build";
    static constexpr StageCall call = StageCall::Keywords;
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
    static constexpr std::string_view stage = "accuracy_analysis";
    static constexpr StageCall call = StageCall::Keywords;
    // Optional: present only when the file has the section, even empty.
    static const AccuracyAnalysisConfig* find(const Configuration& configuration) {
        return configuration.accuracy_analysis ? &*configuration.accuracy_analysis : nullptr;
    }
    static AccuracyAnalysisConfig& emplace(Configuration& configuration) {
        return configuration.accuracy_analysis.emplace();
    }
    // Without inputs there is nothing to analyse: the stage is skipped and its
    // method never looked up.
    static bool stage_runs(const AccuracyAnalysisConfig& section) { return !section.inputs.empty(); }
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
struct Section<ExportConfig> : PlainSection<ExportConfig, &Configuration::export_> {
    static constexpr std::string_view type_name = "ExportConfig";
    static constexpr std::string_view name = "export";
    static constexpr std::string_view stage = "export_vexa";
    static constexpr StageCall call = StageCall::MethodWithPositional;
    using C = ExportConfig;
    static constexpr std::array<FieldDecl<C>, 1> fields = {{
        {.key = "export_path", .member = &C::export_path, .passing = Passing::Positional},
    }};
};

// Every section, in stage order: the order in which the conversion runs the
// stages and the summary prints the tables. `X(S)` is expanded per section
// type, which also serves the explicit template instantiations.
#define VEXA_SECTIONS(X)        \
    X(ConfigConfig)             \
    X(OnnxLoadConfig)           \
    X(BuildConfig)              \
    X(AccuracyAnalysisConfig)   \
    X(ExportConfig)

// Indices of a section's fields in byte order of the key, the order in which
// the schema documents and the summary tables list them.
template <class S>
constexpr auto fields_in_key_order() {
    constexpr const auto& fields = Section<S>::fields;
    std::array<std::size_t, fields.size()> order{};
    for (std::size_t i = 0; i < order.size(); ++i) {
        std::size_t j = i;
        for (; j > 0 && fields[i].key < fields[order[j - 1]].key; --j) order[j] = order[j - 1];
        order[j] = i;
    }
    return order;
}

template <class S>
inline constexpr auto key_order = fields_in_key_order<S>();

template <class S, class F>
constexpr bool visit_section(F& f) {
    if constexpr (std::is_void_v<decltype(f(std::type_identity<S>{}))>) {
        f(std::type_identity<S>{});
        return true;
    } else {
        return f(std::type_identity<S>{});
    }
}

// Calls `f(std::type_identity<S>{})` for each section type, in stage order.
// An `f` that returns bool stops the walk by returning false, and the walk
// then returns false too.
template <class F>
constexpr bool for_each_section(F&& f) {
#define VEXA_VISIT_SECTION(S) &&visit_section<S>(f)
    return true VEXA_SECTIONS(VEXA_VISIT_SECTION);
#undef VEXA_VISIT_SECTION
}

}  // namespace vexa::configuration
