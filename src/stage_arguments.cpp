#include "stage_arguments.hpp"

#include <algorithm>
#include <vector>

#include "bridge/calls.hpp"

namespace vexa {
namespace {

using bridge::PyObjectRef;
using bridge::PyResult;
using configuration::F32List;
using configuration::FieldDecl;
using configuration::Passing;
using configuration::Section;
using configuration::Text;
using configuration::TextList;

template <class T>
PyObjectRef to_python_value(const T& value) {
    if constexpr (std::is_same_v<T, Text>) {
        return bridge::to_python(std::string_view(value));
    } else if constexpr (std::is_same_v<T, TextList> || std::is_same_v<T, F32List>) {
        return bridge::new_list(value);
    } else {
        return bridge::to_python(value);
    }
}

template <class T>
bool is_set(const T&) { return true; }
template <class T>
bool is_set(const std::optional<T>& value) { return value.has_value(); }

template <class T>
const T& unwrap(const T& value) { return value; }
template <class T>
const T& unwrap(const std::optional<T>& value) { return *value; }

// The keyword fields of a section in the order the stage receives them.
template <class S>
std::vector<const FieldDecl<S>*> keyword_fields() {
    std::vector<const FieldDecl<S>*> fields;
    for (const auto& field : Section<S>::fields)
        if (field.passing != Passing::Positional) fields.push_back(&field);
    std::ranges::stable_sort(fields, {}, &FieldDecl<S>::keyword_slot);
    return fields;
}

}  // namespace

template <class S>
PyResult<PyObjectRef> to_kwargs(const S& section) {
    auto kwargs = bridge::new_basic_object(PyDict_New());
    for (const FieldDecl<S>* field : keyword_fields<S>()) {
        auto stored = std::visit(
            [&](auto member) -> PyResult<void> {
                const auto& value = section.*member;
                if (!is_set(value)) {
                    if (field->passing == Passing::IfSet) return {};
                    return bridge::set_item(kwargs.get(), field->keyword_name(), bridge::none());
                }
                if constexpr (std::is_same_v<std::decay_t<decltype(unwrap(value))>, Text>) {
                    if (field->loads_arrays) {
                        auto arrays = load_initial_values(unwrap(value));
                        if (!arrays) return std::unexpected(std::move(arrays.error()));
                        return bridge::set_item(kwargs.get(), field->keyword_name(), std::move(*arrays));
                    }
                }
                return bridge::set_item(kwargs.get(), field->keyword_name(), to_python_value(unwrap(value)));
            },
            field->member);
        if (!stored) return std::unexpected(std::move(stored.error()));
    }
    return kwargs;
}

template <class S>
std::optional<std::string_view> positional_argument(const S& section) {
    for (const auto& field : Section<S>::fields) {
        if (field.passing != Passing::Positional) continue;
        if (auto member = std::get_if<Text S::*>(&field.member)) return section.**member;
        if (auto member = std::get_if<std::optional<Text> S::*>(&field.member)) {
            const auto& value = section.**member;
            if (value) return *value;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

PyResult<PyObjectRef> load_initial_values(std::string_view path) {
    auto numpy = bridge::import_module("numpy");
    if (!numpy) return std::unexpected(std::move(numpy.error()));
    auto load = bridge::get_attr(numpy->get(), "load");
    if (!load) return std::unexpected(std::move(load.error()));
    auto loaded = bridge::call1(load->get(), path);
    load->reset();
    if (!loaded) return std::unexpected(std::move(loaded.error()));

    auto is_archive = bridge::has_attr(loaded->get(), "files");
    if (!is_archive) return std::unexpected(std::move(is_archive.error()));
    if (!*is_archive) return bridge::list_of({std::move(*loaded)});

    auto files = bridge::get_attr(loaded->get(), "files");
    if (!files) return std::unexpected(std::move(files.error()));
    std::vector<PyObjectRef> arrays;
    auto collected = bridge::for_each_item(files->get(), [&](PyObjectRef name) -> PyResult<void> {
        auto array = bridge::get_item(loaded->get(), name.get());
        if (!array) return std::unexpected(std::move(array.error()));
        arrays.push_back(std::move(*array));
        return {};
    });
    if (!collected) return std::unexpected(std::move(collected.error()));
    return bridge::list_of(std::move(arrays));
}

#define VEXA_STAGE_ARGUMENTS(S)                                       \
    template PyResult<PyObjectRef> to_kwargs(const configuration::S&); \
    template std::optional<std::string_view> positional_argument(const configuration::S&);

VEXA_SECTIONS(VEXA_STAGE_ARGUMENTS)

#undef VEXA_STAGE_ARGUMENTS

}  // namespace vexa
