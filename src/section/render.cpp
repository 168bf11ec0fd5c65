#include "section/render.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "failure.hpp"
#include "json/json_value.hpp"
#include "section/drawing.hpp"
#include "text/utf8.hpp"

namespace vexa::section {

namespace {

constexpr std::size_t column_count = std::tuple_size_v<Row>;
using Line = TableRenderer::Line;
using Widths = std::array<std::size_t, column_count>;
using namespace drawing;

// A line with its control characters written as JSON escapes, kept in
// `escaped` (whose elements never move); a line without any stays a view.
std::string_view without_controls(std::string_view line, std::forward_list<std::string>& escaped) {
    std::size_t i = 0;
    while (i < line.size() && json::control_character_length(line, i) == 0) ++i;
    if (i == line.size()) return line;
    std::string& text = escaped.emplace_front(line.substr(0, i));
    while (i < line.size()) {
        if (const std::size_t length = json::control_character_length(line, i)) {
            json::append_control_escape(text, line.substr(i, length));
            i += length;
        } else {
            text += line[i++];
        }
    }
    return text;
}

// Lines of a cell: "\n" ends a line and a "\r" right before it is dropped; a
// final "\n" opens no further line, so "" has none and "a\n" has one. Control
// characters left in a line are escaped, so that no cell can drive a terminal.
void append_cell_lines(std::string_view text, std::vector<Line>& lines,
                       std::forward_list<std::string>& escaped) {
    if (text.empty()) return;
    // Nearly every cell is one plain line: a single pass says so (a line feed
    // is a control character too).
    if (const text::LineScan scan = text::scan_line(text); !scan.maybe_control) {
        lines.push_back({text, scan.chars});
        return;
    }
    const auto append = [&](std::string_view line) {
        text::LineScan scan = text::scan_line(line);
        if (scan.maybe_control) {
            line = without_controls(line, escaped);
            scan = text::scan_line(line);
        }
        lines.push_back({line, scan.chars});
    };
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) {
            append(text);
            return;
        }
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        append(line);
        text.remove_prefix(end + 1);
    }
}

// Out of line: inlined into the row loop, the border copies grow into a bulk
// copy routine that costs more than the call.
[[gnu::noinline]] char* put_rule(char* at, const Widths& widths, const Rule& rule) {
    at = put_glyph(at, rule.left);
    for (std::size_t c = 0; c < column_count; ++c) {
        if (c > 0) at = put_glyph(at, rule.joint);
        at = put_fill(at, widths[c], rule.run);
    }
    return put_glyph(at, rule.right);
}

}  // namespace

void TableRenderer::append(std::string& out, std::span<const CellRow> rows) {
    lines_.clear();
    first_.clear();
    escaped_.clear();
    lines_.reserve(rows.size() * column_count);
    first_.reserve(rows.size() * column_count + 1);
    Widths widths{};
    // Bytes of every cell line beyond its character count, summed: the only
    // part of a line's length that the widths do not give.
    std::size_t extra_bytes = 0;
    std::size_t line_count = 0;
    for (const CellRow& row : rows) {
        std::size_t height = 0;
        for (std::size_t c = 0; c < column_count; ++c) {
            const std::size_t cell_first = lines_.size();
            first_.push_back(cell_first);
            if (row[c].measured) {
                lines_.push_back({row[c].text, row[c].chars});
            } else {
                append_cell_lines(row[c].text, lines_, escaped_);
            }
            for (std::size_t i = cell_first; i < lines_.size(); ++i) {
                widths[c] = std::max(widths[c], lines_[i].chars);
                extra_bytes += lines_[i].text.size() - lines_[i].chars;
            }
            height = std::max(height, lines_.size() - cell_first);
        }
        line_count += height;
    }
    first_.push_back(lines_.size());

    std::size_t width_sum = 0;
    for (std::size_t width : widths) width_sum += width;
    const std::size_t frame_bytes = (column_count + 1) * glyph_bytes;
    const std::size_t rule_bytes = frame_bytes + width_sum * glyph_bytes;
    const std::size_t separators = rows.empty() ? 0 : rows.size() - 1;
    const std::size_t size = 2 * rule_bytes + separators * (rule_bytes + 1) +
                             line_count * (1 + frame_bytes + width_sum) + extra_bytes + 1;

    const std::size_t start = out.size();
    // Room for the line feeds and the title that follow a table in the
    // summary; growing geometrically, so that the tables of a summary do not
    // copy the text before them again and again.
    const std::size_t needed = start + size + 64;
    if (out.capacity() < needed) out.reserve(std::max(needed, 2 * out.capacity()));
    out.resize_and_overwrite(start + size, [&](char* data, std::size_t) {
        char* at = put_rule(data + start, widths, top_rule);
        const char* separator = nullptr;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::size_t* cell_first = &first_[r * column_count];
            if (r > 0) {
                *at++ = '\n';
                // Every separator is the same line: drawn once, copied after.
                if (separator == nullptr) {
                    separator = at;
                    at = put_rule(at, widths, separator_rule);
                } else {
                    std::memcpy(at, separator, rule_bytes);
                    at += rule_bytes;
                }
            }
            std::size_t height = 0;
            for (std::size_t c = 0; c < column_count; ++c)
                height = std::max(height, cell_first[c + 1] - cell_first[c]);
            for (std::size_t i = 0; i < height; ++i) {
                *at++ = '\n';
                at = put_glyph(at, outer_bar);
                for (std::size_t c = 0; c < column_count; ++c) {
                    if (c > 0) at = put_glyph(at, inner_bar);
                    const bool has_line = cell_first[c] + i < cell_first[c + 1];
                    const Line line = has_line ? lines_[cell_first[c] + i] : Line{{}, 0};
                    at = put(at, line.text);
                    at = put_spaces(at, widths[c] - line.chars);
                }
                at = put_glyph(at, outer_bar);
            }
        }
        *at++ = '\n';
        at = put_rule(at, widths, bottom_rule);
        return static_cast<std::size_t>(at - data);
    });
    check(out.size() == start + size, "table text measured wrongly");
}

std::string render_table(const std::vector<Row>& rows) {
    std::vector<CellRow> cells(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < column_count; ++c) cells[r][c].text = rows[r][c];
    std::string out;
    TableRenderer().append(out, cells);
    return out;
}

}  // namespace vexa::section
