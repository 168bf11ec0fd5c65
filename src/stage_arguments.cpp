/*
 * Turns a loaded configuration section into its stage's Python arguments. Compile-time tables
 * built from the section's field declarations fix the keyword order and hold each keyword's name
 * object. to_kwargs walks that order, converts each member through its member pointer, and loads
 * arrays in place of a path where the field asks. positional_argument returns the first positional
 * text, and the macro instantiates both for every section.
 */
#include "stage_arguments.hpp"

#include <algorithm>
#include <array>
#include <utility>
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

// Text goes over as a string view, and both list types go through new_list; other types use the
// matching to_python.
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

// Plain members always count as set; only an optional can be absent.
template <class T>
bool is_set(const T&) { return true; }
template <class T>
bool is_set(const std::optional<T>& value) { return value.has_value(); }

// Gives the stored value; it is called only after is_set, so the optional is known to hold one.
template <class T>
const T& unwrap(const T& value) { return value; }
template <class T>
const T& unwrap(const std::optional<T>& value) { return *value; }

// The keyword fields of a section, as indices into its declaration, in the
// order the stage receives them: by keyword slot, ties in declaration order.
template <class S>
constexpr auto keyword_order = [] {
    constexpr const auto& fields = Section<S>::fields;
    // Every field that is not positional takes a keyword, so this count sizes the order array.
    constexpr std::size_t count = static_cast<std::size_t>(std::ranges::count_if(
        fields, [](const FieldDecl<S>& field) { return field.passing != Passing::Positional; }));
    std::array<std::size_t, count> order{};
    std::size_t placed = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].passing == Passing::Positional) continue;
        std::size_t j = placed++;
        // Insertion by keyword slot, where the strict comparison keeps ties in declaration order.
        // With fields 1, 2 and 3 in slots 2, 1 and 2: field 2 moves ahead of field 1, and field 3
        // stays after it, giving 2, 1, 3.
        for (; j > 0 && fields[order[j - 1]].keyword_slot > fields[i].keyword_slot; --j) order[j] = order[j - 1];
        order[j] = i;
    }
    return order;
}();

template <class S, std::size_t... K>
constexpr std::array<bridge::KeptName, sizeof...(K)> keyword_names_of(std::index_sequence<K...>) {
    return {bridge::KeptName(Section<S>::fields[keyword_order<S>[K]].keyword_name())...};
}

// The keywords' str objects, in the same order.
template <class S>
constinit std::array<bridge::KeptName, keyword_order<S>.size()> keyword_names =
    keyword_names_of<S>(std::make_index_sequence<keyword_order<S>.size()>{});

constinit bridge::KeptName numpy_name{"numpy"};
constinit bridge::KeptName load_name{"load"};
constinit bridge::KeptName files_name{"files"};

}  // namespace

template <class S>
PyResult<PyObjectRef> to_kwargs(const S& section) {
    auto kwargs = bridge::new_basic_object(PyDict_New());
    // A conversion or store that fails ends the loop with its error, and the partly filled dict is
    // not returned.
    for (std::size_t k = 0; k < keyword_order<S>.size(); ++k) {
        const FieldDecl<S>& field = Section<S>::fields[keyword_order<S>[k]];
        const bridge::KeptName& name = keyword_names<S>[k];
        auto stored = std::visit(
            [&](auto member) -> PyResult<void> {
                const auto& value = section.*member;
                if (!is_set(value)) {
                    // An absent IfSet key is left out of the dict; any other absent key is stored
                    // as None.
                    if (field.passing == Passing::IfSet) return {};
                    return bridge::set_item(kwargs.get(), name, bridge::none());
                }
                if constexpr (std::is_same_v<std::decay_t<decltype(unwrap(value))>, Text>) {
                    // For a field marked loads_arrays, the text is a path, and the stage receives
                    // the arrays read from it instead.
                    if (field.loads_arrays) {
                        auto arrays = load_initial_values(unwrap(value));
                        if (!arrays) return std::unexpected(std::move(arrays.error()));
                        return bridge::set_item(kwargs.get(), name, std::move(*arrays));
                    }
                }
                return bridge::set_item(kwargs.get(), name, to_python_value(unwrap(value)));
            },
            field.member);
        if (!stored) return std::unexpected(std::move(stored.error()));
    }
    return kwargs;
}

template <class S>
std::optional<std::string_view> positional_argument(const S& section) {
    for (const auto& field : Section<S>::fields) {
        if (field.passing != Passing::Positional) continue;
        // A positional field of another type is passed over. The result views the section's own
        // string, so it is valid only while the section is.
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
    auto numpy = bridge::import_module(numpy_name);
    if (!numpy) return std::unexpected(std::move(numpy.error()));
    auto load = bridge::get_attr(numpy->get(), load_name);
    if (!load) return std::unexpected(std::move(load.error()));
    auto loaded = bridge::call1(load->get(), path);
    load->reset();
    if (!loaded) return std::unexpected(std::move(loaded.error()));

    // An object with a files attribute is taken as an .npz archive; anything else is one array,
    // wrapped in a one-item list.
    auto is_archive = bridge::has_attr(loaded->get(), files_name);
    if (!is_archive) return std::unexpected(std::move(is_archive.error()));
    if (!*is_archive) return bridge::list_of({std::move(*loaded)});

    auto files = bridge::get_attr(loaded->get(), files_name);
    if (!files) return std::unexpected(std::move(files.error()));
    std::vector<PyObjectRef> arrays;
    // Each archive member is read by indexing the archive with its name, so the list keeps the
    // files order; the first failure stops the walk.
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
