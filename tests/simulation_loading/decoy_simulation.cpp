// A library named as the simulated sensor's that must never be loaded: when
// it is, its constructor and its entry point leave a line in the file that
// DECOY_MARKER names.
#include <cstdio>
#include <cstdlib>

namespace {

void mark(const char* what) {
    const char* marker = std::getenv("DECOY_MARKER");
    if (!marker) return;
    if (std::FILE* file = std::fopen(marker, "a")) {
        std::fprintf(file, "%s\n", what);
        std::fclose(file);
    }
}

struct constructor {
    constructor() { mark("loaded"); }
} at_load;

}  // namespace

extern "C" __attribute__((visibility("default"))) void palm_simulation_register(void*) { mark("entry point ran"); }
