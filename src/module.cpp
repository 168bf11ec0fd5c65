// The extension module `vexa_convert_inner`: its definition, initialisation,
// and the two entry functions with their argument binding.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/calls.hpp"
#include "bridge/error.hpp"
#include "bridge/lock.hpp"
#include "convert.hpp"
#include "explain.hpp"
#include "module_error.hpp"
#include "text/utf8.hpp"

namespace vexa {
namespace {

using bridge::PyError;
using bridge::PyObjectRef;
using bridge::PyResult;

// Neither entry's spec lists any. bind_arguments treats a match against one as an internal
// failure.
struct KeywordOnlyParameter {
    std::string_view name;
    bool required;
};

// What the binding step needs to know of one function's parameters.
struct ArgumentSpec {
    std::string_view function_name;
    // When this is unset, full_name gives "rust_convert()"; when it is set to C, it gives
    // "C.rust_convert()".
    std::optional<std::string_view> class_name;
    std::span<const std::string_view> positional_parameters;
    // Slots below this index cannot be filled by keyword, because keyword matching starts here.
    std::size_t positional_only = 0;
    // This many leading slots must be filled. Later ones may stay null.
    std::size_t required_positional = 0;
    std::span<const KeywordOnlyParameter> keyword_only;

    std::string full_name() const {
        std::string name = class_name ? std::string(*class_name) + "." : std::string();
        return name + std::string(function_name) + "()";
    }
};

constexpr std::string_view path_parameter[] = {"path"};
// positional_only is 0, so `path` is accepted both by position and as path=... .
constexpr ArgumentSpec convert_spec{.function_name = "rust_convert",
                                    .positional_parameters = path_parameter,
                                    .required_positional = 1};
constexpr ArgumentSpec explain_spec{.function_name = "rust_explain",
                                    .positional_parameters = path_parameter,
                                    .required_positional = 1};

PyError type_error(std::string message) { return PyError::pending(PyExc_TypeError, std::move(message)); }

std::string quoted_names(const std::vector<std::string_view>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // One name gives "'a'", two give "'a' and 'b'", and three give "'a', 'b', and 'c'".
        if (i > 0) text += (i + 1 == names.size()) ? (names.size() > 2 ? ", and " : " and ") : ", ";
        text += "'" + std::string(names[i]) + "'";
    }
    return text;
}

// A keyword's name as UTF-8 for matching and for messages. A lone surrogate,
// which UTF-8 cannot hold, becomes U+FFFD: an unknown keyword is always the
// argument error, whatever its name.
PyResult<std::string> keyword_name(PyObject* name) {
    if (!PyUnicode_Check(name)) return std::unexpected(type_error("keywords must be strings"));
    if (PyUnicode_READY(name) < 0) return std::unexpected(PyError::fetch());
    constexpr Py_UCS4 replacement = 0xFFFD;
    std::string text;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(name);
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 code_point = PyUnicode_READ_CHAR(name, i);
        text::append_utf8(text, Py_UNICODE_IS_SURROGATE(code_point) ? replacement : code_point);
    }
    return text;
}

// Binds fast-call arguments to the positional parameter slots (the values are
// borrowed from the caller's argument array).
PyResult<std::vector<PyObject*>> bind_arguments(const ArgumentSpec& signature, PyObject* const* args,
                                                Py_ssize_t nargs, PyObject* kwnames) {
    const std::size_t positional_count = signature.positional_parameters.size();
    const auto given = static_cast<std::size_t>(nargs);
    // Excess positionals are reported before any keyword is looked at. For example, two arguments
    // to rust_convert give "rust_convert() takes 1 positional arguments but 2 were given".
    if (given > positional_count) {
        return std::unexpected(type_error(signature.full_name() + " takes " + std::to_string(positional_count) +
                                          " positional arguments but " + std::to_string(given) +
                                          " were given"));
    }
    // A null slot is unfilled; positionals fill slots from the left and keywords fill them by
    // name.
    std::vector<PyObject*> slots(positional_count, nullptr);
    for (std::size_t i = 0; i < given; ++i) slots[i] = args[i];

    const Py_ssize_t keyword_count = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        auto name = keyword_name(PyTuple_GET_ITEM(kwnames, k));
        if (!name) return std::unexpected(std::move(name.error()));
        // In the vectorcall layout, keyword values follow the positional ones in args, in kwnames
        // order.
        PyObject* value = args[nargs + k];
        bool matched = false;
        for (const auto& parameter : signature.keyword_only) {
            if (parameter.name == *name)
                fail("keyword-only parameters are not used by this module's functions");
        }
        for (std::size_t slot = signature.positional_only; slot < positional_count; ++slot) {
            if (signature.positional_parameters[slot] != *name) continue;
            // A slot already filled by position or by an earlier keyword is an error. For example,
            // rust_convert("a", path="b") reports multiple values for 'path'.
            if (slots[slot]) {
                return std::unexpected(type_error(signature.full_name() + " got multiple values for argument '" +
                                                  *name + "'"));
            }
            slots[slot] = value;
            matched = true;
            break;
        }
        if (!matched) {
            return std::unexpected(
                type_error(signature.full_name() + " got an unexpected keyword argument '" + *name + "'"));
        }
    }

    // Only the required leading slots are checked; every missing one is named in a single message.
    std::vector<std::string_view> missing;
    for (std::size_t slot = 0; slot < signature.required_positional; ++slot)
        if (!slots[slot]) missing.push_back(signature.positional_parameters[slot]);
    if (!missing.empty()) {
        return std::unexpected(type_error(signature.full_name() + " missing " + std::to_string(missing.size()) +
                                          " required positional argument" +
                                          (missing.size() == 1 ? "" : "s") + ": " + quoted_names(missing)));
    }
    // The slots borrow from the caller's args, so they are valid only during this call.
    return slots;
}

// `path` as text: str or a str subclass only, no os.fspath.
PyResult<std::string> extract_path(PyObject* object) {
    // Anything that is not a str, such as bytes, is refused with a TypeError that names its
    // qualified type.
    if (!PyUnicode_Check(object)) {
        auto type_name = bridge::type_qualified_name(object);
        if (!type_name) return std::unexpected(std::move(type_name.error()));
        return std::unexpected(
            type_error("argument 'path': '" + *type_name + "' object cannot be converted to 'PyString'"));
    }
    return bridge::extract_str(object);
}

using Body = std::expected<void, ModuleError> (*)(std::string_view);

// The frame lives across the whole guarded call. Steps run in order: bind, extract the path, then
// run the body. The first failure raises its error and returns nullptr, and success returns a new
// reference to None.
PyObject* run_entry(const ArgumentSpec& signature, Body body, PyObject* const* args, Py_ssize_t nargsf,
                    PyObject* kwnames) {
    bridge::EntryFrame frame;
    return bridge::guard_entry([&]() -> PyObject* {
        const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
        auto bound = bind_arguments(signature, args, nargs, kwnames);
        if (!bound) {
            bridge::raise_for(std::move(bound.error()));
            return nullptr;
        }
        // Index 0 is always filled here, since `path` is required and binding succeeded.
        auto path = extract_path((*bound)[0]);
        if (!path) {
            bridge::raise_for(std::move(path.error()));
            return nullptr;
        }
        if (auto done = body(*path); !done) {
            raise_for(std::move(done.error()));
            return nullptr;
        }
        return Py_NewRef(Py_None);
    });
}

PyObject* rust_convert(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return run_entry(convert_spec, &convert, args, nargsf, kwnames);
}

PyObject* rust_explain(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return run_entry(explain_spec, &explain, args, nargsf, kwnames);
}

// The fastcall functions are cast through a plain function pointer to PyCFunction. METH_FASTCALL |
// METH_KEYWORDS tells the interpreter their real signature.
PyMethodDef function_table[] = {
    {"rust_convert", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(rust_convert)),
     METH_FASTCALL | METH_KEYWORDS, "rust_convert(path)\n--\n\n"},
    {"rust_explain", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(rust_explain)),
     METH_FASTCALL | METH_KEYWORDS, "rust_explain(path)\n--\n\n"},
};

// Holds only the sentinel, so PyModule_Create2 adds no functions itself.
PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "vexa_convert_inner",
    "",
    0,
    no_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Process-wide: the module is made once, by the first interpreter to import
// it; other interpreters are refused.
std::atomic<std::int64_t> owner_interpreter{-1};
// A strong reference that is never released. Later imports in the owning interpreter get this same
// object back.
PyObject* module_object = nullptr;

constinit bridge::KeptName name_attribute{"__name__"};
constinit bridge::KeptName all_attribute{"__all__"};

// The function is made with the module as its self and module_name for __module__. Its __name__ is
// then read back and appended to __all__, and only after that is it set as a module attribute.
PyResult<void> add_function(PyObject* module, PyObject* module_name, PyMethodDef* definition) {
    auto function = bridge::steal_or_fetch(PyCMethod_New(definition, module, module_name, nullptr));
    if (!function) return std::unexpected(std::move(function.error()));
    auto name = bridge::get_attr(function->get(), name_attribute);
    if (!name) return std::unexpected(std::move(name.error()));
    if (!PyUnicode_Check(name->get()))
        return std::unexpected(PyError::pending(PyExc_TypeError, "a function's __name__ is not a str"));

    auto all = bridge::get_attr(module, all_attribute);
    if (!all) {
        // Only AttributeError means __all__ is absent; any other error is returned.
        if (!all.error().matches(PyExc_AttributeError)) return std::unexpected(std::move(all.error()));
        // A fresh empty list is set as __all__ before the first name is appended.
        auto created = bridge::new_basic_object(PyList_New(0));
        if (PyObject_SetAttrString(module, "__all__", created.get()) < 0)
            return std::unexpected(PyError::fetch());
        all = std::move(created);
    }
    if (!PyList_Check(all->get()))
        return std::unexpected(PyError::pending(PyExc_TypeError, "`__all__` must be a list"));
    if (PyList_Append(all->get(), name->get()) < 0) return std::unexpected(PyError::fetch());
    if (PyObject_SetAttr(module, name->get(), function->get()) < 0) return std::unexpected(PyError::fetch());
    return {};
}

PyResult<PyObjectRef> initialize_module() {
    PyInterpreterState* interpreter = PyInterpreterState_Get();
    const std::int64_t id = PyInterpreterState_GetID(interpreter);
    if (id == -1) return std::unexpected(PyError::fetch());
    std::int64_t expected = -1;
    // The first caller stores its id. A later call from the same interpreter fails the exchange
    // but finds expected equal to its own id and goes on. For example, with owner 0, an import
    // from interpreter 1 is refused.
    if (!owner_interpreter.compare_exchange_strong(expected, id) && expected != id) {
        return std::unexpected(PyError::pending(
            PyExc_ImportError,
            "vexa_convert_inner does not support sub-interpreters: only the interpreter that "
            "imported it first may use it"));
    }
    // A repeated initialisation in the owning interpreter returns the kept module instead of
    // building a second one.
    if (module_object) return PyObjectRef::borrow(module_object);

    auto module = bridge::steal_or_fetch(PyModule_Create2(&module_definition, PYTHON_API_VERSION));
    if (!module) return std::unexpected(std::move(module.error()));
    auto module_name = bridge::steal_or_fetch(PyModule_GetNameObject(module->get()));
    if (!module_name) return std::unexpected(std::move(module_name.error()));
    // The definition lists no methods: each function is added here, one at a
    // time, so that its name is appended to `__all__` in the table's order.
    for (PyMethodDef& definition : function_table) {
        auto added = add_function(module->get(), module_name->get(), &definition);
        if (!added) return std::unexpected(std::move(added.error()));
    }
    // One reference is stored in module_object and never dropped; `module` is returned separately
    // for the import.
    module_object = PyObjectRef(*module).release();  // kept for the life of the process
    return module;
}

}  // namespace
}  // namespace vexa

PyMODINIT_FUNC PyInit_vexa_convert_inner() {
    vexa::bridge::EntryFrame frame;
    return vexa::bridge::guard_entry([]() -> PyObject* {
        auto module = vexa::initialize_module();
        if (!module) {
            vexa::bridge::raise_for(std::move(module.error()));
            return nullptr;
        }
        // Ownership of the module reference passes to the interpreter.
        return module->release();
    });
}
