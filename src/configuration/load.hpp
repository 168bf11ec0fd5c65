// Reading a configuration file and interpreting it as a `Configuration`.
//
// No interpreter involved: everything here is a function of the path or of
// the source text, so it can be unit-tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "configuration/sections.hpp"

namespace vexa::configuration {

// Reading the file failed. Its display text never contains the path.
struct IoError {
    enum class Kind { Os, NotUtf8, NulInPath };
    Kind kind = Kind::Os;
    int os_error = 0;  // errno, for Kind::Os

    std::string display() const;
};

// Byte range in the source text: start inclusive, end exclusive.
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;
};

// A parse or validation error, with what it needs to quote the offending line.
struct ConfigError {
    std::string message;
    std::optional<ByteRange> location;
    std::vector<std::string> key_path;  // outermost first
    std::shared_ptr<const std::string> source;

    std::string display() const;
};

using LoadError = std::variant<IoError, ConfigError>;

// The whole file as UTF-8 text.
std::expected<std::string, IoError> read_text_file(std::string_view path);

// Parses and interprets one TOML document.
std::expected<Configuration, ConfigError> parse_configuration(std::string source);

// Reads the file at `path`, then parses it.
std::expected<Configuration, LoadError> load_configuration(std::string_view path);

}  // namespace vexa::configuration
