// The configuration summary: a box-drawn table per section, its cells taken
// straight from the section declarations and the loaded members.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/sections.hpp"
#include "section/render.hpp"

namespace vexa::section {

// Title line, table, and the empty line after it, for one loaded section.
template <class S>
std::string section_table_text(std::string_view section_name, const S& section);

// The whole summary: the heading, then each section the configuration has, in
// stage order, as `section_table_text` gives it.
std::string summary_text(const configuration::Configuration& configuration);

}  // namespace vexa::section
