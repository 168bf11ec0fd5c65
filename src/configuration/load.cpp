// Reading a configuration file, parsing it with toml++ and interpreting the
// document against the section declarations.
//
// The interpretation is driven by `Section<S>::fields`: a key is looked up in
// the declaration, and the pointer-to-member it carries decides the value type
// it is converted to. `S{}` supplies every value the file leaves out.
#include "configuration/load.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cfloat>
#include <clocale>
#include <concepts>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <span>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <toml++/toml.h>

namespace vexa::configuration {
namespace {

// ---------------------------------------------------------------------------
// Text assembly (the standard library in use has no <format>)

void append_piece(std::string& out, std::string_view piece) { out += piece; }

template <std::integral Int>
    requires(!std::same_as<Int, bool> && !std::same_as<Int, char>)
void append_piece(std::string& out, Int number) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, written.ptr);
}

template <class... Pieces>
std::string concat(const Pieces&... pieces) {
    std::string out;
    (append_piece(out, pieces), ...);
    return out;
}

// ---------------------------------------------------------------------------
// UTF-8

// Length of the sequence that `lead` starts, or 0 for a byte that cannot start
// one.
std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Strict validation: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        const std::size_t length = utf8_sequence_length(lead);
        if (length == 0 || size - i < length) return false;
        if (length == 1) {
            ++i;
            continue;
        }
        // The second byte carries the range restrictions that rule out
        // overlongs, surrogates and values past U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead == 0xE0) low = 0xA0;
        else if (lead == 0xED) high = 0x9F;
        else if (lead == 0xF0) low = 0x90;
        else if (lead == 0xF4) high = 0x8F;
        if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// Decodes the code point at `i` of already valid text and advances `i`.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = utf8_sequence_length(lead);
    if (length == 0 || i + length > text.size()) length = 1;
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    return cp;
}

// ---------------------------------------------------------------------------
// Renderings of offending values

// Code points a debug rendering shows as `\u{..}` rather than as themselves:
// controls, separators other than the space, format characters, private use
// and noncharacters. Unassigned code points and combining marks are shown
// as they are; telling them apart would need the full Unicode tables.
bool shown_escaped(char32_t c) {
    struct Span {
        char32_t first, last;
    };
    static constexpr Span spans[] = {
        {0x00, 0x1F},       {0x7F, 0x9F},       {0xA0, 0xA0},       {0xAD, 0xAD},
        {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},
        {0x890, 0x891},     {0x8E2, 0x8E2},     {0x1680, 0x1680},   {0x180E, 0x180E},
        {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
        {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
        {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
        {0xF0000, 0x10FFFF},
    };
    if ((c & 0xFFFE) == 0xFFFE) return true;  // the last two of every plane
    for (const Span& span : spans) {
        if (c >= span.first && c <= span.last) return true;
    }
    return false;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t c = next_code_point(text, i);
        switch (c) {
            case U'\0': out += "\\0"; continue;
            case U'\t': out += "\\t"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\n': out += "\\n"; continue;
            case U'\\': out += "\\\\"; continue;
            case U'"': out += "\\\""; continue;
            default: break;
        }
        if (shown_escaped(c)) {
            char hex[8];
            const auto written = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
            out += concat("\\u{", std::string_view(hex, written.ptr), "}");
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    out += '"';
    return out;
}

// Shortest digits that read back as the same double, always in positional
// notation, with ".0" on whole numbers.
std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                       std::chars_format::scientific);
    const std::string_view scientific(buffer, written.ptr);
    const std::size_t e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());

    std::string out;
    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    const long whole = static_cast<long>(exponent) + 1;  // digits before the point
    const long count = static_cast<long>(digits.size());
    if (whole <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-whole), '0');
        out += digits;
    } else if (whole >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(whole - count), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(whole));
        out += '.';
        out.append(digits, static_cast<std::size_t>(whole));
    }
    return out;
}

std::string rendering(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::integer:
            return concat("integer `", node.as_integer()->get(), "`");
        case toml::node_type::floating_point:
            return concat("floating point `", float_text(node.as_floating_point()->get()), "`");
        case toml::node_type::boolean:
            return concat("boolean `", node.as_boolean()->get() ? "true" : "false", "`");
        case toml::node_type::string:
            return "string " + quoted(node.as_string()->get());
        case toml::node_type::array:
            return "sequence";
        default:  // tables and every kind of date-time
            return "map";
    }
}

// ---------------------------------------------------------------------------
// Positions

// toml++ reports 1-based lines and 1-based columns counted in code points;
// errors want byte offsets.
class PositionIndex {
public:
    explicit PositionIndex(std::string_view source) : source_(source) {
        line_starts_.push_back(0);
        for (std::size_t i = 0; i < source.size(); ++i) {
            if (source[i] == '\n') line_starts_.push_back(i + 1);
        }
        // The parser does not count a byte order mark as a column.
        if (source.starts_with("\xEF\xBB\xBF")) first_line_skip_ = 3;
    }

    std::optional<std::size_t> offset(const toml::source_position& position) const {
        if (position.line == 0 || position.column == 0) return std::nullopt;
        if (position.line > line_starts_.size()) return source_.size();
        std::size_t i = line_starts_[position.line - 1];
        if (position.line == 1) i += first_line_skip_;
        for (toml::source_index column = 1; column < position.column && i < source_.size();
             ++column) {
            const std::size_t length = utf8_sequence_length(static_cast<unsigned char>(source_[i]));
            i = std::min(source_.size(), i + std::max<std::size_t>(length, 1));
        }
        return std::min(i, source_.size());
    }

    std::optional<ByteRange> range(const toml::source_region& region) const {
        const auto start = offset(region.begin);
        if (!start) return std::nullopt;
        const auto end = offset(region.end);
        return ByteRange{*start, std::max(*start, end.value_or(*start))};
    }

private:
    std::string_view source_;
    std::vector<std::size_t> line_starts_;
    std::size_t first_line_skip_ = 0;
};

// ---------------------------------------------------------------------------
// Interpretation

// An error on its way out: keys are collected innermost first.
struct Problem {
    std::string message;
    std::optional<ByteRange> location;
    std::vector<std::string> keys;
};

using Outcome = std::expected<void, Problem>;

Outcome fails(std::string message) { return std::unexpected(Problem{std::move(message), {}, {}}); }

Outcome invalid_type(const toml::node& node, std::string_view expected) {
    return fails(concat("invalid type: ", rendering(node), ", expected ", expected));
}

Outcome invalid_value(std::int64_t value, std::string_view expected) {
    return fails(concat("invalid value: integer `", value, "`, expected ", expected));
}

Outcome missing_tag() { return fails(concat("missing field `", load_tag_key, "`")); }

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

class Interpreter {
public:
    explicit Interpreter(std::string_view source) : positions_(source) {}

    Outcome configuration(const toml::table& root, Configuration& out) {
        out = Configuration{};
        for (const Entry& entry : entries_in_document_order(root)) {
            Outcome result;
            const toml::node& value = *entry.value;
            if (entry.key == Section<ConfigConfig>::name) {
                result = section(value, out.config);
            } else if (entry.key == Section<OnnxLoadConfig>::name) {
                result = load(value, out.load);
            } else if (entry.key == Section<BuildConfig>::name) {
                result = section(value, out.build);
            } else if (entry.key == Section<AccuracyAnalysisConfig>::name) {
                result = section(value, out.accuracy_analysis.emplace());
            } else if (entry.key == Section<ExportConfig>::name) {
                result = section(value, out.export_);
            }
            if (!result) return under_key(located(std::move(result), entry), entry.key);
        }
        return {};
    }

private:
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

    // Keys the section does not declare are skipped.
    template <class S>
    Outcome named_fields(std::span<const Entry> entries, S& out) const {
        for (const Entry& entry : entries) {
            const FieldDecl<S>* decl = declaration<S>(entry.key);
            if (!decl) continue;
            if (auto result = field(*decl, *entry.value, out); !result) {
                return under_key(located(std::move(result), entry), entry.key);
            }
        }
        return {};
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

    template <class S>
    Outcome section(const toml::node& node, S& out) const {
        out = S{};
        if (const auto* table = node.as_table()) {
            return named_fields(entries_in_document_order(*table), out);
        }
        if (const auto* array = node.as_array()) return positional_fields(*array, 0, out);
        return invalid_type(node, concat("struct ", Section<S>::type_name));
    }

    Outcome tag(const toml::node& node) const {
        const auto* text = node.as_string();
        if (!text) return located(invalid_type(node, "variant identifier"), node);
        const std::string_view name = text->get();
        if (std::ranges::find(load_variant_names, name) == load_variant_names.end()) {
            std::string expected;
            for (std::string_view variant : load_variant_names) {
                if (!expected.empty()) expected += ", ";
                expected += concat("`", variant, "`");
            }
            return located(fails(concat("unknown variant `", name, "`, expected ", expected)),
                           node);
        }
        return {};
    }

    Outcome load(const toml::node& node, LoadConfig& out) const {
        OnnxLoadConfig payload{};
        if (const auto* table = node.as_table()) {
            // The payload's entries wait until the tag has been found wherever
            // it stands; they are then interpreted as a whole, so their errors
            // point at the section rather than at the entry.
            bool tagged = false;
            std::vector<Entry> aside;
            for (const Entry& entry : entries_in_document_order(*table)) {
                if (entry.key == load_tag_key) {
                    if (auto result = tag(*entry.value); !result) {
                        return under_key(std::move(result), entry.key);
                    }
                    tagged = true;
                } else {
                    aside.push_back(entry);
                }
            }
            if (!tagged) return missing_tag();
            if (auto result = named_fields<OnnxLoadConfig>(aside, payload); !result) {
                result.error().location = range_of(node);
                result.error().keys.clear();
                return result;
            }
        } else if (const auto* array = node.as_array()) {
            if (array->empty()) return missing_tag();
            if (auto result = tag((*array)[0]); !result) return result;
            if (auto result = positional_fields(*array, 1, payload); !result) return result;
            const std::size_t after_tag = array->size() - 1;
            constexpr std::size_t field_count = Section<OnnxLoadConfig>::fields.size();
            if (after_tag > field_count) {
                return fails(concat("invalid length ", after_tag, ", expected ", field_count,
                                     " elements in sequence"));
            }
        } else {
            return invalid_type(node, "internally tagged enum LoadConfig");
        }
        out.payload = std::move(payload);
        return {};
    }

    PositionIndex positions_;
};

// ---------------------------------------------------------------------------
// Syntax errors

constexpr std::string_view float_error_prefix = "Error while parsing floating-point: '";
constexpr std::string_view float_error_suffix = "' could not be interpreted as a value";

bool is_number_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '_' || c == '+' || c == '-' || c == '.';
}

// toml++ cannot hold a float literal past the double range and reports it as
// uninterpretable, positioned just after the literal. That one case gets its
// own message, located at the literal.
std::optional<ConfigError> float_overflow(std::string_view description, std::size_t after,
                                          const std::string& source) {
    if (!description.starts_with(float_error_prefix) ||
        !description.ends_with(float_error_suffix)) {
        return std::nullopt;
    }
    after = std::min(after, source.size());
    std::size_t start = after;
    while (start > 0 && is_number_character(source[start - 1])) --start;
    std::string literal;
    for (char c : std::string_view(source).substr(start, after - start)) {
        if (c != '_') literal += c;
    }
    if (literal.empty()) return std::nullopt;

    // The literal is plain ASCII; the C locale keeps '.' the decimal point
    // whatever the process's locale.
    static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
    if (!c_locale) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(literal.c_str(), &end, c_locale);
    const bool overflowed = errno == ERANGE && std::isinf(value) &&
                            end == literal.c_str() + literal.size();
    if (!overflowed) return std::nullopt;
    return ConfigError{.message = "floating-point number overflowed",
                       .location = ByteRange{start, after}};
}

// ---------------------------------------------------------------------------
// Files

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::unexpected<IoError> os_error(int number) {
    return std::unexpected(IoError{.kind = IoError::Kind::Os, .os_error = number});
}

// strerror_r comes in a GNU and an XSI flavour; both are handled.
[[maybe_unused]] const char* error_text(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* error_text(const char* result, const char*) { return result; }

}  // namespace

std::string IoError::display() const {
    switch (kind) {
        case Kind::NotUtf8:
            return "stream did not contain valid UTF-8";
        case Kind::NulInPath:
            return "file name contained an unexpected NUL byte";
        case Kind::Os:
            break;
    }
    char buffer[256] = {};
    const char* text = error_text(strerror_r(os_error, buffer, sizeof buffer), buffer);
    std::string message = text ? text : concat("Unknown error ", os_error);
    return concat(message, " (os error ", os_error, ")");
}

std::string ConfigError::display() const {
    std::string out;
    if (!location) {
        out = message + "\n";
        if (!key_path.empty()) {
            std::string joined;
            for (const std::string& key : key_path) {
                if (!joined.empty()) joined += '.';
                joined += key;
            }
            out += concat("in `", joined, "`\n");
        }
        return out;
    }

    const std::string_view text = source ? std::string_view(*source) : std::string_view();
    const std::size_t start = std::min(location->start, text.size());
    const std::size_t line_start = [&] {
        const std::size_t newline = text.rfind('\n', start == 0 ? std::string_view::npos : start - 1);
        return start == 0 || newline == std::string_view::npos ? 0 : newline + 1;
    }();
    const std::size_t line_number =
        1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + line_start, '\n'));
    const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
    const std::string_view line = text.substr(line_start, line_end - line_start);

    const std::string_view before = text.substr(line_start, start - line_start);
    std::size_t column = before.size();  // bytes, unless the prefix is valid UTF-8
    if (is_valid_utf8(before)) {
        column = 0;
        for (std::size_t i = 0; i < before.size(); next_code_point(before, i)) ++column;
    }
    ++column;

    const std::size_t length = location->end > location->start ? location->end - location->start : 0;
    const std::size_t room = line.size() > column - 1 ? line.size() - (column - 1) : 0;
    const std::size_t carets = std::max<std::size_t>(1, std::min(length, room));

    const std::string gutter(std::to_string(line_number).size() + 1, ' ');
    out += concat("TOML parse error at line ", line_number, ", column ", column, "\n");
    out += gutter + "|\n";
    out += concat(line_number, " | ", line, "\n");
    out += gutter + "|" + std::string(column, ' ') + std::string(carets, '^') + "\n";
    out += message + "\n";
    return out;
}

std::expected<std::string, IoError> read_text_file(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        return std::unexpected(IoError{.kind = IoError::Kind::NulInPath});
    }
    const std::string name(path);
    int fd = -1;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error(errno);
    const FileDescriptor file(fd);

    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    if (!is_valid_utf8(text)) return std::unexpected(IoError{.kind = IoError::Kind::NotUtf8});
    return text;
}

std::expected<Configuration, ConfigError> parse_configuration(std::string source) {
    const auto shared = std::make_shared<const std::string>(std::move(source));
    const std::string& text = *shared;
    const PositionIndex positions(text);

    toml::table root;
    try {
        root = toml::parse(std::string_view(text));
    } catch (const toml::parse_error& error) {
        const auto where = positions.range(error.source());
        const std::size_t at = where ? where->start : text.size();
        if (auto overflow = float_overflow(error.description(), at, text)) {
            overflow->source = shared;
            return std::unexpected(std::move(*overflow));
        }
        return std::unexpected(ConfigError{.message = std::string(error.description()),
                                           .location = where.value_or(ByteRange{at, at}),
                                           .source = shared});
    }

    Configuration configuration;
    if (auto result = Interpreter(text).configuration(root, configuration); !result) {
        Problem& problem = result.error();
        std::ranges::reverse(problem.keys);
        return std::unexpected(ConfigError{.message = std::move(problem.message),
                                           .location = problem.location,
                                           .key_path = std::move(problem.keys),
                                           .source = shared});
    }
    return configuration;
}

std::expected<Configuration, LoadError> load_configuration(std::string_view path) {
    auto text = read_text_file(path);
    if (!text) return std::unexpected(LoadError{text.error()});
    auto configuration = parse_configuration(std::move(*text));
    if (!configuration) return std::unexpected(LoadError{std::move(configuration.error())});
    return std::move(*configuration);
}

}  // namespace vexa::configuration
