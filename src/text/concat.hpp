// Assembling message text from pieces (the standard library in use has no
// <format>).
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace vexa::text {

inline void append_piece(std::string& out, std::string_view piece) { out += piece; }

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

}  // namespace vexa::text
