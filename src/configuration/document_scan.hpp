// One cheap pass over TOML text, before it is parsed, for what the parser
// itself does not tell: how deep the tree it will build can be, and where the
// text first uses syntax that toml++ accepts beyond TOML 1.1.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "configuration/error_frame.hpp"

namespace vexa::configuration {

// Syntax that the parser accepts but TOML 1.1 does not have.
struct BeyondToml11 {
    ByteRange where;           // the bare key or the literal
    std::string_view message;  // one of the fixed texts below
};

inline constexpr std::string_view bare_key_message =
    "bare keys may only contain A-Z, a-z, 0-9, '_' and '-'";
inline constexpr std::string_view hex_float_message = "hexadecimal floats are not TOML 1.1";

struct DocumentScan {
    // An upper bound on the depth of the tree toml++ builds from the text (or
    // from the part of it before its first syntax error): segments of dotted
    // keys and table headers, nested arrays and inline tables.
    std::size_t depth = 0;
    std::optional<BeyondToml11> beyond_toml_1_1;  // the first one in the text
};

// Strings (all four kinds, escapes included) and comments are skipped as the
// parser skips them, so nothing inside them counts. A document that plainly
// nests no deeper than `depth_worth_a_look` and cannot hold syntax beyond
// TOML 1.1 gets a rough bound on its depth instead, from a quicker pass
// (never when `depth_worth_a_look` is 0).
DocumentScan scan_document(std::string_view text, std::size_t depth_worth_a_look = 0);

}  // namespace vexa::configuration
