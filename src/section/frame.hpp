// The fixed part of a summary table. Every cell of a section's table but the
// Value column's is known once the section is declared: keys, descriptions,
// defaults, and one of two texts in "Set by User?". A frame draws each row's
// text left and right of its value once, so that a summary only has to put
// the values between them.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "section/render.hpp"

namespace vexa::section {

class TableFrame {
public:
    // The cells of one field's row besides its value and whether it changed.
    struct FieldCells {
        Cell key, fallback, description;
    };

    // `heading` is the first row, whose "Value" cell is the column's heading;
    // `choices` are the "Set by User?" cells of an unchanged and a changed
    // row. Every cell must be measured: one plain line.
    TableFrame(const CellRow& heading, std::span<const FieldCells> fields,
               const std::array<Cell, 2>& choices);

    // Appends the table, without a final line feed, with these value cells
    // (measured, one per field, in the order given to the constructor) and,
    // per field, whether its value differs from the default.
    void append(std::string& out, std::span<const Cell> values, std::span<const unsigned char> changed) const;

private:
    struct RowText {
        std::string before;
        std::array<std::string, 2> after;  // unchanged, changed
    };
    Cell value_heading_;
    RowText heading_;
    std::vector<RowText> rows_;
    // A rule is its part before the Value column, the column's fill and its
    // part after: top, separator, bottom.
    std::array<std::string, 3> rule_before_, rule_after_;
    // Bytes of every table beside what its Value column adds.
    std::size_t fixed_bytes_ = 0;
};

}  // namespace vexa::section
