// Reading a configuration file whole, as UTF-8 text, with errors as values.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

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

}  // namespace vexa::configuration
