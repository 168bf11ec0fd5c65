/*
 * Renders a ConfigError as text: a bare message plus the dotted key path when it has no location,
 * otherwise a frame quoting the source line where the error starts, with its line and column and
 * carets beneath the located bytes.
 */
#include "configuration/error_frame.hpp"

#include <algorithm>
#include <string_view>

#include "text/concat.hpp"
#include "text/utf8.hpp"

namespace vexa::configuration {

using text::concat;

std::string ConfigError::display() const {
    std::string out;
    if (!location) {
        out = message + "\n";
        if (!key_path.empty()) {
            std::string joined;
            for (const std::string& key : key_path) {
                if (!joined.empty()) joined += '.';
                joined += key;
            }
            out += concat("in `", joined, "`\n");
        }
        return out;
    }

    const std::string_view text = source ? std::string_view(*source) : std::string_view();
    // Clamping the start to the text means a missing source or an out-of-range location quotes an
    // empty line instead of reading past the end.
    const std::size_t start = std::min(location->start, text.size());
    const std::size_t line_start = [&] {
        const std::size_t newline = text.rfind('\n', start == 0 ? std::string_view::npos : start - 1);
        return start == 0 || newline == std::string_view::npos ? 0 : newline + 1;
    }();
    const std::size_t line_number =
        1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + line_start, '\n'));
    const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
    const std::string_view line = text.substr(line_start, line_end - line_start);

    const std::string_view before = text.substr(line_start, start - line_start);
    std::size_t column = before.size();  // bytes, unless the prefix is valid UTF-8
    if (text::is_valid_utf8(before)) {
        column = 0;
        for (std::size_t i = 0; i < before.size(); text::next_code_point(before, i)) ++column;
    }
    ++column;

    // Carets cover the range but stop at the line's end, and there is always at least one: a
    // 10-byte range at column 5 of a 7-byte line gets 3.
    const std::size_t length = location->end > location->start ? location->end - location->start : 0;
    const std::size_t room = line.size() > column - 1 ? line.size() - (column - 1) : 0;
    const std::size_t carets = std::max<std::size_t>(1, std::min(length, room));

    const std::string gutter(std::to_string(line_number).size() + 1, ' ');
    out += concat("TOML parse error at line ", line_number, ", column ", column, "\n");
    out += gutter + "|\n";
    out += concat(line_number, " | ", line, "\n");
    // There are column spaces, not column minus one, because the quoted line above also starts one
    // space after the bar.
    out += gutter + "|" + std::string(column, ' ') + std::string(carets, '^') + "\n";
    out += message + "\n";
    return out;
}

}  // namespace vexa::configuration
