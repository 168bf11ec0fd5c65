// The project's loader alone: read, check, parse and interpret, as the entry
// functions do before anything else.
#include <cstdio>

#include "common.hpp"
#include "configuration/load.hpp"

int main(int argc, char** argv) {
    return time_runs(argc, argv, [](const char* path) {
        auto loaded = vexa::configuration::load_configuration(path);
        if (!loaded) {
            std::fprintf(stderr, "load failed\n");
            return false;
        }
        return true;
    });
}
