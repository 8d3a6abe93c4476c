// A server that ends with its partitions in place. It loads the matching
// library by its file as a server does (dlopen, or LoadLibrary beside the
// program on Windows), binds the C entry points it uses, fills a sequential and
// a parallel partition, identifies a member in each (so that the parallel
// partition's workers have searched), and then, with both partitions still
// there:
//   server_end exit [library file]     returns from main;
//   server_end release [library file]  releases the library (dlclose or
//                                      FreeLibrary), then returns from main.
// Either must end promptly: the library must never wait at its unload for
// worker threads that cannot finish (when a Windows process ends its other
// threads are already gone; while FreeLibrary holds the loader's lock they
// cannot leave). The tests run it with a time limit. On Linux a release must
// also leave no worker behind.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <string>

#include "tests/match/match_fixture.h"
#include "tests/match/thread_list.h"

namespace {

constexpr int MEMBERS = 40;  // enough for several workers (one per ten members)

struct entry_points {
    int (*create_partition)(int, int);
    int (*push_template)(const char*, const char*);
    int (*assign_user_to_partition)(int, const char*);
    int (*match_1vN)(int, const char*, const char*);
    const char* (*match_1vN_get_identify_user_name)(int);
};

#if defined(_WIN32)
using library = HMODULE;
library open_library(const char*)
{
    return LoadLibraryW(L"feature_matcher.dll");
}
void* symbol(library lib, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(lib, name));
}
bool release_library(library lib)
{
    return FreeLibrary(lib) != 0;
}
#else
using library = void*;
library open_library(const char* file)
{
    return dlopen(file, RTLD_NOW | RTLD_LOCAL);
}
void* symbol(library lib, const char* name)
{
    return dlsym(lib, name);
}
bool release_library(library lib)
{
    return dlclose(lib) == 0;
}
#endif

template <typename F>
bool bind(library lib, const char* name, F& out)
{
    void* found = symbol(lib, name);
    if (!found) std::fprintf(stderr, "no entry point %s\n", name);
    out = reinterpret_cast<F>(found);
    return found != nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode != "exit" && mode != "release") || argc > 3) {
        std::fprintf(stderr, "usage: %s exit|release [library file]\n", argv[0]);
        return 2;
    }
    settle_first_thread();
    [[maybe_unused]] const std::size_t threads_before = thread_count();
    const library lib = open_library(argc > 2 ? argv[2] : "libfeature_matcher.so.1");
    if (!lib) {
        std::fprintf(stderr, "the matching library does not load\n");
        return 1;
    }
    entry_points m{};
    if (!bind(lib, "create_partition", m.create_partition) || !bind(lib, "push_template", m.push_template) ||
        !bind(lib, "assign_user_to_partition", m.assign_user_to_partition) ||
        !bind(lib, "match_1vN", m.match_1vN) ||
        !bind(lib, "match_1vN_get_identify_user_name", m.match_1vN_get_identify_user_name))
        return 1;

    constexpr int SEQUENTIAL = 1;
    constexpr int PARALLEL = 2;
    if (m.create_partition(SEQUENTIAL, 0) != 1 || m.create_partition(PARALLEL, 1) != 1) {
        std::fprintf(stderr, "create_partition failed\n");
        return 1;
    }
    std::string probe;
    for (int u = 0; u < MEMBERS; ++u) {
        const std::string name = "user" + std::to_string(u);
        const std::string text = match_fixture::template_text(match_fixture::random_cells(u % 3 ? 1 : 10, 400 + u));
        if (u == MEMBERS / 2) probe = text;
        if (m.push_template(name.c_str(), text.c_str()) != 1 ||
            m.assign_user_to_partition(SEQUENTIAL, name.c_str()) != 1 ||
            m.assign_user_to_partition(PARALLEL, name.c_str()) != 1) {
            std::fprintf(stderr, "storing %s failed\n", name.c_str());
            return 1;
        }
    }
    const std::string expected = "user" + std::to_string(MEMBERS / 2);
    for (int partition : {SEQUENTIAL, PARALLEL}) {
        if (m.match_1vN(partition, probe.c_str(), "") != 1 ||
            m.match_1vN_get_identify_user_name(partition) != expected) {
            std::fprintf(stderr, "partition %d does not identify %s\n", partition, expected.c_str());
            return 1;
        }
    }

    if (mode == "release" && !release_library(lib)) {
        std::fprintf(stderr, "the library's release failed\n");
        return 1;
    }
#if defined(__linux__)
    // On Windows a parallel partition keeps the library, and its workers, until it is deleted.
    if (mode == "release" && thread_count_once(threads_before) != threads_before) {
        std::fprintf(stderr, "%zu threads after the release, %zu before the library was loaded\n", thread_count(),
                     threads_before);
        return 1;
    }
#endif
    std::printf("%s with a sequential and a parallel partition in place\n",
                mode == "exit" ? "exiting" : "released the library; exiting");
    return 0;
}
