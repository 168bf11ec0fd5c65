// The pass before parsing: the depth that decides whether a document gets a
// thread of its own, counted only where the parser really nests.
#include "configuration/document_scan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexa::configuration {
namespace {

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

struct DepthCase {
    std::string name;
    std::string text;
    std::size_t depth;
};

class DocumentDepth : public testing::TestWithParam<DepthCase> {};

TEST_P(DocumentDepth, CountsOnlyRealNesting) {
    EXPECT_EQ(scan_document(GetParam().text).depth, GetParam().depth);
}

const DepthCase depth_cases[] = {
    {"empty", "", 0},
    {"floats_and_times", "a = [" + repeated("1.5, 2e3, 07:32:00.5, 1979-05-27 07:32:00.25, ", 500) + "]\n", 2},
    {"brackets_in_comments", "# " + repeated("[{.", 5000) + "\nkey = 1 # [[[[{{{{....\n", 1},
    {"brackets_in_basic_strings", "a = \"[{.\\\"[{.\"\nb = \"\\\\\"\n", 1},
    {"brackets_in_literal_strings", "a = '[{.\\'\nb = '''[{.'''\n", 1},
    {"multi_line_strings_span_lines", "a = \"\"\"\n[b.c.d]\n\"\"\"\nb = '''\n[[e.f.g]]\n'''\n", 1},
    // Closing runs of four and five quotes end the string: what follows is structure.
    {"quotes_before_the_closing_ones", "a = [\"\"\"x\"\"\"\", [[1]]]\nb = ['''y''''', [1]]\n", 4},
    {"escaped_quote_before_closing", "a = \"\"\"x\\\"\"\"\" \nb.c = 1\n", 2},
    {"empty_strings", "a = [\"\", '', [\"\"]]\n", 3},
    {"dotted_key", "a.b.c = 1\n", 3},
    {"quoted_segments", "\"a.b\".'c.d'.\"e\" = 1\n", 3},
    {"table_header", "[a.b.c]\nd = 1\n", 6 + 1},
    {"array_of_tables", "[[a.b]]\nc.d = 1\n", 4 + 2},
    {"indented_header", "  [ a . b ]\n", 4},
    {"inline_tables", "a = {b.c = {d = [1, {e = 2}]}}\n", 6},
    {"inline_table_over_lines", "a = {\n  b = 1, # c.d.e.f\n  c = [1.5],\n}\n", 3},
    {"byte_order_mark", "\xEF\xBB\xBF" "a = 1\n", 1},
    {"million_deep_key", "a" + repeated(".b", 1'000'000) + " = 1\n", 1'000'001},
    {"deep_header", "[a" + repeated(".b", 5000) + "]\n", 2 * 5001},
    {"deep_arrays", "a = " + repeated("[", 3000) + repeated("]", 3000) + "\n", 3001},
};

INSTANTIATE_TEST_SUITE_P(Cases, DocumentDepth, testing::ValuesIn(depth_cases),
                         [](const auto& info) { return info.param.name; });

// Strings are skipped eight bytes at a time: an escape, an escaped quote or a
// closing quote at any place in a word must end the string where the parser
// ends it, or the arrays after it would be lost inside it.
TEST(DocumentScan, StringsEndWhereTheParserEndsThemAtAnyOffset) {
    for (int k = 0; k < 17; ++k) {
        const std::string x(static_cast<std::size_t>(k), 'x');
        const std::string texts[] = {
            "a = [\"" + x + "\\\\\", [[[1]]]]\n",    // an escaped backslash before the quote
            "a = [\"" + x + "\\\"[[\", [[[1]]]]\n",    // an escaped quote inside
            "a = ['" + x + "\\', [[[1]]]]\n",            // no escapes in a literal string
            "a = [\"" + x + "é[{.\", [[[1]]]]\n",        // bytes outside ASCII inside
        };
        for (const std::string& text : texts) EXPECT_EQ(scan_document(text).depth, 5u) << text;
    }
}

// With a depth worth a closer look, a plain shallow document gets a quicker
// pass: it must never miss what the close scan finds, nor give a lower depth.
TEST(DocumentScan, QuickPassAgreesWithTheCloseOne) {
    const std::string texts[] = {
        "a = 1\n",
        "a = 1\n[b.c]\nd = [1, [2]]\n",
        "[[a]]\n[[a.b]]\n[a.b.c]\nd = {e = {f = 1}}\n",
        "x = 0x1p3\n",
        "a+b = 1\n",
        "\xce\xbc = 1\n",
        "a = \"\xce\xbc and + and 0x10\"  # none of it outside the string\n",
        "f = 10x\n",
        "h = 0X1P-2\n",
        "k = [0, 0x10]\n",
        "[" + repeated("a.", 600) + "b]\n",
        "",
    };
    for (const std::string& text : texts) {
        const DocumentScan close = scan_document(text);
        const DocumentScan quick = scan_document(text, 1024);
        EXPECT_EQ(quick.beyond_toml_1_1.has_value(), close.beyond_toml_1_1.has_value()) << text;
        if (close.beyond_toml_1_1 && quick.beyond_toml_1_1) {
            EXPECT_EQ(quick.beyond_toml_1_1->where.start, close.beyond_toml_1_1->where.start) << text;
        }
        EXPECT_GE(quick.depth, close.depth) << text;
    }
}

}  // namespace
}  // namespace vexa::configuration
