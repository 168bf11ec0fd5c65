// Interpreting a parsed TOML document as a `Configuration`, in document order.
//
// Driven by `Section<S>::fields`: a key is looked up in the declaration, and
// the pointer-to-member it carries decides the value type it is converted to.
// `S{}` supplies every value the file leaves out.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "configuration/error_frame.hpp"
#include "configuration/sections.hpp"
#include "configuration/toml.hpp"

namespace vexa::configuration {

// `source` is the text `root` was parsed from; errors quote it.
std::expected<Configuration, ConfigError> read_sections(const toml::table& root,
                                                        std::shared_ptr<const std::string> source);

}  // namespace vexa::configuration
