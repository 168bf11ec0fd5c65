// UTF-8 helpers shared by the loader's checks and its error frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vexa::text {

// Length of the sequence that `lead` starts, or 0 for a byte that cannot start
// one.
inline std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Strict validation: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool is_valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        // Configuration text is mostly ASCII: eight such bytes at a time.
        if (size - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            if ((word & 0x8080808080808080u) == 0) {
                i += sizeof word;
                continue;
            }
        }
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

// One pass over a line of valid UTF-8: its number of characters (Unicode
// scalar values: every byte that is not a continuation byte), and whether it
// may hold a character a terminal acts on (a byte below 0x20, DEL, or 0xC2,
// the lead byte of U+0080..U+00BF). Eight bytes at a time: nearly every line
// is plain text, and this runs over every cell of every table.
// The eight bytes of `text` from `i` as one word, in memory order; past the
// end of the text, spaces. Whole words are loaded with a fixed-size copy the
// compiler turns into one move.
inline std::uint64_t load_word(std::string_view text, std::size_t i) {
    std::uint64_t word;
    if (text.size() - i >= sizeof word) {
        std::memcpy(&word, text.data() + i, sizeof word);
    } else {
        word = 0x2020202020202020u;
        std::memcpy(&word, text.data() + i, text.size() - i);
    }
    return word;
}

struct LineScan {
    std::size_t chars = 0;
    bool maybe_control = false;
};

inline LineScan scan_line(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t high = 0x8080808080808080u;
    // Nonzero when some byte of `word` is below `n` (n at most 0x80).
    const auto any_below = [](std::uint64_t word, std::uint64_t n) {
        return (word - ones * n) & ~word & high;
    };
    std::size_t continuation = 0;
    std::uint64_t flags = 0;
    for (std::size_t i = 0; i < text.size(); i += 8) {
        // A space, padding the last word, counts as neither.
        const std::uint64_t word = load_word(text, i);
        // Continuation bytes are 10xxxxxx: bit 7 set, bit 6 clear. Their
        // marks, one per byte, are summed into the top byte by the multiply.
        const std::uint64_t marks = (word & ~(word << 1) & high) >> 7;
        continuation += static_cast<std::size_t>((marks * ones) >> 56);
        flags |= any_below(word, 0x20) | any_below(word ^ (ones * 0x7F), 1) |
                 any_below(word ^ (ones * 0xC2), 1);
    }
    return {text.size() - continuation, flags != 0};
}

// Appends the UTF-8 form of a scalar value (or of any code point below
// U+110000: a surrogate gets the three bytes UTF-8 does not allow).
inline void append_utf8(std::string& text, char32_t code_point) {
    if (code_point < 0x80) {
        text += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        text += static_cast<char>(0xC0 | (code_point >> 6));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        text += static_cast<char>(0xE0 | (code_point >> 12));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code_point >> 18));
        text += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// Decodes the code point at `i` of already valid text and advances `i`.
inline char32_t next_code_point(std::string_view text, std::size_t& i) {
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

}  // namespace vexa::text
