// Writes, at build time, what the front end and editors know of the sections:
//   schema.json    the schema documents, {"config": {...}, "load": {...}, ...}
//   sections.json  the registry itself: the sections in stage order, each
//                  with its type, stage method, whether the file may leave it
//                  out without a default, its keys in declaration order (the
//                  order of the positional form) and, for `[load]`, its tag.
// The front end reads both and never keeps a list of sections or keys of its own.
#include <cstdio>
#include <fstream>

#include "configuration/schema.hpp"

namespace {

using namespace vexa::configuration;
using vexa::json::JsonValue;

JsonValue strings(const auto& texts) {
    JsonValue::Array out;
    for (std::string_view text : texts) out.emplace_back(std::string(text));
    return out;
}

template <class S>
JsonValue registry_entry() {
    JsonValue entry = JsonValue::Object{};
    entry.set("name", std::string(Section<S>::name));
    entry.set("title", std::string(Section<S>::type_name));
    entry.set("stage", std::string(Section<S>::stage));
    // A section without a place of its own until the file names it.
    entry.set("optional", Section<S>::find(Configuration{}) == nullptr);
    JsonValue::Array keys;
    for (const auto& field : Section<S>::fields) keys.emplace_back(std::string(field.key));
    entry.set("keys", std::move(keys));
    if constexpr (requires { Section<S>::tag; }) {
        JsonValue tag = JsonValue::Object{};
        tag.set("key", std::string(Section<S>::tag.key));
        tag.set("variants", strings(Section<S>::tag.variants));
        entry.set("tag", std::move(tag));
    }
    return entry;
}

bool write(const char* path, const JsonValue& value) {
    std::ofstream out(path, std::ios::binary);
    out << value.compact_text() << '\n';
    return out.good();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SCHEMA.json SECTIONS.json\n", argv[0]);
        return 2;
    }
    JsonValue documents = JsonValue::Object{};
    JsonValue::Array registry;
    for_each_section([&]<class S>(std::type_identity<S>) {
        documents.set(std::string(Section<S>::name), section_schema<S>());
        registry.push_back(registry_entry<S>());
    });
    return write(argv[1], documents) && write(argv[2], JsonValue(std::move(registry))) ? 0 : 1;
}
