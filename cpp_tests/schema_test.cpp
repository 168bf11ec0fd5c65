/*
 * Checks the JSON Schema documents that `section_schema` builds for each configuration section,
 * and the JSON objects `section_to_json` makes from section values. Most tests compare a whole
 * document, one property, or its compact text against values written out by hand, so key order,
 * number kinds and which keys are absent are all pinned down. Two helpers read the "properties"
 * object: one lists its keys in stored order, and the other returns a single property or an empty
 * value. The last test fills sections with edge values and checks how each C++ field type comes
 * out in JSON.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/schema.hpp"

// Failure messages show the compact text instead of the raw bytes.
namespace vexa::json {
// Googletest finds `PrintTo` through argument-dependent lookup only because it is declared in the
// same namespace as `JsonValue`; moved elsewhere, it would not be used.
inline void PrintTo(const JsonValue& value, std::ostream* os) { *os << value.compact_text(); }
}  // namespace vexa::json

namespace {

using namespace vexa::configuration;
using vexa::json::JsonValue;

// Keys come out in the Object's own iteration order, and the tests compare them against ordered
// lists, so this order is checked exactly. A document without "properties" gives an empty vector.
std::vector<std::string> property_keys(const JsonValue& document) {
    std::vector<std::string> keys;
    const JsonValue* properties = document.find("properties");
    if (properties == nullptr) return keys;
    for (const auto& [key, value] : *properties->get_if<JsonValue::Object>()) keys.push_back(key);
    return keys;
}

// On a miss the helper returns a function-local static, default-constructed `JsonValue`, so the
// reference stays valid and callers can chain `find` without a null check. Returning a local here
// would leave a dangling reference.
const JsonValue& property(const JsonValue& document, std::string_view key) {
    static const JsonValue missing;
    const JsonValue* properties = document.find("properties");
    const JsonValue* found = properties ? properties->find(key) : nullptr;
    return found ? *found : missing;
}

// An optional string field becomes the type pair ["string","null"] with a null default. This
// section's only field has no description, so no "description" key appears.
TEST(SectionSchema, ExportDocumentBuiltByHand) {
    const JsonValue expected = JsonValue::Object{
        {"$schema", "https://json-schema.org/draft/2020-12/schema"},
        {"properties",
         JsonValue::Object{{"export_path",
                            JsonValue::Object{{"default", nullptr},
                                              {"type", JsonValue::Array{"string", "null"}}}}}},
        {"title", "ExportConfig"},
        {"type", "object"},
    };
    EXPECT_EQ(section_schema<ExportConfig>(), expected);
}

// The compact-text check adds two things that equality alone may not catch: the serialized key
// order, and that integers print as 3 and 0 rather than with a fraction.
TEST(SectionSchema, OptimizationLevelProperty) {
    const JsonValue expected = JsonValue::Object{
        {"default", 3},
        {"description", "Optimization level [0, 1, 2, 3]"},
        {"format", "uint8"},
        {"maximum", 3},
        {"minimum", 0},
        {"type", "integer"},
    };
    const JsonValue document = section_schema<ConfigConfig>();
    const JsonValue& actual = property(document, "optimization_level");
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(actual.compact_text(),
              R"j({"default":3,"description":"Optimization level [0, 1, 2, 3]","format":"uint8",)j"
              R"j("maximum":3,"minimum":0,"type":"integer"})j");
}

// The expected order is byte order. "input_initial_val_file" comes before "input_size_list"
// because 'i' < 's', and "inputs" comes after both because '_' (0x5F) sorts before 's' (0x73).
TEST(SectionSchema, OnnxLoadPropertiesInByteOrderWithoutTag) {
    EXPECT_EQ(property_keys(section_schema<OnnxLoadConfig>()),
              (std::vector<std::string>{"input_initial_val_file", "input_size_list", "inputs",
                                        "model", "outputs"}));
}

// The key is left out rather than written as an empty string. The rows test depends on this: a
// null `find` result there gives an empty Description cell.
TEST(SectionSchema, ExportPathHasNoDescription) {
    const JsonValue document = section_schema<ExportConfig>();
    const JsonValue& export_path = property(document, "export_path");
    ASSERT_TRUE(export_path.is<JsonValue::Object>());
    EXPECT_EQ(export_path.find("description"), nullptr);
}

// Unset optional fields default to null, while the accuracy section's `inputs` defaults to an
// empty array. Plain values keep their JSON kind: string, bool or unsigned integer.
TEST(SectionSchema, Defaults) {
    struct Case {
        JsonValue document;
        const char* key;
        JsonValue fallback;
    };
    const std::vector<Case> cases = {
        {section_schema<ConfigConfig>(), "mean_values", nullptr},
        {section_schema<ConfigConfig>(), "target_platform", nullptr},
        {section_schema<ConfigConfig>(), "float_dtype", "float16"},
        {section_schema<ConfigConfig>(), "optimization_level", std::uint64_t{3}},
        {section_schema<ConfigConfig>(), "quant_img_RGB2BGR", false},
        {section_schema<OnnxLoadConfig>(), "model", "model.onnx"},
        {section_schema<OnnxLoadConfig>(), "input_size_list", nullptr},
        {section_schema<BuildConfig>(), "do_quantization", true},
        {section_schema<BuildConfig>(), "vexa_batch_size", nullptr},
        {section_schema<AccuracyAnalysisConfig>(), "inputs", JsonValue::Array{}},
        {section_schema<AccuracyAnalysisConfig>(), "device_id", nullptr},
        {section_schema<ExportConfig>(), "export_path", nullptr},
    };
    for (const auto& c : cases) {
        // For a missing key, `property` returns the empty value, so this `find` yields null and
        // the ASSERT reports which key failed before any dereference.
        const JsonValue* fallback = property(c.document, c.key).find("default");
        ASSERT_NE(fallback, nullptr) << c.key;
        EXPECT_EQ(*fallback, c.fallback) << c.key;
    }
    // The optimisation level default is an unsigned integer, not a double.
    EXPECT_TRUE(property(section_schema<ConfigConfig>(), "optimization_level")
                    .find("default")
                    ->is<std::uint64_t>());
}

// Length limits follow the property type: a string property gets "minLength" but no "minItems",
// and an integer gets "minimum" and "maximum".
TEST(SectionSchema, LimitsFollowThePropertyType) {
    const JsonValue document = section_schema<ConfigConfig>();
    const JsonValue& target_platform = property(document, "target_platform");
    ASSERT_NE(target_platform.find("minLength"), nullptr);
    EXPECT_EQ(*target_platform.find("minLength"), JsonValue(1));
    EXPECT_EQ(target_platform.find("minItems"), nullptr);

    const JsonValue& level = property(document, "optimization_level");
    EXPECT_EQ(*level.find("minimum"), JsonValue(0));
    EXPECT_EQ(*level.find("maximum"), JsonValue(3));
}

// No section marks any key as required or emits nested definitions. All five section types are
// checked.
TEST(SectionSchema, NoRequiredNoDefs) {
    const JsonValue documents[] = {section_schema<ConfigConfig>(), section_schema<OnnxLoadConfig>(),
                                   section_schema<BuildConfig>(),
                                   section_schema<AccuracyAnalysisConfig>(),
                                   section_schema<ExportConfig>()};
    for (const auto& document : documents) {
        EXPECT_EQ(document.find("required"), nullptr);
        EXPECT_EQ(document.find("$defs"), nullptr);
    }
}

// The whole document of each section type, written out from the description
// of every key.
TEST(SectionSchema, FullDocuments) {
    // The prefix holds the fixed opening of every document. Each case supplies the text inside
    // "properties" plus a title, and the loop below closes the document.
    const std::string prefix = R"j({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{)j";
    struct Case {
        JsonValue document;
        std::string properties;
        const char* title;
    };
    // Nullable fields carry a type array that includes "null", while non-optional ones such as
    // `quantized_algorithm`, `model` and the accuracy `inputs` carry a single type. List fields
    // describe their elements under "items".
    const std::vector<Case> cases = {
        {section_schema<ConfigConfig>(),
         R"j("compress_weight":{"default":false,"description":"Compress the model weights.","type":["boolean","null"]},)j"
         R"j("custom_string":{"default":null,"description":"A custom string to add to the model.","type":["string","null"]},)j"
         R"j("float_dtype":{"default":"float16","description":"float_dtype [float16, float32, bfloat16]","type":["string","null"]},)j"
         R"j("inputs_yuv_fmt":{"default":null,"description":"Input YUV format.","type":["string","null"]},)j"
         R"j("mean_values":{"default":null,"description":"Mean values for normalization.","items":{"format":"float","type":"number"},"type":["array","null"]},)j"
         R"j("optimization_level":{"default":3,"description":"Optimization level [0, 1, 2, 3]","format":"uint8","maximum":3,"minimum":0,"type":"integer"},)j"
         R"j("quant_img_RGB2BGR":{"default":false,"description":"BGR channel order instead of RGB","type":["boolean","null"]},)j"
         R"j("quantized_algorithm":{"default":"normal","description":"Quantized algorithm. [normal, mmse]","type":"string"},)j"
         R"j("quantized_dtype":{"default":"asymmetric_quantized-8","description":"Quantized dtype. [asymmetric_quantized-8]","type":"string"},)j"
         R"j("quantized_method":{"default":"channel","description":"Quantized method. [channel, group, layers]","type":"string"},)j"
         R"j("remove_weight":{"default":false,"description":"Remove the weights from the model.","type":["boolean","null"]},)j"
         R"j("single_core_mode":{"default":false,"description":"Single core mode.","type":["boolean","null"]},)j"
         R"j("std_values":{"default":null,"description":"Standard deviation values for normalization.","items":{"format":"float","type":"number"},"type":["array","null"]},)j"
         R"j("target_platform":{"default":null,"description":"target platform [vx7100, vx7110, vx7120, vx7130, vx5200, vq2210B, vq2200, ...]","minLength":1,"type":["string","null"]})j",
         "ConfigConfig"},
        {section_schema<OnnxLoadConfig>(),
         R"j("input_initial_val_file":{"default":null,"description":"Path to a `.npy` or `.npz` file containing a list of NumPy arrays","type":["string","null"]},)j"
         R"j("input_size_list":{"default":null,"description":"Optional shape list matching each input (e.g. [[1, 3, 224, 224]])","items":{"items":{"format":"uint","minimum":0,"type":"integer"},"type":"array"},"type":["array","null"]},)j"
         R"j("inputs":{"default":null,"description":"Optional list of input names (e.g. [\"input0\"])","items":{"type":"string"},"type":["array","null"]},)j"
         R"j("model":{"default":"model.onnx","description":"Path to the ONNX model file","type":"string"},)j"
         R"j("outputs":{"default":null,"description":"Optional list of output names","items":{"type":"string"},"type":["array","null"]})j",
         "OnnxLoadConfig"},
        {section_schema<BuildConfig>(),
         R"j("auto_hybrid":{"default":false,"description":"Enable automatic hybrid quantization (default: false)","type":["boolean","null"]},)j"
         R"j("dataset":{"default":null,"description":"Path to dataset file for quantization (default: None)","type":["string","null"]},)j"
         R"j("do_quantization":{"default":true,"description":"Whether to quantize the model (default: true)","type":["boolean","null"]},)j"
         R"j("vexa_batch_size":{"default":null,"description":"Batch size for inference (default: None)","format":"int32","type":["integer","null"]})j",
         "BuildConfig"},
        {section_schema<AccuracyAnalysisConfig>(),
         R"j("device_id":{"default":null,"description":"Optional target device ID.","type":["string","null"]},)j"
         R"j("inputs":{"default":[],"description":"Input file paths for accuracy analysis.","items":{"type":"string"},"type":"array"},)j"
         R"j("output_dir":{"default":null,"description":"Directory where accuracy snapshots and analysis files are written.","type":["string","null"]},)j"
         R"j("target":{"default":null,"description":"Optional target hardware platform for board-side analysis.","type":["string","null"]})j",
         "AccuracyAnalysisConfig"},
        {section_schema<ExportConfig>(),
         R"j("export_path":{"default":null,"type":["string","null"]})j", "ExportConfig"},
    };
    // Taking ExportConfig as an example, the expected text is the prefix, then
    // `"export_path":{"default":null,"type":["string","null"]}`, then
    // `},"title":"ExportConfig","type":"object"}`.
    for (const auto& c : cases) {
        EXPECT_EQ(c.document.compact_text(),
                  prefix + c.properties + R"(},"title":")" + c.title + R"(","type":"object"})");
    }
}

// A caller may change the document it got; the next call must not see that, nor
// anything left over from earlier calls.
TEST(SectionSchema, EachCallBuildsAFreshDocument) {
    // The returned document is changed in place: a new key is added and `maximum` is raised to 9.
    // A second call must still produce the original key list and a maximum of 3, so no state can
    // be shared between calls or cached.
    JsonValue changed = section_schema<ConfigConfig>();
    JsonValue* properties = changed.get_if<JsonValue::Object>()->find("properties");
    ASSERT_NE(properties, nullptr);
    properties->get_if<JsonValue::Object>()->append_in_order("zz_added", JsonValue(true));
    properties->get_if<JsonValue::Object>()->find("optimization_level")->get_if<JsonValue::Object>()
        ->append_in_order("maximum", JsonValue(9));

    const JsonValue again = section_schema<ConfigConfig>();
    EXPECT_EQ(property_keys(again),
              (std::vector<std::string>{"compress_weight", "custom_string", "float_dtype",
                                        "inputs_yuv_fmt", "mean_values", "optimization_level",
                                        "quant_img_RGB2BGR", "quantized_algorithm",
                                        "quantized_dtype", "quantized_method", "remove_weight",
                                        "single_core_mode", "std_values", "target_platform"}));
    EXPECT_EQ(*property(again, "optimization_level").find("maximum"), JsonValue(3));
}

// One section of each kind is filled with values that exercise every field type. The test checks
// how each comes out of `section_to_json`, and that the converted object holds exactly one key per
// declared field.
TEST(SectionToJson, ConvertsEveryValueType) {
    ConfigConfig config;
    // A float is widened to double before printing. For example, 123.675f is stored as
    // 123.67500305175781, and that full value is what the compact text shows.
    config.mean_values = F32List{123.675f, 116.28f, 103.53f};
    // Infinity has no JSON form, so that array element becomes null while the finite 1.0 is kept.
    config.std_values = F32List{1.0f, std::numeric_limits<float>::infinity()};
    config.target_platform = "vx7100";
    // An empty optional becomes JSON null rather than being dropped, so the key is still present.
    config.quant_img_RGB2BGR = std::nullopt;
    // 255 is above the schema maximum of 3, yet it is expected to pass through unchanged as an
    // unsigned integer; the conversion does not clamp values.
    config.optimization_level = 255;
    const JsonValue converted = section_to_json(config);
    EXPECT_EQ(converted.find("mean_values")->compact_text(),
              "[123.67500305175781,116.27999877929688,103.52999877929688]");
    EXPECT_EQ(*converted.find("std_values"), (JsonValue::Array{1.0, nullptr}));
    EXPECT_EQ(*converted.find("target_platform"), JsonValue("vx7100"));
    EXPECT_EQ(*converted.find("quant_img_RGB2BGR"), JsonValue(nullptr));
    EXPECT_EQ(*converted.find("optimization_level"), JsonValue(std::uint64_t{255}));
    // The converted object is wrapped under "properties" so that `property_keys` can count its
    // keys against the number of field declarations.
    EXPECT_EQ(property_keys(JsonValue::Object{{"properties", converted}}).size(),
              Section<ConfigConfig>::fields.size());

    BuildConfig build;
    // The integer kind depends on the sign: -4 is stored as a signed 64-bit value, while 8 becomes
    // unsigned.
    build.vexa_batch_size = -4;
    EXPECT_EQ(*section_to_json(build).find("vexa_batch_size"), JsonValue(std::int64_t{-4}));
    build.vexa_batch_size = 8;
    EXPECT_TRUE(section_to_json(build).find("vexa_batch_size")->is<std::uint64_t>());

    OnnxLoadConfig load;
    load.inputs = TextList{"images"};
    // An empty inner shape stays an empty array, written as `[]` in the compact text below.
    load.input_size_list = ShapeList{{1, 3, 640, 640}, {}};
    const JsonValue converted_load = section_to_json(load);
    EXPECT_EQ(converted_load.find("inputs")->compact_text(), R"j(["images"])j");
    EXPECT_EQ(converted_load.find("input_size_list")->compact_text(), "[[1,3,640,640],[]]");
    // `outputs` was never set, so it converts to null.
    EXPECT_EQ(*converted_load.find("outputs"), JsonValue(nullptr));
}

}  // namespace
