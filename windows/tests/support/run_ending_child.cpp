// Runs a program that ends with threads alive as a child, once more only when
// the evidence of its hang puts nothing of the project on the path
// (process_end.h), and answers the child's exit code, or 1 with the reason
// when the child hung at its end with the project's code on the path or hung
// twice.
//   run_ending_child <seconds per run> <program> [arguments...]
// The program may be named by its path on the host (under wine).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "windows/tests/support/process_end.h"

namespace {

std::wstring widened(const char* text)
{
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring out(length > 0 ? length - 1 : 0, L'\0');
    if (length > 1) MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), length);
    return out;
}

// The program as CreateProcess takes it: CTest names it by its path on the
// host, which wine maps to a drive of its own.
std::wstring program_path(const char* path)
{
    using to_dos = wchar_t*(__cdecl*)(const char*);
    const auto convert = reinterpret_cast<to_dos>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (path[0] != '/' || !convert) return widened(path);
    wchar_t* dos = convert(path);
    if (!dos) return widened(path);
    std::wstring out(dos);
    HeapFree(GetProcessHeap(), 0, dos);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    const long seconds = argc > 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s <seconds per run> <program> [arguments...]\n", argv[0]);
        return 2;
    }
    std::wstring command;
    for (int i = 2; i < argc; ++i) {
        if (!command.empty()) command += L' ';
        command += L'"' + (i == 2 ? program_path(argv[i]) : widened(argv[i])) + L'"';
    }
    const palm_test::ending_result result = palm_test::run_ending_child(command, std::chrono::seconds(seconds));
    if (!result.failure.empty()) {
        std::fprintf(stderr, "%s\n", result.failure.c_str());
        return 1;
    }
    if (result.runs > 1) std::printf("the child ended on its run %d\n", result.runs);
    return static_cast<int>(result.code);
}
