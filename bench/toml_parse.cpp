// The floor for the loader: read the file whole and parse it with toml++,
// nothing more.
#include <cstdio>
#include <fstream>
#include <string>

#include <toml++/toml.h>

#include "common.hpp"

int main(int argc, char** argv) {
    return time_runs(argc, argv, [](const char* path) {
        std::ifstream file(path, std::ios::binary | std::ios::ate);
        std::string text(static_cast<std::size_t>(file.tellg()), '\0');
        file.seekg(0);
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        // Built as the core library builds toml++: errors come back as a value.
        const toml::parse_result result = toml::parse(std::string_view(text));
        if (!result) {
            std::fprintf(stderr, "%s\n", std::string(result.error().description()).c_str());
            return false;
        }
        return true;
    });
}
