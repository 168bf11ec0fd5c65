/*
 * Implements PyError, which takes the interpreter's current exception, builds pending errors into
 * exception objects only when needed, formats them once and raises them again. It also creates the
 * PanicException type on first use. fetch checks every captured exception against that type. A
 * PanicException coming back from Python code is not returned as an error: its traceback is
 * printed and the internal failure resumes through fail. raise_panic turns an internal failure's
 * message into a raised PanicException for guard_entry.
 */
#include "bridge/error.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/calls.hpp"

namespace vexa::bridge {
namespace {

// Null until panic_exception_type first creates it; before then fetch cannot meet a
// PanicException, so it skips the check.
PyObject* created_panic_type = nullptr;

// UTF-8 of a str; unpaired surrogates become U+FFFD (one per byte of their
// surrogatepass encoding, so three per surrogate).
std::string utf8_lossy(PyObject* text) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text, &size))
        return std::string(data, static_cast<std::size_t>(size));
    // The fast path fails on unpaired surrogates; its error is cleared so the fallback's calls do
    // not start with one pending.
    PyErr_Clear();
    auto encoded = new_basic_object(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    auto decoded = new_basic_object(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(encoded.get()),
                                                   PyBytes_GET_SIZE(encoded.get()), "replace"));
    const char* data = PyUnicode_AsUTF8AndSize(decoded.get(), &size);
    if (!data) print_error_and_fail();
    return std::string(data, static_cast<std::size_t>(size));
}

// A PanicException that comes back out of Python code resumes the internal
// failure it stands for instead of becoming an ordinary error.
[[noreturn]] void resume_panic(PyObject* type, PyObject* value, PyObject* traceback) {
    std::string message = "Unwrapped panic from Python code";
    // If str() of the exception itself raises, the default message stands and that error is
    // dropped.
    if (auto text = PyObjectRef::steal(PyObject_Str(value))) {
        message = utf8_lossy(text.get());
    } else {
        PyErr_Clear();
    }
    std::fputs("--- A PanicException came back from Python code: resuming the internal failure ---\n"
               "--- Python stack trace follows ---\n",
               stderr);
    std::fflush(stderr);
    // PyErr_Restore takes over the three references fetch obtained, and PyErr_PrintEx prints and
    // clears them, so nothing is left pending when fail unwinds.
    PyErr_Restore(type, value, traceback);
    PyErr_PrintEx(0);
    fail(message);
}

}  // namespace

PyError PyError::fetch() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Fetching with no exception set yields a pending SystemError instead of an error with a null
    // type.
    if (!type) return pending(PyExc_SystemError, "attempted to fetch exception but none was set");
    // After normalising, value is an instance of type, which matches and display rely on.
    PyErr_NormalizeException(&type, &value, &traceback);
    if (created_panic_type && PyErr_GivenExceptionMatches(type, created_panic_type))
        resume_panic(type, value, traceback);
    PyError error;
    error.type_ = PyObjectRef::steal(type);
    error.value_ = PyObjectRef::steal(value);
    error.traceback_ = PyObjectRef::steal(traceback);
    return error;
}

PyError PyError::pending(PyObject* type, std::string message) {
    PyError error;
    error.type_ = PyObjectRef::borrow(type);
    error.message_ = std::move(message);
    return error;
}

bool PyError::matches(PyObject* exception_type) const {
    return PyErr_GivenExceptionMatches(type_.get(), exception_type) != 0;
}

void PyError::normalize() const {
    if (value_) return;
    // Building the exception runs the type's constructor, which may run Python code; normalising
    // the same error again on this thread meanwhile is an internal failure.
    check(normalizing_ != std::this_thread::get_id(), "a Python error was normalised re-entrantly");
    normalizing_ = std::this_thread::get_id();
    auto message = to_python(message_);
    if (auto value = PyObjectRef::steal(PyObject_CallOneArg(type_.get(), message.get()))) {
        value_ = std::move(value);
    } else {
        // When the constructor raises, its error takes this one's place, so value_ is set either
        // way.
        PyError raised = fetch();
        type_ = std::move(raised.type_);
        value_ = std::move(raised.value_);
        traceback_ = std::move(raised.traceback_);
    }
    normalizing_.reset();
}

const std::string& PyError::display() const {
    // Later calls return the cached text without taking the lock.
    if (display_) return *display_;
    LockScope lock;
    normalize();
    // The name comes from value_'s actual type, which may be a subclass of type_.
    auto name = PyObjectRef::steal(PyType_GetQualName(Py_TYPE(value_.get())));
    if (!name) {
        PyErr_Clear();
        fail("formatting a Python error failed: its type has no readable name");
    }
    std::string text = utf8_lossy(name.get());
    if (auto message = PyObjectRef::steal(PyObject_Str(value_.get()))) {
        text += ": ";
        text += utf8_lossy(message.get());
    } else {
        PyErr_Clear();
        text += ": <exception str() failed>";
    }
    display_ = std::move(text);
    return *display_;
}

void PyError::restore() && {
    // Only a pending error lacks a value; a fetched one is restored exactly as captured.
    if (!value_) {
        if (!PyExceptionClass_Check(type_.get())) {
            // Like Python's raise statement, a type that is not an exception class gets TypeError
            // in its place.
            PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
            return;
        }
        normalize();
        if (!traceback_) {
            PyErr_SetObject(type_.get(), value_.get());
            return;
        }
    }
    // PyErr_Restore steals all three references, so each handle gives up its own and the error is
    // left empty.
    PyErr_Restore(type_.release(), value_.release(), traceback_.release());
}

void raise_for(PyError error) { std::move(error).restore(); }

PyObject* panic_exception_type() {
    if (!created_panic_type) {
        // If creation fails, the pointer stays null with the interpreter's error set, and the next
        // call tries again.
        created_panic_type = PyErr_NewExceptionWithDoc(
            "vexa_convert_inner.PanicException",
            "Raised when native code called from Python fails internally.\n\n"
            "It derives from BaseException, not Exception, so that like SystemExit it\n"
            "propagates to the top instead of being caught by `except Exception`.",
            PyExc_BaseException, nullptr);
    }
    return created_panic_type;
}

namespace detail {

void abort_with(const char* text) noexcept {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    std::abort();
}

void raise_panic(const char* message) noexcept {
    // When the interpreter cannot even make the exception (its memory is
    // exhausted), the error it set instead is raised in its place.
    PyObject* type = panic_exception_type();
    if (!type) {
        // With no type and no error set, nothing can be raised, so the process aborts.
        if (!PyErr_Occurred()) abort_with("uncaught panic at ffi boundary");
        return;
    }
    auto text = PyObjectRef::steal(PyUnicode_DecodeUTF8(message, std::strlen(message), "replace"));
    // Each early return leaves the interpreter's own error set, typically MemoryError, for
    // guard_entry's caller to see.
    if (!text) return;
    auto value = PyObjectRef::steal(PyObject_CallOneArg(type, text.get()));
    if (!value) return;
    PyErr_SetObject(type, value.get());
}

}  // namespace detail
}  // namespace vexa::bridge
