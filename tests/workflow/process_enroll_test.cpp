// Staged enrollment workflow on the simulated sensor. The enrollment processor
// is the real one, fed crafted codes in frame order (identical codes: every
// frame is a candidate), so each stage takes exactly eleven frames; palm
// presence is scripted from the host's callbacks as a user would follow the
// prompts.
#include "modules/workflow/process_enroll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "data_capture/palm_data_capture.h"
#include "tests/support/crafted_codes.h"
#include "tests/support/simulated_sensor_scope.h"

namespace {

using palm_sim::sim_event;
using palm_workflow::process_enroll;
using std::chrono::milliseconds;

// The stage number sits in the upper 16 bits and the low bits are 3, which is how the host
// receives notify argument a; before stage 1 the plain value 3 arrives.
constexpr int STAGE_1 = 1 << 16 | 3;  // 65,539
constexpr int STAGE_2 = 2 << 16 | 3;  // 131,075

// One recorded host call. For notify calls a and b hold its arguments, for init the size; frame
// entries keep them at zero.
struct host_event {
    enum kind_t { init, notify, frame, null_frame } kind;
    unsigned code = 0;
    int a = 0;
    int b = 0;
    bool operator==(const host_event& o) const { return kind == o.kind && code == o.code && a == o.a && b == o.b; }
};

std::ostream& operator<<(std::ostream& out, const host_event& e) {
    // The names are in kind_t order, so a kind indexes its own name.
    const char* names[] = {"init", "notify", "frame", "null"};
    return out << names[e.kind] << "(" << e.code << ", " << e.a << ", " << e.b << ")";
}

// Records every call in order; hooks run on the worker thread, outside the lock.
class enroll_host : public palm_workflow::i_workflow_callback {
public:
    bool init(int width, int height) override {
        record({host_event::init, 0, width, height});
        return true;
    }
    // A frame counts as zeroed when its crop results match a value-initialised struct byte for
    // byte, and a null frame counts as zeroed. on_frame runs after record, so the count it
    // receives includes this frame.
    void attach(palm_share::frame_info* frame) override {
        bool zeroed = true;
        if (frame) {
            const palm_struct::_crop_results none{};
            zeroed = std::memcmp(&frame->results, &none, sizeof none) == 0;
        }
        record({frame ? host_event::frame : host_event::null_frame, 0, 0, 0}, zeroed);
        if (frame && on_frame) on_frame(frames_seen());
    }
    // Every notification is answered with 0 after the hook has run.
    int notify(unsigned code, int a, int b) override {
        record({host_event::notify, code, a, b});
        if (on_notify) on_notify(code, a, b);
        return 0;
    }

    bool wait_for(const std::function<bool(const std::vector<host_event>&)>& done,
                  milliseconds timeout = palm_test::patient(milliseconds(30000))) {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate runs under the lock against the recorded events and is rechecked after
        // each record; the call returns false if the timeout passes first.
        return changed.wait_for(guard, timeout, [&] { return done(events); });
    }
    bool wait_notify(unsigned code, int a, int b) {
        return wait_for([&](const std::vector<host_event>& all) {
            for (const host_event& e : all)
                if (e == host_event{host_event::notify, code, a, b}) return true;
            return false;
        });
    }
    std::vector<host_event> snapshot() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    int frames_seen() {
        std::lock_guard<std::mutex> guard(lock);
        return frames;
    }
    bool all_frames_zeroed() {
        std::lock_guard<std::mutex> guard(lock);
        return zeroed_results;
    }

    std::function<void(unsigned, int, int)> on_notify;
    std::function<void(int)> on_frame;

private:
    // zeroed_results can only turn from true to false, so one non-zero frame fails
    // all_frames_zeroed for the rest of the run. notify_all runs while the new event is already
    // stored, so waiters see it.
    void record(const host_event& e, bool zeroed = true) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(e);
        if (e.kind == host_event::frame) ++frames;
        zeroed_results = zeroed_results && zeroed;
        changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<host_event> events;
    int frames = 0;
    bool zeroed_results = true;
};

// The calls other than progress and frames.
std::vector<host_event> prompts(const std::vector<host_event>& all) {
    std::vector<host_event> out;
    for (const host_event& e : all)
        if (e.kind == host_event::init || (e.kind == host_event::notify && e.code != 4)) out.push_back(e);
    return out;
}

palm_sim::palm_scene palm_on_sensor() {
    palm_sim::palm_scene scene;
    scene.palm_on = true;
    return scene;
}

host_event note(unsigned code, int a, int b) { return {host_event::notify, code, a, b}; }

// The worker's end is no host call: poll for it.
bool worker_ends(const process_enroll& workflow, milliseconds limit = palm_test::patient(milliseconds(10000))) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls once a millisecond and gives up with false once the deadline passes while the worker
    // still runs.
    while (workflow.worker_running()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

struct set_register_event {
    unsigned address;
    unsigned value;
};

class enroll_workflow : public testing::Test {
protected:
    void SetUp() override {
        // The empty identifier creates the capture object and then fetches it as a shared pointer;
        // its 640 by 480 size is what the host's init is expected to report.
        ASSERT_NE(palm_data_capture::get_instance(""), nullptr);
        capture = palm_data_capture::find_instance("");
        ASSERT_TRUE(capture->create(640, 480));
    }
    void TearDown() override {
        // The test's own hold on the processor is released before the capture.
        if (held) palm_workflow::destroy_feature_process(held);
        capture.reset();
    }

    // Holds the process-wide processor with crafted codes, so that the
    // workflow takes this one: `good` identical candidates, then `bad` frames
    // rejected by the pre-check (the last row repeats).
    void script(palm_workflow::enroll_feature_count type, int good, int bad = 0) {
        held = palm_workflow::create_feature_enroll(type);
        held->set_algorithms(&algorithms);
        algorithms.serve_in_order();
        // Every good row carries the same print and vein codes, so each frame is a candidate for
        // the others.
        palm_test::code_space prints(5), veins(6);
        palm_test::crafted_frame row;
        row.print = prints.base();
        row.vein = veins.base();
        for (int i = 0; i < good; ++i) algorithms.add(row);
        // From here on rows fail the pre-check; with bad = 0 no rejected rows are added.
        row.pre_check = 1;
        for (int i = 0; i < bad; ++i) algorithms.add(row);
    }

    // The user: the palm goes on at the start, off when asked to remove it,
    // on again when asked to place it, off after the result.
    void follow_prompts(enroll_host& host) {
        // The first prompt (a == 3, b == 0) puts the palm on. In later stages b % 3 == 2 asks for
        // removal and b % 3 == 0 for placing: in stage 1, b runs 2, 3, 4, so the palm leaves at 2
        // and returns at 3. Results 5 and 6 take the palm off. The hook runs on the worker thread.
        host.on_notify = [this](unsigned code, int a, int b) {
            if (code == 3 && a == 3 && b == 0) sensor->place_palm(palm_on_sensor());
            if (code == 3 && a != 3 && b % 3 == 2) sensor->remove_palm();
            if (code == 3 && a != 3 && b % 3 == 0) sensor->place_palm(palm_on_sensor());
            if (code == 5 || code == 6) sensor->remove_palm();
        };
    }

    void start(process_enroll& workflow, enroll_host& host) {
        ASSERT_TRUE(workflow.init(&host));
        ASSERT_TRUE(workflow.launch(true));
        workflow.resume();
    }

    // ioctl 4 with a non-negative result counts as a register write, with the address in word 0
    // and the value in word 1. ioctl 3 counts as a read of the address in word 0. Failed calls are
    // skipped.
    std::vector<set_register_event> register_writes() const {
        std::vector<set_register_event> writes;
        for (const sim_event& e : sensor->events())
            if (e.kind == sim_event::ioctl && e.number == 4 && e.result >= 0) writes.push_back({e.words[0], e.words[1]});
        return writes;
    }
    std::vector<unsigned> register_reads() const {
        std::vector<unsigned> reads;
        for (const sim_event& e : sensor->events())
            if (e.kind == sim_event::ioctl && e.number == 3 && e.result >= 0) reads.push_back(e.words[0]);
        return reads;
    }

    // Declared before the capture, so the simulated sensor is destroyed after it.
    palm_test::simulated_sensor_scope sensor;
    std::shared_ptr<palm_data_capture::i_data_capture> capture;
    palm_test::crafted_algorithms algorithms;
    // Raw processor pointer owned by the test and released through destroy_feature_process in
    // TearDown.
    palm_workflow::feature_enroll* held = nullptr;
};

struct run_case {
    const char* name;
    palm_workflow::enroll_feature_count type;
    bool one_stage;
    int cells;
};

// Makes failure output name the case instead of dumping its bytes.
void PrintTo(const run_case& c, std::ostream* out) { *out << c.name; }

class enroll_run : public enroll_workflow, public testing::WithParamInterface<run_case> {};

TEST_P(enroll_run, follows_the_road_of_one_enrollment) {
    const run_case& c = GetParam();
    // 33 good rows give eleven frames for each of the three stages.
    script(c.type, 33);
    enroll_host host;
    follow_prompts(host);
    // During the last stage the near-infrared sensor runs in its last-stage mode.
    unsigned char mode_during_last_stage = 0;
    // The exposure registers as the frame that brings the last stage finds them.
    unsigned saved_high = 0, saved_low = 0;
    // Frame 33 is the one that brings the last stage, and frame 36 falls among the six kept frames
    // after it.
    host.on_frame = [&](int frame) {
        if (frame == 33) {
            saved_high = sensor->register_value(0, 0x0008);
            saved_low = sensor->register_value(0, 0x0010);
        }
        if (frame == 36) mode_during_last_stage = sensor->register_value(0, 0x0064);
    };
    process_enroll workflow("", c.type, c.one_stage);
    start(workflow, host);
    // Notify 5 with (0, 5) is the success result that ends the run.
    ASSERT_TRUE(host.wait_notify(5, 0, 5));

    const std::vector<host_event> all = host.snapshot();
    std::vector<host_event> expected = {{host_event::init, 0, 640, 480}, note(3, 3, 0), note(3, 3, 1)};
    // In one-stage mode each later stage reports only its entry prompt (b 4 and 7), without the
    // remove and place prompts 2, 3, 5 and 6.
    if (c.one_stage) {
        expected.insert(expected.end(), {note(3, STAGE_1, 4), note(3, STAGE_2, 7)});
    } else {
        expected.insert(expected.end(), {note(3, STAGE_1, 2), note(3, STAGE_1, 3), note(3, STAGE_1, 4),
                                         note(3, STAGE_2, 5), note(3, STAGE_2, 6), note(3, STAGE_2, 7)});
    }
    expected.push_back(note(5, 0, 5));
    EXPECT_EQ(prompts(all), expected);

    // Every frame follows its progress report; 33 frames for the stages, the
    // one that brought the last stage, then six kept ones.
    std::vector<int> candidates;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].kind != host_event::frame) continue;
        ASSERT_GT(i, 0u);
        ASSERT_EQ(all[i - 1].kind, host_event::notify) << "frame " << i;
        ASSERT_EQ(all[i - 1].code, 4u) << "frame " << i;
        EXPECT_EQ(all[i - 1].a, 0);
        // The low 16 bits of the progress report hold the frames per stage, 11, and the high bits
        // hold the candidate count. Stage 0's first four frames report 0 candidates and then 4 to
        // 10; the later stages count from 0. The six kept frames report 0.
        EXPECT_EQ(all[i - 1].b & 0xFFFF, 11);
        candidates.push_back(all[i - 1].b >> 16);
    }
    const std::vector<int> stage_0 = {0, 0, 0, 0, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<int> later_stage = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::vector<int> expected_candidates = stage_0;
    expected_candidates.insert(expected_candidates.end(), later_stage.begin(), later_stage.end());
    expected_candidates.insert(expected_candidates.end(), later_stage.begin(), later_stage.end());
    // 11 + 11 + 11 + 6 = 39 frames in all.
    expected_candidates.insert(expected_candidates.end(), 6, 0);
    EXPECT_EQ(candidates, expected_candidates);
    EXPECT_TRUE(host.all_frames_zeroed()) << "frames reach the host with zeroed crop results";
    EXPECT_EQ(algorithms.pre_checks.load(), 33) << "the kept frames never reach the processor";
    EXPECT_EQ(workflow.get_images()->size(), 6u);

    palm_feature::user_palm_feature* templ = workflow.get_enroll_feature();
    ASSERT_NE(templ, nullptr);
    // The template has one cell per feature of the requested type: 25 or 5.
    EXPECT_EQ(templ->size(), c.cells);

    // Last stage: registers 0x08 and 0x10 of bank 0 read, 0x64 and 0x08 set,
    // then 0x64 reset and the two read values written back.
    const std::vector<unsigned> reads = register_reads();
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(std::vector<unsigned>(reads.end() - 2, reads.end()), (std::vector<unsigned>{0x0008, 0x0010}));
    const std::vector<set_register_event> writes = register_writes();
    size_t enter = 0;
    while (enter < writes.size() && !(writes[enter].address == 0x0064 && writes[enter].value == 0xFB)) ++enter;
    ASSERT_LT(enter + 5, writes.size());
    const std::vector<std::pair<unsigned, unsigned>> entering = {{0x0064, 0xFB}, {0x0008, 0xFF}, {0x0008, 0xFF}};
    for (size_t i = 0; i < entering.size(); ++i) {
        EXPECT_EQ(writes[enter + i].address, entering[i].first) << i;
        EXPECT_EQ(writes[enter + i].value, entering[i].second) << i;
    }
    size_t leave = enter + 3;
    while (leave < writes.size() && writes[leave].address != 0x0064) ++leave;
    ASSERT_LT(leave + 2, writes.size());
    const std::vector<std::pair<unsigned, unsigned>> leaving = {{0x0064, 0xFF}, {0x0008, saved_high},
                                                                {0x0010, saved_low}};
    for (size_t i = 0; i < leaving.size(); ++i) {
        EXPECT_EQ(writes[leave + i].address, leaving[i].first) << i;
        EXPECT_EQ(writes[leave + i].value, leaving[i].second) << i;
    }
    EXPECT_EQ(mode_during_last_stage, 0xFB);
    // After the run, the mode register holds 0xFF again and the high exposure register holds its
    // value from before the last stage.
    EXPECT_EQ(sensor->register_value(0, 0x0064), 0xFF);
    EXPECT_EQ(sensor->register_value(0, 0x0008), saved_high);

    // The worker ends after the palm is gone, with the camera switched on again.
    ASSERT_TRUE(worker_ends(workflow));
    // The camera is checked only after the worker has ended.
    EXPECT_TRUE(sensor->camera_on(0));
}

INSTANTIATE_TEST_SUITE_P(
    modes, enroll_run,
    testing::Values(run_case{"three_stages_type_0", palm_workflow::ENROLL_FEATURE_25, false, 25},
                    run_case{"three_stages_type_1", palm_workflow::ENROLL_FEATURE_5, false, 5},
                    run_case{"one_stage_type_0", palm_workflow::ENROLL_FEATURE_25, true, 25},
                    run_case{"one_stage_type_1", palm_workflow::ENROLL_FEATURE_5, true, 5}),
    [](const testing::TestParamInfo<run_case>& info) { return std::string(info.param.name); });

TEST_F(enroll_workflow, one_stage_mode_never_switches_the_camera_off_between_stages) {
    script(palm_workflow::ENROLL_FEATURE_5, 33);
    enroll_host host;
    follow_prompts(host);
    process_enroll workflow("", palm_workflow::ENROLL_FEATURE_5, true);
    // Only events after this sequence number count, so switch-offs made before the start are
    // ignored.
    const std::uint64_t from = sensor->last_sequence();
    start(workflow, host);
    ASSERT_TRUE(host.wait_notify(5, 0, 5));
    // The only switch-off after the start is the one before the result.
    int switched_off = 0;
    // Counts ioctl 18 calls whose first word is 0.
    for (const sim_event& e : sensor->events())
        if (e.sequence > from && e.kind == sim_event::ioctl && e.number == 18 && e.words[0] == 0) ++switched_off;
    EXPECT_EQ(switched_off, 2) << "the suspend of launch and the one before the result";
}

TEST_F(enroll_workflow, a_stage_that_runs_out_of_frames_fails_the_enrollment) {
    // No good rows and one rejected row: stage 0 never finds a candidate and runs out of frames.
    script(palm_workflow::ENROLL_FEATURE_25, 0, 1);
    enroll_host host;
    follow_prompts(host);
    process_enroll workflow("", palm_workflow::ENROLL_FEATURE_25, false);
    start(workflow, host);
    ASSERT_TRUE(host.wait_notify(6, 0, 6));
    ASSERT_TRUE(worker_ends(workflow));
    EXPECT_EQ(prompts(host.snapshot()),
              (std::vector<host_event>{{host_event::init, 0, 640, 480}, note(3, 3, 0), note(3, 3, 1), note(6, 0, 6)}));
    EXPECT_EQ(host.frames_seen(), 151) << "150 frames in the stage, then the one that fails it";
    // A failed run leaves no template.
    EXPECT_EQ(workflow.get_enroll_feature(), nullptr);
}

TEST_F(enroll_workflow, frames_stopping_bring_one_null_frame) {
    script(palm_workflow::ENROLL_FEATURE_25, 0, 1);
    enroll_host host;
    follow_prompts(host);
    bool stopped = false;
    // Unplugs once, at frame 5, from the worker thread; the flag keeps later frames from
    // unplugging again.
    host.on_frame = [&](int frame) {
        if (frame == 5 && !stopped) {
            stopped = true;
            sensor->unplug(0);
        }
    };
    process_enroll workflow("", palm_workflow::ENROLL_FEATURE_25, false);
    start(workflow, host);
    // After the null frame the worker keeps waiting; frames come back on replug.
    ASSERT_TRUE(host.wait_for([](const std::vector<host_event>& all) {
        for (const host_event& e : all)
            if (e.kind == host_event::null_frame) return true;
        return false;
    }));
    sensor->replug(0);
    // At least eight frames in all means frames arrived again after the replug, not only the five
    // from before the unplug.
    ASSERT_TRUE(host.wait_for([](const std::vector<host_event>& all) {
        int frames = 0;
        for (const host_event& e : all) frames += e.kind == host_event::frame;
        return frames >= 8;
    }));
    // Destroyed before the snapshot, so no event can arrive while the events are counted.
    workflow.destroy();
    const std::vector<host_event> all = host.snapshot();
    int nulls = 0;
    bool frame_before_null = false;
    for (const host_event& e : all) {
        if (e.kind == host_event::frame) frame_before_null = true;
        if (e.kind == host_event::null_frame) {
            ++nulls;
            EXPECT_TRUE(frame_before_null) << "no null frame before the first frame";
        }
    }
    EXPECT_EQ(nulls, 1);
}

// --- stopping ----------------------------------------------------------------

struct stop_case {
    const char* name;
    // Script: how many candidates before the rejected frames.
    int good;
    bool place_palm;
    // Waits until the moment of the stop.
    std::function<bool(enroll_host&, palm_sim::simulated_sensor&)> reached;
};

void PrintTo(const stop_case& c, std::ostream* out) { *out << c.name; }

class enroll_stop : public enroll_workflow, public testing::WithParamInterface<stop_case> {};

TEST_P(enroll_stop, ends_the_worker_with_no_further_callback) {
    const stop_case& c = GetParam();
    script(palm_workflow::ENROLL_FEATURE_25, c.good, 1);
    enroll_host host;
    if (c.place_palm) {
        follow_prompts(host);
    }
    // Asked to remove the palm at stage 1, the user keeps it on.
    if (std::string(c.name) == "waiting_for_the_palm_to_be_removed") {
        // This replaces the handler set by follow_prompts: the palm goes on at the start and never
        // comes off, so the run stays at the removal prompt of stage 1.
        host.on_notify = [this](unsigned code, int a, int b) {
            if (code == 3 && a == 3 && b == 0) sensor->place_palm(palm_on_sensor());
        };
    }
    // The near-infrared set-up the run must leave behind: the mode register
    // as before the run, and the exposure as the last stage found it.
    sensor->set_register_value(0, 0x0064, 0xFF);  // off, as a finished run leaves it
    // Reads back the 0xFF just set; the stop must leave this value.
    const unsigned char mode_before = sensor->register_value(0, 0x0064);
    std::atomic<bool> last_stage_reached{false};
    std::atomic<unsigned> exposure_high{0}, exposure_low{0};
    // Frame 33 brings the last stage, and the exposure read there is what the stop must restore.
    // Atomics carry the values from the worker thread to the test.
    host.on_frame = [&](int frame) {
        if (frame != 33) return;
        exposure_high = sensor->register_value(0, 0x0008);
        exposure_low = sensor->register_value(0, 0x0010);
        last_stage_reached = true;
    };
    auto workflow = std::make_unique<process_enroll>("", palm_workflow::ENROLL_FEATURE_25, false);
    start(*workflow, host);
    // Blocks until the case's moment arrives; false there means it timed out.
    ASSERT_TRUE(c.reached(host, *sensor)) << c.name;
    workflow->destroy();
    EXPECT_FALSE(workflow->worker_running());
    EXPECT_FALSE(sensor->camera_on(0)) << "stopping switches the camera off";
    // After destroy, deleting the workflow must add no event.
    const size_t after_stop = host.snapshot().size();
    workflow.reset();
    EXPECT_EQ(host.snapshot().size(), after_stop);
    EXPECT_EQ(sensor->register_value(0, 0x0064), mode_before);
    // The exposure is compared only when the stop came after the last stage began.
    if (last_stage_reached) {
        EXPECT_EQ(sensor->register_value(0, 0x0008), exposure_high.load());
        EXPECT_EQ(sensor->register_value(0, 0x0010), exposure_low.load());
    }
}

INSTANTIATE_TEST_SUITE_P(
    moments, enroll_stop,
    testing::Values(
        // No palm is ever placed: nothing but the first prompt.
        stop_case{"no_palm_ever_placed", 0, false,
                  [](enroll_host& host, palm_sim::simulated_sensor& sensor) {
                      // Only the first prompt may have arrived.
                      if (!host.wait_notify(3, 3, 0)) return false;
                      // Twenty presence polls later there is still nothing else.
                      std::uint64_t after = sensor.last_sequence();
                      for (int poll = 0; poll < 20; ++poll) {
                          sim_event found;
                          // Each wait starts after the previous poll found, so twenty distinct
                          // presence polls (ioctl 16 with word 85) pass while the host still holds
                          // just init and the first prompt.
                          if (!sensor.wait_for_event(
                                  [](const sim_event& e) {
                                      return e.kind == sim_event::ioctl && e.number == 16 && e.words[0] == 85;
                                  },
                                  palm_test::patient(milliseconds(5000)), after, &found))
                              return false;
                          after = found.sequence;
                      }
                      return host.snapshot().size() == 2;
                  }},
        stop_case{"collecting_stage_0", 0, true,
                  [](enroll_host& host, palm_sim::simulated_sensor&) {
                      // More than twelve events means frames are flowing in stage 0, which cannot
                      // finish because no row is good.
                      return host.wait_for([](const std::vector<host_event>& all) { return all.size() > 12; });
                  }},
        stop_case{"waiting_for_the_palm_to_be_removed", 11, true,
                  [](enroll_host& host, palm_sim::simulated_sensor&) { return host.wait_notify(3, STAGE_1, 2); }},
        stop_case{"keeping_the_last_stage_frames", 33, true, [](enroll_host& host, palm_sim::simulated_sensor&) {
                      return host.wait_for([](const std::vector<host_event>& all) {
                          int frames = 0;
                          for (const host_event& e : all) frames += e.kind == host_event::frame;
                          // Thirty-six frames is past frame 33, inside the last stage's kept
                          // frames.
                          return frames >= 36;
                      });
                  }}),
    [](const testing::TestParamInfo<stop_case>& info) { return std::string(info.param.name); });

TEST_F(enroll_workflow, without_a_capture_object_the_worker_ends_at_once_without_callbacks) {
    script(palm_workflow::ENROLL_FEATURE_25, 1);
    enroll_host host;
    // SetUp created the capture object under the empty identifier only, so this workflow finds
    // none and its worker ends at once without calling the host.
    process_enroll workflow("0123456789ABCDEF", palm_workflow::ENROLL_FEATURE_25, false);
    ASSERT_TRUE(workflow.init(&host));
    ASSERT_TRUE(workflow.launch(false));
    ASSERT_TRUE(worker_ends(workflow));
    EXPECT_TRUE(host.snapshot().empty());
}

TEST_F(enroll_workflow, the_processor_lives_until_the_workflow_is_destroyed) {
    script(palm_workflow::ENROLL_FEATURE_5, 1);
    // The camera is switched off first, so that the check below shows construction switching it
    // on.
    capture->enable_cam(false);
    {
        // Type 25 is requested, but the workflow takes the processor already held, so its count
        // stays 5.
        process_enroll workflow("", palm_workflow::ENROLL_FEATURE_25, false);
        EXPECT_EQ(workflow.get_enroll_feature(), nullptr) << "no template before the enrollment finished";
        // The workflow reuses the process-wide processor, type 1 and all.
        EXPECT_EQ(held->get_feature_count(), palm_workflow::ENROLL_FEATURE_5);
        EXPECT_TRUE(sensor->camera_on(0)) << "constructing switches the camera on";
    }
    // The test's own hold keeps it: the workflow let go of its own only.
    held->reset();
    EXPECT_EQ(held->get_stage(), 0);
}

}  // namespace
