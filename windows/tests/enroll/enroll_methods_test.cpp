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

TEST(enroll_lifetime, DestroyingTheWindowStopsTheRun) {
    hosted_control control;
    ASSERT_TRUE(control.ready());
    sensor_user user(control, palm_of(identity));
    user.follow_prompts = false;
    sensor().place_palm(palm_of(identity));
    ASSERT_TRUE(control.calls().start(L"", data_path().c_str()));
    ASSERT_TRUE(until_state(user, 1)) << "the run collects";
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
