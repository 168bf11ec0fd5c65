// The pieces a box-drawn table is made of, and the copies that put them
// into text sized beforehand. Shared by the general renderer and the frames
// of the summary tables, so that both draw with the same characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vexa::section::drawing {

// Every drawing character is three bytes of UTF-8.
constexpr std::size_t glyph_bytes = 3;

constexpr std::string_view outer_bar = "║";
constexpr std::string_view inner_bar = "│";

// A horizontal rule: its ends, the joint under or over each column border,
// and a run of the character that fills a column.
struct Rule {
    std::string_view left, joint, right, run;
};
constexpr std::string_view double_run = "════════════════════════════════";
constexpr std::string_view single_run = "────────────────────────────────";
constexpr Rule top_rule{"╔", "╤", "╗", double_run};
constexpr Rule separator_rule{"╟", "┼", "╢", single_run};
constexpr Rule bottom_rule{"╚", "╧", "╝", double_run};

// The text is measured first and then written through a cursor into space
// sized exactly, which spares a capacity check per piece. Cell texts and
// paddings are short: copied inline, in at most two overlapping moves, rather
// than through a call each.
inline char* put(char* at, const char* from, std::size_t size) {
    if (size >= 8) {
        if (size > 16) {
            std::memcpy(at, from, size);
            return at + size;
        }
        std::uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + size - 8, 8);
        std::memcpy(at, &head, 8);
        std::memcpy(at + size - 8, &tail, 8);
    } else if (size >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + size - 4, 4);
        std::memcpy(at, &head, 4);
        std::memcpy(at + size - 4, &tail, 4);
    } else {
        for (std::size_t i = 0; i < size; ++i) at[i] = from[i];
    }
    return at + size;
}

inline char* put(char* at, std::string_view piece) { return put(at, piece.data(), piece.size()); }

inline char* put_glyph(char* at, std::string_view glyph) {
    std::memcpy(at, glyph.data(), glyph_bytes);
    return at + glyph_bytes;
}

inline char* put_spaces(char* at, std::size_t count) {
    constexpr std::string_view spaces = "                                                                ";
    if (count > spaces.size()) {
        std::memset(at, ' ', count);
        return at + count;
    }
    return put(at, spaces.data(), count);
}

// A fill of `width` characters: the first 3·width bytes of the run; wider
// fills take whole runs first. Out of line: inlined into a row loop, the
// copies grow into a bulk copy routine that costs more than the call.
[[gnu::noinline]] inline char* put_fill(char* at, std::size_t width, std::string_view run) {
    for (const std::size_t run_width = run.size() / glyph_bytes; width > run_width; width -= run_width) {
        std::memcpy(at, run.data(), run.size());
        at += run.size();
    }
    std::memcpy(at, run.data(), width * glyph_bytes);
    return at + width * glyph_bytes;
}

}  // namespace vexa::section::drawing
