// The scan follows the parser's reading of keys, values, strings and comments
// only as far as it needs to. Where the text is not valid TOML the parser
// stops at its first error, so only agreement on the valid part before it
// matters: there the depth counted here is never below the real one.
#include "configuration/document_scan.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "text/utf8.hpp"

namespace vexa::configuration {
namespace {

// Bytes of a word, eight at a time: the top bit of each byte of the result
// marks the bytes that hold `c`, exactly.
constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
inline std::uint64_t bytes_equal(std::uint64_t word, unsigned char c) {
    const std::uint64_t y = word ^ (ones * c);
    return ~(((y & low7) + low7) | y | low7);
}
inline std::size_t marks(std::uint64_t marked) { return ((marked >> 7) * ones) >> 56; }


// Index of the line feed that ends the line holding `i`, or the text's end.
std::size_t end_of_line(std::string_view text, std::size_t i) {
    const void* found = std::memchr(text.data() + i, '\n', text.size() - i);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data())
                 : text.size();
}

std::size_t run_of(std::string_view text, std::size_t i, char c) {
    std::size_t end = i;
    while (end < text.size() && text[end] == c) ++end;
    return end - i;
}

// `i` is at an opening quote; returns the index just past the string. A
// single-line string that meets a line feed ends there, as the parser's
// reading of it does (with an error).
std::size_t skip_string(std::string_view text, std::size_t i) {
    const char quote = text[i];
    const bool basic = quote == '"';
    const std::size_t opening = std::min<std::size_t>(run_of(text, i, quote), 3);
    if (opening == 2) return i + 2;  // the empty string
    if (opening == 1) {
        // Eight bytes at a time up to the first quote, line feed or (in a
        // basic string) backslash.
        const unsigned char escape = basic ? '\\' : quote;
        for (++i; i < text.size();) {
            const std::uint64_t word = text::load_word(text, i);
            const std::uint64_t stops =
                bytes_equal(word, quote) | bytes_equal(word, '\n') | bytes_equal(word, escape);
            if (stops == 0) {
                i += 8;
                continue;
            }
            i += static_cast<std::size_t>(std::countr_zero(stops)) / 8;
            if (i >= text.size()) break;
            const char c = text[i];
            if (c == quote) return i + 1;
            if (c == '\n') return i;
            i += 2;  // a backslash and whatever it escapes
        }
        return text.size();
    }
    // Multi-line: a run of three to five quotes closes it, the quotes past
    // the third belonging to the text.
    for (i += 3; i < text.size();) {
        const char c = text[i];
        if (basic && c == '\\') {
            i += 2;
        } else if (c == quote) {
            const std::size_t run = run_of(text, i, quote);
            if (run >= 3) return i + std::min<std::size_t>(run, 5);
            i += run;
        } else {
            ++i;
        }
    }
    return text.size();
}

// What a byte can be outside strings and comments, for the parser's reading.
enum class Byte : unsigned char { Word, Blank, LineFeed, Hash, Quote, Dot, Punctuation };

constexpr auto byte_classes = [] {
    std::array<Byte, 256> classes{};
    classes[' '] = classes['\t'] = classes['\r'] = Byte::Blank;
    classes['\n'] = Byte::LineFeed;
    classes['#'] = Byte::Hash;
    classes['"'] = classes['\''] = Byte::Quote;
    classes['.'] = Byte::Dot;
    for (unsigned char c : std::string_view("=,[]{}")) classes[c] = Byte::Punctuation;
    return classes;
}();

inline Byte byte_class(char c) { return byte_classes[static_cast<unsigned char>(c)]; }

// End of a key's segment: the first byte that is not part of a word.
// `beyond` tells whether the segment holds a byte that only the parser's
// unreleased grammar takes in a bare key: '+', or any byte outside ASCII.
inline std::size_t key_token_end(std::string_view text, std::size_t i, bool& beyond) {
    unsigned char bytes = 0;
    bool plus = false;
    for (; i < text.size() && byte_class(text[i]) == Byte::Word; ++i) {
        bytes |= static_cast<unsigned char>(text[i]);
        plus |= text[i] == '+';
    }
    beyond = plus || (bytes & 0x80) != 0;
    return i;
}

// A value's word also holds the '.' of floats and times.
inline std::size_t value_token_end(std::string_view text, std::size_t i) {
    while (i < text.size()) {
        const Byte kind = byte_class(text[i]);
        if (kind != Byte::Word && kind != Byte::Dot) break;
        ++i;
    }
    return i;
}

// The parser reads a value with an 'x' and a 'p' after a leading zero as a
// hexadecimal float.
bool is_hex_float(std::string_view token) {
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) token.remove_prefix(1);
    if (token.size() < 2 || token[0] != '0' || (token[1] != 'x' && token[1] != 'X')) return false;
    return token.find_first_of("pP") != std::string_view::npos;
}

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    DocumentScan run() {
        // The parser skips a byte order mark.
        std::size_t i = text_.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        while (i < text_.size()) {
            // Blanks are the commonest byte between tokens.
            const char c = text_[i];
            if (c == ' ' || c == '\t') {
                ++i;
                continue;
            }
            i = step(i);
        }
        return DocumentScan{.depth = deepest_header_ + deepest_value_,
                            .beyond_toml_1_1 = beyond_};
    }

private:
    enum class Mode { Key, Header, AfterHeader, Value };

    // An array or inline table still open, and the depth of its own node.
    struct Open {
        bool inline_table;
        std::size_t depth;
    };

    // Handles the character at `i`; returns where to go on.
    std::size_t step(std::size_t i) {
        switch (byte_class(text_[i])) {
            case Byte::Blank:
                return i + 1;
            case Byte::LineFeed:
                if (open_.empty()) start_statement();
                return i + 1;
            case Byte::Hash:
                return end_of_line(text_, i);
            default:
                break;
        }
        switch (mode_) {
            case Mode::AfterHeader:
                return i + 1;
            case Mode::Key:
            case Mode::Header:
                return key_character(i);
            case Mode::Value:
                return value_character(i);
        }
        return i + 1;
    }

    void start_statement() {
        mode_ = Mode::Key;
        statement_start_ = true;
        base_ = 0;
        segments_ = 0;
    }

    void start_key(std::size_t table_depth) {
        mode_ = Mode::Key;
        base_ = table_depth;
        segments_ = 0;
    }

    std::size_t key_character(std::size_t i) {
        const char c = text_[i];
        const bool at_statement_start = statement_start_ && open_.empty();
        statement_start_ = false;
        if (c == '[' && mode_ == Mode::Key && at_statement_start) {
            mode_ = Mode::Header;
            return i + 1;
        }
        if (c == '"' || c == '\'') {
            add_segment();
            return skip_string(text_, i);
        }
        if (byte_class(c) == Byte::Word) {
            bool beyond = false;
            const std::size_t end = key_token_end(text_, i, beyond);
            if (beyond) note_beyond(i, end, bare_key_message);
            add_segment();
            return end;
        }
        if (mode_ == Mode::Header) {
            if (c == ']') {
                // An array of tables adds an array node above each table.
                deepest_header_ = std::max(deepest_header_, 2 * segments_);
                mode_ = Mode::AfterHeader;
            }
            return i + 1;
        }
        if (c == '=') {
            mode_ = Mode::Value;
            depth_ = base_ + segments_;
            note_depth(depth_);
        } else if (c == '}') {
            close();
        }
        return i + 1;
    }

    std::size_t value_character(std::size_t i) {
        const char c = text_[i];
        switch (c) {
            case '"':
            case '\'':
                return skip_string(text_, i);
            case '[':
                open_.push_back({false, depth_});
                note_depth(++depth_);
                return i + 1;
            case '{':
                open_.push_back({true, depth_});
                start_key(depth_);
                return i + 1;
            case ']':
            case '}':
                close();
                return i + 1;
            case ',':
                if (!open_.empty()) {
                    if (open_.back().inline_table) start_key(open_.back().depth);
                    else depth_ = open_.back().depth + 1;
                }
                return i + 1;
            default:
                break;
        }
        const std::size_t end = value_token_end(text_, i);
        if (end == i) return i + 1;
        if (is_hex_float(text_.substr(i, end - i))) note_beyond(i, end, hex_float_message);
        return end;
    }

    void close() {
        if (open_.empty()) return;
        depth_ = open_.back().depth;
        open_.pop_back();
        mode_ = Mode::Value;
    }

    void add_segment() {
        ++segments_;
        if (mode_ == Mode::Key) note_depth(base_ + segments_);
    }

    void note_depth(std::size_t depth) { deepest_value_ = std::max(deepest_value_, depth); }

    void note_beyond(std::size_t start, std::size_t end, std::string_view message) {
        if (!beyond_) beyond_ = BeyondToml11{ByteRange{start, end}, message};
    }

    std::string_view text_;
    std::vector<Open> open_;
    Mode mode_ = Mode::Key;
    bool statement_start_ = true;
    std::size_t base_ = 0;      // depth of the table whose key is being read
    std::size_t segments_ = 0;  // segments of that key so far
    std::size_t depth_ = 0;     // depth of the value being read
    std::size_t deepest_header_ = 0;
    std::size_t deepest_value_ = 0;
    std::optional<BeyondToml11> beyond_;
};

// The quick answer for most documents, or nothing when the scan must look
// closer. Every '.', '[' or '{' in the text opens at most two levels (a
// header's segment may step through an array of tables as well as a table),
// and nothing else opens one, so twice their count bounds the depth; syntax
// beyond TOML 1.1 needs a '+', a byte outside ASCII, or a "0x". One pass, a
// word at a time, finds all three.
std::optional<DocumentScan> quick_scan(std::string_view text, std::size_t depth_worth_a_look) {
    // One level more for the root table's own keys.
    const auto bound = [](std::size_t nesting) { return 2 * nesting + 1; };
    std::size_t nesting = 0;
    std::uint64_t suspicious = 0, zero_before = 0;
    for (std::size_t i = 0; i < text.size(); i += 8) {
        const std::uint64_t word = text::load_word(text, i);
        // '[' and '{' differ only in the bit that 0x20 sets.
        nesting += marks(bytes_equal(word, '.') | bytes_equal(word | (ones * 0x20), '{'));
        // Past the bound, the closer look is certain: no need to read on.
        if (bound(nesting) > depth_worth_a_look) return std::nullopt;
        const std::uint64_t zeros = bytes_equal(word, '0');
        // 'x' and 'X' alike; a '0' that ends one word stands before the next one.
        const std::uint64_t exes = bytes_equal(word | (ones * 0x20), 'x');
        suspicious |= bytes_equal(word, '+') | (word & ~low7) | (((zeros << 8) | zero_before) & exes);
        zero_before = zeros >> 56;
    }
    if (suspicious != 0) return std::nullopt;
    return DocumentScan{.depth = bound(nesting)};
}

}  // namespace

DocumentScan scan_document(std::string_view text, std::size_t depth_worth_a_look) {
    if (depth_worth_a_look > 0) {
        if (auto quick = quick_scan(text, depth_worth_a_look)) return *quick;
    }
    return Scanner(text).run();
}

}  // namespace vexa::configuration
