#include "configuration/syntax_error.hpp"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace vexa::configuration {
namespace {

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

}  // namespace

ConfigError syntax_error(const toml::parse_error& error, const PositionIndex& positions,
                         const std::string& text) {
    const auto where = positions.range(error.source());
    const std::size_t at = where ? where->start : text.size();
    if (auto overflow = float_overflow(error.description(), at, text)) return std::move(*overflow);
    return ConfigError{.message = std::string(error.description()),
                       .location = where.value_or(ByteRange{at, at})};
}

}  // namespace vexa::configuration
