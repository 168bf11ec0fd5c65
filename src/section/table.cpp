#include "section/table.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bridge/failure.hpp"
#include "configuration/schema.hpp"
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

// Lines of a cell: "\n" ends a line and a "\r" right before it is dropped; a
// final "\n" opens no further line, so "" has none and "a\n" has one.
void append_cell_lines(std::string_view text, std::vector<Line>& lines) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back({text, char_count(text)});
            return;
        }
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back({line, char_count(line)});
        text.remove_prefix(end + 1);
    }
}

using Widths = std::array<std::size_t, column_count>;

// A border or separator line: every drawing character is three bytes of UTF-8,
// so a fill of width w is the first 3w bytes of a run made once per table.
void append_rule(std::string& out, const Widths& widths, std::string_view fill_run,
                 std::string_view left, std::string_view joint, std::string_view right) {
    out += left;
    for (std::size_t c = 0; c < column_count; ++c) {
        if (c > 0) out += joint;
        out.append(fill_run.substr(0, widths[c] * 3));
    }
    out += right;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace

std::string render_table(const std::vector<Row>& rows) {
    // Each cell's lines, flattened: cell (r, c) owns lines [first[i], first[i + 1]).
    std::vector<Line> lines;
    std::vector<std::size_t> first;
    first.reserve(rows.size() * column_count + 1);
    Widths widths{};
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < column_count; ++c) {
            first.push_back(lines.size());
            append_cell_lines(row[c], lines);
            for (std::size_t i = first.back(); i < lines.size(); ++i)
                widths[c] = std::max(widths[c], lines[i].chars);
        }
    }
    first.push_back(lines.size());

    std::size_t widest = 0;
    std::size_t line_bytes = 2 * 3 + (column_count - 1) * 3;
    for (std::size_t width : widths) {
        widest = std::max(widest, width);
        line_bytes += width * 3;
    }
    const std::string double_run = repeated("═", widest);
    const std::string single_run = repeated("─", widest);

    std::string out;
    out.reserve((line_bytes + 1) * (lines.size() + 2 * rows.size() + 2));
    append_rule(out, widths, double_run, "╔", "╤", "╗");
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::size_t* cell_first = &first[r * column_count];
        if (r > 0) {
            out += '\n';
            append_rule(out, widths, single_run, "╟", "┼", "╢");
        }
        std::size_t height = 0;
        for (std::size_t c = 0; c < column_count; ++c)
            height = std::max(height, cell_first[c + 1] - cell_first[c]);
        for (std::size_t i = 0; i < height; ++i) {
            out += '\n';
            out += "║";
            for (std::size_t c = 0; c < column_count; ++c) {
                if (c > 0) out += "│";
                const bool has_line = cell_first[c] + i < cell_first[c + 1];
                const Line line = has_line ? lines[cell_first[c] + i] : Line{{}, 0};
                out += line.text;
                out.append(widths[c] - line.chars, ' ');
            }
            out += "║";
        }
    }
    out += '\n';
    append_rule(out, widths, double_run, "╚", "╧", "╝");
    return out;
}

namespace {

template <class S>
std::string table_of(const S& section) {
    using json::JsonValue;
    const JsonValue loaded = configuration::section_to_json(section);
    const JsonValue defaults = configuration::section_to_json(S{});
    const JsonValue schema = configuration::section_schema<S>();

    std::vector<Row> rows{{"Key", "Value", "Default", "Set by User?", "Description"}};
    const JsonValue* properties = schema.find("properties");
    if (properties != nullptr) {
        if (const auto* members = properties->get_if<JsonValue::Object>()) {
            for (const auto& [key, property] : *members) {
                static const JsonValue null_value;
                const JsonValue* value = loaded.find(key);
                const JsonValue* fallback = defaults.find(key);
                if (!value) value = &null_value;
                if (!fallback) fallback = &null_value;
                const JsonValue* description = property.find("description");
                const auto* description_text =
                    description ? description->get_if<std::string>() : nullptr;
                rows.push_back({key, value->cell_text(), fallback->cell_text(),
                                *value == *fallback ? "No" : "Yes",
                                description_text ? *description_text : std::string()});
            }
        }
    }
    return render_table(rows);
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
    return title_line(section_name) + table_of(section) + "\n\n";
}

template <class S>
void print_section_table(std::string_view section_name, const S& section) {
    // Built whole before the first write, so a failure while building prints
    // nothing of the section.
    const std::string table = table_of(section) + "\n";
    write_stdout(title_line(section_name));
    write_stdout(table);
    write_stdout("\n");
}

void write_stdout(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            // No standard output at all: the summary has nowhere to go.
            if (error == EBADF) return;
            fail("failed printing to stdout: " + std::string(std::strerror(error)) +
                 " (os error " + std::to_string(error) + ")");
        }
        if (written == 0) fail("failed printing to stdout: failed to write whole buffer");
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

#define VEXA_SECTION_TABLE(S)                                                              \
    template std::string section_table_text<configuration::S>(std::string_view,          \
                                                               const configuration::S&); \
    template void print_section_table<configuration::S>(std::string_view,                \
                                                        const configuration::S&);

VEXA_SECTION_TABLE(ConfigConfig)
VEXA_SECTION_TABLE(OnnxLoadConfig)
VEXA_SECTION_TABLE(BuildConfig)
VEXA_SECTION_TABLE(AccuracyAnalysisConfig)
VEXA_SECTION_TABLE(ExportConfig)

#undef VEXA_SECTION_TABLE

}  // namespace vexa::section
