// How an offending value is shown in a message: its kind, and for a scalar
// the value itself ("integer `300`", "string \"a\\tb\"").
#pragma once

#include <string>

#include "configuration/toml.hpp"

namespace vexa::configuration {

std::string value_rendering(const toml::node& node);

}  // namespace vexa::configuration
