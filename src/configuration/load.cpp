// Loading a configuration: read the file, parse it with toml++, interpret it.
#include "configuration/load.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "configuration/document_scan.hpp"
#include "configuration/interpret.hpp"
#include "configuration/large_stack.hpp"
#include "configuration/source_positions.hpp"
#include "configuration/syntax_error.hpp"
#include "configuration/toml.hpp"
#include "text/concat.hpp"

namespace vexa::configuration {
namespace {

using text::concat;

// `beyond` is the first syntax that only toml++'s unreleased grammar admits:
// an error of its own, unless the parser finds one earlier in the text.
std::expected<Configuration, ConfigError> parse_on_this_stack(
    std::string source, const std::optional<BeyondToml11>& beyond) {
    const auto shared = std::make_shared<const std::string>(std::move(source));
    const std::string& text = *shared;
    const PositionIndex positions(text);

    std::optional<ConfigError> error;
    const toml::parse_result parsed = toml::parse(std::string_view(text));
    if (!parsed) error = syntax_error(parsed.error(), positions, text);
    if (beyond && (!error || beyond->where.start < error->location->start)) {
        error = ConfigError{.message = std::string(beyond->message), .location = beyond->where};
    }
    if (error) {
        error->source = shared;
        return std::unexpected(std::move(*error));
    }
    return read_sections(parsed.table(), shared);
}

// toml++ follows dotted keys and table headers by recursion, with no depth
// limit of its own, and so do the tree's destructor and the walk over it: a key
// a million segments deep would overflow the caller's stack. A document deeper
// than any stack copes with is parsed on a thread whose stack is sized for its
// depth (reserved address space; only the pages actually used are touched).
constexpr std::size_t depth_on_caller_stack = 1024;
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's redzones make every frame of the recursion several times larger.
constexpr std::size_t stack_per_level = 4096;
#else
constexpr std::size_t stack_per_level = 512;
#endif
constexpr std::size_t stack_base = std::size_t{16} << 20;
constexpr std::size_t stack_limit = std::size_t{8} << 30;

std::expected<Configuration, ConfigError> parse_on_deep_stack(std::string source,
                                                              const DocumentScan& scan) {
    std::optional<std::expected<Configuration, ConfigError>> result;
    const std::size_t stack = std::min(stack_limit, stack_base + scan.depth * stack_per_level);
    const int error = run_on_large_stack(stack, stack_base, [&] {
        result.emplace(parse_on_this_stack(std::move(source), scan.beyond_toml_1_1));
    });
    if (error != 0) {
        return std::unexpected(ConfigError{
            .message = concat("could not start a thread to parse the deeply nested configuration: ",
                              os_error_text(error))});
    }
    return std::move(*result);
}

}  // namespace

std::expected<Configuration, ConfigError> parse_configuration(std::string source) {
    const DocumentScan scan = scan_document(source, depth_on_caller_stack);
    if (scan.depth <= depth_on_caller_stack) {
        return parse_on_this_stack(std::move(source), scan.beyond_toml_1_1);
    }
    return parse_on_deep_stack(std::move(source), scan);
}

std::expected<Configuration, LoadError> load_configuration(std::string_view path,
                                                           const InterruptHook& on_interrupt) {
    auto text = read_text_file(path, on_interrupt);
    if (!text) return std::unexpected(LoadError{text.error()});
    auto configuration = parse_configuration(std::move(*text));
    if (!configuration) return std::unexpected(LoadError{std::move(configuration.error())});
    return std::move(*configuration);
}

}  // namespace vexa::configuration
