// The box renderer: rows of five cells to the text of a box-drawn table.
#pragma once

#include <array>
#include <cstddef>
#include <forward_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::section {

// Cells are views: the texts stay with whoever built the rows.
using Row = std::array<std::string_view, 5>;

// A cell whose measure may be known beforehand: `measured` says the text is a
// single line of `chars` characters with nothing to escape, so the renderer
// need not look at it. Otherwise it is divided into lines and measured.
struct Cell {
    std::string_view text;
    std::size_t chars = 0;
    bool measured = false;
};
using CellRow = std::array<Cell, 5>;

// Renders tables; the buffers it keeps between tables spare the allocations
// of each one.
class TableRenderer {
public:
    // Appends the table text, without a final line feed.
    void append(std::string& out, std::span<const CellRow> rows);

    struct Line {
        std::string_view text;
        std::size_t chars;
    };

private:
    // Each cell's lines, flattened: cell (r, c) owns lines [first[i], first[i + 1]).
    std::vector<Line> lines_;
    std::vector<std::size_t> first_;
    // Lines whose control characters were escaped; the elements never move.
    std::forward_list<std::string> escaped_;
};

// The table text of plain rows, every cell measured here, without a final
// line feed.
std::string render_table(const std::vector<Row>& rows);

}  // namespace vexa::section
