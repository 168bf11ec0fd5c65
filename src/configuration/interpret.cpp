#include "configuration/interpret.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "configuration/source_positions.hpp"
#include "configuration/value_rendering.hpp"
#include "failure.hpp"
#include "text/concat.hpp"

namespace vexa::configuration {
namespace {

using text::concat;

// An error on its way out: keys are collected innermost first.
struct Problem {
    std::string message;
    std::optional<ByteRange> location;
    std::vector<std::string> keys;
};

using Outcome = std::expected<void, Problem>;

// A user error in the document, returned as a value (unlike `fail`, which
// throws an internal failure).
Outcome rejected(std::string message) { return std::unexpected(Problem{std::move(message), {}, {}}); }

Outcome invalid_type(const toml::node& node, std::string_view expected) {
    return rejected(concat("invalid type: ", value_rendering(node), ", expected ", expected));
}

Outcome invalid_value(std::int64_t value, std::string_view expected) {
    return rejected(concat("invalid value: integer `", value, "`, expected ", expected));
}

// f64 to f32 with round-to-nearest and overflow to infinity, without the
// undefined behaviour of a cast out of range.
float nearest_f32(double value) {
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
        // Halfway between FLT_MAX and the next power of two rounds to even,
        // which is infinity because FLT_MAX has an odd significand.
        const double halfway = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
        const float magnitude =
            std::fabs(value) >= halfway ? std::numeric_limits<float>::infinity() : FLT_MAX;
        return value < 0 ? -magnitude : magnitude;
    }
    return static_cast<float>(value);
}

struct Entry {
    std::string_view key;
    const toml::key* key_node;
    const toml::node* value;
};

// toml++ keeps keys sorted; the document order is the order of first mention.
std::vector<Entry> entries_in_document_order(const toml::table& table) {
    std::vector<Entry> entries;
    entries.reserve(table.size());
    for (auto&& [key, value] : table) entries.push_back({key.str(), &key, &value});
    auto position = [](const Entry& entry) {
        const auto& begin = entry.key_node->source().begin;
        return std::pair{begin.line, begin.column};
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const Entry& a, const Entry& b) { return position(a) < position(b); });
    return entries;
}

// Reads sections into a configuration whose sections hold their defaults.
//
// Whether a document loads does not depend on the order its keys are read in,
// but which error it reports does: the first in document order. toml++ keeps
// keys sorted, and finding the document order costs a sort per table, so a
// reader first goes through the keys as they are kept; only when that finds
// an error does a reader in document order go through the document again.
class SectionReader {
public:
    enum class Order { AsKept, Document };

    SectionReader(std::string_view source, Order order) : positions_(source), order_(order) {}

    Outcome configuration(const toml::table& root, Configuration& out) const {
        return for_each_entry(root, [&](const Entry& entry) {
            Outcome result;
            for_each_section([&]<class S>(std::type_identity<S>) {
                if (entry.key != Section<S>::name) return true;
                result = section<S>(*entry.value, Section<S>::emplace(out));
                return false;
            });
            if (!result) return under_key(located(std::move(result), entry), entry.key);
            return result;
        });
    }

private:
    // Calls `f(entry)` for each entry of `table` in this reader's order, up to
    // the first error, which it returns.
    template <class F>
    Outcome for_each_entry(const toml::table& table, F&& f) const {
        if (order_ == Order::Document) {
            for (const Entry& entry : entries_in_document_order(table)) {
                if (Outcome result = f(entry); !result) return result;
            }
            return {};
        }
        for (auto&& [key, value] : table) {
            if (Outcome result = f(Entry{key.str(), &key, &value}); !result) return result;
        }
        return {};
    }

    // Every error leaves a value with a location: the innermost value that
    // has one wins.
    Outcome located(Outcome result, const toml::node& node) const {
        if (!result && !result.error().location) result.error().location = range_of(node);
        return result;
    }

    Outcome located(Outcome result, const Entry& entry) const {
        result = located(std::move(result), *entry.value);
        if (!result && !result.error().location) {
            result.error().location = positions_.range(entry.key_node->source());
        }
        return result;
    }

    static Outcome under_key(Outcome result, std::string_view key) {
        if (!result) result.error().keys.emplace_back(key);
        return result;
    }

    std::optional<ByteRange> range_of(const toml::node& node) const {
        return positions_.range(node.source());
    }

    // --- scalar and list conversions, one per value type of a field

    Outcome convert(const toml::node& node, std::string& out) const {
        if (const auto* text = node.as_string()) {
            out = text->get();
            return {};
        }
        return invalid_type(node, "a string");
    }

    Outcome convert(const toml::node& node, bool& out) const {
        if (const auto* flag = node.as_boolean()) {
            out = flag->get();
            return {};
        }
        return invalid_type(node, "a boolean");
    }

    template <class Int>
    Outcome convert_integer(const toml::node& node, Int& out, std::string_view name) const {
        const auto* integer = node.as_integer();
        if (!integer) return invalid_type(node, name);
        const std::int64_t value = integer->get();
        if (!std::in_range<Int>(value)) return invalid_value(value, name);
        out = static_cast<Int>(value);
        return {};
    }

    Outcome convert(const toml::node& node, std::uint8_t& out) const {
        return convert_integer(node, out, "u8");
    }
    Outcome convert(const toml::node& node, std::int32_t& out) const {
        return convert_integer(node, out, "i32");
    }
    // Shape dimensions.
    Outcome convert(const toml::node& node, std::uint64_t& out) const {
        return convert_integer(node, out, "usize");
    }

    Outcome convert(const toml::node& node, float& out) const {
        if (const auto* integer = node.as_integer()) {
            out = static_cast<float>(integer->get());
            return {};
        }
        if (const auto* number = node.as_floating_point()) {
            out = nearest_f32(number->get());
            return {};
        }
        return invalid_type(node, "f32");
    }

    template <class T>
    Outcome convert(const toml::node& node, std::vector<T>& out) const {
        const auto* array = node.as_array();
        if (!array) return invalid_type(node, "a sequence");
        std::vector<T> items;
        items.reserve(array->size());
        for (const toml::node& element : *array) {
            T item{};
            if (auto result = convert_at(element, item); !result) return result;
            items.push_back(std::move(item));
        }
        out = std::move(items);
        return {};
    }

    template <class T>
    Outcome convert(const toml::node& node, std::optional<T>& out) const {
        T value{};
        if (auto result = convert(node, value); !result) return result;
        out = std::move(value);
        return {};
    }

    template <class T>
    Outcome convert_at(const toml::node& node, T& out) const {
        return located(convert(node, out), node);
    }

    // --- sections

    template <class S>
    Outcome field(const FieldDecl<S>& decl, const toml::node& node, S& out) const {
        return std::visit([&](auto member) { return convert_at(node, out.*member); }, decl.member);
    }

    template <class S>
    static const FieldDecl<S>* declaration(std::string_view key) {
        for (const FieldDecl<S>& decl : Section<S>::fields) {
            if (decl.key == key) return &decl;
        }
        return nullptr;
    }

    // Keys the section does not declare are skipped, and so is `skipped`.
    template <class S>
    Outcome named_field(const Entry& entry, S& out, std::string_view skipped = {}) const {
        if (entry.key == skipped) return {};
        const FieldDecl<S>* decl = declaration<S>(entry.key);
        if (!decl) return {};
        return under_key(located(field(*decl, *entry.value, out), entry), entry.key);
    }

    // Elements past the last field are ignored.
    template <class S>
    Outcome positional_fields(const toml::array& array, std::size_t first, S& out) const {
        const auto& fields = Section<S>::fields;
        for (std::size_t i = first, f = 0; i < array.size() && f < fields.size(); ++i, ++f) {
            if (auto result = field(fields[f], array[i], out); !result) return result;
        }
        return {};
    }

    // `out` holds the section's defaults.
    template <class S>
    Outcome section(const toml::node& node, S& out) const {
        if constexpr (requires { Section<S>::tag; }) {
            return tagged_section(node, out);
        } else {
            if (const auto* table = node.as_table()) {
                return for_each_entry(*table, [&](const Entry& entry) { return named_field(entry, out); });
            }
            if (const auto* array = node.as_array()) return positional_fields(*array, 0, out);
            return invalid_type(node, concat("struct ", Section<S>::type_name));
        }
    }

    static Outcome missing_tag(const VariantTag& tag) {
        return rejected(concat("missing field `", tag.key, "`"));
    }

    Outcome tag_value(const VariantTag& tag, const toml::node& node) const {
        const auto* text = node.as_string();
        if (!text) return located(invalid_type(node, "variant identifier"), node);
        const std::string_view name = text->get();
        if (std::ranges::find(tag.variants, name) == tag.variants.end()) {
            std::string expected;
            for (std::string_view variant : tag.variants) {
                if (!expected.empty()) expected += ", ";
                expected += concat("`", variant, "`");
            }
            return located(rejected(concat("unknown variant `", name, "`, expected ", expected)),
                           node);
        }
        return {};
    }

    // A section selected by a tag key inside it (`[load]`'s `model_type`).
    template <class S>
    Outcome tagged_section(const toml::node& node, S& out) const {
        constexpr const VariantTag& tag = Section<S>::tag;
        if (const auto* table = node.as_table()) {
            // The tag is looked at first, wherever it stands; the payload's
            // entries are then interpreted as a whole, so their errors point
            // at the section rather than at the entry.
            const toml::node* tag_node = table->get(tag.key);
            if (!tag_node) return missing_tag(tag);
            if (auto checked = tag_value(tag, *tag_node); !checked) return under_key(std::move(checked), tag.key);
            Outcome result = for_each_entry(*table, [&](const Entry& entry) { return named_field(entry, out, tag.key); });
            if (!result) {
                result.error().location = range_of(node);
                result.error().keys.clear();
            }
            return result;
        }
        if (const auto* array = node.as_array()) {
            if (array->empty()) return missing_tag(tag);
            if (auto result = tag_value(tag, (*array)[0]); !result) return result;
            if (auto result = positional_fields(*array, 1, out); !result) return result;
            const std::size_t after_tag = array->size() - 1;
            constexpr std::size_t field_count = Section<S>::fields.size();
            if (after_tag > field_count) {
                return rejected(concat("invalid length ", after_tag, ", expected ", field_count,
                                     " elements in sequence"));
            }
            return {};
        }
        return invalid_type(node, concat("internally tagged enum ", tag.enum_name));
    }

    PositionIndex positions_;
    Order order_;
};

}  // namespace

std::expected<Configuration, ConfigError> read_sections(const toml::table& root,
                                                        std::shared_ptr<const std::string> source) {
    Configuration configuration;
    if (SectionReader(*source, SectionReader::Order::AsKept).configuration(root, configuration)) {
        return configuration;
    }
    Configuration again;
    auto result = SectionReader(*source, SectionReader::Order::Document).configuration(root, again);
    check(!result, "a configuration read in document order loaded after all");
    Problem& problem = result.error();
    std::ranges::reverse(problem.keys);
    return std::unexpected(ConfigError{.message = std::move(problem.message),
                                       .location = problem.location,
                                       .key_path = std::move(problem.keys),
                                       .source = std::move(source)});
}

}  // namespace vexa::configuration
