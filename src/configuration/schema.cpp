#include "configuration/schema.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

#include "bridge/failure.hpp"

namespace vexa::configuration {

using json::JsonValue;

namespace {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};

// Members of the property schema of one value type; composes over optional
// and list wrappers so that every value type is described in place.
template <class T>
JsonValue type_members() {
    JsonValue members = JsonValue::Object{};
    if constexpr (is_optional<T>::value) {
        members = type_members<typename T::value_type>();
        const JsonValue* inner = members.find("type");
        const auto* name = inner ? inner->get_if<std::string>() : nullptr;
        vexa::check(name != nullptr, "optional of a type without a single type name");
        members.set("type", JsonValue::Array{JsonValue(*name), JsonValue("null")});
    } else if constexpr (std::is_same_v<T, std::string>) {
        members.set("type", "string");
    } else if constexpr (std::is_same_v<T, bool>) {
        members.set("type", "boolean");
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        members.set("format", "uint8");
        members.set("minimum", 0u);
        members.set("maximum", 255u);
        members.set("type", "integer");
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        members.set("format", "int32");
        members.set("type", "integer");
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        members.set("format", "uint");
        members.set("minimum", 0u);
        members.set("type", "integer");
    } else if constexpr (std::is_same_v<T, float>) {
        members.set("format", "float");
        members.set("type", "number");
    } else if constexpr (is_vector<T>::value) {
        members.set("items", type_members<typename T::value_type>());
        members.set("type", "array");
    } else {
        static_assert(sizeof(T) == 0, "value type without a schema");
    }
    return members;
}

// Whether the property's "type" is `name` or an array naming it.
bool type_names(const JsonValue& property, std::string_view name) {
    const JsonValue* type = property.find("type");
    if (type == nullptr) return false;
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
    if (std::isfinite(value) && value == std::trunc(value) &&
        value > -9.2e18 && value < 1.8e19) {
        if (value >= 0) return JsonValue(static_cast<std::uint64_t>(value));
        return JsonValue(static_cast<std::int64_t>(value));
    }
    return JsonValue(value);
}

void apply_limits(JsonValue& property, const Limits& limits) {
    if (limits.min_length) {
        if (type_names(property, "string")) property.set("minLength", *limits.min_length);
        if (type_names(property, "array")) property.set("minItems", *limits.min_length);
    }
    if (limits.range && (type_names(property, "number") || type_names(property, "integer"))) {
        property.set("minimum", bound(limits.range->first));
        property.set("maximum", bound(limits.range->second));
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
    return value ? to_json(*value) : JsonValue();
}

}  // namespace

template <class S>
JsonValue section_to_json(const S& section) {
    JsonValue out = JsonValue::Object{};
    for (const auto& field : Section<S>::fields) {
        std::visit([&](auto member) { out.set(std::string(field.key), to_json(section.*member)); },
                   field.member);
    }
    return out;
}

template <class S>
JsonValue section_schema() {
    const JsonValue defaults = section_to_json(S{});
    JsonValue document = JsonValue::Object{};
    document.set("type", "object");
    JsonValue properties = JsonValue::Object{};
    for (const auto& field : Section<S>::fields) {
        JsonValue property = std::visit(
            [](auto member) {
                using Member = std::remove_cvref_t<decltype(std::declval<S&>().*member)>;
                return type_members<Member>();
            },
            field.member);
        if (!field.description.empty()) property.set("description", field.description);
        apply_limits(property, field.limits);
        const JsonValue* fallback = defaults.find(field.key);
        property.set("default", fallback ? *fallback : JsonValue());
        properties.set(std::string(field.key), std::move(property));
    }
    // "properties" exists only once a key has been described.
    if (!Section<S>::fields.empty()) document.set("properties", std::move(properties));
    if (document.find("title") == nullptr) document.set("title", Section<S>::type_name);
    document.set("$schema", schema_draft_uri);
    return document;
}

#define VEXA_SECTION_SCHEMA(S)                     \
    template JsonValue section_schema<S>();        \
    template JsonValue section_to_json<S>(const S&);

VEXA_SECTION_SCHEMA(ConfigConfig)
VEXA_SECTION_SCHEMA(OnnxLoadConfig)
VEXA_SECTION_SCHEMA(BuildConfig)
VEXA_SECTION_SCHEMA(AccuracyAnalysisConfig)
VEXA_SECTION_SCHEMA(ExportConfig)

#undef VEXA_SECTION_SCHEMA

}  // namespace vexa::configuration
