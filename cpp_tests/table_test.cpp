/*
 * Tests that section_table_text turns a configuration section into a titled box-drawing table, and
 * that render_table builds that box from rows of five cells. The section tests compare whole texts
 * against the constants below, or single printed lines taken with lines_of. They cover the Value,
 * Default and Set by User? columns and row order by key. The render_table tests cover multi-line
 * cells, column widths counted in code points, rules for splitting lines, escaping of control
 * characters, and separator lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "failure.hpp"
#include "configuration/sections.hpp"
#include "section/table.hpp"

namespace {

using namespace vexa::configuration;
using vexa::section::render_table;
using vexa::section::Row;
using vexa::section::section_table_text;

// Texts as the summary prints them; each block ends with the bottom border's
// line feed.
constexpr std::string_view kExportTable = R"txt([export]
╔═══════════╤════════╤═══════╤════════════╤═══════════╗
║Key        │Value   │Default│Set by User?│Description║
╟───────────┼────────┼───────┼────────────┼───────────╢
║export_path│net.vexa│null   │Yes         │           ║
╚═══════════╧════════╧═══════╧════════════╧═══════════╝
)txt";

// Only dataset differs from its default, so it is the one Yes row. The Value column is eleven
// characters wide because dataset.txt is the longest value.
constexpr std::string_view kBuildTable = R"txt([build]
╔═══════════════╤═══════════╤═══════╤════════════╤═════════════════════════════════════════════════════╗
║Key            │Value      │Default│Set by User?│Description                                          ║
╟───────────────┼───────────┼───────┼────────────┼─────────────────────────────────────────────────────╢
║auto_hybrid    │false      │false  │No          │Enable automatic hybrid quantization (default: false)║
╟───────────────┼───────────┼───────┼────────────┼─────────────────────────────────────────────────────╢
║dataset        │dataset.txt│null   │Yes         │Path to dataset file for quantization (default: None)║
╟───────────────┼───────────┼───────┼────────────┼─────────────────────────────────────────────────────╢
║do_quantization│true       │true   │No          │Whether to quantize the model (default: true)        ║
╟───────────────┼───────────┼───────┼────────────┼─────────────────────────────────────────────────────╢
║vexa_batch_size│null       │null   │No          │Batch size for inference (default: None)             ║
╚═══════════════╧═══════════╧═══════╧════════════╧═════════════════════════════════════════════════════╝
)txt";

// Ends in two line feeds, like each section text. It starts with the line feed and heading that
// SummaryExample adds itself. The four sections follow the order in which the test joins them, not
// the order of their names.
constexpr std::string_view kSummary = R"txt(
[Configuration Summary]

[config]
╔═══════════════════╤══════════════════════╤══════════════════════╤════════════╤══════════════════════════════════════════════════════════════════════════════╗
║Key                │Value                 │Default               │Set by User?│Description                                                                   ║
╟───────────────────┼──────────────────────┼──────────────────────┼────────────┼──────────────────────────────────────────────────────────────────────────────╢
║compress_weight    │false                 │false                 │No          │Compress the model weights.                                                   ║
╟───────────────────┼──────────────────────┼──────────────────────┼────────────┼──────────────────────────────────────────────────────────────────────────────╢
║custom_string      │null                  │null                  │No          │A custom string to add to the model.                                          ║
╟───────────────────┼──────────────────────┼──────────────────────┼────────────┼──────────────────────────────────────────────────────────────────────────────╢
║float_dtype        │float16               │float16               │No          │float_dtype [float16, float32, bfloat16]                                      ║
╟───────────────────┼──────────────────────┼──────────────────────┼────────────┼──────────────────────────────────────────────────────────────────────────────╢
║inputs_yuv_fmt     │null                  │null                  │No          │Input YUV format.                                                             ║
╟───────────────────┼──────────────────────┼──────────────────────┼────────────┼──────────────────────────────────────────────────────────────────────────────╢
║mean_values        │[0.0,0.0,0.0]         │null                  │Yes         │Mean values for normalization.                                                ║
╟───────────────────┼──────────────────────┼──────────────────────┼────────────┼──────────────────────────────────────────────────────────────────────────────╢
║optimization_level │3                     │3                     │No          │Optimization level [0, 1, 2, 3]                                               ║
╟───────────────────┼──────────────────────┼──────────────────────┼────────────┼──────────────────────────────────────────────────────────────────────────────╢
║quant_img_RGB2BGR  │false                 │false                 │No          │BGR channel order instead of RGB                                              ║
╟───────────────────┼──────────────────────┼──────────────────────┼────────────┼──────────────────────────────────────────────────────────────────────────────╢
║quantized_algorithm│normal                │normal                │No          │Quantized algorithm. [normal, mmse]                                           ║
╟───────────────────┼──────────────────────┼──────────────────────┼────────────┼──────────────────────────────────────────────────────────────────────────────╢
║quantized_dtype    │asymmetric_quantized-8│asymmetric_quantized-8│No          │Quantized dtype. [asymmetric_quantized-8]                                     ║
╟───────────────────┼──────────────────────┼──────────────────────┼────────────┼──────────────────────────────────────────────────────────────────────────────╢
║quantized_method   │channel               │channel               │No          │Quantized method. [channel, group, layers]                                    ║
╟───────────────────┼──────────────────────┼──────────────────────┼────────────┼──────────────────────────────────────────────────────────────────────────────╢
║remove_weight      │false                 │false                 │No          │Remove the weights from the model.                                            ║
╟───────────────────┼──────────────────────┼──────────────────────┼────────────┼──────────────────────────────────────────────────────────────────────────────╢
║single_core_mode   │false                 │false                 │No          │Single core mode.                                                             ║
╟───────────────────┼──────────────────────┼──────────────────────┼────────────┼──────────────────────────────────────────────────────────────────────────────╢
║std_values         │[255.0,255.0,255.0]   │null                  │Yes         │Standard deviation values for normalization.                                  ║
╟───────────────────┼──────────────────────┼──────────────────────┼────────────┼──────────────────────────────────────────────────────────────────────────────╢
║target_platform    │vx7100                │null                  │Yes         │target platform [vx7100, vx7110, vx7120, vx7130, vx5200, vq2210B, vq2200, ...]║
╚═══════════════════╧══════════════════════╧══════════════════════╧════════════╧══════════════════════════════════════════════════════════════════════════════╝

[load]
╔══════════════════════╤════════╤══════════╤════════════╤═════════════════════════════════════════════════════════════════╗
║Key                   │Value   │Default   │Set by User?│Description                                                      ║
╟──────────────────────┼────────┼──────────┼────────────┼─────────────────────────────────────────────────────────────────╢
║input_initial_val_file│null    │null      │No          │Path to a `.npy` or `.npz` file containing a list of NumPy arrays║
╟──────────────────────┼────────┼──────────┼────────────┼─────────────────────────────────────────────────────────────────╢
║input_size_list       │null    │null      │No          │Optional shape list matching each input (e.g. [[1, 3, 224, 224]])║
╟──────────────────────┼────────┼──────────┼────────────┼─────────────────────────────────────────────────────────────────╢
║inputs                │null    │null      │No          │Optional list of input names (e.g. ["input0"])                   ║
╟──────────────────────┼────────┼──────────┼────────────┼─────────────────────────────────────────────────────────────────╢
║model                 │net.onnx│model.onnx│Yes         │Path to the ONNX model file                                      ║
╟──────────────────────┼────────┼──────────┼────────────┼─────────────────────────────────────────────────────────────────╢
║outputs               │null    │null      │No          │Optional list of output names                                    ║
╚══════════════════════╧════════╧══════════╧════════════╧═════════════════════════════════════════════════════════════════╝

[build]
╔═══════════════╤═══════════╤═══════╤════════════╤═════════════════════════════════════════════════════╗
║Key            │Value      │Default│Set by User?│Description                                          ║
╟───────────────┼───────────┼───────┼────────────┼─────────────────────────────────────────────────────╢
║auto_hybrid    │false      │false  │No          │Enable automatic hybrid quantization (default: false)║
╟───────────────┼───────────┼───────┼────────────┼─────────────────────────────────────────────────────╢
║dataset        │dataset.txt│null   │Yes         │Path to dataset file for quantization (default: None)║
╟───────────────┼───────────┼───────┼────────────┼─────────────────────────────────────────────────────╢
║do_quantization│true       │true   │No          │Whether to quantize the model (default: true)        ║
╟───────────────┼───────────┼───────┼────────────┼─────────────────────────────────────────────────────╢
║vexa_batch_size│null       │null   │No          │Batch size for inference (default: None)             ║
╚═══════════════╧═══════════╧═══════╧════════════╧═════════════════════════════════════════════════════╝

[export]
╔═══════════╤════════╤═══════╤════════════╤═══════════╗
║Key        │Value   │Default│Set by User?│Description║
╟───────────┼────────┼───────┼────────────┼───────────╢
║export_path│net.vexa│null   │Yes         │           ║
╚═══════════╧════════╧═══════╧════════════╧═══════════╝

)txt";

// Lines of a rendered table, for checks that look at one row.
std::vector<std::string> lines_of(const std::string& text) {
    // Splits at every line feed and keeps the piece after the last one, so text that ends in a
    // line feed gives a trailing empty string: "a\nb\n" gives {"a", "b", ""}.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        // When no line feed is left, end is npos, so the length npos - start is larger than what
        // remains; substr clamps it to the rest of the text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// export_path is set away from its null default, so its row reads Yes. The Description column is
// only as wide as its header because the description is empty.
TEST(SectionTableText, ExportExample) {
    ExportConfig section;
    section.export_path = "net.vexa";
    // section_table_text ends each table with an extra empty line, hence the line feed added after
    // the constant's own.
    EXPECT_EQ(section_table_text("export", section), std::string(kExportTable) + "\n");
}

TEST(SectionTableText, BuildExample) {
    BuildConfig section;
    // Only dataset is assigned; the other three keys keep their defaults and print No.
    section.dataset = "dataset.txt";
    EXPECT_EQ(section_table_text("build", section), std::string(kBuildTable) + "\n");
}

TEST(SectionTableText, SummaryExample) {
    ConfigConfig config;
    // mean_values and std_values default to null, so any list, even all zeros, counts as a change
    // and prints Yes. The floats print as 0.0 and 255.0 inside a JSON-style list.
    config.mean_values = F32List{0.0f, 0.0f, 0.0f};
    config.std_values = F32List{255.0f, 255.0f, 255.0f};
    config.target_platform = "vx7100";
    OnnxLoadConfig load;
    load.model = "net.onnx";
    BuildConfig build;
    build.dataset = "dataset.txt";
    ExportConfig export_;
    export_.export_path = "net.vexa";

    // The heading and the line feeds around it come from the test, not from section_table_text;
    // each section adds its own trailing empty line.
    const std::string text = "\n[Configuration Summary]\n\n" + section_table_text("config", config) +
                             section_table_text("load", load) + section_table_text("build", build) +
                             section_table_text("export", export_);
    EXPECT_EQ(text, kSummary);
}

TEST(SectionTableText, DefaultsAndSetByUser) {
    // Setting a key to its default value is not a change.
    BuildConfig build;
    // do_quantization already defaults to true, so assigning true leaves Set by User? at No, while
    // auto_hybrid now differs from its false default.
    build.do_quantization = true;
    build.auto_hybrid = true;
    const auto lines = lines_of(section_table_text("build", build));
    // Index 0 is the [build] title, 1 the top border, 2 the header and 3 its separator, so 4 is
    // the first data row and 8 the third. The Value column is five wide from its header, hence
    // true plus one space.
    EXPECT_EQ(lines[4].substr(0, lines[4].find("Enable")),
              "║auto_hybrid    │true │false  │Yes         │");
    EXPECT_EQ(lines[8].substr(0, lines[8].find("Whether")),
              "║do_quantization│true │true   │No          │");

    AccuracyAnalysisConfig accuracy;
    // Nothing is assigned, yet the section still renders under its given name. Index 6 is the
    // second data row. An empty list prints as [] in both Value and Default, which match, so the
    // row reads No.
    const auto accuracy_lines = lines_of(section_table_text("accuracy_analysis", accuracy));
    EXPECT_EQ(accuracy_lines[0], "[accuracy_analysis]");
    EXPECT_EQ(accuracy_lines[6].substr(0, accuracy_lines[6].find("Input file")),
              "║inputs    │[]   │[]     │No          │");

    OnnxLoadConfig load;
    // A text list prints as a JSON array of quoted strings. ["images"] is ten characters, which
    // sets the Value column width; the key column is twenty-two wide from input_initial_val_file.
    load.inputs = TextList{"images"};
    const std::string load_text = section_table_text("load", load);
    EXPECT_NE(load_text.find("║inputs                │[\"images\"]│null      │Yes         │"),
              std::string::npos);
    // The load table has no row for model_type.
    EXPECT_EQ(load_text.find("model_type"), std::string::npos);
}

TEST(SectionTableText, RowsInByteOrderOfKey) {
    // A section built with defaults is enough, because the order depends only on the keys.
    const std::string text = section_table_text("config", ConfigConfig{});
    // Keys compare byte by byte. quant_img_RGB2BGR and quantized_algorithm first differ at '_'
    // (0x5F) and 'i' (0x69), so quant_img_RGB2BGR comes first.
    EXPECT_LT(text.find("║quant_img_RGB2BGR"), text.find("║quantized_algorithm"));
    // compress_weight comes before custom_string because 'o' (0x6F) sorts before 'u' (0x75) at the
    // second byte.
    EXPECT_LT(text.find("║compress_weight"), text.find("║custom_string"));
}

// A line feed inside a cell makes the row two printed lines. The other cells in the row get blank
// continuation lines. The column takes the width of its longest line (second line, eleven), and no
// separator goes between the two lines.
TEST(RenderTable, MultiLineCell) {
    const std::vector<Row> rows = {
        {"Key", "Value", "Default", "Set by User?", "Description"},
        {"k", "first\nsecond line", "d", "Yes", ""},
    };
    EXPECT_EQ(render_table(rows),
              "╔═══╤═══════════╤═══════╤════════════╤═══════════╗\n"
              "║Key│Value      │Default│Set by User?│Description║\n"
              "╟───┼───────────┼───────┼────────────┼───────────╢\n"
              "║k  │first      │d      │Yes         │           ║\n"
              "║   │second line│       │            │           ║\n"
              "╚═══╧═══════════╧═══════╧════════════╧═══════════╝");
}

// Widths count UTF-8 code points. é is two bytes, 日本語 nine and 😀 four, yet their columns are 1
// wide (raised to 2 by ab), 3 and 1. Terminal display width is not used, so the three CJK glyphs
// get only three border characters.
TEST(RenderTable, WidthCountsCharactersNotBytes) {
    const std::vector<Row> rows = {{"é", "日本語", "😀", "a", "b"}, {"ab", "x", "", "", ""}};
    EXPECT_EQ(render_table(rows),
              "╔══╤═══╤═╤═╤═╗\n"
              "║é │日本語│😀│a│b║\n"
              "╟──┼───┼─┼─┼─╢\n"
              "║ab│x  │ │ │ ║\n"
              "╚══╧═══╧═╧═╧═╝");
}

TEST(RenderTable, LineSplittingRules) {
    // what labels a failing case, cell goes in the first column, and table is the whole expected
    // text.
    struct Case {
        const char* what;
        std::string cell;
        const char* table;
    };
    // A single row has no separator line. An empty cell has zero lines, so with all five cells
    // empty the table is just its top and bottom borders, and each empty column is zero wide.
    const std::vector<Case> cases = {
        {"empty text has no lines", "", "╔╤╤╤╤╗\n╚╧╧╧╧╝"},
        {"trailing line feed opens no line", "ab\n", "╔══╤╤╤╤╗\n║ab││││║\n╚══╧╧╧╧╝"},
        {"lone line feed is one empty line", "\n", "╔╤╤╤╤╗\n║││││║\n╚╧╧╧╧╝"},
        {"carriage return before line feed dropped", "ab\r\ncd",
         "╔══╤╤╤╤╗\n║ab││││║\n║cd││││║\n╚══╧╧╧╧╝"},
        {"lone carriage return escaped", "a\rb", "╔════╤╤╤╤╗\n║a\\rb││││║\n╚════╧╧╧╧╝"},
        {"empty middle line", "a\n\nb", "╔═╤╤╤╤╗\n║a││││║\n║ ││││║\n║b││││║\n╚═╧╧╧╧╝"},
    };
    for (const auto& c : cases) {
        // The other four cells are empty and add no lines, so the number of printed lines is that
        // of the tested cell.
        EXPECT_EQ(render_table({{c.cell, "", "", "", ""}}), c.table) << c.what;
    }
}

// Nothing in a cell reaches the terminal as a control character: after the
// cell is divided into lines, C0 controls, DEL and C1 controls are written as
// JSON escapes, and the column is as wide as the escaped text.
struct EscapeCase {
    // Becomes the instance's test name through the name generator given at instantiation.
    std::string name;
    // Raw cell text, before it is split into lines and escaped.
    std::string cell;
    std::vector<std::string> lines;  // the cell's lines as printed
};

// Parameterized fixture; each EscapeCase becomes one instance of WrittenAsJsonEscapes.
class CellEscapes : public testing::TestWithParam<EscapeCase> {};

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char byte : text) count += (byte & 0xC0) != 0x80;
    return count;
}

// A run of width double horizontal bars, each a three-byte character.
std::string border(std::size_t width) {
    std::string out;
    for (std::size_t i = 0; i < width; ++i) out += "═";
    return out;
}

// Rebuilds the expected table from the expected lines. Column one is as wide as the widest escaped
// line, column two holds x (width 1), and the last three columns are empty with zero width.
TEST_P(CellEscapes, WrittenAsJsonEscapes) {
    const EscapeCase& c = GetParam();
    std::size_t width = 0;
    for (const std::string& line : c.lines) width = std::max(width, characters(line));
    std::string expected = "╔" + border(width) + "╤═╤╤╤╗\n";
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
        const std::string& line = c.lines[i];
        // x appears only on the row's first printed line; continuation lines pad column two with
        // one space.
        expected += "║" + line + std::string(width - characters(line), ' ') + "│" +
                    (i == 0 ? "x" : " ") + "│││║\n";
    }
    expected += "╚" + border(width) + "╧═╧╧╧╝";
    EXPECT_EQ(render_table({{c.cell, "x", "", "", ""}}), expected);
}

const EscapeCase escape_cases[] = {
    {"escape", "a\x1b[2Jb", {"a\\u001b[2Jb"}},
    {"osc52_clipboard", "\x1b]52;c;aGk=\x07", {"\\u001b]52;c;aGk=\\u0007"}},
    {"delete", "a\x7f", {"a\\u007f"}},
    {"c1_csi", "a\u009b31m", {"a\\u009b31m"}},
    {"c1_bounds", "\u0080\u009f\u00a0", {"\\u0080\\u009f\u00a0"}},
    {"nul", std::string("a\0b", 3), {"a\\u0000b"}},
    {"short_forms", "\b\t\f\v", {"\\b\\t\\f\\u000b"}},
    {"lone_carriage_return", "a\rb\r", {"a\\rb\\r"}},
    {"crlf_divides_lines", "a\r\nb\r\n", {"a", "b"}},
    {"line_feed_divides_lines", "\x1b\n\t", {"\\u001b", "\\t"}},
    {"non_ascii_untouched", "é ═ 😀 \u0100", {"é ═ 😀 \u0100"}},
    {"backslash_untouched", "a\\u001b", {"a\\u001b"}},
};

// The name generator uses each case's name, so names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CellEscapes, testing::ValuesIn(escape_cases),
                         [](const auto& info) { return info.param.name; });

// A separator line goes between every two adjacent rows, not just under the first, and none
// follows the last.
TEST(RenderTable, SeparatorBetweenEveryTwoRows) {
    const std::vector<Row> rows = {{"a", "", "", "", ""}, {"b", "", "", "", ""}, {"c", "", "", "", ""}};
    EXPECT_EQ(render_table(rows),
              "╔═╤╤╤╤╗\n║a││││║\n╟─┼┼┼┼╢\n║b││││║\n╟─┼┼┼┼╢\n║c││││║\n╚═╧╧╧╧╝");
}

}  // namespace
