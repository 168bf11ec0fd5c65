/*
 * Builds a JSON Schema document and a JSON copy of the values for each configuration section,
 * using its Section<S> field declarations. section_schema walks the fields in byte order of their
 * keys. For each field, type_members describes the member's value type into a Members slot table,
 * and then the description, published limits and the default taken from S{} are added. Members
 * slots follow the Key enum, which is already in byte order of the member names, so take hands
 * append_in_order a sorted object. VEXA_SECTIONS instantiates both templates once per section
 * type.
 */
#include "configuration/schema.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

#include "failure.hpp"

namespace vexa::configuration {

using json::JsonValue;

namespace {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};

// The member names of schema objects, in byte order: an object filled by
// walking this list is sorted without comparing a single key.
enum class Key : std::size_t {
    schema, default_, description, format, items, maximum, min_items, min_length, minimum,
    properties, title, type, count_
};
// Each entry's index must equal its Key enumerator. The static_assert confirms that slot order is
// byte order, which take relies on when it appends without sorting.
constexpr std::array<std::string_view, static_cast<std::size_t>(Key::count_)> key_names = {
    "$schema", "default", "description", "format", "items", "maximum", "minItems", "minLength",
    "minimum", "properties", "title", "type",
};
static_assert(std::ranges::is_sorted(key_names), "schema member names out of byte order");

// Members of one object, set in the order the document is described in
// (later values replace earlier ones) and handed over sorted, in one
// allocation.
class Members {
public:
    void set(Key key, JsonValue value) {
        const auto slot = static_cast<std::size_t>(key);
        values_[slot] = std::move(value);
        present_[slot] = true;
    }

    JsonValue* find(Key key) {
        const auto slot = static_cast<std::size_t>(key);
        return present_[slot] ? &values_[slot] : nullptr;
    }

    // Values are moved out in slot order, so calling set with type and then default still yields
    // "default" before "type". The moved-from values and their present flags stay behind, so each
    // Members is taken once.
    JsonValue take() {
        JsonValue::Object object;
        object.reserve(static_cast<std::size_t>(std::ranges::count(present_, true)));
        for (std::size_t slot = 0; slot < values_.size(); ++slot) {
            if (present_[slot]) {
                object.append_in_order(std::string(key_names[slot]), std::move(values_[slot]));
            }
        }
        return object;
    }

private:
    std::array<JsonValue, key_names.size()> values_;
    std::array<bool, key_names.size()> present_{};
};

// Members of the property schema of one value type; composes over optional
// and list wrappers so that every value type is described in place.
template <class T>
void type_members(Members& members) {
    // The inner type is described first, and its single "type" string is then widened. For
    // example, optional<bool> gives "type":["boolean","null"]. The check fails if the inner
    // description left no plain string, as nested optionals would.
    if constexpr (is_optional<T>::value) {
        type_members<typename T::value_type>(members);
        JsonValue* inner = members.find(Key::type);
        auto* name = inner ? inner->get_if<std::string>() : nullptr;
        vexa::check(name != nullptr, "optional of a type without a single type name");
        JsonValue::Array names;
        names.reserve(2);
        names.emplace_back(std::move(*name));
        names.emplace_back("null");
        *inner = std::move(names);
    } else if constexpr (std::is_same_v<T, std::string>) {
        members.set(Key::type, "string");
    } else if constexpr (std::is_same_v<T, bool>) {
        members.set(Key::type, "boolean");
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        // The order of set calls does not matter, because take emits the members by slot.
        members.set(Key::format, "uint8");
        members.set(Key::minimum, 0u);
        members.set(Key::maximum, 255u);
        members.set(Key::type, "integer");
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        members.set(Key::format, "int32");
        members.set(Key::type, "integer");
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        members.set(Key::format, "uint");
        members.set(Key::minimum, 0u);
        members.set(Key::type, "integer");
    } else if constexpr (std::is_same_v<T, float>) {
        members.set(Key::format, "float");
        members.set(Key::type, "number");
    } else if constexpr (is_vector<T>::value) {
        // The element type is described in its own Members and nested under "items". ShapeList
        // therefore gives an array whose items are arrays of integers with format "uint" and
        // minimum 0.
        Members items;
        type_members<typename T::value_type>(items);
        members.set(Key::items, items.take());
        members.set(Key::type, "array");
    } else {
        // The condition depends on T, so the assertion fires only for a value type that reaches
        // this branch.
        static_assert(sizeof(T) == 0, "value type without a schema");
    }
}

// Whether the property's "type" is `name` or an array naming it.
bool type_names(Members& property, std::string_view name) {
    const JsonValue* type = property.find(Key::type);
    if (type == nullptr) return false;
    // An absent "type", or one that is neither a string nor an array, counts as not naming the
    // type.
    if (const auto* single = type->get_if<std::string>()) return *single == name;
    if (const auto* several = type->get_if<JsonValue::Array>()) {
        for (const auto& entry : *several) {
            if (const auto* s = entry.get_if<std::string>(); s && *s == name) return true;
        }
    }
    return false;
}

// A whole-valued bound is published as an integer ("minimum":0), like the
// bounds of the integer types themselves; anything else stays a double.
JsonValue bound(double value) {
    // The bounds keep the casts inside the int64 and uint64 ranges. The range {0.0, 3.0} publishes
    // 0 and 3 as unsigned integers, while -2.5 or 1e20 stays a double.
    if (std::isfinite(value) && value == std::trunc(value) &&
        value > -9.2e18 && value < 1.8e19) {
        if (value >= 0) return JsonValue(static_cast<std::uint64_t>(value));
        return JsonValue(static_cast<std::int64_t>(value));
    }
    return JsonValue(value);
}

void apply_limits(Members& property, const Limits& limits) {
    if (limits.min_length) {
        // target_platform is optional<Text>, so its "type" is ["string","null"]. type_names still
        // finds "string", and the field gets "minLength":1.
        if (type_names(property, "string")) property.set(Key::min_length, *limits.min_length);
        if (type_names(property, "array")) property.set(Key::min_items, *limits.min_length);
    }
    if (limits.range && (type_names(property, "number") || type_names(property, "integer"))) {
        // For optimization_level this replaces the 0 and 255 from the uint8 description with 0 and
        // 3.
        property.set(Key::minimum, bound(limits.range->first));
        property.set(Key::maximum, bound(limits.range->second));
    }
}

JsonValue to_json(const std::string& v) { return JsonValue(v); }
JsonValue to_json(bool v) { return JsonValue(v); }
JsonValue to_json(std::uint8_t v) { return JsonValue(static_cast<std::uint64_t>(v)); }
JsonValue to_json(std::int32_t v) { return JsonValue(static_cast<std::int64_t>(v)); }
JsonValue to_json(std::uint64_t v) { return JsonValue(v); }
// Widened exactly; a non-finite value becomes null in the constructor.
JsonValue to_json(float v) { return JsonValue(static_cast<double>(v)); }

template <class T>
JsonValue to_json(const std::vector<T>& list) {
    JsonValue::Array out;
    out.reserve(list.size());
    for (const auto& element : list) out.push_back(to_json(element));
    return out;
}

template <class T>
JsonValue to_json(const std::optional<T>& value) {
    // An absent optional becomes a default-constructed JsonValue, which the schema header
    // describes as null.
    return value ? to_json(*value) : JsonValue();
}

}  // namespace

template <class S>
JsonValue section_to_json(const S& section) {
    JsonValue::Object out;
    out.reserve(Section<S>::fields.size());
    // key_order lists the field indices sorted by key, which is the precondition of
    // append_in_order.
    for (std::size_t index : key_order<S>) {
        const auto& field = Section<S>::fields[index];
        std::visit(
            [&](auto member) { out.append_in_order(std::string(field.key), to_json(section.*member)); },
            field.member);
    }
    return out;
}

template <class S>
JsonValue section_schema() {
    // The section's default member initialisers supply every published "default".
    const S defaults{};
    Members document;
    document.set(Key::type, "object");
    JsonValue::Object properties;
    properties.reserve(Section<S>::fields.size());
    // The order of the keys does not show in the result, as objects sort.
    for (std::size_t index : key_order<S>) {
        const auto& field = Section<S>::fields[index];
        Members property;
        JsonValue fallback;
        std::visit(
            [&](auto member) {
                using Member = std::remove_cvref_t<decltype(std::declval<S&>().*member)>;
                type_members<Member>(property);
                fallback = to_json(defaults.*member);
            },
            field.member);
        // A field with an empty description gets no "description" member at all.
        if (!field.description.empty()) property.set(Key::description, field.description);
        apply_limits(property, field.limits);
        // "default" is always set, even when it is null for an absent optional.
        property.set(Key::default_, std::move(fallback));
        properties.append_in_order(std::string(field.key), property.take());
    }
    // "properties" exists only once a key has been described.
    if (!Section<S>::fields.empty()) document.set(Key::properties, std::move(properties));
    // The title is the section's type name, such as "BuildConfig".
    if (document.find(Key::title) == nullptr) document.set(Key::title, Section<S>::type_name);
    document.set(Key::schema, schema_draft_uri);
    return document.take();
}

// VEXA_SECTIONS expands this macro per section type, so every registered section gets both
// explicit instantiations.
#define VEXA_SECTION_SCHEMA(S)                     \
    template JsonValue section_schema<S>();        \
    template JsonValue section_to_json<S>(const S&);

VEXA_SECTIONS(VEXA_SECTION_SCHEMA)

#undef VEXA_SECTION_SCHEMA

}  // namespace vexa::configuration
