// The collection library with a native host over the simulated sensor: the
// road of one collection (init on the worker thread, every frame with the
// template string and digest of its one-cell feature), frames without a palm
// or without a frame at all, suspend and resume, two starts in a row, a failed
// start that leaves nothing behind, queries that create no environment, and a
// host whose callback throws.
#include "bridges/palm_collect_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/workflow/workflow_environment.h"
#include "tests/bridges/recording_ui.h"
#include "tests/support/simulated_sensor_scope.h"
#include "tests/support/test_support.h"

namespace {

using palm_test::recording_ui;
using palm_test::ui_event;

// An attach with a non-empty template string; null frames and frames without a palm carry empty
// strings, so only frames whose extraction produced a template match.
bool has_feature(const ui_event& e) { return e.kind == ui_event::attach && !e.fea.empty(); }

// Each match adds its bool as 0 or 1 to n, so the result is the number of matching events.
size_t count_matching(const std::vector<ui_event>& events, bool (*match)(const ui_event&)) {
    size_t n = 0;
    for (const ui_event& e : events) n += match(e);
    return n;
}

class collect_bridge : public ::testing::Test {
protected:
    // Every start below passes data_path, so a temporary directory that could not be made fails
    // the test here, before any run.
    void SetUp() override { ASSERT_FALSE(data_path.empty()); }
    void TearDown() override {
        // A test may already have stopped its run; the test at 204 shows a stop without a run
        // still answers 1.
        stop_collect();
    }

    palm_test::simulated_sensor_scope sensor;
    palm_test::scoped_temp_dir data_dir{"palm_collect_"};
    const std::string data_path = data_dir.path();
    // Hosts outlive TearDown, which stops the run they report to.
    recording_ui ui;
    recording_ui other;
};

// Without a run both queries answer 1 and suspend and resume do nothing; find_workflow_environment
// only looks the default "" environment up, so its null shows none of the four calls created one.
TEST_F(collect_bridge, queries_suspend_and_resume_without_a_run_create_no_environment) {
    EXPECT_EQ(1, is_collect_stopped());
    EXPECT_EQ(1, is_collect_suspended());
    suspend_collect();
    resume_collect();
    EXPECT_EQ(nullptr, palm_workflow::find_workflow_environment(""));
}

TEST_F(collect_bridge, stop_without_a_run_answers_1_and_ends_the_default_environment) {
    // get_workflow_environment creates the default environment here, so the stop below has one to
    // end.
    ASSERT_NE(nullptr, palm_workflow::get_workflow_environment("", data_path));
    EXPECT_EQ(1, stop_collect());
    EXPECT_EQ(nullptr, palm_workflow::find_workflow_environment(""));
}

TEST_F(collect_bridge, road_of_one_collection) {
    // The palm goes on before the start so that frames can carry an extracted feature.
    sensor->place_palm(palm_test::palm_on_sensor(7));
    ASSERT_EQ(1, start_collect("", data_path, &ui));
    EXPECT_EQ(0, is_collect_stopped());
    EXPECT_EQ(0, is_collect_suspended());
    EXPECT_NE(nullptr, palm_workflow::find_workflow_environment("")) << "the run's environment";
    // Counting frames with a feature, not plain attaches, because frames before extraction
    // succeeds arrive with empty strings.
    ASSERT_TRUE(ui.wait_until([](const std::vector<ui_event>& events) { return count_matching(events, has_feature) >= 3; }))
        << "no frame with an extracted feature arrived";

    // A copy, so callbacks the worker keeps making do not change the vector while it is checked.
    const std::vector<ui_event> events = ui.events();
    ASSERT_EQ(ui_event::init, events.front().kind);
    EXPECT_EQ(640, events.front().width);
    EXPECT_EQ(480, events.front().height);
    EXPECT_EQ(1u, ui.count(ui_event::init));
    EXPECT_EQ(0u, ui.count(ui_event::notify)) << "the identify workflow never notifies";
    for (const ui_event& e : events) {
        EXPECT_NE(std::this_thread::get_id(), e.thread) << "callbacks run on the worker thread";
        EXPECT_EQ(events.front().thread, e.thread);
        if (e.kind != ui_event::attach || e.null_frame) continue;
        EXPECT_EQ(640, e.first_width);
        EXPECT_EQ(480, e.first_height);
        EXPECT_EQ(640, e.second_width);
        EXPECT_EQ(480, e.second_height);
        // A frame has a digest exactly when it has a template string.
        EXPECT_EQ(e.fea.empty(), e.md5.empty());
        if (e.fea.empty()) continue;
        // 1032 Base64 characters are 258 groups of three bytes, 774 bytes less two padding bytes:
        // 772, a 4-byte little-endian cell count plus 768 bytes for the one cell.
        EXPECT_EQ(1032u, e.fea.size());
        std::vector<unsigned char> buffer;
        ASSERT_TRUE(palm_test::decode_base64(e.fea, buffer)) << e.fea;
        ASSERT_EQ(772u, buffer.size());
        EXPECT_EQ(1u, buffer[0] | buffer[1] << 8 | buffer[2] << 16 | unsigned(buffer[3]) << 24) << "one cell";
        EXPECT_TRUE(palm_test::is_lower_hex_digest(e.md5)) << e.md5;
        // The host sees the results the extraction wrote into the frame.
        EXPECT_NE(100.0, e.crops.white_ratio);
        // The OR of the two x coordinates is zero only when both are zero.
        EXPECT_NE(0, e.crops.nir.raw.key_points[0].x | e.crops.nir.raw.key_points[1].x);
    }
}

TEST_F(collect_bridge, frames_without_a_palm_come_with_empty_strings) {
    // No palm is placed, so all five frames must come with empty strings.
    ASSERT_EQ(1, start_collect("", data_path, &ui));
    ASSERT_TRUE(ui.wait_for_count(ui_event::attach, 5));
    for (const ui_event& e : ui.events()) {
        if (e.kind != ui_event::attach) continue;
        EXPECT_TRUE(e.fea.empty());
        EXPECT_TRUE(e.md5.empty());
    }
}

TEST_F(collect_bridge, no_frame_comes_as_a_null_record_with_empty_strings) {
    sensor->place_palm(palm_test::palm_on_sensor(7));
    ASSERT_EQ(1, start_collect("", data_path, &ui));
    ASSERT_TRUE(ui.wait_for_count(ui_event::attach, 2));
    // With the sensor unplugged the worker gets no frame and reports a null frame; replug puts the
    // sensor back before TearDown stops the run.
    sensor->unplug(0);
    ASSERT_TRUE(ui.wait_until([](const std::vector<ui_event>& events) {
        for (const ui_event& e : events)
            if (e.kind == ui_event::attach && e.null_frame) return true;
        return false;
    }));
    for (const ui_event& e : ui.events())
        if (e.null_frame) {
            EXPECT_TRUE(e.fea.empty());
            EXPECT_TRUE(e.md5.empty());
        }
    sensor->replug(0);
}

TEST_F(collect_bridge, suspend_and_resume) {
    ASSERT_EQ(1, start_collect("", data_path, &ui));
    ASSERT_TRUE(ui.wait_for_count(ui_event::attach, 1));
    suspend_collect();
    EXPECT_EQ(1, is_collect_suspended());
    EXPECT_EQ(0, is_collect_stopped()) << "a suspended run is not stopped";
    resume_collect();
    EXPECT_EQ(0, is_collect_suspended());
    // Counting from here, only frames after the resume satisfy the wait.
    const size_t before = ui.count(ui_event::attach);
    EXPECT_TRUE(ui.wait_for_count(ui_event::attach, before + 3)) << "frames come again after resume";
    EXPECT_EQ(1, stop_collect());
    EXPECT_EQ(1, is_collect_stopped());
    // A stop after suspend and resume also removes the run's environment.
    EXPECT_EQ(nullptr, palm_workflow::find_workflow_environment(""));
}

TEST_F(collect_bridge, a_second_start_ends_the_first_run_before_it_starts) {
    recording_ui& first = ui;
    recording_ui& second = other;
    ASSERT_EQ(1, start_collect("", data_path, &first));
    ASSERT_TRUE(first.wait_for_count(ui_event::attach, 1));
    ASSERT_EQ(1, start_collect("", data_path, &second));
    // Taken after the second start has returned; if the count is unchanged later, the first host
    // got no callback once that start was made.
    const size_t first_calls = first.events().size();
    ASSERT_TRUE(second.wait_for_count(ui_event::attach, 3));
    EXPECT_EQ(first_calls, first.events().size()) << "the first host hears nothing after the second start";
    // The second run sends its own single init to its own host.
    EXPECT_EQ(1u, second.count(ui_event::init));
}

TEST_F(collect_bridge, null_callback_is_refused_and_leaves_the_run_alone) {
    ASSERT_EQ(1, start_collect("", data_path, &ui));
    // A null host is refused with 0; the running run keeps reading as running and two more frames
    // reach ui.
    EXPECT_EQ(0, start_collect("", data_path, nullptr));
    EXPECT_EQ(0, is_collect_stopped());
    const size_t before = ui.count(ui_event::attach);
    EXPECT_TRUE(ui.wait_for_count(ui_event::attach, before + 2));
}

TEST_F(collect_bridge, failed_start_leaves_no_run_and_no_environment) {
    // A sensor never calibrated makes the start fail: 0, no run, no environment, and not even init
    // reaches the host.
    sensor->set_never_calibrated(0);
    EXPECT_EQ(0, start_collect("", data_path, &ui));
    EXPECT_EQ(1, is_collect_stopped());
    EXPECT_EQ(nullptr, palm_workflow::find_workflow_environment(""));
    EXPECT_TRUE(ui.events().empty());
}

TEST_F(collect_bridge, a_host_whose_attach_throws_keeps_receiving_frames) {
    // Five attaches still recorded and the run still running show a throwing callback does not end
    // the worker.
    ui.throw_in_attach = true;
    ASSERT_EQ(1, start_collect("", data_path, &ui));
    EXPECT_TRUE(ui.wait_for_count(ui_event::attach, 5));
    EXPECT_EQ(0, is_collect_stopped());
}

}  // namespace
