// A data path with Chinese characters, as a control receives it (wide text),
// reaches the file system intact: the workflow environment's calibration
// mapping file lands in that very folder, not in the folder the path's ASCII
// head names. Runs in a Chinese process (code page 936, set by the test's
// environment), where such a path has an exact narrow form.
#include "windows/cx_string.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "modules/workflow/workflow_environment.h"
#include "data_capture/timing.h"
#include "windows/tests/support/start_up_capture.h"

namespace {

using namespace std::chrono_literals;

std::wstring temp_folder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD size = GetTempPathW(MAX_PATH + 1, buffer);
    return std::wstring(buffer, size);  // ends with a backslash
}

bool file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(chinese_data_path, reaches_the_file_system_intact) {
    ASSERT_EQ(GetACP(), 936u) << "run with LC_ALL=zh_CN.UTF-8";
    // "掌纹数据" (palm data), unique to this process.
    const std::wstring head = temp_folder();
    const std::wstring folder = head + L"\u638C\u7EB9\u6570\u636E_" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring misplaced = head + L"0000000000000000.bin";
    DeleteFileW(misplaced.c_str());

    std::string data_path;
    ASSERT_TRUE(cx_string::wstring_to_ansi(folder, data_path));

    palm_data_capture::timing waits;
    waits.version_pause = 1ms;
    waits.shut_down_pause = 1ms;
    palm_data_capture::set_timing(waits);
    palm_data_capture::set_capture_factory(
        [](const std::string&) { return std::make_unique<palm_test::start_up_capture>(); });
    {
        palm_workflow::workflow_environment env("", data_path);
        EXPECT_TRUE(env.start_up());
    }
    palm_data_capture::set_capture_factory(nullptr);
    palm_data_capture::set_timing(palm_data_capture::timing{});

    // The name is data path + "/" + key, read back through the wide API.
    const std::wstring written = folder + L"/0000000000000000.bin";
    EXPECT_TRUE(file_exists(written)) << "the mapping file is in the Chinese folder";
    EXPECT_FALSE(file_exists(misplaced)) << "nothing landed in the folder the path's ASCII head names";
    DeleteFileW(written.c_str());
    DeleteFileW(misplaced.c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
