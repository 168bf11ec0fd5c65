#include "configuration/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "text/utf8.hpp"

namespace vexa::configuration {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::unexpected<IoError> os_error(int number) {
    return std::unexpected(IoError{.kind = IoError::Kind::Os, .os_error = number});
}

// A signal arrived while open or read was blocked: go on unless the hook says
// to give up.
bool go_on_after_interrupt(const InterruptHook& on_interrupt) {
    return !on_interrupt || on_interrupt();
}

std::unexpected<IoError> interrupted() {
    return std::unexpected(IoError{.kind = IoError::Kind::Interrupted, .os_error = EINTR});
}

// Bytes read first, before asking how long the file is.
constexpr std::size_t first_read_size = 4096;

// A text longer than any string can hold is memory that cannot be had, like
// any other allocation that fails, rather than a length error.
std::size_t size_for(std::uint64_t length) {
    if (length > std::string{}.max_size()) throw std::bad_alloc();
    return static_cast<std::size_t>(length);
}

// Makes room without filling it: the bytes past what has been read are never
// looked at.
void grow_text(std::string& text, std::size_t size) {
    text.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
}

void double_text(std::string& text) {
    if (text.size() > text.max_size() / 2) throw std::bad_alloc();
    grow_text(text, text.size() * 2);
}

// Reads what is there, up to `room` bytes: 0 at the end of the file. A
// signal that interrupts the read asks the hook whether to go on.
std::expected<std::size_t, IoError> read_some(int fd, char* at, std::size_t room,
                                              const InterruptHook& on_interrupt) {
    for (;;) {
        const ssize_t count = ::read(fd, at, room);
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return os_error(errno);
        if (!go_on_after_interrupt(on_interrupt)) return interrupted();
    }
}

std::expected<std::string, IoError> checked_text(std::string text) {
    if (!text::is_valid_utf8(text)) return std::unexpected(IoError{.kind = IoError::Kind::NotUtf8});
    return text;
}

// strerror_r comes in a GNU and an XSI flavour; both are handled.
[[maybe_unused]] const char* error_text(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* error_text(const char* result, const char*) { return result; }

}  // namespace

std::string os_error_text(int number) {
    char buffer[256] = {};
    const char* text = error_text(strerror_r(number, buffer, sizeof buffer), buffer);
    std::string message = text ? text : "Unknown error " + std::to_string(number);
    return message + " (os error " + std::to_string(number) + ")";
}

std::string IoError::display() const {
    switch (kind) {
        case Kind::NotUtf8:
            return "stream did not contain valid UTF-8";
        case Kind::NulInPath:
            return "file name contained an unexpected NUL byte";
        case Kind::Os:
        case Kind::Interrupted:
            break;
    }
    return os_error_text(os_error);
}

std::expected<std::string, IoError> read_text_file(std::string_view path,
                                                   const InterruptHook& on_interrupt) {
    if (path.find('\0') != std::string_view::npos) {
        return std::unexpected(IoError{.kind = IoError::Kind::NulInPath});
    }
    const std::string name(path);
    int fd = -1;
    while ((fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
        if (!go_on_after_interrupt(on_interrupt)) return interrupted();
    }
    if (fd < 0) return os_error(errno);
    const FileDescriptor file(fd);

    // A configuration file nearly always fits the first read, into a buffer
    // on the stack: its length need not be asked, and the text gets a block
    // of its own size. A file that fills the buffer is measured once, so that
    // a large one is read straight into a string of its length; anything past
    // that length (a file still growing, or one whose size is not known) is
    // read in further rounds.
    char first[first_read_size];
    std::size_t size = 0;
    while (size < sizeof first) {
        const auto count = read_some(file.get(), first + size, sizeof first - size, on_interrupt);
        if (!count) return std::unexpected(count.error());
        if (*count == 0) return checked_text(std::string(first, size));
        size += *count;
    }
    std::string text;
    struct stat status {};
    if (::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uint64_t>(status.st_size) >= size) {
        grow_text(text, size_for(static_cast<std::uint64_t>(status.st_size) + 1));
    } else {
        grow_text(text, 2 * size);
    }
    std::memcpy(text.data(), first, size);
    for (;;) {
        if (size == text.size()) double_text(text);
        const auto count = read_some(file.get(), text.data() + size, text.size() - size, on_interrupt);
        if (!count) return std::unexpected(count.error());
        if (*count == 0) break;
        size += *count;
    }
    text.resize(size);
    return checked_text(std::move(text));
}

}  // namespace vexa::configuration
