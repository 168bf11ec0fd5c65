// toml++'s source positions as byte offsets into the text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "configuration/error_frame.hpp"
#include "configuration/toml.hpp"
#include "text/utf8.hpp"

namespace vexa::configuration {

// toml++ reports 1-based lines and 1-based columns counted in code points;
// errors want byte offsets. Only errors need them, so the line index is built
// on first use rather than for every file that loads.
class PositionIndex {
public:
    explicit PositionIndex(std::string_view source) : source_(source) {
        // The parser does not count a byte order mark as a column.
        if (source.starts_with("\xEF\xBB\xBF")) first_line_skip_ = 3;
    }

    std::optional<std::size_t> offset(const toml::source_position& position) const {
        if (position.line == 0 || position.column == 0) return std::nullopt;
        const std::vector<std::size_t>& line_starts = lines();
        if (position.line > line_starts.size()) return source_.size();
        std::size_t i = line_starts[position.line - 1];
        if (position.line == 1) i += first_line_skip_;
        for (toml::source_index column = 1; column < position.column && i < source_.size();
             ++column) {
            const std::size_t length = text::utf8_sequence_length(static_cast<unsigned char>(source_[i]));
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
    const std::vector<std::size_t>& lines() const {
        if (line_starts_.empty()) {
            line_starts_.push_back(0);
            for (std::size_t i = 0; i < source_.size(); ++i) {
                if (source_[i] == '\n') line_starts_.push_back(i + 1);
            }
        }
        return line_starts_;
    }

    std::string_view source_;
    mutable std::vector<std::size_t> line_starts_;
    std::size_t first_line_skip_ = 0;
};

}  // namespace vexa::configuration
