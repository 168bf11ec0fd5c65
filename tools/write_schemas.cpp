// Writes the schema documents of the five section types as one JSON object,
// {"config": {...}, "load": {...}, ...}, for the front end and for editors, and
// the keys of each section in declaration order, {"config": ["mean_values", ...]},
// which the documents cannot carry: their members are kept in byte order.
// Run at build time so the front end never keeps a second list of keys.
#include <cstdio>
#include <fstream>

#include "configuration/schema.hpp"

namespace {

bool write_json(const char* path, const vexa::json::JsonValue& value) {
    std::ofstream out(path, std::ios::binary);
    out << value.compact_text() << '\n';
    return out.good();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vexa::configuration;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SCHEMA.json KEY_ORDER.json\n", argv[0]);
        return 2;
    }
    vexa::json::JsonValue documents = vexa::json::JsonValue::Object{};
    vexa::json::JsonValue key_order = vexa::json::JsonValue::Object{};
    for_each_section_type([&](auto section) {
        using S = decltype(section);
        documents.set(std::string(Section<S>::name), section_schema<S>());
        vexa::json::JsonValue::Array keys;
        for (const auto& field : Section<S>::fields) keys.emplace_back(std::string(field.key));
        key_order.set(std::string(Section<S>::name), std::move(keys));
    });
    return write_json(argv[1], documents) && write_json(argv[2], key_order) ? 0 : 1;
}
