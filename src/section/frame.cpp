/*
 * Builds, once per section, the fixed text left and right of the Value column for the heading,
 * every field row and each of the three rules, and counts those bytes in fixed_bytes_. Each append
 * then widens only the Value column, to the widest of its heading and the given values, computes
 * the table's exact size, and writes rules and lines into that space with the drawing cursor
 * copies. Each row's "Set by User?" text is chosen per call by changed[i], which indexes the
 * two-element `after` array, so it must be 0 or 1.
 */
#include "section/frame.hpp"

#include <algorithm>
#include <cstring>

#include "failure.hpp"
#include "section/drawing.hpp"

namespace vexa::section {

namespace {

using namespace drawing;

// The three rules of a table, in the order the frame keeps their parts.
constexpr std::array<const Rule*, 3> table_rules = {&top_rule, &separator_rule, &bottom_rule};

// The padding is width minus the cell's characters, not bytes: with width 7, "key" gets 4 spaces.
// Every width is a maximum over the column's cells, so the subtraction never wraps.
void append_padded(std::string& out, const Cell& cell, std::size_t width) {
    check(cell.measured, "a cell of a table frame must be one plain line");
    out += cell.text;
    out.append(width - cell.chars, ' ');
}

// Copies the run's first glyph once per column character, so any width works; it runs only at
// construction, where speed matters less than in put_fill.
void append_fill(std::string& out, std::size_t width, const Rule& rule) {
    for (std::size_t i = 0; i < width; ++i) out += rule.run.substr(0, glyph_bytes);
}

}  // namespace

// Each fixed column is as wide as its widest cell, heading included; the choice column also counts
// both choices, so either can stand in any row.
TableFrame::TableFrame(const CellRow& heading, std::span<const FieldCells> fields,
                       const std::array<Cell, 2>& choices)
    : value_heading_(heading[1]) {
    check(value_heading_.measured, "a cell of a table frame must be one plain line");
    std::size_t key_width = heading[0].chars, default_width = heading[2].chars;
    std::size_t choice_width = heading[3].chars, description_width = heading[4].chars;
    for (const Cell& choice : choices) choice_width = std::max(choice_width, choice.chars);
    for (const FieldCells& field : fields) {
        key_width = std::max(key_width, field.key.chars);
        default_width = std::max(default_width, field.fallback.chars);
        description_width = std::max(description_width, field.description.chars);
    }

    const auto before = [&](const Cell& key) {
        std::string text(outer_bar);
        append_padded(text, key, key_width);
        text += inner_bar;
        return text;
    };
    const auto after = [&](const Cell& fallback, const Cell& choice, const Cell& description) {
        std::string text(inner_bar);
        append_padded(text, fallback, default_width);
        text += inner_bar;
        append_padded(text, choice, choice_width);
        text += inner_bar;
        append_padded(text, description, description_width);
        text += outer_bar;
        return text;
    };
    heading_.before = before(heading[0]);
    // The heading has no changed state, so both entries hold the same text and append always uses
    // after[0].
    heading_.after[0] = heading_.after[1] = after(heading[2], heading[3], heading[4]);
    rows_.reserve(fields.size());
    for (const FieldCells& field : fields) {
        rows_.push_back({before(field.key),
                         {after(field.fallback, choices[0], field.description),
                          after(field.fallback, choices[1], field.description)}});
    }

    // A rule is stored as two halves: left end, key fill and joint before the Value column, then
    // the remaining columns after it. append puts the Value fill between them.
    for (std::size_t k = 0; k < table_rules.size(); ++k) {
        const Rule& rule = *table_rules[k];
        rule_before_[k] = rule.left;
        append_fill(rule_before_[k], key_width, rule);
        rule_before_[k] += rule.joint;
        std::string& rest = rule_after_[k];
        rest = rule.joint;
        append_fill(rest, default_width, rule);
        rest += rule.joint;
        append_fill(rest, choice_width, rule);
        rest += rule.joint;
        append_fill(rest, description_width, rule);
        rest += rule.right;
    }

    // A changed and an unchanged row differ only in the padded "Set by User?"
    // cell, which is as long either way.
    fixed_bytes_ = 1 + heading_.before.size() + heading_.after[0].size();
    // Each "1 +" counts the line feed before a line. Both `after` texts must be the same length,
    // or a table's size would depend on which choice is drawn.
    for (const RowText& row : rows_) {
        check(row.after[0].size() == row.after[1].size(), "the two \"Set by User?\" cells differ in length");
        fixed_bytes_ += 1 + row.before.size() + row.after[0].size();
    }
    // The top rule has no line feed before it; each separator and the bottom rule have one. With 2
    // rows: 3 lines, 3 line feeds before them, and 3 more before the separators and the bottom
    // rule.
    fixed_bytes_ += rule_before_[0].size() + rule_after_[0].size() +
                    rows_.size() * (1 + rule_before_[1].size() + rule_after_[1].size()) + 1 +
                    rule_before_[2].size() + rule_after_[2].size();
}

void TableFrame::append(std::string& out, std::span<const Cell> values,
                        std::span<const unsigned char> changed) const {
    check(values.size() == rows_.size() && changed.size() == rows_.size(),
          "a table frame got values for other rows");
    // The heading's "Value" is a value too: the column is never narrower than it.
    std::size_t width = value_heading_.chars;
    // Bytes of the values beyond their character counts.
    std::size_t extra_bytes = value_heading_.text.size() - value_heading_.chars;
    for (const Cell& value : values) {
        check(value.measured, "a value in a table frame must be one plain line");
        width = std::max(width, value.chars);
        extra_bytes += value.text.size() - value.chars;
    }
    // The fixed texts, measured once; each line and rule adds what the Value
    // column holds.
    const std::size_t lines = 1 + rows_.size(), rules = 2 + rows_.size();
    // Each line holds width characters of value and padding; each rule holds width fill glyphs.
    // Example: 2 rows, width 5, ASCII values: fixed_bytes_ + 3·5 + 4·5·3 bytes.
    const std::size_t size = fixed_bytes_ + lines * width + rules * width * glyph_bytes + extra_bytes;
    const std::size_t start = out.size();
    // Room for the line feeds and the title that follow a table in the
    // summary; growing geometrically, so that the tables of a summary do not
    // copy the text before them again and again.
    const std::size_t needed = start + size + 64;
    if (out.capacity() < needed) out.reserve(std::max(needed, 2 * out.capacity()));
    out.resize_and_overwrite(start + size, [&](char* data, std::size_t) {
        const auto put_rule = [&](char* at, std::size_t k) {
            at = put(at, rule_before_[k]);
            at = put_fill(at, width, table_rules[k]->run);
            return put(at, rule_after_[k]);
        };
        const auto put_line = [&](char* at, const std::string& before, const Cell& value,
                                  const std::string& after) {
            *at++ = '\n';
            at = put(at, before);
            at = put(at, value.text);
            // width is at least every value's character count, so the space count cannot wrap.
            at = put_spaces(at, width - value.chars);
            return put(at, after);
        };
        char* at = put_rule(data + start, 0);
        at = put_line(at, heading_.before, value_heading_, heading_.after[0]);
        // Every separator is the same line: drawn once, copied after.
        const char* separator = nullptr;
        const std::size_t separator_bytes = rule_before_[1].size() + width * glyph_bytes + rule_after_[1].size();
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            *at++ = '\n';
            if (separator == nullptr) {
                // The saved copy starts after the line feed, and separator_bytes matches what
                // put_rule writes for rule 1.
                separator = at;
                at = put_rule(at, 1);
            } else {
                std::memcpy(at, separator, separator_bytes);
                at += separator_bytes;
            }
            at = put_line(at, rows_[i].before, values[i], rows_[i].after[changed[i]]);
        }
        *at++ = '\n';
        at = put_rule(at, 2);
        return static_cast<std::size_t>(at - data);
    });
    // Any gap between the counted size and the bytes written shows up here.
    check(out.size() == start + size, "table text measured wrongly");
}

}  // namespace vexa::section
