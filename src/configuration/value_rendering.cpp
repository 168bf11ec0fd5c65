#include "configuration/value_rendering.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "json/json_value.hpp"
#include "text/concat.hpp"
#include "text/utf8.hpp"

namespace vexa::configuration {
namespace {

using text::concat;

// Code points a debug rendering shows as `\u{..}` rather than as themselves:
// controls, separators other than the space, format characters, private use
// and noncharacters. Unassigned code points and combining marks are shown
// as they are; telling them apart would need the full Unicode tables.
bool shown_escaped(char32_t c) {
    struct Span {
        char32_t first, last;
    };
    static constexpr Span spans[] = {
        {0x00, 0x1F},       {0x7F, 0x9F},       {0xA0, 0xA0},       {0xAD, 0xAD},
        {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},
        {0x890, 0x891},     {0x8E2, 0x8E2},     {0x1680, 0x1680},   {0x180E, 0x180E},
        {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
        {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
        {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
        {0xF0000, 0x10FFFF},
    };
    if ((c & 0xFFFE) == 0xFFFE) return true;  // the last two of every plane
    for (const Span& span : spans) {
        if (c >= span.first && c <= span.last) return true;
    }
    return false;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t c = text::next_code_point(text, i);
        switch (c) {
            case U'\0': out += "\\0"; continue;
            case U'\t': out += "\\t"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\n': out += "\\n"; continue;
            case U'\\': out += "\\\\"; continue;
            case U'"': out += "\\\""; continue;
            default: break;
        }
        if (shown_escaped(c)) {
            char hex[8];
            const auto written = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
            out += concat("\\u{", std::string_view(hex, written.ptr), "}");
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    out += '"';
    return out;
}

// Shortest digits that read back as the same double, always in positional
// notation, with ".0" on whole numbers.
std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return json::plain_decimal(value);
}

}  // namespace

std::string value_rendering(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::integer:
            return concat("integer `", node.as_integer()->get(), "`");
        case toml::node_type::floating_point:
            return concat("floating point `", float_text(node.as_floating_point()->get()), "`");
        case toml::node_type::boolean:
            return concat("boolean `", node.as_boolean()->get() ? "true" : "false", "`");
        case toml::node_type::string:
            return "string " + quoted(node.as_string()->get());
        case toml::node_type::array:
            return "sequence";
        default:  // tables and every kind of date-time
            return "map";
    }
}

}  // namespace vexa::configuration
