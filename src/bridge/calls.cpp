/*
 * Converts C++ values to Python objects and wraps CPython calls for the bridge. Conversions go
 * through new_basic_object, which hands a null result to print_error_and_fail. Lookups, calls and
 * extractions instead return PyResult, where steal_or_fetch turns a null result into the pending
 * PyError. Names arrive as KeptName, whose interned string is made on first use and reused
 * afterwards. Calls with one argument use the vectorcall protocol and so build no argument tuple.
 */
#include "bridge/calls.hpp"

#include <cstring>
#include <limits>

namespace vexa::bridge {

// PyErr_Print writes the pending Python exception to stderr and clears it, so the exception is
// reported before fail is reached.
void print_error_and_fail() {
    PyErr_Print();
    fail("Python API call failed");
}

// For API calls that return a new reference. A null result goes to print_error_and_fail; a
// non-null one is taken over by steal, without adding a reference.
PyObjectRef new_basic_object(PyObject* result) {
    if (!result) print_error_and_fail();
    return PyObjectRef::steal(result);
}

PyObjectRef to_python(std::string_view text) {
    return new_basic_object(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// True, False and None are interpreter singletons, so these borrow them instead of creating
// objects.
PyObjectRef to_python(bool value) { return PyObjectRef::borrow(value ? Py_True : Py_False); }

// A C long is at least 32 bits, so uint8_t and int32_t values always fit PyLong_FromLong.
PyObjectRef to_python(std::uint8_t value) { return new_basic_object(PyLong_FromLong(value)); }

PyObjectRef to_python(std::int32_t value) { return new_basic_object(PyLong_FromLong(value)); }

// Goes through unsigned long long so that values above LONG_MAX, such as 2^63, stay positive.
PyObjectRef to_python(std::uint64_t value) {
    return new_basic_object(PyLong_FromUnsignedLongLong(value));
}

// Widening a float to double is exact: 0.1f arrives as 0.10000000149011612.
PyObjectRef to_python(float value) { return new_basic_object(PyFloat_FromDouble(static_cast<double>(value))); }

PyObjectRef none() { return PyObjectRef::borrow(Py_None); }

PyObjectRef to_python(const std::vector<std::vector<std::uint64_t>>& nested) {
    auto outer = new_basic_object(PyList_New(0));
    for (const auto& inner : nested) {
        auto list = new_list(inner);
        // PyList_Append adds its own reference to the item, so list keeps its reference.
        if (PyList_Append(outer.get(), list.get()) < 0) print_error_and_fail();
    }
    return outer;
}

PyObjectRef list_of(std::vector<PyObjectRef> objects) {
    // PyList_New(n) leaves all n slots null; the loop fills each one before the list is returned.
    auto list = new_basic_object(PyList_New(static_cast<Py_ssize_t>(objects.size())));
    for (std::size_t i = 0; i < objects.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), objects[i].release());
    return list;
}

// object_ is filled on the first call and reused after. PyUnicode_InternInPlace may swap name for
// an equal string already interned, moving the reference with it, so the stored pointer is the
// interned one.
PyObject* KeptName::get() const {
    if (object_ == nullptr) {
        PyObject* name = to_python(text_).release();
        PyUnicode_InternInPlace(&name);
        object_ = name;  // kept: never released
    }
    return object_;
}

// PyObject_SetItem does not steal value; on failure the pending exception is fetched into the
// result.
PyResult<void> set_item(PyObject* dict, const KeptName& key, PyObjectRef value) {
    if (PyObject_SetItem(dict, key.get(), value.get()) < 0) return std::unexpected(PyError::fetch());
    return {};
}

PyResult<PyObjectRef> import_module(const KeptName& dotted_name) {
    return steal_or_fetch(PyImport_Import(dotted_name.get()));
}

PyResult<PyObjectRef> get_attr(PyObject* object, const KeptName& name) {
    return steal_or_fetch(PyObject_GetAttr(object, name.get()));
}

// Only AttributeError means absent, and its fetched error is discarded. Any other error, such as
// one raised by a property getter, is returned.
PyResult<bool> has_attr(PyObject* object, const KeptName& name) {
    auto attribute = get_attr(object, name);
    if (attribute) return true;
    if (attribute.error().matches(PyExc_AttributeError)) return false;
    return std::unexpected(std::move(attribute.error()));
}

PyResult<PyObjectRef> get_item(PyObject* object, PyObject* key) {
    return steal_or_fetch(PyObject_GetItem(object, key));
}

PyResult<void> for_each_item(PyObject* iterable,
                             const std::function<PyResult<void>(PyObjectRef)>& visit) {
    // An object that is not iterable fails here with the fetched TypeError.
    auto iterator = steal_or_fetch(PyObject_GetIter(iterable));
    if (!iterator) return std::unexpected(std::move(iterator.error()));
    while (true) {
        // A null item without an error set is the end of the iteration.
        auto item = PyObjectRef::steal(PyIter_Next(iterator->get()));
        if (!item) {
            if (PyErr_Occurred()) return std::unexpected(PyError::fetch());
            return {};
        }
        // The first failing visit stops the loop and its error is returned unchanged; the
        // remaining items are never fetched.
        if (auto visited = visit(std::move(item)); !visited) return visited;
    }
}

PyResult<PyObjectRef> call0(PyObject* callable) {
    return steal_or_fetch(PyObject_CallNoArgs(callable));
}

// PyObject_Call needs a tuple of positional arguments even when there are none; a null kwargs
// means no keywords.
PyResult<PyObjectRef> call_kwargs(PyObject* callable, PyObject* kwargs) {
    auto empty = new_basic_object(PyTuple_New(0));
    return steal_or_fetch(PyObject_Call(callable, empty.get(), kwargs));
}

PyResult<PyObjectRef> call1_kwargs(PyObject* callable, std::string_view argument, PyObject* kwargs) {
    auto text = to_python(argument);
    // Slot 0 is scratch space the callee may use (PY_VECTORCALL_ARGUMENTS_OFFSET).
    PyObject* vector[2] = {nullptr, text.get()};
    return steal_or_fetch(
        PyObject_VectorcallDict(callable, vector + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, kwargs));
}

PyResult<PyObjectRef> call_method1(PyObject* object, const KeptName& method,
                                   std::optional<std::string_view> argument) {
    // A missing argument is passed as None rather than left out, so the method always receives
    // exactly one argument.
    auto value = argument ? to_python(*argument) : none();
    PyObject* vector[2] = {object, value.get()};
    // For PyObject_VectorcallMethod the receiver sits in slot 0 and counts toward nargs, hence 2:
    // self plus one argument.
    return steal_or_fetch(
        PyObject_VectorcallMethod(method.get(), vector, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// PyObject_Vectorcall written out: CPython only asserts, in its debug builds,
// that a type with the vectorcall flag is callable and has a vectorcall
// offset; here those are checked in every build, as internal failures.
PyResult<PyObjectRef> call1(PyObject* callable, std::string_view argument) {
    auto text = to_python(argument);
    PyObject* vector[2] = {nullptr, text.get()};
    PyObject* const* args = vector + 1;
    const std::size_t nargsf = 1 | PY_VECTORCALL_ARGUMENTS_OFFSET;
    PyThreadState* thread = PyThreadState_Get();
    PyTypeObject* type = Py_TYPE(callable);
    PyObject* result;
    // Only types flagged for vectorcall store a function pointer at tp_vectorcall_offset inside
    // each instance; memcpy reads it from that byte offset.
    if (PyType_HasFeature(type, Py_TPFLAGS_HAVE_VECTORCALL)) {
        check(PyCallable_Check(callable) != 0, "a vectorcall type is not callable");
        check(type->tp_vectorcall_offset > 0, "a vectorcall type has no vectorcall offset");
        vectorcallfunc function;
        std::memcpy(&function, reinterpret_cast<char*>(callable) + type->tp_vectorcall_offset,
                    sizeof function);
        // A null pointer there means this instance has no vectorcall function, so the call falls
        // back to tp_call through _PyObject_MakeTpCall.
        if (function) {
            // _Py_CheckFunctionResult checks the result against the error indicator. A result
            // returned while an error is set, or a null returned with none set, becomes a
            // SystemError.
            result = _Py_CheckFunctionResult(thread, callable,
                                             function(callable, args, nargsf, nullptr), nullptr);
        } else {
            result = _PyObject_MakeTpCall(thread, callable, args, 1, nullptr);
        }
    } else {
        result = _PyObject_MakeTpCall(thread, callable, args, 1, nullptr);
    }
    return steal_or_fetch(result);
}

PyResult<std::string> type_qualified_name(PyObject* object) {
    auto name = steal_or_fetch(PyType_GetQualName(Py_TYPE(object)));
    if (!name) return std::unexpected(std::move(name.error()));
    Py_ssize_t size = 0;
    // The UTF-8 buffer belongs to the str object, so it is copied while name is still alive.
    // Passing the size keeps embedded null characters.
    const char* text = PyUnicode_AsUTF8AndSize(name->get(), &size);
    if (!text) return std::unexpected(PyError::fetch());
    return std::string(text, static_cast<std::size_t>(size));
}

PyResult<std::string> extract_str(PyObject* object) {
    // PyUnicode_Check also accepts str subclasses. Anything else becomes a TypeError naming its
    // type, unless looking up that name fails, in which case that error is returned instead.
    if (!PyUnicode_Check(object)) {
        auto type_name = type_qualified_name(object);
        if (!type_name) return std::unexpected(std::move(type_name.error()));
        return std::unexpected(PyError::pending(
            PyExc_TypeError, "'" + *type_name + "' object cannot be converted to 'PyString'"));
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(object, &size);
    if (!text) return std::unexpected(PyError::fetch());
    return std::string(text, static_cast<std::size_t>(size));
}

PyResult<std::int32_t> extract_i32(PyObject* object) {
    // PyLong_AsLong returns -1 both as a real value and on failure (not an integer, or outside
    // long), so PyErr_Occurred tells the two apart.
    long value = PyLong_AsLong(object);
    if (value == -1 && PyErr_Occurred()) return std::unexpected(PyError::fetch());
    // Where long is 64 bits, 3000000000 converts but exceeds 2147483647, so it becomes an
    // OverflowError. Where long is 32 bits, the failure check above already catches it.
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(
            PyError::pending(PyExc_OverflowError, "out of range integral type conversion attempted"));
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace vexa::bridge
