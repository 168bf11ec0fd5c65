// Writes the schema documents of the five section types as one JSON object,
// {"config": {...}, "load": {...}, ...}, for the front end and for editors.
// Run at build time so the front end never keeps a second list of keys.
#include <cstdio>
#include <fstream>

#include "configuration/schema.hpp"

int main(int argc, char** argv) {
    using namespace vexa::configuration;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
        return 2;
    }
    vexa::json::JsonValue documents = vexa::json::JsonValue::Object{};
    for_each_section_type([&](auto section) {
        using S = decltype(section);
        documents.set(std::string(Section<S>::name), section_schema<S>());
    });
    std::ofstream out(argv[1], std::ios::binary);
    out << documents.compact_text() << '\n';
    return out.good() ? 0 : 1;
}
