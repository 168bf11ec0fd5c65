/*
 * Exercises the JSON value type through its public surface: which alternative each constructor
 * picks, how values compare, how objects store and look up members, and the compact text a value
 * prints as. Integers are stored by sign, with non-negative ones unsigned and negative ones
 * signed, and non-finite doubles collapse to null. Objects keep their members ordered by key bytes
 * whatever the insertion order, and compact text carries no whitespace. The last group pins
 * format_float's choice between plain and exponent notation and the digits it writes.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "json/json_value.hpp"

// Failure messages show the compact text instead of the raw bytes.
namespace vexa::json {
// googletest finds this overload by argument-dependent lookup, so it has to live in JsonValue's
// own namespace; a failed EXPECT_EQ between two values then prints their compact text, such as
// {"k":true}, rather than raw bytes.
inline void PrintTo(const JsonValue& value, std::ostream* os) { *os << value.compact_text(); }
}  // namespace vexa::json

namespace {

using vexa::json::format_float;
using vexa::json::JsonValue;

// Zero counts as non-negative, so even an int64_t zero lands in the unsigned alternative; only
// values below zero, down to the int64 minimum, stay signed.
TEST(JsonValueConstruction, IntegersPickTheirClassBySign) {
    EXPECT_TRUE(JsonValue(std::int64_t{0}).is<std::uint64_t>());
    EXPECT_TRUE(JsonValue(7).is<std::uint64_t>());
    EXPECT_TRUE(JsonValue(-1).is<std::int64_t>());
    EXPECT_TRUE(JsonValue(std::numeric_limits<std::int64_t>::min()).is<std::int64_t>());
    EXPECT_EQ(*JsonValue(std::int64_t{42}).get_if<std::uint64_t>(), 42u);
}

// Positive infinity, negative infinity and NaN all turn into null at construction, while an
// ordinary zero stays a double.
TEST(JsonValueConstruction, NonFiniteDoublesBecomeNull) {
    for (double d : {std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_TRUE(JsonValue(d).is<std::nullptr_t>()) << d;
    }
    EXPECT_TRUE(JsonValue(0.0).is<double>());
}

// Integers of either signedness compare by value, but an integer never equals a double of the same
// value, so 3 and 3.0 differ. Doubles compare numerically, which makes 0.0 equal -0.0, and objects
// compare member by member regardless of the order they were built in.
TEST(JsonValueEquality, TableOfPairs) {
    struct Case {
        const char* what;
        JsonValue a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"null", nullptr, JsonValue(), true},
        {"null vs false", nullptr, false, false},
        {"bools", true, true, true},
        {"different bools", true, false, false},
        {"int and unsigned of same value", 3, 3u, true},
        {"int64 and uint64 of same value", std::int64_t{5}, std::uint64_t{5}, true},
        {"integer never equals double", 3, 3.0, false},
        {"negative integer vs double", -2, -2.0, false},
        {"doubles numerically", 0.5, 0.5, true},
        {"zero and negative zero", 0.0, -0.0, true},
        {"different doubles", 0.1, 0.2, false},
        {"strings byte for byte", "abc", "abc", true},
        {"strings differ in case", "abc", "ABC", false},
        {"string vs number", "3", 3, false},
        {"empty arrays", JsonValue::Array{}, JsonValue::Array{}, true},
        {"arrays pairwise", JsonValue::Array{1, "x"}, JsonValue::Array{1, "x"}, true},
        {"arrays of different length", JsonValue::Array{1}, JsonValue::Array{1, 1}, false},
        {"arrays with integer vs double", JsonValue::Array{1}, JsonValue::Array{1.0}, false},
        {"empty array vs null", JsonValue::Array{}, nullptr, false},
        {"empty array vs empty object", JsonValue::Array{}, JsonValue::Object{}, false},
        {"objects equal", JsonValue::Object{{"a", 1}, {"b", nullptr}},
         JsonValue::Object{{"b", nullptr}, {"a", 1}}, true},
        {"objects with a different member", JsonValue::Object{{"a", 1}},
         JsonValue::Object{{"a", 2}}, false},
        {"objects with different keys", JsonValue::Object{{"a", 1}},
         JsonValue::Object{{"b", 1}}, false},
    };
    // Each pair is checked both ways round, so a case where a == b and b == a disagree fails under
    // the swapped label.
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
        EXPECT_EQ(c.b == c.a, c.equal) << c.what << " (swapped)";
    }
}

// Members are kept in byte order of their keys: 'Z' (0x5A) sorts before every lowercase letter,
// and '_' (0x5F) before 'i' and 's', so input_size_list precedes inputs and quant_img_RGB2BGR
// precedes quantized_algorithm. Setting an existing key replaces its value in place, so six calls
// leave five keys.
TEST(JsonValueObject, FindAndSetKeepByteOrder) {
    JsonValue object = JsonValue::Object{};
    object.set("quantized_algorithm", "normal");
    object.set("quant_img_RGB2BGR", false);
    object.set("Zebra", 1);
    object.set("inputs", nullptr);
    object.set("input_size_list", nullptr);
    object.set("inputs", "replaced");

    std::vector<std::string> keys;
    for (const auto& [key, value] : *object.get_if<JsonValue::Object>()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Zebra", "input_size_list", "inputs",
                                              "quant_img_RGB2BGR", "quantized_algorithm"}));
    // find gives a pointer into the object or nullptr, both for a missing key and for a value that
    // is not an object at all.
    ASSERT_NE(object.find("inputs"), nullptr);
    EXPECT_EQ(*object.find("inputs"), JsonValue("replaced"));
    EXPECT_EQ(object.find("missing"), nullptr);
    EXPECT_EQ(JsonValue("not an object").find("inputs"), nullptr);
}

// set on a non-object throws away the old contents; the array 1, 2 leaves no trace in the result.
TEST(JsonValueObject, SetTurnsANonObjectIntoAnObject) {
    JsonValue value = JsonValue::Array{1, 2};
    value.set("k", true);
    EXPECT_EQ(value, (JsonValue::Object{{"k", true}}));
}

// Compact text has no whitespace, prints whole doubles with a trailing .0, and lists object
// members in key order, so b given first still prints after a. A float widened to double prints
// all its double digits: 123.675f gives 123.67500305175781.
TEST(JsonValueText, CompactTextOfEveryKind) {
    struct Case {
        JsonValue value;
        const char* compact;
    };
    const std::vector<Case> cases = {
        {nullptr, "null"},
        {true, "true"},
        {false, "false"},
        {0, "0"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {-42, "-42"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {255.0, "255.0"},
        {JsonValue::Array{}, "[]"},
        {JsonValue::Object{}, "{}"},
        {JsonValue::Array{1, -1, 1.5, "a", nullptr, JsonValue::Array{}}, "[1,-1,1.5,\"a\",null,[]]"},
        {JsonValue::Object{{"b", JsonValue::Array{"x"}}, {"a", JsonValue::Object{{"c", false}}}},
         "{\"a\":{\"c\":false},\"b\":[\"x\"]}"},
        {JsonValue::Array{123.67500305175781, 116.27999877929688, 103.52999877929688},
         "[123.67500305175781,116.27999877929688,103.52999877929688]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.compact_text(), c.compact);
}

TEST(JsonValueText, StringEscapes) {
    struct Case {
        std::string raw;
        const char* compact;
    };
    const std::vector<Case> cases = {
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x0b\x1b", R"("\u000b\u001b")"},
        {" /\x7f", R"(" /\u007f")"},
        {"\u0080\u009b\u009f", R"("\u0080\u009b\u009f")"},
        {"\u00a0\u00ff\u0100", "\"\u00a0\u00ff\u0100\""},
        {"é ═ 😀", "\"é ═ 😀\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonValue(c.raw).compact_text(), c.compact);
        // Object keys go through the same escaping.
        EXPECT_EQ(JsonValue(JsonValue::Object{{c.raw, 0}}).compact_text(),
                  std::string("{") + c.compact + ":0}");
    }
}

// Doubles print in plain notation when their magnitude lies in [1e-5, 1e16), always with at least
// one fractional digit, and in exponent notation outside that range, where a positive exponent
// carries a + and no exponent is zero-padded, as 1e-6 and 1e+16 show. Digits are the shortest that
// read back to the same double, so 0.1 stays 0.1 while 1/3 needs sixteen; negative zero keeps its
// sign.
TEST(FormatFloat, Notations) {
    struct Case {
        double value;
        const char* text;
    };
    const std::vector<Case> cases = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {255.0, "255.0"},
        {-255.0, "-255.0"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123.675f, "123.67500305175781"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {999999999999999.0, "999999999999999.0"},
        {-123456789012345.0, "-123456789012345.0"},
        {4503599627370497.0, "4503599627370497.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1234.5, "1234.5"},
        // Lower bound of plain notation is inclusive.
        {0.00001, "0.00001"},
        {0.000012345, "0.000012345"},
        {-0.00001, "-0.00001"},
        {0.000001, "1e-6"},
        {0.0000099, "9.9e-6"},
        {2.5e-7, "2.5e-7"},
        // Upper bound is exclusive.
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {-1.5e16, "-1.5e+16"},
        {1.2345e100, "1.2345e+100"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.text;
}

}  // namespace
