// libFuzzer target: any bytes through the configuration parser, then every
// text a loaded configuration or an error can be rendered to. No interpreter.
//
// Beyond "no crash, no sanitizer report", it checks the invariants of the
// results that the rest of the module relies on: error locations inside the
// source, the located five-line error frame, tables that are made of whole
// lines, and a schema that renders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/load.hpp"
#include "configuration/schema.hpp"
#include "configuration/sections.hpp"
#include "section/table.hpp"

namespace {

using namespace vexa::configuration;

[[noreturn]] void broken(const char* what, std::string_view detail) {
    std::fprintf(stderr, "invariant broken: %s\n%.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

void expect(bool condition, const char* what, std::string_view detail) {
    if (!condition) broken(what, detail);
}

void check_error(const ConfigError& error, std::size_t source_size) {
    const std::string text = error.display();
    expect(!text.empty() && text.back() == '\n', "error text ends with a line feed", text);
    if (!error.location) return;
    expect(error.location->start <= error.location->end && error.location->end <= source_size,
           "error location inside the source", text);
    // The frame: heading, gutter, quoted line, marker; the message follows.
    // toml++ quotes the characters it saw verbatim, so a syntax message may
    // itself span lines; only the frame's four lines are fixed.
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    expect(lines.size() >= 5, "located error text has at least five lines", text);
    expect(lines[0].starts_with("TOML parse error at line "), "located error heading", text);
    const std::string_view heading = lines[0].substr(25);
    const std::string number(heading.substr(0, heading.find(',')));
    const std::string gutter(number.size() + 1, ' ');
    expect(lines[1] == gutter + "|", "gutter line", text);
    expect(lines[2].starts_with(number + " | "), "quoted line", text);
    expect(lines[3].starts_with(gutter + "|") && lines[3].ends_with("^"), "marker line", text);
}

template <class S>
void render(std::string_view name, const S& section) {
    const std::string text = vexa::section::section_table_text(name, section);
    expect(text.ends_with("\n\n"), "table text ends with an empty line", text);
    (void)section_to_json(section).compact_text();
}

void render_schemas() {
    for_each_section([]<class S>(std::type_identity<S>) {
        const std::string text = section_schema<S>().compact_text();
        expect(!text.empty() && text.front() == '{', "schema is an object", text);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool schemas_rendered = (render_schemas(), true);
    (void)schemas_rendered;

    std::string source(reinterpret_cast<const char*>(data), size);
    auto result = parse_configuration(source);
    if (!result) {
        check_error(result.error(), size);
        return 0;
    }
    const Configuration& configuration = *result;
    for_each_section([&]<class S>(std::type_identity<S>) {
        if (const S* section = Section<S>::find(configuration)) render(Section<S>::name, *section);
    });
    return 0;
}
