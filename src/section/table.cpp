#include "section/table.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <cstring>
#include <forward_list>

#include "failure.hpp"
#include "configuration/sections.hpp"
#include "json/json_value.hpp"

namespace vexa::section {

namespace {

constexpr std::size_t column_count = std::tuple_size_v<Row>;

// Unicode scalar values in UTF-8 text: every byte that is not a continuation.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

struct Line {
    std::string_view text;
    std::size_t chars;
};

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
    const auto append = [&](std::string_view line) {
        line = without_controls(line, escaped);
        lines.push_back({line, char_count(line)});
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

using Widths = std::array<std::size_t, column_count>;

// Every drawing character is three bytes of UTF-8, so a fill of width w is
// the first 3w bytes of a run; wider fills take whole runs first.
constexpr std::string_view double_run = "════════════════════════════════";
constexpr std::string_view single_run = "────────────────────────────────";
constexpr std::size_t glyph_bytes = 3;

// The text is measured first and then written through a cursor into space
// sized exactly, which spares a capacity check per piece.
char* put(char* at, std::string_view piece) {
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (piece.empty()) return at;
    std::memcpy(at, piece.data(), piece.size());
    return at + piece.size();
}

// Out of line: inlined into the row loop, the border copies grow into a bulk
// copy routine that costs more than the call.
[[gnu::noinline]] char* put_rule(char* at, const Widths& widths, std::string_view run, std::string_view left,
               std::string_view joint, std::string_view right) {
    at = put(at, left);
    for (std::size_t c = 0; c < column_count; ++c) {
        if (c > 0) at = put(at, joint);
        std::size_t width = widths[c];
        for (const std::size_t run_width = run.size() / glyph_bytes; width > run_width; width -= run_width)
            at = put(at, run);
        at = put(at, run.substr(0, width * glyph_bytes));
    }
    return put(at, right);
}

}  // namespace

void append_table(std::string& out, const std::vector<Row>& rows) {
    // Each cell's lines, flattened: cell (r, c) owns lines [first[i], first[i + 1]).
    std::vector<Line> lines;
    lines.reserve(rows.size() * column_count);
    std::forward_list<std::string> escaped;
    std::vector<std::size_t> first;
    first.reserve(rows.size() * column_count + 1);
    Widths widths{};
    // Bytes of every cell line beyond its character count, summed: the only
    // part of a line's length that the widths do not give.
    std::size_t extra_bytes = 0;
    std::size_t line_count = 0;
    for (const Row& row : rows) {
        std::size_t height = 0;
        for (std::size_t c = 0; c < column_count; ++c) {
            first.push_back(lines.size());
            append_cell_lines(row[c], lines, escaped);
            for (std::size_t i = first.back(); i < lines.size(); ++i) {
                widths[c] = std::max(widths[c], lines[i].chars);
                extra_bytes += lines[i].text.size() - lines[i].chars;
            }
            height = std::max(height, lines.size() - first.back());
        }
        line_count += height;
    }
    first.push_back(lines.size());

    std::size_t width_sum = 0;
    for (std::size_t width : widths) width_sum += width;
    const std::size_t frame_bytes = (column_count + 1) * glyph_bytes;
    const std::size_t rule_bytes = frame_bytes + width_sum * glyph_bytes;
    const std::size_t separators = rows.empty() ? 0 : rows.size() - 1;
    const std::size_t size = 2 * rule_bytes + separators * (rule_bytes + 1) +
                             line_count * (1 + frame_bytes + width_sum) + extra_bytes + 1;

    const std::size_t start = out.size();
    // Room for the line feeds that follow a table in the summary, so that
    // they do not move the whole text.
    out.reserve(start + size + 2);
    out.resize_and_overwrite(start + size, [&](char* data, std::size_t) {
        char* at = put_rule(data + start, widths, double_run, "╔", "╤", "╗");
        const char* separator = nullptr;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::size_t* cell_first = &first[r * column_count];
            if (r > 0) {
                *at++ = '\n';
                // Every separator is the same line: drawn once, copied after.
                if (separator == nullptr) {
                    separator = at;
                    at = put_rule(at, widths, single_run, "╟", "┼", "╢");
                } else {
                    at = put(at, std::string_view(separator, rule_bytes));
                }
            }
            std::size_t height = 0;
            for (std::size_t c = 0; c < column_count; ++c)
                height = std::max(height, cell_first[c + 1] - cell_first[c]);
            for (std::size_t i = 0; i < height; ++i) {
                *at++ = '\n';
                at = put(at, "║");
                for (std::size_t c = 0; c < column_count; ++c) {
                    if (c > 0) at = put(at, "│");
                    const bool has_line = cell_first[c] + i < cell_first[c + 1];
                    const Line line = has_line ? lines[cell_first[c] + i] : Line{{}, 0};
                    at = put(at, line.text);
                    const std::size_t padding = widths[c] - line.chars;
                    std::memset(at, ' ', padding);
                    at += padding;
                }
                at = put(at, "║");
            }
        }
        *at++ = '\n';
        at = put_rule(at, widths, double_run, "╚", "╧", "╝");
        return static_cast<std::size_t>(at - data);
    });
    check(out.size() == start + size, "table text measured wrongly");
}

std::string render_table(const std::vector<Row>& rows) {
    std::string out;
    append_table(out, rows);
    return out;
}

namespace {

using configuration::FieldDecl;
using configuration::Section;

// Cell texts are produced straight from the section's members, as the schema
// documents and `section_to_json` would show them: a text as it is, anything
// else its compact JSON text, an absent value "null". Agreement with the
// documents is checked by the tests for every section.

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

template <class Int>
void append_integer(std::string& out, Int n) {
    char buffer[24];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, n);
    check(error == std::errc{}, "integer does not fit its text buffer");
    out.append(buffer, end);
}

void append_json(std::string& out, const std::string& text) { json::append_string_literal(out, text); }
void append_json(std::string& out, bool flag) { out += flag ? "true" : "false"; }
void append_json(std::string& out, std::uint8_t n) { append_integer(out, n); }
void append_json(std::string& out, std::int32_t n) { append_integer(out, n); }
void append_json(std::string& out, std::uint64_t n) { append_integer(out, n); }
// Widened exactly; a value JSON cannot hold is null.
void append_json(std::string& out, float n) {
    if (std::isfinite(n)) {
        out += json::format_float(static_cast<double>(n));
    } else {
        out += "null";
    }
}

template <class T>
void append_json(std::string& out, const std::vector<T>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ',';
        append_json(out, list[i]);
    }
    out += ']';
}

// Equality of the JSON forms: a non-finite float is null, so any two of them
// are the same; otherwise numbers compare by value.
template <class T>
bool same_json(const T& a, const T& b) {
    return a == b;
}
bool same_json(float a, float b) {
    return std::isfinite(a) ? std::isfinite(b) && a == b : !std::isfinite(b);
}
template <class T>
bool same_json(const std::vector<T>& a, const std::vector<T>& b) {
    return std::ranges::equal(a, b, [](const T& x, const T& y) { return same_json(x, y); });
}
template <class T>
bool same_json(const std::optional<T>& a, const std::optional<T>& b) {
    return a.has_value() == b.has_value() && (!a || same_json(*a, *b));
}

// The cells of one table; the texts that are not views into a section are
// collected in `texts`, and their cells are pointed there once it stops
// growing.
class RowBuilder {
public:
    explicit RowBuilder(std::size_t row_count) {
        rows_.reserve(row_count);
        pending_.reserve(2 * row_count);
    }

    template <class T>
    std::string_view cell(const T& value, std::size_t column) {
        if constexpr (std::is_same_v<T, std::string>) {
            return value;
        } else if constexpr (is_optional<T>::value) {
            if (!value) return "null";
            return cell(*value, column);
        } else {
            const std::size_t offset = texts_.size();
            append_json(texts_, value);
            pending_.push_back({rows_.size(), column, offset, texts_.size() - offset});
            return {};
        }
    }

    void add(const Row& row) { rows_.push_back(row); }

    const std::vector<Row>& finish() {
        for (const Pending& p : pending_)
            rows_[p.row][p.column] = std::string_view(texts_).substr(p.offset, p.size);
        return rows_;
    }

private:
    struct Pending {
        std::size_t row, column, offset, size;
    };
    std::vector<Row> rows_;
    std::string texts_;
    std::vector<Pending> pending_;
};

template <class S>
void append_table_of(std::string& out, const S& section) {
    const S defaults{};
    RowBuilder builder(1 + Section<S>::fields.size());
    builder.add({"Key", "Value", "Default", "Set by User?", "Description"});
    for (std::size_t index : configuration::key_order<S>) {
        const FieldDecl<S>& field = Section<S>::fields[index];
        std::visit(
            [&](auto member) {
                const auto& value = section.*member;
                const auto& fallback = defaults.*member;
                builder.add({field.key, builder.cell(value, 1), builder.cell(fallback, 2),
                             same_json(value, fallback) ? "No" : "Yes", field.description});
            },
            field.member);
    }
    append_table(out, builder.finish());
}

std::string title_line(std::string_view section_name) {
    std::string out = "[";
    out += section_name;
    out += "]\n";
    return out;
}

}  // namespace

template <class S>
std::string section_table_text(std::string_view section_name, const S& section) {
    std::string out = title_line(section_name);
    append_table_of(out, section);
    out += "\n\n";
    return out;
}

std::string summary_text(const configuration::Configuration& configuration) {
    std::string out = "\n[Configuration Summary]\n\n";
    // Stage order, whatever the order of the sections in the file; a section
    // the file leaves out that has no default (accuracy_analysis) is not shown.
    configuration::for_each_section([&]<class S>(std::type_identity<S>) {
        if (const S* section = Section<S>::find(configuration)) {
            out += title_line(Section<S>::name);
            append_table_of(out, *section);
            out += "\n\n";
        }
    });
    return out;
}

#define VEXA_SECTION_TABLE(S)                                                              \
    template std::string section_table_text<configuration::S>(std::string_view,          \
                                                               const configuration::S&);

VEXA_SECTIONS(VEXA_SECTION_TABLE)

#undef VEXA_SECTION_TABLE

}  // namespace vexa::section
