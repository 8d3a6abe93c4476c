// Shared helpers for the test executables.
#include "tests/support/test_support.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace palm_test {

std::string make_temp_dir(const std::string& stem) {
    namespace fs = std::filesystem;
    std::error_code error;
    // The error_code overloads are used throughout, so no folder to work under gives "" instead of
    // an exception.
    const fs::path base = fs::temp_directory_path(error);
    if (error) return std::string();
    // create_directory answers false for a folder that exists already, so a
    // name is used only by the call that made it.
    auto tag = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    // Each miss steps the tag by a 64-bit multiply-and-add that wraps on unsigned overflow, so up
    // to 1000 different names are tried; tag % 1000000007 keeps the suffix below 1000000007, at
    // most ten digits.
    for (int attempt = 0; attempt < 1000; ++attempt, tag = tag * 6364136223846793005ULL + 1442695040888963407ULL) {
        const fs::path candidate = base / (stem + std::to_string(tag % 1000000007ULL));
        if (fs::create_directory(candidate, error)) return candidate.string();
    }
    return std::string();
}

scoped_temp_dir::~scoped_temp_dir() {
    // A scope whose folder could not be made holds "", and nothing is removed.
    if (path_.empty()) return;
    std::error_code error;
    // The error is dropped so that a destructor never throws; a folder that cannot be removed
    // stays behind.
    std::filesystem::remove_all(path_, error);
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened sets the error before the first pass, giving an empty list;
    // an error while stepping stops the loop with the names read so far.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error))
        names.push_back(entry->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
int ended_process() {
    const pid_t child = ::fork();
    // _exit rather than exit, so the child runs none of the exit handlers or buffer flushes it
    // copied from the parent.
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}
#endif

}  // namespace palm_test
