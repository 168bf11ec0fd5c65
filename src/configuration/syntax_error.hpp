// toml++'s first syntax error as a located configuration error.
#pragma once

#include <string>

#include "configuration/error_frame.hpp"
#include "configuration/source_positions.hpp"
#include "configuration/toml.hpp"

namespace vexa::configuration {

// toml++'s description and location of its first syntax error.
ConfigError syntax_error(const toml::parse_error& error, const PositionIndex& positions,
                         const std::string& text);

}  // namespace vexa::configuration
