// The error model of the bridge: PyError, and the guard that turns internal
// failures into PanicException.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <cxxabi.h>

#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "failure.hpp"
#include "bridge/object.hpp"

namespace vexa::bridge {

// A Python exception: captured from the interpreter, or pending (a type and a
// message whose exception object is made the first time it is needed).
class PyError {
public:
    // Takes the interpreter's current exception after a C-API call failed.
    static PyError fetch();
    // An error of the module's own; nothing is called in the interpreter.
    static PyError pending(PyObject* type, std::string message);

    PyError(PyError&&) noexcept = default;
    PyError& operator=(PyError&&) noexcept = default;

    bool matches(PyObject* exception_type) const;

    // "QualifiedTypeName: str(value)", built once, on first use.
    const std::string& display() const;

    // Makes this error the interpreter's current exception.
    void restore() &&;

private:
    PyError() = default;
    void normalize() const;

    mutable PyObjectRef type_;
    mutable PyObjectRef value_;
    mutable PyObjectRef traceback_;
    std::string message_;  // for a pending error, until normalised
    mutable std::optional<std::thread::id> normalizing_;
    mutable std::optional<std::string> display_;
};

template <class T>
using PyResult = std::expected<T, PyError>;

// The new reference a C-API call returned, or the error it set.
inline PyResult<PyObjectRef> steal_or_fetch(PyObject* result) {
    if (!result) return std::unexpected(PyError::fetch());
    return PyObjectRef::steal(result);
}

// Raises an error of argument binding or of initialisation as it is.
void raise_for(PyError error);

// The exception type of internal failures; created once, on first use.
PyObject* panic_exception_type();

// Runs an entry function's body. Internal failures become PanicException and
// exhausted memory MemoryError; when nothing can be raised at all, the
// process aborts with "uncaught panic at ffi boundary".
// Not noexcept: the forced unwind of a thread ended by the interpreter at exit
// must pass through.
template <class Body>
PyObject* guard_entry(Body&& body);

namespace detail {
void raise_panic(const char* message) noexcept;
[[noreturn]] void abort_with(const char* text) noexcept;
}  // namespace detail

// The forced unwind carries no exception object, so binding the reference of
// its handler is exempt from UBSan's null check.
template <class Body>
[[gnu::no_sanitize("null")]] PyObject* guard_entry(Body&& body) {
    // At exit the interpreter ends threads still inside a call with
    // pthread_exit; its unwind may run destructors but must never be caught.
    try {
        try {
            return body();
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (const InternalFailure& failure) {
            detail::raise_panic(failure.what());
        } catch (const std::bad_alloc&) {
            // Input too large to hold, as Python's own read() would report it.
            PyErr_NoMemory();
        } catch (const std::exception& other) {
            detail::raise_panic(other.what());
        } catch (...) {
            detail::raise_panic("native code failed internally");
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        detail::abort_with("uncaught panic at ffi boundary");
    }
    return nullptr;
}

}  // namespace vexa::bridge
