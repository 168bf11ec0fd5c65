// Box-drawn summary tables of configuration sections.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::section {

// Cells are views: the texts stay with whoever built the rows.
using Row = std::array<std::string_view, 5>;

// The table text, without a final line feed.
std::string render_table(const std::vector<Row>& rows);
// The same, appended to `out`.
void append_table(std::string& out, const std::vector<Row>& rows);

// Title line, table, and the empty line after it, for one loaded section.
template <class S>
std::string section_table_text(std::string_view section_name, const S& section);

// Writes `section_table_text` to file descriptor 1: title, table, empty line.
template <class S>
void print_section_table(std::string_view section_name, const S& section);

// Writes straight to file descriptor 1. A closed descriptor drops the text;
// any other write error is an internal failure.
void write_stdout(std::string_view text);

}  // namespace vexa::section
