#include "explain.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "section/table.hpp"
#include "signals.hpp"

namespace vexa {
namespace {

using Written = std::expected<void, ModuleError>;

// Only fd 1 not being open at all drops the summary; EBADF alone does not
// say so, since a descriptor open read-only fails writes with it too.
bool stdout_is_closed() { return ::fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF; }

// Straight to fd 1, not through sys.stdout. Ctrl-C while the write blocks
// (a pipe nobody reads) ends it; any other failure is an internal one.
Written write_stdout(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0) {
            const int error = errno;
            if (error == EINTR) {
                auto handled = run_signal_handlers();
                if (!handled) return std::unexpected(ModuleError::unchanged(std::move(handled.error())));
                continue;
            }
            if (error == EBADF && stdout_is_closed()) return {};
            fail("failed printing to stdout: " + std::string(std::strerror(error)) + " (os error " +
                 std::to_string(error) + ")");
        }
        if (written == 0) fail("failed printing to stdout: failed to write whole buffer");
        text.remove_prefix(static_cast<std::size_t>(written));
        // A signal that arrives after part of the text went out cuts the
        // write short instead of failing it with EINTR.
        if (!text.empty()) {
            auto handled = run_signal_handlers();
            if (!handled) return std::unexpected(ModuleError::unchanged(std::move(handled.error())));
        }
    }
    return {};
}

}  // namespace

std::expected<void, ModuleError> explain(std::string_view path) {
    auto loaded = load_configuration(path);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // Built whole before the one write, so a failure while building prints
    // nothing.
    return write_stdout(section::summary_text(*loaded));
}

}  // namespace vexa
