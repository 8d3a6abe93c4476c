// A collection and an enrollment in one process on the one sensor: the
// collection keeps receiving frames while the enrollment runs; once the
// enrollment has ended it still reads as running and, while the palm stays
// on the sensor (the camera off), gets one null frame and nothing else; when
// the palm is taken away its frames come again. stop_enroll ends it with the
// sensor's environment. It is never told any of this.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "bridges/palm_collect_bridge.h"
#include "bridges/palm_enroll_bridge.h"
#include "data_capture/sensor_requests.h"
#include "data_capture/timing.h"
#include "tests/bridges/recording_ui.h"
#include "tests/support/simulated_sensor_scope.h"
#include "tests/support/test_support.h"

namespace {

using palm_sim::sim_event;
using palm_test::recording_ui;
using palm_test::ui_event;

// The attaches among `events` from index `from` on, null frames as 'n' and
// frames as 'f' (a picture of what arrived, for the failure messages).
std::string attaches_from(const std::vector<ui_event>& events, size_t from) {
    std::string seen;
    for (size_t i = from; i < events.size(); ++i)
        if (events[i].kind == ui_event::attach) seen += events[i].null_frame ? 'n' : 'f';
    return seen;
}

class collect_beside_enroll : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(data_path.empty()); }
    void TearDown() override {
        stop_enroll();
        stop_collect();
    }

    palm_test::simulated_sensor_scope sensor;
    palm_test::scoped_temp_dir data_dir{"palm_beside_"};
    const std::string data_path = data_dir.path();
    // Hosts outlive TearDown, which stops the runs they report to.
    recording_ui collector;
    recording_ui enroller;
};

TEST_F(collect_beside_enroll, the_collection_is_not_told_what_the_enrollment_does_to_it) {
    sensor->place_palm(palm_test::palm_on_sensor(13));
    ASSERT_EQ(1, start_collect("", data_path, &collector));
    ASSERT_TRUE(collector.wait_for_count(ui_event::attach, 1)) << "the collection got no frame";

    // The user takes the palm away and puts it back as the stage prompts ask.
    // Before the first time, with the enrollment under way, the collection
    // must get another frame. The collection's record as the enrollment
    // reports its end marks what came after the end.
    palm_sim::simulated_sensor* sim = sensor.sensor.get();
    int collected_during = -1;  // unknown until the first stage prompt
    std::promise<size_t> end_reported;
    enroller.set_notify_hook([&](const ui_event& e) {
        if (e.code == 5 || e.code == 6) end_reported.set_value(collector.events().size());
        if (e.code != 3 || e.a == 3) return;
        if (e.b % 3 == 2) {
            if (collected_during < 0) {
                const size_t seen = collector.count(ui_event::attach);
                collected_during =
                    collector.wait_for_count(ui_event::attach, seen + 1, std::chrono::seconds(30)) ? 1 : 0;
            }
            sim->remove_palm();
        }
        if (e.b % 3 == 0) sim->place_palm(palm_test::palm_on_sensor(13));
    });
    std::future<size_t> end_index = end_reported.get_future();
    ASSERT_EQ(1, start_enroll("", data_path, &enroller));
    ASSERT_TRUE(enroller.wait_until(palm_test::run_ended, std::chrono::seconds(90))) << "the enrollment did not end";
    for (const ui_event& e : enroller.events()) {
        if (e.kind == ui_event::notify && (e.code == 5 || e.code == 6)) {
            ASSERT_EQ(5, e.code) << "the enrollment failed";
        }
    }
    EXPECT_EQ(1, collected_during) << "no collection frame while the enrollment ran";
    ASSERT_EQ(std::future_status::ready, end_index.wait_for(std::chrono::seconds(30)));
    const size_t at_end = end_index.get();

    EXPECT_EQ(0, is_collect_stopped()) << "after the enrollment's end the collection still reads as running";
    EXPECT_EQ(1u, collector.count(ui_event::init));
    EXPECT_EQ(0u, collector.count(ui_event::notify));

    // The enrollment switched the camera off as it ended and keeps it off
    // while the palm stays: the frames already taken may still come, then
    // the collection's frame wait runs out and one null frame comes.
    size_t null_at = 0;
    ASSERT_TRUE(collector.wait_until(
        [&](const std::vector<ui_event>& events) {
            for (size_t i = at_end; i < events.size(); ++i)
                if (events[i].kind == ui_event::attach && events[i].null_frame) {
                    null_at = i;
                    return true;
                }
            return false;
        },
        std::chrono::seconds(30)))
        << "no null frame after the enrollment's end: " << attaches_from(collector.events(), at_end);
    EXPECT_FALSE(sim->camera_on(0)) << "the camera is off while the palm stays";

    // Nothing more while the palm stays, for longer than two of the
    // collection's frame waits: the enrollment's worker asks for the palm
    // once every idle poll, and sleeps that long between two questions.
    const palm_data_capture::timing waits = palm_data_capture::get_timing();
    const long questions = 2 * waits.frame_wait.count() / waits.idle_poll.count() + 1;
    long asked = 0;
    ASSERT_TRUE(sim->wait_for_event(
        [&](const sim_event& e) {
            return e.kind == sim_event::ioctl && e.number == 16 && e.words[0] == palm_data_capture::VENDOR_PALM_ON &&
                   ++asked >= questions;
        },
        std::chrono::seconds(60), sim->last_sequence()))
        << "the enrollment stopped asking for the palm";
    {
        const std::vector<ui_event> events = collector.events();
        const std::string after_end = attaches_from(events, at_end);
        EXPECT_EQ(std::string(after_end.size() - 1, 'f') + "n", after_end)
            << "after the end: frames taken before the camera went off, one null frame, nothing else";
        EXPECT_EQ(null_at + 1, events.size()) << "something came after the null frame";
    }

    // The palm taken away, the enrollment switches the camera on again and
    // the collection's frames come again, with no second null frame first.
    sim->remove_palm();
    ASSERT_TRUE(collector.wait_until(
        [&](const std::vector<ui_event>& events) { return attaches_from(events, null_at).find('f') != std::string::npos; },
        std::chrono::seconds(30)))
        << "no frame once the palm was away";
    EXPECT_EQ('f', attaches_from(collector.events(), null_at + 1).at(0));
    EXPECT_EQ(0, is_collect_stopped());

    EXPECT_EQ(1, stop_enroll());
    EXPECT_EQ(1, is_collect_stopped()) << "stop_enroll ends the collection's environment";
    EXPECT_EQ(0u, collector.count(ui_event::notify)) << "the collection is not told";
}

}  // namespace
