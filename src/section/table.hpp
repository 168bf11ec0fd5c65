// Box-drawn summary tables of configuration sections.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/sections.hpp"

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

// The whole summary: the heading, then each section the configuration has, in
// stage order, as `section_table_text` gives it.
std::string summary_text(const configuration::Configuration& configuration);

}  // namespace vexa::section
