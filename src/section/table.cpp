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

// Lines of a cell: "\n" ends a line and a "\r" right before it is dropped; a
// final "\n" opens no further line, so "" has none and "a\n" has one.
std::vector<std::string_view> cell_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Unicode scalar values in UTF-8 text: every byte that is not a continuation.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

std::string rule(const std::array<std::size_t, column_count>& widths, std::string_view left,
                 std::string_view fill, std::string_view joint, std::string_view right) {
    std::string out(left);
    for (std::size_t c = 0; c < column_count; ++c) {
        if (c > 0) out += joint;
        out += repeat(fill, widths[c]);
    }
    out += right;
    return out;
}

}  // namespace

std::string render_table(const std::vector<Row>& rows) {
    std::vector<std::array<std::vector<std::string_view>, column_count>> split(rows.size());
    std::array<std::size_t, column_count> widths{};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < column_count; ++c) {
            split[r][c] = cell_lines(rows[r][c]);
            for (auto line : split[r][c]) widths[c] = std::max(widths[c], char_count(line));
        }
    }

    std::vector<std::string> lines;
    lines.push_back(rule(widths, "╔", "═", "╤", "╗"));
    const std::string separator = rule(widths, "╟", "─", "┼", "╢");
    for (std::size_t r = 0; r < split.size(); ++r) {
        if (r > 0) lines.push_back(separator);
        std::size_t height = 0;
        for (const auto& cell : split[r]) height = std::max(height, cell.size());
        for (std::size_t i = 0; i < height; ++i) {
            std::string line = "║";
            for (std::size_t c = 0; c < column_count; ++c) {
                if (c > 0) line += "│";
                const std::string_view text = i < split[r][c].size() ? split[r][c][i] : "";
                line += text;
                line.append(widths[c] - char_count(text), ' ');
            }
            line += "║";
            lines.push_back(std::move(line));
        }
    }
    lines.push_back(rule(widths, "╚", "═", "╧", "╝"));

    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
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
                const JsonValue* value_ptr = loaded.find(key);
                const JsonValue* default_ptr = defaults.find(key);
                const JsonValue value = value_ptr ? *value_ptr : JsonValue();
                const JsonValue fallback = default_ptr ? *default_ptr : JsonValue();
                const JsonValue* description = property.find("description");
                const auto* description_text =
                    description ? description->get_if<std::string>() : nullptr;
                rows.push_back({key, value.cell_text(), fallback.cell_text(),
                                value == fallback ? "No" : "Yes",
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
