// An in-memory JSON tree: the schema documents and the converted sections of
// the summary tables.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexa::json {

class JsonValue;

// Members of a JSON object in one sorted vector: the objects here are small,
// built once and read in order, so a contiguous run beats a node per member.
// std::string compares through char_traits<char>, i.e. as unsigned bytes:
// members are kept in ascending byte order of the key.
class JsonObject {
public:
    using Member = std::pair<std::string, JsonValue>;
    using const_iterator = std::vector<Member>::const_iterator;

    JsonObject() = default;
    // Any order; of repeated keys the first one stays.
    JsonObject(std::initializer_list<Member> members);

    const_iterator begin() const;
    const_iterator end() const;
    std::size_t size() const;
    bool empty() const;
    void reserve(std::size_t count);

    // Member with this key, or nullptr.
    const JsonValue* find(std::string_view key) const;
    JsonValue* find(std::string_view key);
    // Inserts or replaces; appending in key order costs one comparison.
    void insert_or_assign(std::string key, JsonValue value);
    // Appends a member whose key is known to sort after every present key.
    void append_in_order(std::string key, JsonValue value);

    friend bool operator==(const JsonObject& a, const JsonObject& b);

private:
    std::vector<Member>::iterator lower_bound(std::string_view key);

    std::vector<Member> members_;
};

class JsonValue {
public:
    using Array = std::vector<JsonValue>;
    using Object = JsonObject;
    // Numbers come in three classes: non-negative integers, negative integers,
    // and finite doubles. An integer never equals a double.
    using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double,
                                 std::string, Array, Object>;

    JsonValue() : value_(nullptr) {}
    JsonValue(std::nullptr_t) : value_(nullptr) {}
    JsonValue(bool b) : value_(b) {}
    JsonValue(std::uint64_t n) : value_(n) {}
    JsonValue(std::int64_t n);  // non-negative values become unsigned
    JsonValue(int n) : JsonValue(static_cast<std::int64_t>(n)) {}
    JsonValue(unsigned n) : JsonValue(static_cast<std::uint64_t>(n)) {}
    JsonValue(double d);  // non-finite values become null
    JsonValue(std::string s) : value_(std::move(s)) {}
    JsonValue(std::string_view s) : value_(std::string(s)) {}
    JsonValue(const char* s) : value_(std::string(s)) {}
    JsonValue(Array a) : value_(std::move(a)) {}
    JsonValue(Object o) : value_(std::move(o)) {}

    const Storage& storage() const { return value_; }
    template <class T> bool is() const { return std::holds_alternative<T>(value_); }
    template <class T> const T* get_if() const { return std::get_if<T>(&value_); }
    template <class T> T* get_if() { return std::get_if<T>(&value_); }

    // Member of an object, or nullptr when this is not an object or lacks it.
    const JsonValue* find(std::string_view key) const;
    // Inserts or replaces a member; turns a non-object into an empty object first.
    void set(std::string key, JsonValue value);

    friend bool operator==(const JsonValue& a, const JsonValue& b);

    // Compact JSON text, no spaces anywhere.
    std::string compact_text() const;

private:
    Storage value_;
};

// Defined once JsonValue is complete: a vector's members may be used only
// then (clang instantiates them at the point of use).
inline JsonObject::const_iterator JsonObject::begin() const { return members_.begin(); }
inline JsonObject::const_iterator JsonObject::end() const { return members_.end(); }
inline std::size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline void JsonObject::reserve(std::size_t count) { members_.reserve(count); }

// A string as JSON text: in double quotes, with the escapes of compact text.
void append_string_literal(std::string& out, std::string_view text);

// Characters a terminal may act on: below U+0020, U+007F and U+0080..U+009F.
// The byte length of such a character at byte `i` of UTF-8 text, or 0.
std::size_t control_character_length(std::string_view text, std::size_t i);
// Appends the JSON escape of such a character (its bytes): "\b", "\t", "\n",
// "\f", "\r", otherwise "\u" and four lowercase hexadecimal digits.
void append_control_escape(std::string& out, std::string_view character);

// Shortest round-trip decimal of a finite double, in the notation of the
// summary tables ("0.0", "0.00001", "1e-6", "1.5e+16", "-0.0").
std::string format_float(double value);
// The same, appended to `out`.
void append_float(std::string& out, double value);

// Shortest round-trip digits of a finite double, always positional, with
// ".0" on whole numbers ("1000000000000000000000.0", "0.0000001").
std::string plain_decimal(double value);

}  // namespace vexa::json
