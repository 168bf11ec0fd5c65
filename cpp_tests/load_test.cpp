// Loading configuration files: values, located error texts, file reading and
// the TOML conformance corpus.
#include "configuration/load.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vexa::configuration {
namespace {

namespace fs = std::filesystem;

// Parses text expected to load; on an error it records a non-fatal failure showing the error's
// display text and returns a default Configuration, so the calling test goes on and also reports
// each field that then differs.
Configuration loaded(const std::string& text) {
    auto result = parse_configuration(text);
    if (!result) {
        ADD_FAILURE() << "unexpected error:\n" << result.error().display();
        return {};
    }
    return *result;
}

// The mirror of loaded: text that parses counts as a failure and yields an empty string; otherwise
// the error's full display text is returned for an exact comparison.
std::string error_display(const std::string& text) {
    auto result = parse_configuration(text);
    if (result) {
        ADD_FAILURE() << "loaded without error:\n" << text;
        return {};
    }
    return result.error().display();
}

// Field-by-field comparison, written out so that it does not share the
// loader's walk over the declarations.
void expect_same(const Configuration& actual, const Configuration& expected) {
    const ConfigConfig& a = actual.config;
    const ConfigConfig& e = expected.config;
    EXPECT_EQ(a.mean_values, e.mean_values);
    EXPECT_EQ(a.std_values, e.std_values);
    EXPECT_EQ(a.quantized_dtype, e.quantized_dtype);
    EXPECT_EQ(a.quantized_algorithm, e.quantized_algorithm);
    EXPECT_EQ(a.quantized_method, e.quantized_method);
    EXPECT_EQ(a.target_platform, e.target_platform);
    EXPECT_EQ(a.quant_img_RGB2BGR, e.quant_img_RGB2BGR);
    EXPECT_EQ(a.float_dtype, e.float_dtype);
    EXPECT_EQ(a.optimization_level, e.optimization_level);
    EXPECT_EQ(a.custom_string, e.custom_string);
    EXPECT_EQ(a.remove_weight, e.remove_weight);
    EXPECT_EQ(a.compress_weight, e.compress_weight);
    EXPECT_EQ(a.inputs_yuv_fmt, e.inputs_yuv_fmt);
    EXPECT_EQ(a.single_core_mode, e.single_core_mode);

    const OnnxLoadConfig& al = actual.load.onnx();
    const OnnxLoadConfig& el = expected.load.onnx();
    EXPECT_EQ(al.model, el.model);
    EXPECT_EQ(al.inputs, el.inputs);
    EXPECT_EQ(al.input_size_list, el.input_size_list);
    EXPECT_EQ(al.input_initial_val_file, el.input_initial_val_file);
    EXPECT_EQ(al.outputs, el.outputs);

    EXPECT_EQ(actual.build.do_quantization, expected.build.do_quantization);
    EXPECT_EQ(actual.build.dataset, expected.build.dataset);
    EXPECT_EQ(actual.build.vexa_batch_size, expected.build.vexa_batch_size);
    EXPECT_EQ(actual.build.auto_hybrid, expected.build.auto_hybrid);

    // ASSERT_EQ returns from this helper when only one side has the section, so the dereferences
    // below run only when both hold a value.
    ASSERT_EQ(actual.accuracy_analysis.has_value(), expected.accuracy_analysis.has_value());
    if (actual.accuracy_analysis) {
        EXPECT_EQ(actual.accuracy_analysis->inputs, expected.accuracy_analysis->inputs);
        EXPECT_EQ(actual.accuracy_analysis->output_dir, expected.accuracy_analysis->output_dir);
        EXPECT_EQ(actual.accuracy_analysis->target, expected.accuracy_analysis->target);
        EXPECT_EQ(actual.accuracy_analysis->device_id, expected.accuracy_analysis->device_id);
    }
    EXPECT_EQ(actual.export_.export_path, expected.export_.export_path);
}

// Gives the expected-changes lambdas a writable reference to the Onnx alternative held in load's
// payload; std::get throws std::bad_variant_access if the payload holds another alternative.
OnnxLoadConfig& onnx(Configuration& c) { return std::get<OnnxLoadConfig>(c.load.payload); }

// ---------------------------------------------------------------------------
// Loaded values

TEST(LoadedValues, EmptyFileHasTheDocumentedDefaults) {
    // An empty document must load and yield every default: absent optionals, the three
    // quantization strings, optimization level 3, quantization switched on and model.onnx as the
    // model. The table rows below build their expectations from a default-constructed
    // Configuration, so these loaded defaults and the constructed ones have to agree.
    const Configuration c = loaded("");
    EXPECT_FALSE(c.config.mean_values);
    EXPECT_FALSE(c.config.std_values);
    EXPECT_EQ(c.config.quantized_dtype, "asymmetric_quantized-8");
    EXPECT_EQ(c.config.quantized_algorithm, "normal");
    EXPECT_EQ(c.config.quantized_method, "channel");
    EXPECT_FALSE(c.config.target_platform);
    EXPECT_EQ(c.config.quant_img_RGB2BGR, false);
    EXPECT_EQ(c.config.float_dtype, "float16");
    EXPECT_EQ(c.config.optimization_level, 3);
    EXPECT_FALSE(c.config.custom_string);
    EXPECT_EQ(c.config.remove_weight, false);
    EXPECT_EQ(c.config.compress_weight, false);
    EXPECT_FALSE(c.config.inputs_yuv_fmt);
    EXPECT_EQ(c.config.single_core_mode, false);
    EXPECT_EQ(c.load.onnx().model, "model.onnx");
    EXPECT_FALSE(c.load.onnx().inputs);
    EXPECT_FALSE(c.load.onnx().input_size_list);
    EXPECT_FALSE(c.load.onnx().input_initial_val_file);
    EXPECT_FALSE(c.load.onnx().outputs);
    EXPECT_EQ(c.build.do_quantization, true);
    EXPECT_FALSE(c.build.dataset);
    EXPECT_FALSE(c.build.vexa_batch_size);
    EXPECT_EQ(c.build.auto_hybrid, false);
    EXPECT_FALSE(c.accuracy_analysis);
    EXPECT_FALSE(c.export_.export_path);
}

// Values are kept as f32, so 123.675 becomes the nearest float, which widens back to exactly
// 123.67500305175781 as a double; the other two elements compare against float literals rounded
// the same way.
TEST(LoadedValues, MeanValuesAreRoundedToSinglePrecision) {
    const Configuration c = loaded("[config]\nmean_values = [123.675, 116.28, 103.53]\n");
    ASSERT_TRUE(c.config.mean_values);
    ASSERT_EQ(c.config.mean_values->size(), 3u);
    EXPECT_EQ(static_cast<double>((*c.config.mean_values)[0]), 123.67500305175781);
    EXPECT_EQ((*c.config.mean_values)[1], 116.28f);
    EXPECT_EQ((*c.config.mean_values)[2], 103.53f);
}

// Each element is rounded once from double to f32: -1e300 overflows to negative infinity, 1e-50
// underflows to zero, NaN and -inf pass through, and the integer 16777217, which is 2^24 + 1, ties
// to its even neighbour 16777216 because a float keeps 24 significant bits.
TEST(LoadedValues, FloatsBeyondSinglePrecisionRoundLikeIeee) {
    const Configuration c = loaded(
        "[config]\nstd_values = [3.4028235e38, 3.40282356779733e38, 3.4028235677973366e38, "
        "-1e300, 1e-50, nan, -inf, 16777217]\n");
    ASSERT_TRUE(c.config.std_values);
    const F32List& v = *c.config.std_values;
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(v[0], FLT_MAX);
    EXPECT_EQ(v[1], FLT_MAX);  // just below halfway to the next power of two
    EXPECT_EQ(v[2], std::numeric_limits<float>::infinity());  // exactly halfway: ties to even
    EXPECT_EQ(v[3], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(v[4], 0.0f);
    EXPECT_TRUE(std::isnan(v[5]));
    EXPECT_EQ(v[6], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(v[7], 16777216.0f);
}

// One table row: a document and a function that edits a default Configuration into what that
// document should load as, so each row states only how it differs from the defaults.
struct ValuesCase {
    const char* name;
    const char* text;
    std::function<void(Configuration&)> expected_changes;
};

class LoadedValuesTable : public testing::TestWithParam<ValuesCase> {};

TEST_P(LoadedValuesTable, MatchesDefaultsWithChanges) {
    Configuration expected;
    GetParam().expected_changes(expected);
    expect_same(loaded(GetParam().text), expected);
}

const ValuesCase values_cases[] = {
    {"OnlyComments", "# nothing here\n\n   # nor here\n", [](Configuration&) {}},
    {"WorkedExample",
     R"([config]
mean_values = [0, 0, 0]
std_values = [255, 255, 255]
target_platform = "vx7100"
quantized_algorithm = "mmse"
optimization_level = 2

[load]
model_type = "Onnx"
model = "detector.onnx"
inputs = ["images"]
input_size_list = [[1, 3, 640, 640]]
outputs = ["output0"]

[build]
dataset = "dataset.txt"
vexa_batch_size = 1

[accuracy_analysis]
inputs = ["sample.jpg"]
output_dir = "snapshot"

[export]
export_path = "detector.vexa"
)",
     [](Configuration& c) {
         // Every key the worked example sets; the keys it leaves out, such as quantized_dtype or
         // do_quantization, keep their defaults.
         c.config.mean_values = F32List{0, 0, 0};
         c.config.std_values = F32List{255, 255, 255};
         c.config.target_platform = "vx7100";
         c.config.quantized_algorithm = "mmse";
         c.config.optimization_level = 2;
         onnx(c).model = "detector.onnx";
         onnx(c).inputs = TextList{"images"};
         onnx(c).input_size_list = ShapeList{{1, 3, 640, 640}};
         onnx(c).outputs = TextList{"output0"};
         c.build.dataset = "dataset.txt";
         c.build.vexa_batch_size = 1;
         // Only the two fields the section gives are named; the rest of the AccuracyAnalysisConfig
         // keeps its defaults, which is also what an empty [accuracy_analysis] produces.
         c.accuracy_analysis = AccuracyAnalysisConfig{.inputs = {"sample.jpg"},
                                                      .output_dir = "snapshot"};
         c.export_.export_path = "detector.vexa";
     }},
    {"OnlyTargetPlatform", "[config]\ntarget_platform = \"vx7100\"\n",
     [](Configuration& c) { c.config.target_platform = "vx7100"; }},
    {"EmptyTargetPlatformIsNotChecked", "[config]\ntarget_platform = \"\"\n",
     [](Configuration& c) { c.config.target_platform = ""; }},
    {"MisspeltKeyIsIgnored", "[config]\nquant_img_rgb2bgr = true\n", [](Configuration&) {}},
    {"UnknownKeysAndSectionsAreIgnored",
     "top = 1\n[build]\nfoo = [1, {a = 2}]\n[other]\nx = 1\n[load]\nmodel_type = \"Onnx\"\nbar = 1\n",
     [](Configuration&) {}},
    {"OptimizationLevelOutsideTheDocumentedRange", "[config]\noptimization_level = 4\n",
     [](Configuration& c) { c.config.optimization_level = 4; }},
    {"OptimizationLevelTypeLimits", "config = { optimization_level = 255 }\n",
     [](Configuration& c) { c.config.optimization_level = 255; }},
    {"BatchSizeTypeLimit", "[build]\nvexa_batch_size = -2147483648\n",
     [](Configuration& c) { c.build.vexa_batch_size = std::numeric_limits<std::int32_t>::min(); }},
    {"LoadWithOnlyTheTag", "[load]\nmodel_type = \"Onnx\"\n", [](Configuration&) {}},
    {"TagAfterThePayload", "[load]\nmodel = \"m.onnx\"\nmodel_type = \"Onnx\"\n",
     [](Configuration& c) { onnx(c).model = "m.onnx"; }},
    {"EmptyAccuracyAnalysisIsPresent", "[accuracy_analysis]\n",
     [](Configuration& c) { c.accuracy_analysis = AccuracyAnalysisConfig{}; }},
    {"EmptySectionsKeepDefaults", "[config]\n[build]\n[export]\n", [](Configuration&) {}},
    {"InlineTablesAndDottedKeys",
     "build = { dataset = \"d.txt\", auto_hybrid = true }\nconfig.remove_weight = true\n"
     "export.export_path = 'out.vexa'\n",
     [](Configuration& c) {
         // The inline table and the dotted keys fill the same fields that [build], [config] or
         // [export] headers would.
         c.build.dataset = "d.txt";
         c.build.auto_hybrid = true;
         c.config.remove_weight = true;
         c.export_.export_path = "out.vexa";
     }},
    {"MultiLineStrings", "[config]\ncustom_string = \"\"\"\nline one\nline two\"\"\"\n",
     [](Configuration& c) { c.config.custom_string = "line one\nline two"; }},
    {"PositionalBuild", "build = [false, \"data.txt\"]\n",
     [](Configuration& c) {
         // A section written as an array fills fields by position, in declaration order: the first
         // element is do_quantization, the second dataset.
         c.build.do_quantization = false;
         c.build.dataset = "data.txt";
     }},
    {"PositionalElementsPastTheLastFieldAreIgnored", "export = [\"out.vexa\", 1, true]\n",
     [](Configuration& c) { c.export_.export_path = "out.vexa"; }},
    {"PositionalEmptyArrayGivesDefaults", "config = []\naccuracy_analysis = []\n",
     [](Configuration& c) { c.accuracy_analysis = AccuracyAnalysisConfig{}; }},
    {"PositionalLoad",
     "load = [\"Onnx\", \"m.onnx\", [\"a\", \"b\"], [[1, 3], [0, 9223372036854775807]], "
     "\"init.npz\", [\"out\"]]\n",
     [](Configuration& c) {
         // A positional load starts with the tag, then model, inputs, input_size_list,
         // input_initial_val_file and outputs; 9223372036854775807, the largest integer TOML
         // holds, is accepted as a shape dimension.
         onnx(c).model = "m.onnx";
         onnx(c).inputs = TextList{"a", "b"};
         onnx(c).input_size_list = ShapeList{{1, 3}, {0, 9223372036854775807u}};
         onnx(c).input_initial_val_file = "init.npz";
         onnx(c).outputs = TextList{"out"};
     }},
    {"PositionalLoadWithOnlyTheTag", "load = [\"Onnx\"]\n", [](Configuration&) {}},
    {"EmptyListsStayPresent", "[load]\nmodel_type = \"Onnx\"\ninputs = []\ninput_size_list = [[]]\n",
     [](Configuration& c) {
         // An empty list stays a present, empty value rather than an absent one, and [[]] is one
         // shape with no dimensions.
         onnx(c).inputs = TextList{};
         onnx(c).input_size_list = ShapeList{{}};
     }},
    {"NonAsciiTextAndByteOrderMark", "\xEF\xBB\xBF[config]\ncustom_string = \"h\xC3\xA9llo \xF0\x9F\x98\x80\"\n",
     [](Configuration& c) { c.config.custom_string = "h\xC3\xA9llo \xF0\x9F\x98\x80"; }},
    {"CarriageReturnLineFeeds", "[build]\r\ndataset = \"d\"\r\n",
     [](Configuration& c) { c.build.dataset = "d"; }},
    // Characters that toml++'s whitespace test once treated as unreachable.
    {"NonAsciiAfterALineEndingBackslash",
     "[config]\ncustom_string = \"\"\"\\\n  \xC2\xA7 \xE3\x82\xAB\"\"\"\n",
     [](Configuration& c) { c.config.custom_string = "\xC2\xA7 \xE3\x82\xAB"; }},
};

// The row's name becomes the test name after Cases/, so googletest needs the names unique and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LoadedValuesTable, testing::ValuesIn(values_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Error display texts

struct ErrorCase {
    const char* name;
    std::string text;
    std::string display;
};

class ErrorDisplay : public testing::TestWithParam<ErrorCase> {};

// The whole display text must match byte for byte: a header with line and column, a gutter as wide
// as the line number plus one space, the quoted source line, carets under the offending span and
// then the message.
TEST_P(ErrorDisplay, IsExact) { EXPECT_EQ(error_display(GetParam().text), GetParam().display); }

const ErrorCase error_cases[] = {
    {"WorkedExample",
     "[config]\ntarget_platform = \"vx7100\"\noptimization_level = 300\n",
     "TOML parse error at line 3, column 22\n"
     "  |\n"
     "3 | optimization_level = 300\n"
     "  |                      ^^^\n"
     "invalid value: integer `300`, expected u8\n"},
    {"SyntaxErrorOnLineTwelveWidensTheGutter",
     "\n\n\n\n\n\n\n\n\n\n\nx = = 1\n",
     "TOML parse error at line 12, column 5\n"
     "   |\n"
     "12 | x = = 1\n"
     "   |     ^\n"
     "Error while parsing value: could not determine value type\n"},
    {"DuplicateKey", "[build]\ndataset = \"a\"\ndataset = \"b\"\n",
     "TOML parse error at line 3, column 11\n"
     "  |\n"
     "3 | dataset = \"b\"\n"
     "  |           ^\n"
     "Error while parsing key-value pair: cannot redefine existing string 'dataset'\n"},
    {"NonAsciiLineColumnInCharactersCaretsInBytes",
     "config = { custom_string = \"\xC3\xA9\xC3\xA9\", optimization_level = \"\xC3\xBC\" }\n",
     "TOML parse error at line 1, column 55\n"
     "  |\n"
     "1 | config = { custom_string = \"\xC3\xA9\xC3\xA9\", optimization_level = \"\xC3\xBC\" }\n"
     "  |                                                       ^^^^\n"
     "invalid type: string \"\xC3\xBC\", expected u8\n"},
    {"CarriageReturnStaysInTheQuotedLine", "[config]\r\noptimization_level = -1\r\n",
     "TOML parse error at line 2, column 22\n"
     "  |\n"
     "2 | optimization_level = -1\r\n"
     "  |                      ^^\n"
     "invalid value: integer `-1`, expected u8\n"},
    {"LoadWithoutTag", "[load]\nmodel = \"m.onnx\"\n",
     "TOML parse error at line 1, column 1\n"
     "  |\n"
     "1 | [load]\n"
     "  | ^^^^^^\n"
     "missing field `model_type`\n"},
    {"LowerCaseTag", "[load]\nmodel_type = \"onnx\"\n",
     "TOML parse error at line 2, column 14\n"
     "  |\n"
     "2 | model_type = \"onnx\"\n"
     "  |              ^^^^^^\n"
     "unknown variant `onnx`, expected `Onnx`\n"},
    {"TagIsCheckedBeforeEarlierPayloadEntries", "[load]\nmodel = 1\nmodel_type = \"ONNX\"\n",
     "TOML parse error at line 3, column 14\n"
     "  |\n"
     "3 | model_type = \"ONNX\"\n"
     "  |              ^^^^^^\n"
     "unknown variant `ONNX`, expected `Onnx`\n"},
    {"TagOfTheWrongType", "load = { model_type = true }\n",
     "TOML parse error at line 1, column 23\n"
     "  |\n"
     "1 | load = { model_type = true }\n"
     "  |                       ^^^^\n"
     "invalid type: boolean `true`, expected variant identifier\n"},
    {"BatchSizeFloat", "[build]\nvexa_batch_size = 1.5\n",
     "TOML parse error at line 2, column 19\n"
     "  |\n"
     "2 | vexa_batch_size = 1.5\n"
     "  |                   ^^^\n"
     "invalid type: floating point `1.5`, expected i32\n"},
    {"BatchSizeOutOfRange", "[build]\nvexa_batch_size = 2147483648\n",
     "TOML parse error at line 2, column 19\n"
     "  |\n"
     "2 | vexa_batch_size = 2147483648\n"
     "  |                   ^^^^^^^^^^\n"
     "invalid value: integer `2147483648`, expected i32\n"},
    {"QuantizationFlagAsString", "[build]\ndo_quantization = \"yes\"\n",
     "TOML parse error at line 2, column 19\n"
     "  |\n"
     "2 | do_quantization = \"yes\"\n"
     "  |                   ^^^^^\n"
     "invalid type: string \"yes\", expected a boolean\n"},
    {"MeanValuesNotAList", "[config]\nmean_values = 0\n",
     "TOML parse error at line 2, column 15\n"
     "  |\n"
     "2 | mean_values = 0\n"
     "  |               ^\n"
     "invalid type: integer `0`, expected a sequence\n"},
    {"MeanValuesElementLocatedAtTheElement", "[config]\nmean_values = [1, \"a\", 2]\n",
     "TOML parse error at line 2, column 19\n"
     "  |\n"
     "2 | mean_values = [1, \"a\", 2]\n"
     "  |                   ^^^\n"
     "invalid type: string \"a\", expected f32\n"},
    {"NegativeShapeLocatedAtTheLoadSection",
     "[load]\nmodel_type = \"Onnx\"\ninput_size_list = [[1, -3]]\n",
     "TOML parse error at line 1, column 1\n"
     "  |\n"
     "1 | [load]\n"
     "  | ^^^^^^\n"
     "invalid value: integer `-3`, expected usize\n"},
    {"PayloadErrorInInlineLoadMarksTheWholeTable",
     "load = { model_type = \"Onnx\", inputs = [1] }\n",
     "TOML parse error at line 1, column 8\n"
     "  |\n"
     "1 | load = { model_type = \"Onnx\", inputs = [1] }\n"
     "  |        ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
     "invalid type: integer `1`, expected a string\n"},
    {"ShapeListNotNested", "[load]\nmodel_type = \"Onnx\"\ninput_size_list = [1]\n",
     "TOML parse error at line 1, column 1\n"
     "  |\n"
     "1 | [load]\n"
     "  | ^^^^^^\n"
     "invalid type: integer `1`, expected a sequence\n"},
    {"SectionOfTheWrongType", "config = 5\n",
     "TOML parse error at line 1, column 10\n"
     "  |\n"
     "1 | config = 5\n"
     "  |          ^\n"
     "invalid type: integer `5`, expected struct ConfigConfig\n"},
    {"LoadOfTheWrongType", "load = \"Onnx\"\n",
     "TOML parse error at line 1, column 8\n"
     "  |\n"
     "1 | load = \"Onnx\"\n"
     "  |        ^^^^^^\n"
     "invalid type: string \"Onnx\", expected internally tagged enum LoadConfig\n"},
    {"AccuracyAnalysisOfTheWrongType", "accuracy_analysis = 1979-05-27\n",
     "TOML parse error at line 1, column 21\n"
     "  |\n"
     "1 | accuracy_analysis = 1979-05-27\n"
     "  |                     ^^^^^^^^^^\n"
     "invalid type: map, expected struct AccuracyAnalysisConfig\n"},
    {"FirstErrorInDocumentOrder", "[export]\nexport_path = 1\n[build]\nvexa_batch_size = 1.5\n",
     "TOML parse error at line 2, column 15\n"
     "  |\n"
     "2 | export_path = 1\n"
     "  |               ^\n"
     "invalid type: integer `1`, expected a string\n"},
    {"FirstErrorInDocumentOrderWithinASection", "[config]\nstd_values = 1\nmean_values = 2\n",
     "TOML parse error at line 2, column 14\n"
     "  |\n"
     "2 | std_values = 1\n"
     "  |              ^\n"
     "invalid type: integer `1`, expected a sequence\n"},
    {"PositionalElementLocatedAtTheElement", "build = [true, 5]\n",
     "TOML parse error at line 1, column 16\n"
     "  |\n"
     "1 | build = [true, 5]\n"
     "  |                ^\n"
     "invalid type: integer `5`, expected a string\n"},
    {"PositionalLoadEmpty", "load = []\n",
     "TOML parse error at line 1, column 8\n"
     "  |\n"
     "1 | load = []\n"
     "  |        ^^\n"
     "missing field `model_type`\n"},
    {"PositionalLoadUnknownTag", "load = [\"Tflite\"]\n",
     "TOML parse error at line 1, column 9\n"
     "  |\n"
     "1 | load = [\"Tflite\"]\n"
     "  |         ^^^^^^^^\n"
     "unknown variant `Tflite`, expected `Onnx`\n"},
    {"PositionalLoadElement", "load = [\"Onnx\", \"m\", \"not a list\"]\n",
     "TOML parse error at line 1, column 22\n"
     "  |\n"
     "1 | load = [\"Onnx\", \"m\", \"not a list\"]\n"
     "  |                      ^^^^^^^^^^^^\n"
     "invalid type: string \"not a list\", expected a sequence\n"},
    {"PositionalLoadTooLongCaretsCappedAtTheLine",
     "load = [\"Onnx\", \"m\",\n  [], [], \"i\", [], 7]\n",
     "TOML parse error at line 1, column 8\n"
     "  |\n"
     "1 | load = [\"Onnx\", \"m\",\n"
     "  |        ^^^^^^^^^^^^^\n"
     "invalid length 6, expected 5 elements in sequence\n"},
    {"FloatOverflowInAnIgnoredKey", "[build]\nfoo = 1e400\n",
     "TOML parse error at line 2, column 7\n"
     "  |\n"
     "2 | foo = 1e400\n"
     "  |       ^^^^^\n"
     "floating-point number overflowed\n"},
    {"NegativeFloatOverflowWithUnderscores", "x = [1, -1_0e4_00 ]\n",
     "TOML parse error at line 1, column 9\n"
     "  |\n"
     "1 | x = [1, -1_0e4_00 ]\n"
     "  |         ^^^^^^^^^\n"
     "floating-point number overflowed\n"},
    {"NonAsciiWhereWhitespaceMayStand", "[build]\ndataset = \"d\" \xCE\xBC\n",
     "TOML parse error at line 2, column 15\n"
     "  |\n"
     "2 | dataset = \"d\" \xCE\xBC\n"
     "  |               ^\n"
     "Error while parsing key-value pair: expected a comment or whitespace, saw '\xCE\xBC'\n"},
    {"ErrorAtTheEndOfTheText", "[build]\ndataset =",
     "TOML parse error at line 2, column 10\n"
     "  |\n"
     "2 | dataset =\n"
     "  |          ^\n"
     "Error while parsing key-value pair: encountered end-of-file\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ErrorDisplay, testing::ValuesIn(error_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// How offending values are rendered inside the invalid-type message.
struct RenderingCase {
    const char* name;
    std::string value;
    std::string rendering;
};

class OffendingValueRendering : public testing::TestWithParam<RenderingCase> {};

TEST_P(OffendingValueRendering, InTheMessage) {
    // do_quantization wants a boolean, so each value below yields an invalid-type message whose
    // middle part is the rendering under test.
    auto result = parse_configuration("[build]\ndo_quantization = " + GetParam().value + "\n");
    ASSERT_FALSE(result);
    // message holds the bare text, without the located frame that display adds.
    EXPECT_EQ(result.error().message,
              "invalid type: " + GetParam().rendering + ", expected a boolean");
}

const RenderingCase rendering_cases[] = {
    {"Integer", "-42", "integer `-42`"},
    {"HexInteger", "0xff", "integer `255`"},
    {"FloatWithFraction", "1.5", "floating point `1.5`"},
    {"WholeFloat", "2e0", "floating point `2.0`"},
    {"NegativeZero", "-0.0", "floating point `-0.0`"},
    {"LargeFloatInPositionalNotation", "1e21", "floating point `1000000000000000000000.0`"},
    {"HugeFloat", "1.5e300",
     "floating point `15" + std::string(299, '0') + ".0`"},
    {"SmallFloat", "1.25e-7", "floating point `0.000000125`"},
    {"ShortestDigits", "0.1", "floating point `0.1`"},
    {"Infinity", "inf", "floating point `inf`"},
    {"NegativeInfinity", "-inf", "floating point `-inf`"},
    {"NotANumber", "-nan", "floating point `NaN`"},
    {"String", "'plain'", "string \"plain\""},
    {"StringEscapes", R"("q\"b\\n\nt\tr\rz\u0000e\u001bd\u007fn\u00a0s\u2028é")",
     "string \"q\\\"b\\\\n\\nt\\tr\\rz\\0e\\u{1b}d\\u{7f}n\\u{a0}s\\u{2028}\xC3\xA9\""},
    {"Array", "[true]", "sequence"},
    {"Table", "{ a = 1 }", "map"},
    {"DateTime", "1979-05-27T07:32:00Z", "map"},
    {"LocalTime", "07:32:00", "map"},
};

INSTANTIATE_TEST_SUITE_P(Cases, OffendingValueRendering, testing::ValuesIn(rendering_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct KeyPathCase {
    const char* name;
    const char* text;
    std::vector<std::string> key_path;
};

class ErrorKeyPath : public testing::TestWithParam<KeyPathCase> {};

// Every row must also carry a location. The path stops at the list key for a bad element, and at
// the section for a positional element or for a payload entry other than the tag, such as outputs;
// a syntax error has an empty path.
TEST_P(ErrorKeyPath, NamesTheKeysDownToTheValue) {
    auto result = parse_configuration(GetParam().text);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().location);
    EXPECT_EQ(result.error().key_path, GetParam().key_path);
}

const KeyPathCase key_path_cases[] = {
    {"Field", "[config]\noptimization_level = 300\n", {"config", "optimization_level"}},
    {"ListElement", "[config]\nmean_values = [true]\n", {"config", "mean_values"}},
    {"Section", "build = 1\n", {"build"}},
    {"PositionalElement", "build = [1]\n", {"build"}},
    {"Tag", "[load]\nmodel_type = 1\n", {"load", "model_type"}},
    {"SetAsideEntry", "[load]\nmodel_type = \"Onnx\"\noutputs = 1\n", {"load"}},
    {"MissingTag", "[load]\n", {"load"}},
    {"SyntaxError", "a = \n", {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ErrorKeyPath, testing::ValuesIn(key_path_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no location the display is the message alone, followed by an in line naming the key path
// joined by dots when there is one; each line ends in a line feed.
TEST(ErrorDisplayWithoutLocation, ShowsTheKeyPathWhenThereIsOne) {
    const ConfigError with_path{.message = "bad", .key_path = {"config", "mean_values"}};
    EXPECT_EQ(with_path.display(), "bad\nin `config.mean_values`\n");
    const ConfigError bare{.message = "bad"};
    EXPECT_EQ(bare.display(), "bad\n");
}

TEST(ErrorDisplayFrame, EmptyLocationAfterTheLastLineFeedGetsOneCaret) {
    const ConfigError error{.message = "m",
                            .location = ByteRange{4, 4},
                            .source = std::make_shared<const std::string>("a=1\n")};
    EXPECT_EQ(error.display(),
              "TOML parse error at line 2, column 1\n  |\n2 | \n  | ^\nm\n");
}

// The two 0xE9 bytes before the error are not valid UTF-8, so columns fall back to bytes: offset
// 5, the z, is column 6, and the caret sits under it.
TEST(ErrorDisplayFrame, InvalidUtf8PrefixCountsColumnsInBytes) {
    const ConfigError error{.message = "m",
                            .location = ByteRange{5, 6},
                            .source = std::make_shared<const std::string>("x\xE9\xE9= z\n")};
    EXPECT_EQ(error.display(),
              "TOML parse error at line 1, column 6\n  |\n1 | x\xE9\xE9= z\n  |      ^\nm\n");
}

// ---------------------------------------------------------------------------
// Reading files

class ReadTextFile : public testing::Test {
protected:
    // Writes the bytes in binary mode, so nothing is translated; the temporary stream closes at
    // the end of the statement, before the returned path is used.
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = directory_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Each test gets a directory named after itself under googletest's temporary directory, and
    // TearDown removes it with everything inside, so files from one test do not linger into the
    // next.
    void SetUp() override {
        directory_ = fs::path(testing::TempDir()) /
                     ("load_test_" + std::string(testing::UnitTest::GetInstance()
                                                     ->current_test_info()
                                                     ->name()));
        fs::create_directories(directory_);
    }
    void TearDown() override { fs::remove_all(directory_); }
    fs::path directory_;
};

// Operating-system failures display as the system's message for the error number followed by that
// number: a missing file and the empty path both give ENOENT, 2, and a directory gives EISDIR, 21.
TEST_F(ReadTextFile, OperatingSystemErrors) {
    struct Case {
        std::string path;
        std::string display;
    };
    const Case cases[] = {
        {(directory_ / "missing.toml").string(), "No such file or directory (os error 2)"},
        {"", "No such file or directory (os error 2)"},
        {directory_.string(), "Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        auto result = read_text_file(c.path);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error().kind, IoError::Kind::Os);
        EXPECT_EQ(result.error().display(), c.display) << c.path;
    }
}

// A path with an embedded NUL cannot be handed to the system as a C string, so it fails with its
// own message and no os error number.
TEST_F(ReadTextFile, NulInThePath) {
    const std::string path = (directory_ / "a").string() + std::string(1, '\0') + "b";
    auto result = read_text_file(path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "file name contained an unexpected NUL byte");
}

// Anything that is not strict UTF-8 is refused with one message: Latin-1, a UTF-16 byte order
// mark, overlong two- and three-byte forms, an encoded surrogate, a code point above U+10FFFF, a
// truncated sequence and a lone continuation byte. The last two rows place the bad bytes after two
// eight-byte words of ASCII and inside a last, partial word.
TEST_F(ReadTextFile, RejectsAnythingButStrictUtf8) {
    const std::pair<const char*, std::string> cases[] = {
        {"latin1", "name = \"caf\xE9\"\n"},
        {"utf16", std::string("\xFF\xFE[\0c\0]\0", 8)},
        {"overlong", "\xC0\xAF"},
        {"overlong3", "\xE0\x80\xAF"},
        {"surrogate", "\xED\xA0\x80"},
        {"beyond_max", "\xF4\x90\x80\x80"},
        {"truncated", "a\xE2\x82"},
        {"lone_continuation", "\x80"},
        {"after_ascii_words", "abcdefghijklmnop\xC0\xAF"},
        {"inside_last_word", "abcdefghijklm\x80"},
    };
    for (const auto& [name, bytes] : cases) {
        auto result = read_text_file(write(name, bytes).string());
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().display(), "stream did not contain valid UTF-8") << name;
    }
}

TEST_F(ReadTextFile, ReturnsTheWholeText) {
    const std::string big(200000, 'x');
    // Around the size of the first read, which decides whether the file's
    // length is asked; a character split across the boundary.
    const auto sized = [](std::size_t size) { return std::string(size - 2, 'y') + "\xC3\xA9"; };
    // U+FFFF and U+10FFFF, the highest three- and four-byte code points, are accepted; an embedded
    // NUL is kept; the sized texts end in a two-byte é, which for 4097, 8193 and 16385 straddles a
    // multiple of 4096.
    const std::string cases[] = {"", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF\xF0\x9F\x98\x80", big,
                                 std::string("a\0b", 3), sized(4095), sized(4096), sized(4097), sized(8193),
                                 sized(16385)};
    int n = 0;
    for (const std::string& bytes : cases) {
        auto result = read_text_file(write("f" + std::to_string(n++), bytes).string());
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, bytes);
    }
}

// A pipe has no length to ask: it is read in rounds until its writer leaves.
TEST_F(ReadTextFile, ReadsAStreamOfUnknownLengthWhole) {
    const auto fifo = directory_ / "stream";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = std::string(100000, 'z') + "\xE2\x82\xAC";
    // The writer loops because a write to a pipe may take fewer bytes than asked, and 100003 bytes
    // are more than a pipe usually buffers, so it only finishes while the reader drains the other
    // end.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const ssize_t written = ::write(fd, rest.data(), rest.size());
            if (written <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        ::close(fd);
    });
    // open blocks until the writer thread opens its end, and the read ends only when the writer
    // closes it; join comes after, so the thread never outlives the test.
    auto result = read_text_file(fifo.string());
    writer.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, bytes);
}

// load_configuration returns a variant error: IoError when the file cannot be read, ConfigError
// when its text does not load.
TEST_F(ReadTextFile, LoadConfigurationReportsEachKindOfError) {
    auto missing = load_configuration((directory_ / "missing.toml").string());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(std::holds_alternative<IoError>(missing.error()));

    auto invalid = load_configuration(write("bad.toml", "config = 5\n").string());
    ASSERT_FALSE(invalid);
    ASSERT_TRUE(std::holds_alternative<ConfigError>(invalid.error()));
    EXPECT_EQ(std::get<ConfigError>(invalid.error()).message,
              "invalid type: integer `5`, expected struct ConfigConfig");

    auto good = load_configuration(write("good.toml", "[build]\ndataset = \"d\"\n").string());
    ASSERT_TRUE(good);
    EXPECT_EQ(good->build.dataset, "d");
}

// A signal that interrupts a blocking open or read asks the hook: true goes
// on reading, false ends the read. The FIFO blocks in open until a writer
// comes, and then in read until the writer writes or leaves.
struct InterruptCase {
    // blocked_in_open picks where the signal lands, go_on what the hook answers.
    std::string name;
    bool blocked_in_open;
    bool go_on;
};

class ReadInterrupted : public ReadTextFile, public testing::WithParamInterface<InterruptCase> {
protected:
    void SetUp() override {
        ReadTextFile::SetUp();
        // The handler does nothing; it only replaces SIGUSR1's default action, which ends the
        // process, so the signal merely interrupts the blocked call. The old action is saved in
        // previous_ and put back in TearDown.
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the blocked call fails with EINTR
        ASSERT_EQ(sigaction(SIGUSR1, &action, &previous_), 0);
    }
    void TearDown() override {
        sigaction(SIGUSR1, &previous_, nullptr);
        ReadTextFile::TearDown();
    }
    struct sigaction previous_ {};
};

TEST_P(ReadInterrupted, AsksTheHook) {
    const InterruptCase& c = GetParam();
    const fs::path fifo = directory_ / "fifo";
    fs::remove(fifo);
    // A fresh FIFO per row: opening it blocks until both ends are open, which is what lets the
    // signal land in open.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Holding the other end open lets the reader's open return at once, so
    // that it blocks in read.
    int held = c.blocked_in_open ? -1 : ::open(fifo.c_str(), O_RDWR);
    std::atomic<int> asked{0};
    // read_text_file runs on this thread, so this is the thread the signaller targets.
    const pthread_t reader = pthread_self();

    // Until the hook has been asked, the reader is signalled again and again.
    std::thread signaller([&] {
        // A signal that arrives before the reader blocks interrupts nothing, hence the repeats
        // every 10 ms until the hook has counted a call.
        while (asked == 0) {
            pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // The writer waits until the hook has answered, so the interruption always comes first. A
    // reader that goes on gets the six bytes, after which closing the last write end ends its
    // read; a reader that gave up gets nothing.
    std::thread writer([&] {
        while (asked == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A reader that gave up in open has no other end to meet.
        int fd = held;
        if (c.blocked_in_open && c.go_on) fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd >= 0 && c.go_on) {
            EXPECT_EQ(::write(fd, "a = 1\n", 6), 6);
        }
        if (fd >= 0) ::close(fd);
    });
    // The hook counts its calls, which tells the two threads when to stop, and returns the row's
    // answer.
    auto result = read_text_file(fifo.string(), [&] {
        ++asked;
        return c.go_on;
    });
    signaller.join();
    writer.join();

    // A reader that gave up reports kind Interrupted with the system's text for EINTR and its
    // number, 4.
    EXPECT_GE(asked, 1);
    if (c.go_on) {
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(*result, "a = 1\n");
    } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, IoError::Kind::Interrupted);
        EXPECT_EQ(result.error().display(), "Interrupted system call (os error 4)");
    }
}

// Four rows cover both places the signal can land, each with both answers from the hook.
INSTANTIATE_TEST_SUITE_P(Cases, ReadInterrupted,
                         testing::Values(InterruptCase{"open_gives_up", true, false},
                                         InterruptCase{"open_goes_on", true, true},
                                         InterruptCase{"read_gives_up", false, false},
                                         InterruptCase{"read_goes_on", false, true}),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// TOML conformance corpus

#ifdef VEXA_TOML_TEST_DIR
TEST(TomlConformance, ValidDocumentsLoadAndInvalidOnesFailWithALocatedFrame) {
    // VEXA_TOML_TEST_DIR names the root of a TOML test corpus; without its file list for TOML
    // 1.1.0 the test is skipped rather than failed.
    const fs::path root = VEXA_TOML_TEST_DIR;
    std::ifstream list(root / "files-toml-1.1.0");
    if (!list) GTEST_SKIP() << "no TOML test corpus at " << root;

    int valid = 0, invalid = 0;
    std::vector<std::string> accepted;
    // Only the .toml names in the list are read, whole and as bytes. Valid documents must load;
    // invalid ones must fail with a location and a framed display, and any invalid one that loads
    // is collected so that the single comparison below reports all of them at once.
    for (std::string name; std::getline(list, name);) {
        if (!name.ends_with(".toml")) continue;
        std::ifstream file(root / name, std::ios::binary);
        ASSERT_TRUE(file) << name;
        std::stringstream bytes;
        bytes << file.rdbuf();
        auto result = parse_configuration(bytes.str());
        if (name.starts_with("valid/")) {
            ++valid;
            EXPECT_TRUE(result) << name << "\n" << (result ? "" : result.error().display());
        } else if (name.starts_with("invalid/")) {
            ++invalid;
            if (result) {
                accepted.push_back(name);
                continue;
            }
            EXPECT_TRUE(result.error().location) << name;
            EXPECT_TRUE(result.error().display().starts_with("TOML parse error at line "))
                << name;
        }
    }
    // Both counts above zero show that the list matched the valid/ and invalid/ prefixes at all,
    // rather than passing on nothing.
    EXPECT_GT(valid, 0);
    EXPECT_GT(invalid, 0);
    // toml++'s unreleased grammar would take a bare key outside ASCII.
    EXPECT_EQ(accepted, std::vector<std::string>{});
    std::cout << valid << " valid documents, " << invalid << " invalid ones\n";
}
#endif

}  // namespace
}  // namespace vexa::configuration
