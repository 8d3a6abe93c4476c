// The threads of this process, as the tests of the matching library's
// workers count them: the entries of /proc/self/task on Linux, a thread
// snapshot on Windows.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

inline std::size_t thread_count()
{
    std::size_t count = 0;
#if defined(_WIN32)
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
#else
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') ++count;
        closedir(dir);
    }
#endif
    return count;
}

// The thread count once it is `expected`, or after 20 s. A joined thread can
// stay listed for a moment after its join returns: the system removes it from
// the process's list only after the thread has told its joiner it ended.
inline std::size_t thread_count_once(std::size_t expected)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::size_t count = thread_count();
    while (count != expected && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = thread_count();
    }
    return count;
}

// Makes a thread, joins it and waits (at most 20 s) until it has left the
// thread list. A sanitizer's run-time may start a thread of its own beside the
// first one the process makes; a count taken after this includes it.
inline void settle_first_thread()
{
#if defined(__linux__)
    pid_t id = 0;
    std::thread([&id] { id = gettid(); }).join();
    const std::string entry = "/proc/self/task/" + std::to_string(id);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (access(entry.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
}
