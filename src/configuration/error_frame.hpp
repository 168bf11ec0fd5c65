// A configuration error and its located frame: the line of the source it
// points at, with carets under the offending part.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexa::configuration {

// Byte range in the source text: start inclusive, end exclusive.
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;
};

// A parse or validation error, with what it needs to quote the offending line.
struct ConfigError {
    std::string message;
    std::optional<ByteRange> location;
    std::vector<std::string> key_path;  // outermost first
    std::shared_ptr<const std::string> source;

    std::string display() const;
};

}  // namespace vexa::configuration
