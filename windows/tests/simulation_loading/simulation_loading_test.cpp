// A module that holds the core loads palm_simulation.dll from its own folder,
// by its full path: not the decoy in the host's working folder, which the
// system's search order for a bare name reaches (the host program's folder
// has none). A module whose folder lacks it says so, naming the folder and
// Windows' reason.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring folder_of(HMODULE module) {
    wchar_t name[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameW(module, name, sizeof name / sizeof name[0]);
    std::wstring path(name, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::string holder_path, bare_holder_path, build_folder;

TEST(SimulationLoading, TheLibraryComesFromTheModulesOwnFolder) {
    DeleteFileW(L"decoy_ran");
    ASSERT_EQ(_putenv_s("VERMO_SIMULATED_SENSOR", "1"), 0);
    HMODULE holder = LoadLibraryA(holder_path.c_str());
    ASSERT_NE(holder, nullptr) << holder_path << ": " << GetLastError();
    using probe_function = int();
    auto* probe = reinterpret_cast<probe_function*>(
        reinterpret_cast<void*>(GetProcAddress(holder, "palm_probe_simulated_transport")));
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe(), 1) << "no simulated sensor's transport";
    EXPECT_EQ(GetFileAttributesW(L"decoy_ran"), INVALID_FILE_ATTRIBUTES) << "the working folder's decoy was loaded";
    HMODULE simulation = GetModuleHandleW(L"palm_simulation.dll");
    ASSERT_NE(simulation, nullptr);
    EXPECT_EQ(folder_of(simulation), folder_of(holder)) << "taken from elsewhere";
    DeleteFileW(L"decoy_ran");
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c);  // the test's paths are ASCII
    return out;
}

TEST(SimulationLoading, AMissingLibraryIsNamedWithItsFolderAndWindowsReason) {
    DeleteFileW(L"decoy_ran");
    ASSERT_EQ(_putenv_s("VERMO_SIMULATED_SENSOR", "0"), 0);  // any non-empty value asks for it
    HMODULE holder = LoadLibraryA(bare_holder_path.c_str());
    ASSERT_NE(holder, nullptr) << bare_holder_path << ": " << GetLastError();
    using note_function = int(char*, int);
    auto* note = reinterpret_cast<note_function*>(
        reinterpret_cast<void*>(GetProcAddress(holder, "palm_probe_simulation_note")));
    ASSERT_NE(note, nullptr);
    const std::wstring folder = folder_of(holder);
    // Windows' own reason for the same load.
    ASSERT_EQ(LoadLibraryExW((folder + L"palm_simulation.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH),
              nullptr);
    const DWORD error = GetLastError();
    char reason[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, reason,
                   sizeof reason, nullptr);
    std::string reason_text = reason;
    while (!reason_text.empty() && (reason_text.back() == '\n' || reason_text.back() == '\r' ||
                                    reason_text.back() == ' '))
        reason_text.pop_back();
    char text[2048] = {};
    ASSERT_GT(note(text, sizeof text), 0);
    EXPECT_EQ(std::string(text), "; VERMO_SIMULATED_SENSOR is set, but the simulated sensor's library "
                                 "palm_simulation.dll was not loaded from " +
                                     narrow(folder) + ": " + reason_text + " (" + std::to_string(error) +
                                     "); copy it there from the build's bin folder (" + build_folder + "\\bin)");
    EXPECT_EQ(GetFileAttributesW(L"decoy_ran"), INVALID_FILE_ATTRIBUTES) << "the working folder's decoy was loaded";
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: test_simulation_loading <core holder dll> <core holder dll without it> "
                             "<the build folder's name>\n");
        return 2;
    }
    holder_path = argv[1];
    bare_holder_path = argv[2];
    build_folder = argv[3];
    return RUN_ALL_TESTS();
}
