#include "section/table.hpp"

#include <algorithm>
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

char* put_rule(char* at, const Widths& widths, std::string_view run, std::string_view left,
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
            append_cell_lines(row[c], lines);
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

// Looks up members of an object for keys that come in ascending order, as the
// properties do: one walk over the object instead of a search per key.
class MemberCursor {
public:
    explicit MemberCursor(const json::JsonValue& value) {
        if (const auto* object = value.get_if<json::JsonValue::Object>()) {
            at_ = object->begin();
            end_ = object->end();
        }
    }

    const json::JsonValue* find(std::string_view key) {
        while (at_ != end_ && std::string_view(at_->first) < key) ++at_;
        return at_ != end_ && at_->first == key ? &at_->second : nullptr;
    }

private:
    json::JsonObject::const_iterator at_{}, end_{};
};

template <class S>
void append_table_of(std::string& out, const S& section) {
    using json::JsonValue;
    const JsonValue loaded = configuration::section_to_json(section);
    const JsonValue defaults = configuration::section_to_json(S{});
    const JsonValue schema = configuration::section_schema<S>();

    // Cells are views into the documents above; a value that is not a string
    // gets its text in `texts`, and its cells are pointed there once `texts`
    // has stopped growing.
    std::vector<Row> rows;
    std::string texts;
    struct Pending {
        std::size_t row, column, offset, size;
    };
    std::vector<Pending> pending;
    const auto cell = [&](const JsonValue& value, std::size_t column) -> std::string_view {
        if (const auto* text = value.get_if<std::string>()) return *text;
        const std::size_t offset = texts.size();
        value.append_compact_text(texts);
        pending.push_back({rows.size(), column, offset, texts.size() - offset});
        return {};
    };

    rows.push_back({"Key", "Value", "Default", "Set by User?", "Description"});
    const JsonValue* properties = schema.find("properties");
    if (properties != nullptr) {
        if (const auto* members = properties->get_if<JsonValue::Object>()) {
            rows.reserve(1 + members->size());
            pending.reserve(2 * members->size());
            const JsonValue null_value;
            MemberCursor loaded_members(loaded), default_members(defaults);
            for (const auto& [key, property] : *members) {
                const JsonValue* value = loaded_members.find(key);
                const JsonValue* fallback = default_members.find(key);
                if (!value) value = &null_value;
                if (!fallback) fallback = &null_value;
                const JsonValue* description = property.find("description");
                const auto* description_text =
                    description ? description->get_if<std::string>() : nullptr;
                Row row{key, cell(*value, 1), cell(*fallback, 2),
                        *value == *fallback ? "No" : "Yes",
                        description_text ? std::string_view(*description_text) : std::string_view()};
                rows.push_back(row);
            }
        }
    }
    for (const Pending& p : pending) rows[p.row][p.column] = std::string_view(texts).substr(p.offset, p.size);
    append_table(out, rows);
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

#define VEXA_SECTION_TABLE(S)                                                              \
    template std::string section_table_text<configuration::S>(std::string_view,          \
                                                               const configuration::S&);

VEXA_SECTION_TABLE(ConfigConfig)
VEXA_SECTION_TABLE(OnnxLoadConfig)
VEXA_SECTION_TABLE(BuildConfig)
VEXA_SECTION_TABLE(AccuracyAnalysisConfig)
VEXA_SECTION_TABLE(ExportConfig)

#undef VEXA_SECTION_TABLE

}  // namespace vexa::section
