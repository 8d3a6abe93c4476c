// The enrollment library with a native host over the simulated sensor: the
// exact callback sequence of one three-stage enrollment (the host removes and
// places the palm when the prompts ask), the finished template as template
// string and digest, the enroll type, a run that sees no palm, a failed
// start, two starts in a row and a null host.
#include "bridges/palm_enroll_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/workflow/workflow_environment.h"
#include "tests/bridges/recording_ui.h"
#include "tests/bridges/stage_prompts.h"
#include "tests/support/simulated_sensor_scope.h"
#include "tests/support/test_support.h"

namespace {

using palm_test::recording_ui;
using palm_test::ui_event;

constexpr int STAGE_1 = 1 << 16 | 3;
constexpr int STAGE_2 = 2 << 16 | 3;

// Cell count of a template string, through an independent Base64 decoder.
int cells_of(const std::string& text) {
    std::vector<unsigned char> buffer;
    if (!palm_test::decode_base64(text, buffer) || buffer.size() < 4) return -1;
    const int count = int(buffer[0] | buffer[1] << 8 | buffer[2] << 16 | unsigned(buffer[3]) << 24);
    return buffer.size() == size_t(4 + 768 * count) ? count : -2;
}

class enroll_bridge : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(data_path.empty()); }
    void TearDown() override {
        stop_enroll();
        set_enroll_type(0);
    }

    // The user of a three-stage enrollment: takes the palm away when a stage
    // prompt asks for it (counter 2, 5) and puts it back once the camera is on
    // again (counter 3, 6).
    void follow_prompts(recording_ui& host) {
        palm_test::follow_stage_prompts(host, sensor.sensor.get(), palm_test::palm_on_sensor(11));
    }

    // Runs one enrollment to its end; the finishing notify.
    ui_event enroll_once(recording_ui& host) {
        follow_prompts(host);
        sensor->place_palm(palm_test::palm_on_sensor(11));
        EXPECT_EQ(1, start_enroll("", data_path, &host));
        EXPECT_TRUE(host.wait_until(palm_test::run_ended, std::chrono::seconds(90))) << "the enrollment did not end";
        for (const ui_event& e : host.events())
            if (e.kind == ui_event::notify && (e.code == 5 || e.code == 6)) return e;
        return ui_event();
    }

    palm_test::simulated_sensor_scope sensor;
    palm_test::scoped_temp_dir data_dir{"palm_enroll_"};
    const std::string data_path = data_dir.path();
    // Hosts outlive TearDown, which stops the run they report to.
    recording_ui ui;
    recording_ui other;
};

TEST_F(enroll_bridge, road_of_one_three_stage_enrollment) {
    EXPECT_EQ(1, is_enroll_stopped());
    const ui_event last = enroll_once(ui);
    ASSERT_EQ(5, last.code) << "enrollment failed";
    EXPECT_EQ(0, last.a);
    EXPECT_EQ(5, last.b);
    EXPECT_EQ(25608u, last.fea.size());
    EXPECT_EQ(25, cells_of(last.fea));
    EXPECT_TRUE(palm_test::is_lower_hex_digest(last.md5)) << last.md5;
    EXPECT_EQ(0, is_enroll_stopped()) << "a finished run stays until it is stopped";

    // The sequence: init, the opening prompts, then per frame progress before
    // the frame, the three prompts of each stage change, and the end.
    const std::vector<ui_event> events = ui.events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(ui_event::init, events[0].kind);
    EXPECT_EQ(640, events[0].width);
    EXPECT_EQ(480, events[0].height);
    std::vector<std::pair<int, int>> prompts;
    for (size_t i = 1; i < events.size(); ++i) {
        const ui_event& e = events[i];
        EXPECT_NE(std::this_thread::get_id(), e.thread);
        EXPECT_EQ(events[0].thread, e.thread) << "one worker thread";
        if (e.kind == ui_event::init) ADD_FAILURE() << "init twice";
        if (e.kind == ui_event::attach) {
            EXPECT_TRUE(e.fea.empty() && e.md5.empty()) << "enrollment frames come without strings";
            if (!e.null_frame) {
                EXPECT_EQ(640, e.first_width);
                EXPECT_EQ(480, e.second_height);
                const ui_event& before = events[i - 1];
                EXPECT_TRUE(before.kind == ui_event::notify && before.code == 4) << "progress precedes frame " << i;
            }
            continue;
        }
        if (e.code != 5) {
            EXPECT_TRUE(e.fea.empty() && e.md5.empty()) << "code " << e.code << " has no strings";
        }
        if (e.code == 4) {
            EXPECT_EQ(0, e.a);
            EXPECT_EQ(11, e.b & 0xFFFF) << "required count";
        }
        if (e.code == 3) prompts.emplace_back(e.a, e.b);
    }
    const std::vector<std::pair<int, int>> expected = {{3, 0},       {3, 1},       {STAGE_1, 2}, {STAGE_1, 3},
                                                       {STAGE_1, 4}, {STAGE_2, 5}, {STAGE_2, 6}, {STAGE_2, 7}};
    EXPECT_EQ(expected, prompts);
    EXPECT_EQ(3, events[1].code);

    EXPECT_EQ(1, stop_enroll());
    EXPECT_EQ(1, is_enroll_stopped());
    EXPECT_EQ(nullptr, palm_workflow::find_workflow_environment(""));
}

TEST_F(enroll_bridge, enroll_type_1_gives_a_five_cell_template_and_other_types_change_nothing) {
    recording_ui& waiting = other;
    ASSERT_EQ(1, start_enroll("", data_path, &waiting));
    EXPECT_EQ(0, set_enroll_type(2));
    EXPECT_EQ(0, is_enroll_stopped()) << "a refused type leaves the run running";
    EXPECT_EQ(1, set_enroll_type(1));
    EXPECT_EQ(1, is_enroll_stopped()) << "a new type ends the run";

    const ui_event last = enroll_once(ui);
    ASSERT_EQ(5, last.code);
    EXPECT_EQ(5128u, last.fea.size());
    EXPECT_EQ(5, cells_of(last.fea));
}

TEST_F(enroll_bridge, a_run_without_a_palm_prompts_once_and_waits) {
    ASSERT_EQ(1, start_enroll("", data_path, &ui));
    ASSERT_TRUE(ui.wait_for_count(ui_event::notify, 1));
    EXPECT_EQ(1, stop_enroll());
    const std::vector<ui_event> events = ui.events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(ui_event::init, events[0].kind);
    EXPECT_EQ(3, events[1].code);
    EXPECT_EQ(3, events[1].a);
    EXPECT_EQ(0, events[1].b);
}

TEST_F(enroll_bridge, failed_start_prints_its_line_and_leaves_no_run_and_no_environment) {
    sensor->set_never_calibrated(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, start_enroll("", data_path, &ui));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("enroll failed. startup!\n"));
    EXPECT_EQ(1, is_enroll_stopped());
    EXPECT_EQ(nullptr, palm_workflow::find_workflow_environment(""));
}

TEST_F(enroll_bridge, a_second_start_ends_the_first_run_and_a_null_host_is_refused) {
    recording_ui& first = ui;
    recording_ui& second = other;
    ASSERT_EQ(1, start_enroll("", data_path, &first));
    ASSERT_TRUE(first.wait_for_count(ui_event::notify, 1));
    ASSERT_EQ(1, start_enroll("", data_path, &second));
    const size_t first_calls = first.events().size();
    ASSERT_TRUE(second.wait_for_count(ui_event::notify, 1));
    EXPECT_EQ(first_calls, first.events().size());

    EXPECT_EQ(0, start_enroll("", data_path, nullptr));
    EXPECT_EQ(0, is_enroll_stopped()) << "a null host leaves the run alone";
}

}  // namespace
