#include "explain.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "configuration/read_file.hpp"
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
        if (written < 0 && errno != EINTR) {
            const int error = errno;
            if (error == EBADF && stdout_is_closed()) return {};
            fail("failed printing to stdout: " + configuration::os_error_text(error));
        }
        if (written == 0) fail("failed printing to stdout: failed to write whole buffer");
        if (written > 0) text.remove_prefix(static_cast<std::size_t>(written));
        if (text.empty()) break;
        // A signal interrupted the write, before any byte went out (EINTR) or
        // after some (a short write): its handler runs, and one that raises
        // ends the writing.
        auto handled = run_signal_handlers();
        if (!handled) return std::unexpected(ModuleError::unchanged(std::move(handled.error())));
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
