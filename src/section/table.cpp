#include "section/table.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include "failure.hpp"
#include "configuration/sections.hpp"
#include "json/json_value.hpp"
#include "section/frame.hpp"
#include "text/utf8.hpp"

namespace vexa::section {

namespace {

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
        json::append_float(out, static_cast<double>(n));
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

// A cell whose text is fixed when the module is built (keys, descriptions,
// headings): measured then, so that rendering never looks at it.
constexpr Cell fixed_cell(std::string_view text) {
    std::size_t chars = 0;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Not a constant expression: a fixed text must be one plain line.
        if (byte < 0x20 || byte == 0x7F || byte == 0xC2) throw "a fixed cell needs measuring";
        chars += (byte & 0xC0) != 0x80;
    }
    return {text, chars, true};
}

constexpr CellRow heading_row = {fixed_cell("Key"), fixed_cell("Value"), fixed_cell("Default"),
                                 fixed_cell("Set by User?"), fixed_cell("Description")};
constexpr Cell same_cell = fixed_cell("No");
constexpr Cell changed_cell = fixed_cell("Yes");
constexpr Cell null_cell = fixed_cell("null");

// A fixed text of each field (its key or its description), as cells in key
// order.
template <class S>
constexpr auto fixed_cells_of(std::string_view configuration::FieldDecl<S>::*text) {
    std::array<Cell, Section<S>::fields.size()> cells{};
    for (std::size_t i = 0; i < cells.size(); ++i)
        cells[i] = fixed_cell(Section<S>::fields[configuration::key_order<S>[i]].*text);
    return cells;
}

template <class S>
constexpr auto key_cells = fixed_cells_of<S>(&configuration::FieldDecl<S>::key);

template <class S>
constexpr auto description_cells = fixed_cells_of<S>(&configuration::FieldDecl<S>::description);

template <class T> struct is_list : std::false_type {};
template <class T> struct is_list<std::vector<T>> : std::true_type {};

// The text of a value's cell: a text as it is, anything else its compact
// JSON text, an absent value null.
template <class T>
void append_cell_text(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        out += value;
    } else if constexpr (is_optional<T>::value) {
        if (value) {
            append_cell_text(out, *value);
        } else {
            out += null_cell.text;
        }
    } else {
        append_json(out, value);
    }
}

// Visits each field of a section in key order: `f(position, member pointer)`.
// Unrolled, with each member pointer's type known when compiling, so that
// every field's code is straight-line rather than a dispatch on its type.
template <class S, class F>
void for_each_field_in_key_order(F&& f) {
    [&]<std::size_t... Position>(std::index_sequence<Position...>) {
        (
            [&] {
                constexpr const auto& member = Section<S>::fields[configuration::key_order<S>[Position]].member;
                f(Position, std::get<member.index()>(member));
            }(),
            ...);
    }(std::make_index_sequence<Section<S>::fields.size()>{});
}

// What every summary of a section shares, built on its first summary: the
// defaults, their cells, and the table frame around the Value column.
template <class S>
class SectionLayout {
public:
    static constexpr std::size_t field_count = Section<S>::fields.size();

    static const SectionLayout& get() {
        static const SectionLayout layout;
        return layout;
    }

    const S defaults{};
    // In key order; the cells view the texts.
    const std::array<std::string, field_count> default_texts = texts_of(defaults);
    const std::array<Cell, field_count> default_cells = cells_of(default_texts);
    const TableFrame frame{heading_row, frame_fields(default_cells), {same_cell, changed_cell}};

private:
    SectionLayout() = default;

    static std::array<std::string, field_count> texts_of(const S& section) {
        std::array<std::string, field_count> texts;
        for_each_field_in_key_order<S>(
            [&](std::size_t position, auto member) { append_cell_text(texts[position], section.*member); });
        return texts;
    }

    static std::array<Cell, field_count> cells_of(const std::array<std::string, field_count>& texts) {
        std::array<Cell, field_count> cells;
        for (std::size_t i = 0; i < field_count; ++i) {
            const text::LineScan scan = text::scan_line(texts[i]);
            check(!scan.maybe_control, "a default must show as one plain line");
            cells[i] = {texts[i], scan.chars, true};
        }
        return cells;
    }

    static std::array<TableFrame::FieldCells, field_count> frame_fields(
        const std::array<Cell, field_count>& fallbacks) {
        std::array<TableFrame::FieldCells, field_count> fields;
        for (std::size_t i = 0; i < field_count; ++i)
            fields[i] = {key_cells<S>[i], fallbacks[i], description_cells<S>[i]};
        return fields;
    }
};

// Builds the tables of one summary; its buffers serve every table.
class RowBuilder {
public:
    template <class S>
    void append_table_of(std::string& out, const S& section) {
        const SectionLayout<S>& layout = SectionLayout<S>::get();
        constexpr std::size_t field_count = SectionLayout<S>::field_count;
        std::array<Cell, field_count> values;
        std::array<unsigned char, field_count> changed;
        std::array<Pending, field_count> pending;
        std::size_t pending_count = 0;
        texts_.clear();
        for_each_field_in_key_order<S>([&](std::size_t position, auto member) {
            const auto& value = section.*member;
            values[position] = cell(value, [&](std::size_t offset, std::size_t size) {
                pending[pending_count++] = {position, offset, size};
            });
            changed[position] = !same_json(value, layout.defaults.*member);
        });
        // `texts_` has stopped growing: the cells can point into it now.
        for (std::size_t i = 0; i < pending_count; ++i)
            values[pending[i].position].text = std::string_view(texts_).substr(pending[i].offset, pending[i].size);

        // Nearly every value is one plain line: it goes into the section's
        // frame. A value of several lines, or with characters to escape, takes
        // the general renderer, which divides and escapes.
        bool plain = true;
        for (Cell& value : values) {
            if (value.measured) continue;
            const text::LineScan scan = text::scan_line(value.text);
            if (scan.maybe_control) {
                plain = false;
                break;
            }
            value = {value.text, scan.chars, true};
        }
        if (plain) {
            layout.frame.append(out, values, changed);
            return;
        }
        rows_.clear();
        rows_.reserve(1 + field_count);
        rows_.push_back(heading_row);
        for (std::size_t i = 0; i < field_count; ++i) {
            rows_.push_back({key_cells<S>[i], values[i], layout.default_cells[i],
                             changed[i] ? changed_cell : same_cell, description_cells<S>[i]});
        }
        renderer_.append(out, rows_);
    }

private:
    // A value's cell as `append_cell_text` writes it, except that a text is
    // viewed where it is rather than copied. A user's text is measured (and
    // maybe escaped) later; JSON text of a scalar is plain ASCII, one
    // character a byte. The JSON text goes into `texts_`, and
    // `placed(offset, size)` says where.
    template <class T, class Placed>
    Cell cell(const T& value, Placed&& placed) {
        if constexpr (std::is_same_v<T, std::string>) {
            return {value};
        } else if constexpr (is_optional<T>::value) {
            if (!value) return null_cell;
            return cell(*value, placed);
        } else {
            const std::size_t offset = texts_.size();
            append_json(texts_, value);
            const std::size_t size = texts_.size() - offset;
            placed(offset, size);
            return {{}, size, !is_list<T>::value};
        }
    }

    struct Pending {
        std::size_t position, offset, size;
    };
    std::string texts_;
    std::vector<CellRow> rows_;
    TableRenderer renderer_;
};

// Title line, table, and the empty line after it.
template <class S>
void append_section(std::string& out, std::string_view section_name, const S& section,
                    RowBuilder& builder) {
    out += '[';
    out += section_name;
    out += "]\n";
    builder.append_table_of(out, section);
    out += "\n\n";
}

}  // namespace

template <class S>
std::string section_table_text(std::string_view section_name, const S& section) {
    std::string out;
    RowBuilder builder;
    append_section(out, section_name, section, builder);
    return out;
}

std::string summary_text(const configuration::Configuration& configuration) {
    std::string out;
    // The summaries of ordinary files fit; a larger one grows as it goes.
    out.reserve(32768);
    out += "\n[Configuration Summary]\n\n";
    // Stage order, whatever the order of the sections in the file; a section
    // the file leaves out that has no default (accuracy_analysis) is not shown.
    RowBuilder builder;
    configuration::for_each_section([&]<class S>(std::type_identity<S>) {
        if (const S* section = Section<S>::find(configuration))
            append_section(out, Section<S>::name, *section, builder);
    });
    return out;
}

#define VEXA_SECTION_TABLE(S)                                                              \
    template std::string section_table_text<configuration::S>(std::string_view,          \
                                                               const configuration::S&);

VEXA_SECTIONS(VEXA_SECTION_TABLE)

#undef VEXA_SECTION_TABLE

}  // namespace vexa::section
