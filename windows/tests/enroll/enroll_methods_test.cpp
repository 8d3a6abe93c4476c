// The enrollment control's methods outside a whole enrollment: an idle control
// answers without touching the sensor, the standby pane fills the control at
// any size, a start with null arguments uses the default sensor, and a run is
// stopped when the control's window goes or when its last reference goes
// without a window ever having stopped it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "windows/tests/enroll/enroll_test_support.h"

namespace {

using namespace enroll_test;
using palm_sim::sim_event;

constexpr DWORD run_limit_ms = 60000;
constexpr std::uint32_t identity = 4201;

int sensor_events_opened(std::uint64_t mark) {
    int n = 0;
    for (const sim_event& e : sensor().events()) {
        n += e.sequence > mark && e.kind == sim_event::usb_open;
    }
    return n;
}

bool closes_after(std::uint64_t mark) {
    return sensor().wait_for_event([](const sim_event& e) { return e.kind == sim_event::usb_close; },
                                   std::chrono::milliseconds(10000), mark);
}

// Pumps until the pane shows `state` (its screen looked at once).
bool until_state(sensor_user& user, int state) {
    return pump_until(
        [&] {
            for (int s : user.states) {
                if (s == state) {
                    return true;
                }
            }
            return false;
        },
        run_limit_ms, [&] { user.step(); });
}

// Starts a run with the identity's palm on the sensor and waits until it
// collects; `user` leaves the prompts unanswered, so the run stays collecting.
void start_collecting(hosted_control& control, sensor_user& user) {
    user.follow_prompts = false;
    sensor().place_palm(palm_of(identity));
    ASSERT_TRUE(control.calls().start(L"", data_path().c_str()));
    ASSERT_TRUE(until_state(user, 1)) << "the run collects";
}

TEST(enroll_methods, IdleControlAnswersWithoutTouchingTheSensor) {
    hosted_control control;
    ASSERT_TRUE(control.ready());
    const std::uint64_t mark = sensor().last_sequence();
    EXPECT_EQ(control.calls().get_device_id(), L"0000000000000000") << "before any start";
    EXPECT_EQ(control.calls().get_hardware_version(), L"");
    EXPECT_EQ(control.calls().get_status(), 0);
    EXPECT_FALSE(control.calls().get_feature()) << "before any start";
    EXPECT_TRUE(control.calls().stop());
    EXPECT_TRUE(control.calls().stop());
    control.calls().save_image(L"C:\\images", L"user");
    control.calls().set_language(1);
    control.calls().set_language(2);
    EXPECT_EQ(control.calls().get_status(), 0);
    EXPECT_TRUE(IsWindowVisible(control.standby()));
    EXPECT_FALSE(IsWindowVisible(control.pane()));
    EXPECT_TRUE(control.sink().events.empty());
    EXPECT_EQ(sensor().last_sequence(), mark) << "an idle control reached the sensor";
}

// The standby picture, stretched over the whole pane at any control size: the
// blue top of its gradient, its black bottom and its white title.
TEST(enroll_methods, StandbyPictureFillsTheControlAtAnySize) {
    hosted_control control;
    ASSERT_TRUE(control.ready());
    for (const SIZE size : {SIZE{640, 480}, SIZE{320, 240}, SIZE{800, 300}}) {
        MoveWindow(control.host(), 0, 0, size.cx, size.cy, TRUE);
        pump_until([] { return false; }, 50);
        RECT pane{};
        GetClientRect(control.standby(), &pane);
        EXPECT_EQ(pane.right, size.cx);
        EXPECT_EQ(pane.bottom, size.cy);
        const window_pixels pixels(control.standby());
        const COLORREF top = pixels.at(size.cx / 2, 1);
        const COLORREF bottom = pixels.at(size.cx / 2, size.cy - 2);
        EXPECT_GT(GetBValue(top), 140) << size.cx;
        EXPECT_LT(GetRValue(top), 40) << size.cx;
        EXPECT_LT(GetBValue(bottom), 20) << size.cx;
        // The first title line: rows 150 to 206 of the 480 of the picture.
        const int title_top = 150 * size.cy / 480;
        const int title_bottom = 206 * size.cy / 480;
        EXPECT_GT(pixels.white_in_rows(title_top, title_bottom), size.cx * (title_bottom - title_top) / 20) << size.cx;
        EXPECT_EQ(pixels.white_in_rows(0, title_top - 2), 0) << size.cx;
    }
}

TEST(enroll_methods, StartWithNullArgumentsUsesTheDefaultSensor) {
    hosted_control control;
    ASSERT_TRUE(control.ready());
    sensor().remove_palm();
    ASSERT_TRUE(control.calls().start(nullptr, nullptr));
    EXPECT_EQ(control.calls().get_status(), 1);
    EXPECT_EQ(control.calls().get_device_id(), std::wstring(chip_id, chip_id + 16)) << "the sensor's chip id";
    EXPECT_EQ(control.calls().get_hardware_version(), L"");
    EXPECT_FALSE(control.calls().get_feature()) << "while the run waits for a palm";
    EXPECT_TRUE(control.calls().stop());
    EXPECT_EQ(control.calls().get_status(), 0);
    EXPECT_TRUE(IsWindowVisible(control.standby()));

    const std::wstring named(chip_id, chip_id + 16);
    ASSERT_TRUE(control.calls().start(named.c_str(), data_path().c_str()));
    EXPECT_EQ(control.calls().get_device_id(), named) << "the id as it was given";
    EXPECT_TRUE(control.calls().stop());
    EXPECT_TRUE(control.sink().events.empty());
}

bool frames_read_after(std::uint64_t mark) {
    return sensor().wait_for_event([](const sim_event& e) { return e.kind == sim_event::usb_bulk_read; },
                                   std::chrono::milliseconds(10000), mark);
}

// Counts the mapping files in `folder`; with `remove`, deletes them too.
int mapping_files_in(const std::wstring& folder, bool remove = false) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\*.bin").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return 0;
    }
    int n = 0;
    do {
        ++n;
        if (remove) {
            DeleteFileW((folder + L"\\" + found.cFileName).c_str());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return n;
}

// The process runs in code page 936: a Chinese folder has an exact narrow
// form, and the sensor's mapping file lands in that very folder, not in the
// folder of its ASCII head.
TEST(enroll_arguments, AChineseDataPathArrivesIntact) {
    const std::wstring parent = data_path() + L"enroll_cn";
    const std::wstring folder = parent + L"\\掌纹";
    CreateDirectoryW(parent.c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    // A run before this one in the same folder (Wine reuses process ids).
    mapping_files_in(parent, true);
    mapping_files_in(folder, true);
    hosted_control control;
    ASSERT_TRUE(control.ready());
    sensor().remove_palm();
    ASSERT_TRUE(control.calls().start(L"", folder.c_str()));
    EXPECT_TRUE(control.calls().stop());
    EXPECT_EQ(mapping_files_in(folder), 1) << "the calibration mapping file in the Chinese folder";
    EXPECT_EQ(mapping_files_in(parent), 0) << "written to the folder of the path's ASCII head";
}

// An argument the core cannot be given exactly would name another sensor or
// folder: the start is refused and the sensor is never opened.
TEST(enroll_arguments, AnArgumentWithoutAnExactNarrowFormIsRefused) {
    struct row {
        const char* name;
        std::wstring device_id;
        std::wstring path;
        bool asks_the_sensor;  // an exact id that names no sensor is looked for
    };
    const row rows[] = {
        {"a device id that is no sensor's", L"掌纹", data_path(), true},
        {"a data path with a NUL in it", L"", data_path() + std::wstring(L"a\0b", 3), false},
        {"a data path outside the code page", L"", data_path() + L"\x0E01", false},
        {"a device id outside the code page", L"\x0E01", data_path(), false},
    };
    hosted_control control;
    ASSERT_TRUE(control.ready());
    for (const row& r : rows) {
        const std::uint64_t mark = sensor().last_sequence();
        EXPECT_FALSE(control.calls().start_exact(r.device_id, r.path)) << r.name;
        EXPECT_EQ(control.calls().get_status(), 0) << r.name;
        if (!r.asks_the_sensor) {
            EXPECT_EQ(sensor_events_opened(mark), 0) << r.name;
        }
        EXPECT_TRUE(control.calls().stop());
    }
    EXPECT_TRUE(control.calls().start(L"", data_path().c_str())) << "a start with exact arguments";
    EXPECT_TRUE(control.calls().stop());
}

// A failed start that replaced a running enrollment leaves the control as a
// stop does: the standby pane shown, nothing running, and the id of the
// start that failed never stored.
TEST(enroll_arguments, AFailedStartThatReplacedARunLeavesTheControlIdle) {
    hosted_control control;
    ASSERT_TRUE(control.ready());
    sensor_user user(control, palm_of(identity));
    ASSERT_NO_FATAL_FAILURE(start_collecting(control, user));
    ASSERT_TRUE(IsWindowVisible(control.pane()));
    EXPECT_FALSE(control.calls().start(L"FFFFFFFFFFFFFFFF", data_path().c_str())) << "no such sensor";
    EXPECT_EQ(control.calls().get_status(), 0);
    EXPECT_FALSE(IsWindowVisible(control.pane())) << "the progress pane stays, frozen";
    EXPECT_TRUE(IsWindowVisible(control.standby()));
    EXPECT_EQ(control.calls().get_device_id(), L"0000000000000000") << "the refused id was stored";
    EXPECT_TRUE(control.sink().events.empty());
}

// Two enrollment controls share the sensor's environment: the one that was
// not started cannot start a run on the sensor the other runs, and its stop
// and its removal leave that run alone.
TEST(enroll_arguments, ASecondControlLeavesTheRunningOneAlone) {
    hosted_control first;
    ASSERT_TRUE(first.ready());
    sensor().place_palm(palm_of(identity));
    ASSERT_TRUE(first.calls().start(L"", data_path().c_str()));
    {
        hosted_control second;
        ASSERT_TRUE(second.ready());
        EXPECT_FALSE(second.calls().start(L"", data_path().c_str())) << "the sensor is the first control's";
        EXPECT_EQ(second.calls().get_status(), 0);
        EXPECT_TRUE(second.calls().stop());
        second.destroy_window();
    }
    EXPECT_EQ(first.calls().get_status(), 1);
    EXPECT_TRUE(frames_read_after(sensor().last_sequence())) << "the first control's run goes on";
    const std::uint64_t mark = sensor().last_sequence();
    EXPECT_TRUE(first.calls().stop());
    EXPECT_TRUE(closes_after(mark));
    EXPECT_TRUE(first.sink().events.empty());
}

TEST(enroll_lifetime, DestroyingTheWindowStopsTheRun) {
    hosted_control control;
    ASSERT_TRUE(control.ready());
    sensor_user user(control, palm_of(identity));
    ASSERT_NO_FATAL_FAILURE(start_collecting(control, user));
    const std::uint64_t mark = sensor().last_sequence();
    control.destroy_window();
    EXPECT_EQ(control.calls().get_status(), 0);
    EXPECT_TRUE(closes_after(mark)) << "the sensor was not let go";
    EXPECT_TRUE(control.sink().events.empty());
}

// A control created without a container never has a window; its run goes on
// until the last reference goes, which stops it.
TEST(enroll_lifetime, FinalReleaseStopsARunNoWindowStopped) {
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(CoCreateInstance(control_clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&dispatch)),
              S_OK);
    enroll_calls calls(dispatch);
    sensor().place_palm(palm_of(identity));
    ASSERT_TRUE(calls.start(L"", data_path().c_str()));
    EXPECT_EQ(calls.get_status(), 1);
    // Frames flow: the worker runs.
    ASSERT_TRUE(sensor().wait_for_event([](const sim_event& e) { return e.kind == sim_event::usb_bulk_read; },
                                        std::chrono::milliseconds(10000), sensor().last_sequence()));
    const std::uint64_t mark = sensor().last_sequence();
    EXPECT_EQ(dispatch->Release(), 0u);
    EXPECT_TRUE(closes_after(mark)) << "the run outlived its control";
}

}  // namespace
