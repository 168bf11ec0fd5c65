// Loading a configuration file: reading it, parsing it and interpreting it as
// a `Configuration`.
//
// No interpreter involved: everything here is a function of the path or of
// the source text, so it can be unit-tested and fuzzed on its own.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "configuration/error_frame.hpp"
#include "configuration/read_file.hpp"
#include "configuration/sections.hpp"

namespace vexa::configuration {

using LoadError = std::variant<IoError, ConfigError>;

// Parses and interprets one TOML document.
std::expected<Configuration, ConfigError> parse_configuration(std::string source);

// Reads the file at `path`, then parses it.
std::expected<Configuration, LoadError> load_configuration(std::string_view path,
                                                           const InterruptHook& on_interrupt = {});

}  // namespace vexa::configuration
