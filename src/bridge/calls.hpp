// Conversions into Python objects, lookups, iteration and the call forms.
//
// Every operation that can fail returns its value or the PyError fetched right
// after the failing C-API call. The interpreter refusing to create a basic
// object (str, int, float, list, tuple, dict) is an internal failure instead.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/error.hpp"
#include "bridge/object.hpp"

namespace vexa::bridge {

// Prints the interpreter's pending error, then fails internally: the
// interpreter could not create or fill a basic object.
[[noreturn]] void print_error_and_fail();

// Wraps a new basic object, which the interpreter must have been able to make.
PyObjectRef new_basic_object(PyObject* result);

PyObjectRef to_python(std::string_view text);
PyObjectRef to_python(bool value);
PyObjectRef to_python(std::uint8_t value);
PyObjectRef to_python(std::int32_t value);
PyObjectRef to_python(std::uint64_t value);
PyObjectRef to_python(float value);
PyObjectRef none();

// A list of known length n, filled slot by slot.
template <class Sequence>
PyObjectRef new_list(const Sequence& elements) {
    auto list = new_basic_object(PyList_New(static_cast<Py_ssize_t>(std::size(elements))));
    Py_ssize_t index = 0;
    for (const auto& element : elements) {
        check(index < PyList_GET_SIZE(list.get()), "a sequence yielded more elements than announced");
        PyList_SET_ITEM(list.get(), index++, to_python(element).release());
    }
    check(index == PyList_GET_SIZE(list.get()), "a sequence yielded fewer elements than announced");
    return list;
}
// Sequence of sequences: the outer list grows by appending each inner list.
PyObjectRef to_python(const std::vector<std::vector<std::uint64_t>>& nested);
// Objects already converted; the list takes over their references.
PyObjectRef list_of(std::vector<PyObjectRef> objects);

// A str for a name fixed when the module is built (a module, an attribute, a
// keyword): made and interned on its first use, then kept for the life of
// the process, as the module object is. Later calls spare making and hashing
// it, and an interned keyword lets the callee match it by identity.
class KeptName {
public:
    constexpr explicit KeptName(std::string_view text) : text_(text) {}
    KeptName(const KeptName&) = delete;
    KeptName& operator=(const KeptName&) = delete;

    // Borrowed; only with the interpreter lock held.
    PyObject* get() const;

private:
    std::string_view text_;
    mutable PyObject* object_ = nullptr;
};

PyResult<void> set_item(PyObject* dict, const KeptName& key, PyObjectRef value);

PyResult<PyObjectRef> import_module(const KeptName& dotted_name);
PyResult<PyObjectRef> get_attr(PyObject* object, const KeptName& name);
// Only AttributeError means "no"; any other lookup failure is an error.
PyResult<bool> has_attr(PyObject* object, const KeptName& name);
PyResult<PyObjectRef> get_item(PyObject* object, PyObject* key);
// Calls `visit` for each item; stops at the first error, its own included.
PyResult<void> for_each_item(PyObject* iterable,
                             const std::function<PyResult<void>(PyObjectRef)>& visit);

PyResult<PyObjectRef> call0(PyObject* callable);
PyResult<PyObjectRef> call_kwargs(PyObject* callable, PyObject* kwargs);
PyResult<PyObjectRef> call1_kwargs(PyObject* callable, std::string_view argument, PyObject* kwargs);
PyResult<PyObjectRef> call_method1(PyObject* object, const KeptName& method,
                                   std::optional<std::string_view> argument);
PyResult<PyObjectRef> call1(PyObject* callable, std::string_view argument);

// The UTF-8 text of a str (or str subclass) instance.
PyResult<std::string> extract_str(PyObject* object);
PyResult<std::int32_t> extract_i32(PyObject* object);

// The qualified name of an object's type, for messages.
PyResult<std::string> type_qualified_name(PyObject* object);

}  // namespace vexa::bridge
