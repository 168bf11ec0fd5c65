// Reading a configuration file and interpreting it as a `Configuration`.
//
// No interpreter involved: everything here is a function of the path or of
// the source text, so it can be unit-tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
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
    // Interrupted: a signal arrived while the file was opened or read, and the
    // interrupt hook chose to give up.
    enum class Kind { Os, NotUtf8, NulInPath, Interrupted };
    Kind kind = Kind::Os;
    int os_error = 0;  // errno, for Kind::Os (EINTR for Kind::Interrupted)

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

// The system's message for an error number, then " (os error {})".
std::string os_error_text(int number);

// Asked when a blocking open or read is interrupted by a signal (EINTR): true
// retries, false gives up and the read fails with IoError::Kind::Interrupted
// (the hook keeps whatever the reason was). An empty hook always retries.
using InterruptHook = std::function<bool()>;

// The whole file as UTF-8 text. A file too large to hold throws
// std::bad_alloc, as every failed allocation of the loader does.
std::expected<std::string, IoError> read_text_file(std::string_view path,
                                                   const InterruptHook& on_interrupt = {});

// Parses and interprets one TOML document.
std::expected<Configuration, ConfigError> parse_configuration(std::string source);

// Reads the file at `path`, then parses it.
std::expected<Configuration, LoadError> load_configuration(std::string_view path,
                                                           const InterruptHook& on_interrupt = {});

}  // namespace vexa::configuration
