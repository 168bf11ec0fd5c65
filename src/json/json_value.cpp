/*
 * Implements the JSON tree and its text forms. Each number is stored as one of three classes, so
 * that equal integers from int and unsigned compare equal. Objects are kept as vectors sorted by
 * key byte order, and both binary-search lookup and equality depend on that order. Compact text
 * walks the variant recursively and escapes quotes, backslashes and terminal control characters in
 * strings. Floats first get their shortest round-trip digits from scientific to_chars. They are
 * then written positionally (plain_decimal) or, outside 1e-5 up to 1e16, in exponent form
 * (format_float).
 */
#include "json/json_value.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "failure.hpp"

namespace vexa::json {

// Requires i < text.size(). A 0xC2 that is the last byte returns 0 and is copied unchanged.
std::size_t control_character_length(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return 1;
    // U+0080..U+009F: 0xC2 and a second byte from 0x80 to 0x9F.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
        return 2;
    }
    return 0;
}

void append_control_escape(std::string& out, std::string_view character) {
    static constexpr char hex[] = "0123456789abcdef";
    // For a two-byte character the code point equals its second byte. For example, 0xC2 0x85 is
    // U+0085.
    const unsigned code = character.size() == 1 ? static_cast<unsigned char>(character[0])
                                                : static_cast<unsigned char>(character[1]);
    switch (code) {
        case '\b': out += "\\b"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\f': out += "\\f"; return;
        case '\r': out += "\\r"; return;
        default: break;
    }
    const char digits[] = {'\\', 'u', '0', '0', hex[code >> 4], hex[code & 0xF]};
    out.append(digits, sizeof digits);
}

JsonValue::JsonValue(std::int64_t n) {
    // Only negative integers use the signed class, so that 3 built from an int
    // and 3 built from an unsigned compare equal.
    if (n >= 0) {
        // JsonValue(3) and JsonValue(3u) both hold uint64 3 and so compare equal.
        value_ = static_cast<std::uint64_t>(n);
    } else {
        value_ = n;
    }
}

JsonValue::JsonValue(double d) {
    if (std::isfinite(d)) {
        value_ = d;
    } else {
        // NaN and infinities are stored as null, so compact text never has to print them.
        value_ = nullptr;
    }
}

JsonObject::JsonObject(std::initializer_list<Member> members) : members_(members) {
    // Stable, so that the first of equal keys comes first and is the one kept.
    std::ranges::stable_sort(members_, {}, &Member::first);
    // unique keeps the first of each run of equal keys, which is the earliest given one because
    // the sort is stable. For example, {b:1, a:2, b:3} becomes {a:2, b:1}.
    const auto duplicates = std::ranges::unique(members_, {}, &Member::first);
    members_.erase(duplicates.begin(), duplicates.end());
}

std::vector<JsonObject::Member>::iterator JsonObject::lower_bound(std::string_view key) {
    // Projecting to string_view lets the search compare against the key without building a string.
    return std::ranges::lower_bound(members_, key, {},
                                    [](const Member& m) { return std::string_view(m.first); });
}

const JsonValue* JsonObject::find(std::string_view key) const {
    // Shares the non-const search, which does not modify the members.
    return const_cast<JsonObject*>(this)->find(key);
}

JsonValue* JsonObject::find(std::string_view key) {
    const auto it = lower_bound(key);
    // lower_bound yields the first member not less than key, so it is a hit only if that member's
    // key is equal.
    return it != members_.end() && it->first == key ? &it->second : nullptr;
}

void JsonObject::insert_or_assign(std::string key, JsonValue value) {
    // Most objects are built in key order: check the end before searching.
    if (members_.empty() || members_.back().first < key) {
        members_.emplace_back(std::move(key), std::move(value));
        return;
    }
    const auto it = lower_bound(key);
    if (it != members_.end() && it->first == key) {
        it->second = std::move(value);
    } else {
        // Inserting at the lower bound keeps the vector sorted, at the cost of shifting every
        // later member.
        members_.emplace(it, std::move(key), std::move(value));
    }
}

void JsonObject::append_in_order(std::string key, JsonValue value) {
    // The order is checked only by assert. When assertions are compiled out, the caller alone
    // keeps the vector sorted, and find depends on that.
    assert(members_.empty() || members_.back().first < key);
    members_.emplace_back(std::move(key), std::move(value));
}

// Both vectors are sorted by key, so objects with the same members compare equal whatever order
// they were built in.
bool operator==(const JsonObject& a, const JsonObject& b) { return a.members_ == b.members_; }

const JsonValue* JsonValue::find(std::string_view key) const {
    const auto* object = get_if<Object>();
    return object == nullptr ? nullptr : object->find(key);
}

void JsonValue::set(std::string key, JsonValue value) {
    // Any previous non-object value is discarded. For example, an array becomes an object with
    // this one member.
    if (!is<Object>()) value_ = Object{};
    std::get<Object>(value_).insert_or_assign(std::move(key), std::move(value));
}

bool operator==(const JsonValue& a, const JsonValue& b) {
    // Alternatives differ per number class, so integer vs double is never
    // equal; doubles compare numerically (0.0 == -0.0).
    return a.value_ == b.value_;
}

namespace {

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
            ++i;
        } else if (const std::size_t length = control_character_length(text, i)) {
            append_control_escape(out, text.substr(i, length));
            i += length;
        } else {
            out += c;
            ++i;
        }
    }
    out += '"';
}

template <class Int>
void append_integer(std::string& out, Int n) {
    // 24 bytes hold any int64 or uint64 in decimal; the longest takes 20 characters.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    check(ec == std::errc{}, "integer does not fit its text buffer");
    out.append(buf, end);
}

void append_compact(std::string& out, const JsonValue& value) {
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
                append_integer(out, v);
            } else if constexpr (std::is_same_v<T, double>) {
                append_float(out, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                append_quoted(out, v);
            } else if constexpr (std::is_same_v<T, JsonValue::Array>) {
                out += '[';
                bool first = true;
                for (const auto& element : v) {
                    if (!first) out += ',';
                    first = false;
                    append_compact(out, element);
                }
                out += ']';
            } else {
                static_assert(std::is_same_v<T, JsonValue::Object>);
                out += '{';
                bool first = true;
                for (const auto& [key, member] : v) {
                    if (!first) out += ',';
                    first = false;
                    append_quoted(out, key);
                    out += ':';
                    append_compact(out, member);
                }
                out += '}';
            }
        },
        value.storage());
}

}  // namespace

void append_string_literal(std::string& out, std::string_view text) { append_quoted(out, text); }

std::string JsonValue::compact_text() const {
    std::string out;
    append_compact(out, *this);
    return out;
}


namespace {

// The shortest digits that read back as the same double, and the decimal
// exponent of the first one: scientific to_chars without a precision. At most
// 17 digits; held inline, since every float of every summary comes this way.
struct ShortestDigits {
    std::array<char, 24> buffer;
    std::size_t size = 0;
    int exponent = 0;

    std::string_view digits() const { return {buffer.data(), size}; }
};

// Takes a finite, non-negative magnitude. For example, 1.5e16 gives "1.5e+16", so the digits are
// "15" and the exponent is 16.
ShortestDigits shortest_digits(double magnitude) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific);
    check(ec == std::errc{}, "double does not fit its text buffer");
    const std::string_view sci(text, static_cast<std::size_t>(end - text));
    const auto e_pos = sci.find('e');
    check(e_pos != std::string_view::npos, "scientific notation without exponent");

    ShortestDigits shortest;
    for (char c : sci.substr(0, e_pos)) {
        if (c == '.') continue;
        check(shortest.size < shortest.buffer.size(), "more digits than a double has");
        shortest.buffer[shortest.size++] = c;
    }
    const auto exp_text = sci.substr(e_pos + 1);
    // A leading '+' is skipped before from_chars parses the exponent; a '-' is left for it to
    // read.
    const char* exp_begin = exp_text.data() + (exp_text.front() == '+' ? 1 : 0);
    std::from_chars(exp_begin, exp_text.data() + exp_text.size(), shortest.exponent);
    return shortest;
}

void append_positional(std::string& out, const ShortestDigits& shortest) {
    const std::string_view digits = shortest.digits();
    const int n = static_cast<int>(digits.size());
    // Take digits "15" with exponent 16: int_len is 17, giving "15", fifteen zeros and ".0".
    // Digits "125" with exponent 0 give "1.25".
    if (shortest.exponent >= 0) {
        // Integer part takes exponent+1 digits, padded with zeros.
        const int int_len = shortest.exponent + 1;
        if (n <= int_len) {
            out += digits;
            out.append(static_cast<std::size_t>(int_len - n), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(int_len));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(int_len));
        }
    } else {
        // Digits "15" with exponent -3 give "0.", two zeros, then "15", which is "0.0015".
        out += "0.";
        out.append(static_cast<std::size_t>(-shortest.exponent - 1), '0');
        out += digits;
    }
}

void append_plain_decimal(std::string& out, double value) {
    // signbit rather than a comparison, so -0.0 prints as "-0.0".
    if (std::signbit(value)) out += '-';
    const double magnitude = std::fabs(value);
    // A whole number below 2^53 is exactly representable, and so is every
    // integer next to it: its shortest digits are its own, and "0.0", "255.0"
    // or "1.0" need no digit search.
    if (magnitude < 1e15 && magnitude == std::floor(magnitude)) {
        append_integer(out, static_cast<std::int64_t>(magnitude));
        out += ".0";
        return;
    }
    append_positional(out, shortest_digits(magnitude));
}

}  // namespace

std::string plain_decimal(double value) {
    std::string out;
    append_plain_decimal(out, value);
    return out;
}

void append_float(std::string& out, double value) {
    const double magnitude = std::fabs(value);
    // Zero, and magnitudes from 1e-5 up to but not including 1e16, are written positionally. For
    // example, 0.00001 becomes "0.00001" while 1e-6 becomes "1e-6".
    if (magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16)) {
        append_plain_decimal(out, value);
        return;
    }
    if (std::signbit(value)) out += '-';
    const ShortestDigits shortest = shortest_digits(magnitude);
    const std::string_view digits = shortest.digits();
    // The first digit comes before the point, and the point is left out when there is one digit.
    // For example, digits "15" with exponent 16 give "1.5e+16".
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += shortest.exponent >= 0 ? "e+" : "e-";
    append_integer(out, std::abs(shortest.exponent));
}

std::string format_float(double value) {
    std::string out;
    append_float(out, value);
    return out;
}

}  // namespace vexa::json
