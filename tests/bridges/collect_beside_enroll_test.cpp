// A collection and an enrollment in one process on the one sensor: the
// collection keeps receiving frames while the enrollment runs, still reads as
// running once the enrollment has ended, and is ended with the sensor's
// environment by stop_enroll, without being told either time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bridges/palm_collect_bridge.h"
#include "bridges/palm_enroll_bridge.h"
#include "tests/bridges/recording_ui.h"
#include "tests/support/simulated_sensor_scope.h"
#include "tests/support/test_support.h"

namespace {

using palm_test::recording_ui;
using palm_test::ui_event;

palm_sim::palm_scene palm_on_sensor() {
    palm_sim::palm_scene scene;
    scene.palm_on = true;
    scene.identity = 13;
    return scene;
}

bool ended(const std::vector<ui_event>& events) {
    for (const ui_event& e : events)
        if (e.kind == ui_event::notify && (e.code == 5 || e.code == 6)) return true;
    return false;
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
    sensor->place_palm(palm_on_sensor());
    ASSERT_EQ(1, start_collect("", data_path, &collector));
    ASSERT_TRUE(collector.wait_for_count(ui_event::attach, 1)) << "the collection got no frame";

    // The user takes the palm away and puts it back as the stage prompts ask.
    // Before the first time, with the enrollment under way, the collection
    // must get another frame.
    palm_sim::simulated_sensor* sim = sensor.sensor.get();
    int collected_during = -1;  // unknown until the first stage prompt
    enroller.set_notify_hook([&](const ui_event& e) {
        if (e.code != 3 || e.a == 3) return;
        if (e.b % 3 == 2) {
            if (collected_during < 0) {
                const size_t seen = collector.count(ui_event::attach);
                collected_during =
                    collector.wait_for_count(ui_event::attach, seen + 1, std::chrono::seconds(30)) ? 1 : 0;
            }
            sim->remove_palm();
        }
        if (e.b % 3 == 0) sim->place_palm(palm_on_sensor());
    });
    ASSERT_EQ(1, start_enroll("", data_path, &enroller));
    ASSERT_TRUE(enroller.wait_until(ended, std::chrono::seconds(90))) << "the enrollment did not end";
    for (const ui_event& e : enroller.events()) {
        if (e.kind == ui_event::notify && (e.code == 5 || e.code == 6)) {
            ASSERT_EQ(5, e.code) << "the enrollment failed";
        }
    }
    EXPECT_EQ(1, collected_during) << "no collection frame while the enrollment ran";

    EXPECT_EQ(0, is_collect_stopped()) << "after the enrollment's end the collection still reads as running";
    EXPECT_EQ(1u, collector.count(ui_event::init));
    EXPECT_EQ(0u, collector.count(ui_event::notify));

    EXPECT_EQ(1, stop_enroll());
    EXPECT_EQ(1, is_collect_stopped()) << "stop_enroll ends the collection's environment";
    EXPECT_EQ(0u, collector.count(ui_event::notify)) << "the collection is not told";
}

}  // namespace
