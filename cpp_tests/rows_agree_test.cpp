// The summary tables take their cells straight from the section declarations
// and members; the schema documents and `section_to_json` say the same things
// another way. For every section, default and filled with awkward values, the
// table must be the one built from the documents.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "configuration/schema.hpp"
#include "configuration/sections.hpp"
#include "json/json_value.hpp"
#include "section/table.hpp"

namespace {

using namespace vexa::configuration;
using vexa::json::JsonValue;
using vexa::section::Row;

// A value as a summary cell shows it: a string as it is, anything else its
// compact JSON text.
std::string shown_in_cell(const JsonValue& value) {
    if (const auto* text = value.get_if<std::string>()) return *text;
    return value.compact_text();
}

// The table as the documents describe it: keys and descriptions from the
// schema's properties, cells from the sections' JSON forms, "Set by User?"
// from JSON equality.
template <class S>
std::string table_from_documents(std::string_view name, const S& section) {
    const JsonValue schema = section_schema<S>();
    const JsonValue loaded = section_to_json(section);
    const JsonValue defaults = section_to_json(S{});
    std::vector<std::string> texts;
    texts.reserve(64);
    std::vector<Row> rows{{"Key", "Value", "Default", "Set by User?", "Description"}};
    const auto* properties = schema.find("properties")->get_if<JsonValue::Object>();
    for (const auto& [key, property] : *properties) {
        const JsonValue* value = loaded.find(key);
        const JsonValue* fallback = defaults.find(key);
        const JsonValue* description = property.find("description");
        texts.push_back(shown_in_cell(*value));
        std::string_view value_text = texts.back();
        texts.push_back(shown_in_cell(*fallback));
        std::string_view default_text = texts.back();
        rows.push_back({key, value_text, default_text, *value == *fallback ? "No" : "Yes",
                        description ? std::string_view(*description->get_if<std::string>())
                                    : std::string_view()});
    }
    return "[" + std::string(name) + "]\n" + vexa::section::render_table(rows) + "\n\n";
}

// A value of each field type unlike its default, with the corners of the JSON
// forms: floats that widen, non-finite floats (null), quotes and control
// characters inside arrays, negative and extreme integers, empty lists.
void fill(std::string& v) { v = "a \"quoted\"\ttab"; }
void fill(bool& v) { v = !v; }
void fill(std::uint8_t& v) { v = 255; }
void fill(std::int32_t& v) { v = std::numeric_limits<std::int32_t>::min(); }
void fill(std::vector<float>& v) {
    v = {0.1f, -0.0f, 123.675f, std::numeric_limits<float>::infinity(),
         std::numeric_limits<float>::quiet_NaN(), 1e-7f, 3e38f};
}
void fill(std::vector<std::string>& v) { v = {"x\"y", "line\nfeed", ""}; }
void fill(std::vector<std::vector<std::uint64_t>>& v) {
    v = {{1, 3, 224, 224}, {}, {std::numeric_limits<std::uint64_t>::max()}};
}
template <class T>
void fill(std::optional<T>& v) {
    T inner = v.value_or(T{});
    fill(inner);
    v = std::move(inner);
}

template <class S>
S filled() {
    S section{};
    for (const auto& field : Section<S>::fields)
        std::visit([&](auto member) { fill(section.*member); }, field.member);
    return section;
}

// Values that each show as one plain line, wider than every default and
// heading, and of every width below that: the tables drawn around a frame of
// fixed cells, whose Value column is the only one that moves.
void fill_plain(std::string& v, std::size_t width) { v = std::string(width, 'v') + "é"; }
void fill_plain(bool& v, std::size_t) { v = !v; }
void fill_plain(std::uint8_t& v, std::size_t width) { v = static_cast<std::uint8_t>(width); }
void fill_plain(std::int32_t& v, std::size_t width) { v = -static_cast<std::int32_t>(width); }
void fill_plain(std::vector<float>& v, std::size_t width) { v.assign(width, 0.5f); }
void fill_plain(std::vector<std::string>& v, std::size_t width) { v.assign(width, "→"); }
void fill_plain(std::vector<std::vector<std::uint64_t>>& v, std::size_t width) { v.assign(width, {1, 2}); }
template <class T>
void fill_plain(std::optional<T>& v, std::size_t width) {
    T inner = v.value_or(T{});
    fill_plain(inner, width);
    v = std::move(inner);
}

template <class S>
S filled_plain(std::size_t width) {
    S section{};
    std::size_t field = 0;
    for (const auto& declaration : Section<S>::fields) {
        // Every other field keeps its default, so both "Set by User?" texts occur.
        if (field++ % 2 == width % 2)
            std::visit([&](auto member) { fill_plain(section.*member, width); }, declaration.member);
    }
    return section;
}

TEST(SectionRows, AgreeWithTheDocumentsForEverySection) {
    for_each_section([]<class S>(std::type_identity<S>) {
        const std::string_view name = Section<S>::name;
        EXPECT_EQ(vexa::section::section_table_text(name, S{}), table_from_documents(name, S{})) << name;
        const S section = filled<S>();
        EXPECT_EQ(vexa::section::section_table_text(name, section), table_from_documents(name, section))
            << name;
        for (std::size_t width : {0, 1, 2, 7, 40, 90}) {
            const S plain = filled_plain<S>(width);
            EXPECT_EQ(vexa::section::section_table_text(name, plain), table_from_documents(name, plain))
                << name << ", plain values of width " << width;
        }
    });
}

}  // namespace
