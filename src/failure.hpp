// Internal failures: broken invariants, never something a user can cause.
//
// Plain C++ so that the configuration, json and section code can report one
// without knowing about the interpreter. The guard around each entry function
// catches `InternalFailure` and raises it as `PanicException`.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace vexa {

class InternalFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes the report (thread name, source position, message) to standard error
// at the point of failure, then throws `InternalFailure`.
[[noreturn]] void fail(const std::string& message,
                       std::source_location where = std::source_location::current());

inline void check(bool condition, const char* what,
                  std::source_location where = std::source_location::current()) {
    if (!condition) fail(what, where);
}

}  // namespace vexa
