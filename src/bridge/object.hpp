// PyObjectRef: the owning handle of one counted reference.
//
// A raw PyObject* never outlives the line that produced it: it becomes a
// PyObjectRef at once, through `steal` (a new reference from the C API) or
// `borrow` (a reference someone else owns, which we count up).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

#include "bridge/lock.hpp"

namespace vexa::bridge {

class PyObjectRef {
public:
    PyObjectRef() = default;
    static PyObjectRef steal(PyObject* object) { return PyObjectRef(object); }
    static PyObjectRef borrow(PyObject* object) {
        Py_XINCREF(object);
        return PyObjectRef(object);
    }

    PyObjectRef(const PyObjectRef& other) : object_(other.object_) { Py_XINCREF(object_); }
    PyObjectRef(PyObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    PyObjectRef& operator=(PyObjectRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~PyObjectRef() { reset(); }

    PyObject* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Hands the reference over to a caller that takes ownership (a C-API
    // function that steals, or the interpreter receiving a result).
    [[nodiscard]] PyObject* release() { return std::exchange(object_, nullptr); }

    void reset() {
        if (PyObject* object = std::exchange(object_, nullptr)) release_reference(object);
    }

private:
    explicit PyObjectRef(PyObject* object) : object_(object) {}
    PyObject* object_ = nullptr;
};

}  // namespace vexa::bridge
