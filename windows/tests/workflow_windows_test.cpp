// The Windows forms of the workflow environment over stand-in capture objects:
// start-up without an intensity, create_identify_workflow(mode, callback)
// always making the mode-0 workflow current, the firmware version's failure
// line, the USB capture without a sensor, the mapping file's check and its
// write failure (each named on standard error and in the debugger output),
// the clean-up of a killed write's temporary by a start that only loads, and
// a worker that outlives its join. The stand-in owns a capture thread that its
// destructor joins, as a real capture object does.
#include "modules/workflow/workflow_environment.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/thread.hpp>

#include "data_capture/palm_data_capture_win.h"
#include "data_capture/timing.h"
#include "tests/support/test_support.h"
#include "windows/tests/support/start_up_capture.h"

namespace {

using namespace std::chrono_literals;
using palm_data_capture::i_data_capture;
using palm_workflow::workflow_environment;

constexpr auto EVENT_WAIT = 10s;

// What the stand-ins report back to the test.
struct capture_events {
    std::mutex lock;
    std::condition_variable changed;
    int deleted = 0;
    std::thread::id deleted_on;
    bool version_readable = true;

    void note_deleted() {
        std::lock_guard<std::mutex> guard(lock);
        ++deleted;
        deleted_on = std::this_thread::get_id();
        changed.notify_all();
    }
    bool wait_deleted(int count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, EVENT_WAIT, [&] { return deleted >= count; });
    }
};

capture_events* g_events = nullptr;

// Runs like a started sensor: a capture thread, a frame every millisecond,
// and every request of the workflows answered.
class stand_in_capture : public palm_test::start_up_capture {
public:
    ~stand_in_capture() override {
        destroy();
        if (g_events) g_events->note_deleted();
    }

    bool create(int width, int height) override {
        i_data_capture::create(width, height);
        _thread = boost::thread([] {
            for (;;) palm_data_capture::interruptible_sleep(1ms);
        });
        return true;
    }
    void destroy() override {
        if (!_thread.joinable()) return;
        _thread.interrupt();
        _thread.join();
    }
    bool suspend() override { return true; }
    bool resume() override { return true; }
    bool get_latest_frame(palm_share::frame_info&) override {
        palm_data_capture::interruptible_sleep(1ms);
        return true;
    }
    bool is_working() override { return _thread.joinable(); }
    bool get_register(unsigned char, unsigned char, unsigned char& value) override {
        value = 0;
        return true;
    }
    bool set_register(unsigned char, unsigned char, unsigned char) override { return true; }
    bool notify_rcg_success() override { return true; }
    bool get_cmos_img_fmt() override { return true; }
    bool gen_ic_pwd() override { return true; }
    bool set_test_mode(bool) override { return true; }
    bool get_version(unsigned int& version) override {
        if (g_events && !g_events->version_readable) return false;
        version = 0x01020003;
        return true;
    }
    bool enable_cam(bool) override { return true; }
    bool _init_camera() override { return true; }

private:
    boost::thread _thread;
};

// A host that records its frames and can hold the worker inside attach.
class host : public palm_workflow::i_workflow_callback {
public:
    bool init(int, int) override { return true; }
    void attach(palm_share::frame_info*) override {
        std::unique_lock<std::mutex> guard(_lock);
        ++_frames;
        _changed.notify_all();
        if (_hold) _changed.wait(guard, [&] { return !_hold; });
    }
    int notify(unsigned, int, int) override { return 0; }

    void hold() {
        std::lock_guard<std::mutex> guard(_lock);
        _hold = true;
    }
    void release() {
        std::lock_guard<std::mutex> guard(_lock);
        _hold = false;
        _changed.notify_all();
    }
    bool wait_frames(int count) {
        std::unique_lock<std::mutex> guard(_lock);
        return _changed.wait_for(guard, EVENT_WAIT, [&] { return _frames >= count; });
    }
    int frames() {
        std::lock_guard<std::mutex> guard(_lock);
        return _frames;
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    int _frames = 0;
    bool _hold = false;
};

class WindowsEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        g_events = &events;
        palm_data_capture::timing waits;
        waits.version_pause = 1ms;
        waits.shut_down_pause = 1ms;
        waits.idle_poll = 1ms;
        waits.join_limit = 50ms;
        palm_data_capture::set_timing(waits);
        palm_data_capture::set_capture_factory(
            [](const std::string&) { return std::make_unique<stand_in_capture>(); });
        data_path = palm_test::make_temp_dir("windows_environment_");
        ASSERT_FALSE(data_path.empty());
    }
    void TearDown() override {
        palm_workflow::destroy_workflow_environment("");
        palm_data_capture::shut_down("");
        palm_data_capture::set_capture_factory(nullptr);
        palm_data_capture::set_timing(palm_data_capture::timing{});
        std::error_code ignored;
        std::filesystem::remove_all(data_path, ignored);
        g_events = nullptr;
    }

    capture_events events;
    std::string data_path;
};

TEST_F(WindowsEnvironment, create_identify_workflow_makes_the_mode_zero_workflow_current_whatever_mode_is_passed) {
    for (const palm_workflow::user_login_mode mode : {0, 1, 9, -1}) {
        workflow_environment env("", data_path);
        ASSERT_TRUE(env.start_up()) << mode;
        host first;
        ASSERT_TRUE(env.create_identify_workflow(mode, &first)) << mode;
        ASSERT_NE(env.get_current_workflow(), nullptr) << mode;
        EXPECT_TRUE(first.wait_frames(1)) << "made current and resumed, mode " << mode;
        // A second call only makes it current again: one worker, old callback.
        host second;
        palm_workflow::i_login_interface* made = env.get_current_workflow();
        EXPECT_TRUE(env.create_identify_workflow(mode == 0 ? 3 : 0, &second)) << mode;
        EXPECT_EQ(env.get_current_workflow(), made) << mode;
        const int before = first.frames();
        EXPECT_TRUE(first.wait_frames(before + 2)) << mode;
        EXPECT_EQ(second.frames(), 0) << mode;
    }
}

TEST_F(WindowsEnvironment, create_identify_workflow_without_a_capture_object_fails) {
    workflow_environment env("", data_path);
    host h;
    EXPECT_FALSE(env.create_identify_workflow(0, &h));
    EXPECT_EQ(env.get_current_workflow(), nullptr);
}

TEST_F(WindowsEnvironment, an_unreadable_version_writes_the_windows_failure_line_three_times) {
    events.version_readable = false;
    workflow_environment env("", data_path);
    testing::internal::CaptureStderr();
    const bool started = env.start_up();
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(started) << "a version that cannot be read does not fail the start";
    const std::string line =
        "..\\..\\source\\palm_workflow_process:palm_workflow::workflow_environment::start_up:545\t"
        "cam get version failed\n";
    EXPECT_EQ(written, line + line + line);
    EXPECT_EQ(env.get_firmware_version(), 0u);
}

// What the process writes to the debugger output, taken where the system
// hands it to a debugger (the exception OutputDebugString raises), and let go
// on from there.
class debug_output_recorder {
public:
    debug_output_recorder() {
        std::lock_guard<std::mutex> guard(lock());
        current() = this;
        _handler = AddVectoredExceptionHandler(1, &record);
    }
    ~debug_output_recorder() {
        RemoveVectoredExceptionHandler(_handler);
        std::lock_guard<std::mutex> guard(lock());
        current() = nullptr;
    }
    debug_output_recorder(const debug_output_recorder&) = delete;
    debug_output_recorder& operator=(const debug_output_recorder&) = delete;

    std::string text() {
        std::lock_guard<std::mutex> guard(lock());
        return _text;
    }

private:
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static debug_output_recorder*& current() {
        static debug_output_recorder* recorder = nullptr;
        return recorder;
    }
    static LONG CALLBACK record(EXCEPTION_POINTERS* info) {
        const EXCEPTION_RECORD* r = info->ExceptionRecord;
        if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2 && r->ExceptionInformation[1]) {
            const char* text = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
            const std::size_t length = r->ExceptionInformation[0];
            std::lock_guard<std::mutex> guard(lock());
            if (current()) current()->_text.append(text, length && !text[length - 1] ? length - 1 : length);
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }

    void* _handler = nullptr;
    std::string _text;
};

// The platform's capture is the USB one; over WinUSB with no sensor bound
// (as under wine) it lists no device, so the start fails and leaves nothing
// but the line that says so, on standard error and in the debugger output.
TEST_F(WindowsEnvironment, the_usb_capture_without_a_sensor_fails_the_start_up_cleanly) {
    palm_data_capture::set_capture_factory(nullptr);
    palm_data_capture::set_usb_transport(palm_data_capture::make_winusb_transport());
    EXPECT_NE(dynamic_cast<palm_data_capture::data_capture*>(palm_data_capture::get_instance("")), nullptr);
    palm_data_capture::shut_down("");
    std::string written, debugged;
    {
        workflow_environment env("", data_path);
        debug_output_recorder debugger;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(env.start_up());
        written = testing::internal::GetCapturedStderr();
        debugged = debugger.text();
    }
    palm_data_capture::set_usb_transport(nullptr);
    EXPECT_EQ(palm_data_capture::find_instance(""), nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(data_path)) << "no mapping file without a sensor";
    const std::string line =
        "_init_camera: no sensor found: no USB device of the sensor driver's interface "
        "{AE18AA60-7F6A-11D4-97DD-00010229B959} is present; VERMO_SIMULATED_SENSOR=1 runs the simulated sensor\n";
    EXPECT_EQ(written, line);
    EXPECT_EQ(debugged, line);
}

std::vector<char> file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The Windows capture loads the same mapping file: damaged tables behind the
// right chip id are rebuilt and rewritten with one line, intact ones are
// loaded and the file is left as it is.
TEST_F(WindowsEnvironment, a_damaged_mapping_file_is_rebuilt_and_an_intact_one_kept) {
    const std::filesystem::path file = std::filesystem::path(data_path) / "0000000000000000.bin";
    {
        workflow_environment env("", data_path);
        ASSERT_TRUE(env.start_up());
    }
    const std::vector<char> intact = file_bytes(file);
    ASSERT_EQ(intact.size(), 2457608u);
    std::vector<char> damaged = intact;
    std::fill(damaged.begin() + 8 + (damaged.size() - 8) / 2, damaged.end(), '\0');
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
    }
    std::string written, debugged;
    {
        workflow_environment env("", data_path);
        debug_output_recorder debugger;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(env.start_up());
        written = testing::internal::GetCapturedStderr();
        debugged = debugger.text();
    }
    const std::string line = "calibration mapping file " + (data_path + "/0000000000000000.bin") +
                             " does not hold this sensor's tables: rebuilding it\n";
    EXPECT_EQ(written, line);
    EXPECT_EQ(debugged, line);
    EXPECT_TRUE(file_bytes(file) == intact) << "rewritten as at the first start";

    // Intact now: a write at any later moment would move the time set here.
    const std::filesystem::file_time_type long_ago = std::filesystem::last_write_time(file) - std::chrono::hours(24);
    std::filesystem::last_write_time(file, long_ago);
    {
        workflow_environment env("", data_path);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(env.start_up());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_EQ(std::filesystem::last_write_time(file), long_ago) << "loaded, not rewritten";
}

TEST_F(WindowsEnvironment, an_unwritable_data_folder_names_the_file_and_the_systems_text) {
    const std::string folder = data_path + "/missing";
    const std::string file = folder + "/0000000000000000.bin";
    errno = 0;
    std::FILE* probe = std::fopen(file.c_str(), "wb");
    ASSERT_EQ(probe, nullptr);
    const std::string text = std::strerror(errno);
    std::string written, debugged;
    {
        workflow_environment env("", folder);
        debug_output_recorder debugger;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(env.start_up()) << "the tables are in use; only their cache is lost";
        written = testing::internal::GetCapturedStderr();
        debugged = debugger.text();
    }
    const std::string line = "calibration mapping file " + file + ": " + text + "\n";
    EXPECT_EQ(written, "palm_workflow_process:start_up:127\tcalibration mapping file not written\n" + line);
    EXPECT_EQ(debugged, line);
}

// A start that only loads the mapping file removes the temporary a killed
// write left, but not one that another writer has open: its handle shares
// only deletion, as a write's does, so the clean-up cannot take it over.
TEST_F(WindowsEnvironment, a_start_that_only_loads_the_mapping_file_removes_a_killed_writes_temporary) {
    {
        workflow_environment env("", data_path);
        ASSERT_TRUE(env.start_up());
    }
    const std::string temporary = data_path + "/0000000000000000.bin.tmp";
    {
        std::ofstream left(temporary, std::ios::binary);
        left << std::string(1 << 20, 'k');
    }
    {
        workflow_environment env("", data_path);
        ASSERT_TRUE(env.start_up());
    }
    EXPECT_FALSE(std::filesystem::exists(temporary)) << "a killed write's temporary stayed";

    const HANDLE other = CreateFileA(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    DWORD moved = 0;
    ASSERT_TRUE(WriteFile(other, "partial", 7, &moved, nullptr) && moved == 7);
    {
        workflow_environment env("", data_path);
        EXPECT_TRUE(env.start_up());
    }
    CloseHandle(other);
    ASSERT_TRUE(std::filesystem::exists(temporary)) << "a write in progress lost its temporary";
    EXPECT_EQ(std::filesystem::file_size(temporary), 7u);
}

// A stop whose worker is held in a host callback past the join limit leaves
// the worker running detached (never terminated: that would abandon the locks
// it holds). When the host lets go, the worker's release of the capture
// object is the last one, and deleting it joins the capture thread on the
// interrupted worker: that must neither throw nor end the process.
TEST_F(WindowsEnvironment, a_worker_outliving_its_join_ends_on_its_own_and_releases_the_capture_safely) {
    host h;
    {
        workflow_environment env("", data_path);
        ASSERT_TRUE(env.start_up());
        ASSERT_TRUE(env.create_identify_workflow(0, &h));
        ASSERT_TRUE(h.wait_frames(1));
        h.hold();
        const int held_at = h.frames() + 1;
        ASSERT_TRUE(h.wait_frames(held_at));
        const auto stop_began = std::chrono::steady_clock::now();
        env.shut_down();  // returns after the join limit, the worker still held
        EXPECT_LT(std::chrono::steady_clock::now() - stop_began, EVENT_WAIT);
        EXPECT_EQ(palm_data_capture::find_instance(""), nullptr) << "the registry let go of the capture";
        EXPECT_EQ(events.deleted, 0) << "the held worker keeps the capture object alive";
        h.release();
        ASSERT_TRUE(events.wait_deleted(1));
        EXPECT_NE(events.deleted_on, std::this_thread::get_id()) << "deleted by the late worker";
        EXPECT_EQ(h.frames(), held_at) << "no frame after the stop";
    }
}

}  // namespace
