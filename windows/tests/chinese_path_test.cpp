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
#include "simulation/simulated_sensor.h"

namespace {

using namespace std::chrono_literals;

// Answers what start-up reads; everything else is refused.
class identity_only_capture : public palm_data_capture::i_data_capture {
public:
    void destroy() override {}
    bool suspend() override { return false; }
    bool resume() override { return false; }
    bool get_latest_frame(palm_share::frame_info&) override { return false; }
    bool is_working() override { return false; }
    bool get_register(unsigned char, unsigned char, unsigned char&) override { return false; }
    bool set_register(unsigned char, unsigned char, unsigned char) override { return false; }
    bool get_calib_data(palm_struct::calib_data& data) override {
        const palm_struct::calib_data neutral = palm_sim::neutral_calibration();
        data.nir = neutral.nir;
        data.vl = neutral.vl;
        std::copy(neutral.homography, neutral.homography + 9, data.homography);
        return true;
    }
    bool set_calib_data(const palm_struct::calib_data&) override { return false; }
    bool get_esam_id(palm_data_capture::camera_esam_id& id) override {
        id = palm_data_capture::camera_esam_id{};
        return true;
    }
    bool notify_rcg_success() override { return false; }
    bool get_cmos_cfg_data(palm_struct::cmos_cfg_data&) override { return false; }
    bool set_cmos_cfg_data(const palm_struct::cmos_cfg_data&, bool) override { return false; }
    bool query_palm_on() override { return false; }
    bool get_cmos_img_fmt() override { return false; }
    bool read_ic_pwd(unsigned char* out) override {
        std::fill(out, out + 8, 0);
        return true;
    }
    bool gen_ic_pwd() override { return false; }
    bool set_test_mode(bool) override { return false; }
    bool get_version(unsigned int& version) override {
        version = 1;
        return true;
    }
    void clear_image() override {}
    bool enable_cam(bool) override { return false; }
    bool _init_camera() override { return false; }
    void _close_camera() override {}
};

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
        [](const std::string&) { return std::make_unique<identity_only_capture>(); });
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
