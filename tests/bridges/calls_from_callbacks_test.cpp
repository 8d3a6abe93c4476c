// A host that calls the libraries from inside its own callbacks, the most
// natural place for "I have what I wanted: stop": one table of stops and starts
// made from a collection's attach and from an enrollment's progress notify,
// with and without a run of the other library beside it. Each row checks that
// every run the call ended has its worker thread end once the callback has
// returned (each host's worker marks its own end through a thread-local
// object), that an enrollment whose environment the collection library ended
// reads as stopped and hears one code 6, that a run the call started gets
// going, that a following collection gets its frames, and that the process is
// back to the threads it had. A second table makes the collection's stop or
// start on the host's own thread while an enrollment runs.
#include <dirent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridges/palm_collect_bridge.h"
#include "bridges/palm_enroll_bridge.h"
#include "tests/bridges/recording_ui.h"
#include "tests/bridges/worker_end.h"
#include "tests/support/simulated_sensor_scope.h"
#include "tests/support/test_support.h"

namespace {

using palm_test::patient;
using palm_test::recording_ui;
using palm_test::this_thread_end;
using palm_test::thread_end;
using palm_test::ui_event;
using std::chrono::milliseconds;

using palm_test::kWait;
constexpr size_t kFollowingFrames = 20;

// Threads of this process now.
size_t thread_count() {
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        closedir(tasks);
    }
    return count;
}

// Waits until no more threads run than `limit`. Other tests of this program
// may have left a worker behind that ends meanwhile, hence at most.
bool threads_back_to(size_t limit, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (thread_count() <= limit) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

// A host of one run: its worker marks its end (armed by init, the first call
// of every run), and it runs `action` once from its first frame's attach
// (a collection) or its first progress notify (an enrollment) when armed.
class calling_host : public recording_ui {
public:
    bool init(int width, int height) override {
        this_thread_end.end = worker_end;
        {
            std::lock_guard<std::mutex> guard(lock_);
            worker_seen_ = true;
        }
        return recording_ui::init(width, height);
    }

    void attach(frame_info_lumatex* frame, std::string fea, std::string md5) override {
        recording_ui::attach(frame, std::move(fea), std::move(md5));
        if (frame && fire_on == ui_event::attach) fire();
    }

    int notify(int code, int a, int b, std::string fea, std::string md5) override {
        const int answer = recording_ui::notify(code, a, b, std::move(fea), std::move(md5));
        if (code == 4 && fire_on == ui_event::notify) fire();
        return answer;
    }

    void arm(ui_event::kind_t on, std::function<void()> call) {
        action_ = std::move(call);
        fire_on = on;
        armed_ = true;
    }

    bool wait_fired(milliseconds timeout) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, timeout, [this] { return fired_; });
    }

    // True once a worker called this host.
    bool worker_seen() {
        std::lock_guard<std::mutex> guard(lock_);
        return worker_seen_;
    }

    size_t codes(int code) const {
        size_t n = 0;
        for (const ui_event& e : events()) n += e.kind == ui_event::notify && e.code == code;
        return n;
    }

    const std::shared_ptr<thread_end> worker_end = std::make_shared<thread_end>();

private:
    void fire() {
        if (!armed_.exchange(false)) return;
        action_();
        std::lock_guard<std::mutex> guard(lock_);
        fired_ = true;
        changed_.notify_all();
    }

    std::atomic<ui_event::kind_t> fire_on{ui_event::init};
    std::atomic<bool> armed_{false};
    std::function<void()> action_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool fired_ = false;
    bool worker_seen_ = false;
};

enum class call { stop_collect, start_collect, stop_enroll, start_enroll };

struct call_row {
    const char* name;
    ui_event::kind_t from;  // attach: a collection's; notify: an enrollment's
    call made;
    bool other_runs;  // a run of the other library beside the caller's
};

const call_row kCallRows[] = {
    {"collect_attach_stop_collect_alone", ui_event::attach, call::stop_collect, false},
    {"collect_attach_stop_collect_beside_enroll", ui_event::attach, call::stop_collect, true},
    {"collect_attach_start_collect_alone", ui_event::attach, call::start_collect, false},
    {"collect_attach_start_collect_beside_enroll", ui_event::attach, call::start_collect, true},
    {"collect_attach_stop_enroll_alone", ui_event::attach, call::stop_enroll, false},
    {"collect_attach_stop_enroll_beside_enroll", ui_event::attach, call::stop_enroll, true},
    {"collect_attach_start_enroll_alone", ui_event::attach, call::start_enroll, false},
    {"collect_attach_start_enroll_beside_enroll", ui_event::attach, call::start_enroll, true},
    {"enroll_notify_stop_collect_alone", ui_event::notify, call::stop_collect, false},
    {"enroll_notify_stop_collect_beside_collect", ui_event::notify, call::stop_collect, true},
    {"enroll_notify_start_collect_alone", ui_event::notify, call::start_collect, false},
    {"enroll_notify_start_collect_beside_collect", ui_event::notify, call::start_collect, true},
    {"enroll_notify_stop_enroll_alone", ui_event::notify, call::stop_enroll, false},
    {"enroll_notify_stop_enroll_beside_collect", ui_event::notify, call::stop_enroll, true},
    {"enroll_notify_start_enroll_alone", ui_event::notify, call::start_enroll, false},
    {"enroll_notify_start_enroll_beside_collect", ui_event::notify, call::start_enroll, true},
};

class calls_from_callbacks : public ::testing::TestWithParam<call_row> {
protected:
    void SetUp() override { ASSERT_FALSE(data_path.empty()); }
    void TearDown() override {
        stop_enroll();
        stop_collect();
    }

    int make(call what, calling_host& host) {
        switch (what) {
        case call::stop_collect:
            return stop_collect();
        case call::start_collect:
            return start_collect("", data_path, &host);
        case call::stop_enroll:
            return stop_enroll();
        case call::start_enroll:
            return start_enroll("", data_path, &host);
        }
        return -1;
    }

    palm_test::simulated_sensor_scope sensor;
    palm_test::scoped_temp_dir data_dir{"palm_calls_"};
    const std::string data_path = data_dir.path();
    const size_t threads_at_start = thread_count();
    // Hosts outlive TearDown, which stops the runs they report to.
    calling_host collector;
    calling_host enroller;
    calling_host started;  // the host of a run the call starts
    calling_host following;
};

TEST_P(calls_from_callbacks, every_run_the_call_ends_has_its_worker_end) {
    const call_row& row = GetParam();
    const bool from_collection = row.from == ui_event::attach;
    const bool collection_runs = from_collection || row.other_runs;
    const bool enrollment_runs = !from_collection || row.other_runs;

    // The enrollment's progress notifies need a palm; a collection gets frames
    // with or without one (an enrollment beside it waits for the palm).
    if (!from_collection) sensor->place_palm(palm_test::palm_on_sensor(17));
    if (collection_runs) {
        ASSERT_EQ(1, start_collect("", data_path, &collector));
        ASSERT_TRUE(collector.wait_for_count(ui_event::attach, 1, kWait)) << "the collection got no frame";
    }
    // An enrollment beside the caller is under way before the call is armed.
    if (from_collection && row.other_runs) {
        ASSERT_EQ(1, start_enroll("", data_path, &enroller));
        ASSERT_TRUE(enroller.wait_for_count(ui_event::notify, 1, kWait)) << "the enrollment did not begin";
    }
    int answer = -1;
    int enroll_stopped_after = -1;
    calling_host& caller = from_collection ? collector : enroller;
    caller.arm(row.from, [&] {
        answer = make(row.made, started);
        enroll_stopped_after = is_enroll_stopped();
    });
    if (!from_collection) {
        ASSERT_EQ(1, start_enroll("", data_path, &enroller));
    }
    ASSERT_TRUE(caller.wait_fired(kWait)) << "the callback never came";

    const bool a_start = row.made == call::start_collect || row.made == call::start_enroll;
    if (a_start) {
        EXPECT_TRUE(answer == 0 || answer == 1) << answer;
    } else {
        EXPECT_EQ(1, answer);
    }
    const bool started_run = a_start && answer == 1;
    EXPECT_EQ(row.made == call::start_enroll && started_run ? 0 : 1, enroll_stopped_after)
        << "is_enroll_stopped right after the call";

    // What the call ends: a collection's stop or start ends the sensor's
    // environment and with it every run on it; an enrollment's stop ends the
    // environment too when there was an enrollment, and its start stops the
    // one there was.
    const bool ends_environment =
        row.made == call::stop_collect || row.made == call::start_collect ||
        ((row.made == call::stop_enroll || row.made == call::start_enroll) && enrollment_runs);
    const bool enrollment_failed =
        enrollment_runs && (row.made == call::stop_collect || row.made == call::start_collect);
    if (ends_environment) {
        if (collection_runs) {
            EXPECT_TRUE(collector.worker_end->wait(kWait)) << "the collection's worker still runs";
        }
        if (enrollment_runs) {
            EXPECT_TRUE(enroller.worker_end->wait(kWait)) << "the enrollment's worker still runs";
        }
    } else {
        // The caller's run goes on.
        const size_t seen = caller.count(ui_event::attach);
        EXPECT_TRUE(caller.wait_for_count(ui_event::attach, seen + 3, kWait)) << "the caller's run stopped";
    }
    if (enrollment_failed) {
        EXPECT_TRUE(enroller.wait_until([](const std::vector<ui_event>& events) {
            for (const ui_event& e : events)
                if (e.kind == ui_event::notify && e.code == 6) return true;
            return false;
        })) << "the enrollment was not told it failed";
        EXPECT_EQ(1, is_enroll_stopped());
    }
    if (started_run) {
        // A frame of a collection; the opening prompt of an enrollment.
        const bool collection = row.made == call::start_collect;
        EXPECT_TRUE(started.wait_for_count(collection ? ui_event::attach : ui_event::notify, collection ? 2 : 1, kWait))
            << "the run the call started does not run";
    }

    // Stopped from this thread, every run's worker ends.
    EXPECT_EQ(1, stop_enroll());
    EXPECT_EQ(1, stop_collect());
    for (calling_host* host : {&collector, &enroller, &started}) {
        if (host->worker_seen()) {
            EXPECT_TRUE(host->worker_end->wait(kWait)) << "a worker still runs after the stops";
        }
    }
    const ui_event last = enroller.events().empty() ? ui_event() : enroller.events().back();
    EXPECT_EQ(enrollment_failed ? 1u : 0u, enroller.codes(6)) << "code 6 once when the environment ended under it";
    if (enrollment_failed) {
        EXPECT_EQ(6, last.code) << "nothing after the code 6";
    }
    EXPECT_EQ(0u, enroller.codes(5));
    EXPECT_EQ(0u, started.codes(6));

    // A following collection gets its frames, and ends.
    ASSERT_EQ(1, start_collect("", data_path, &following));
    EXPECT_TRUE(following.wait_for_count(ui_event::attach, kFollowingFrames, kWait))
        << "a following run got " << following.count(ui_event::attach) << " frames";
    EXPECT_EQ(1, stop_collect());
    EXPECT_TRUE(following.worker_end->wait(kWait));
    EXPECT_TRUE(threads_back_to(threads_at_start, kWait))
        << thread_count() << " threads, " << threads_at_start << " at the start";
}

INSTANTIATE_TEST_SUITE_P(calls, calls_from_callbacks, ::testing::ValuesIn(kCallRows),
                         [](const ::testing::TestParamInfo<call_row>& info) { return std::string(info.param.name); });

// The collection library's stop or start, made on the host's own thread while
// an enrollment runs beside its collection: the enrollment reads as stopped
// at once, hears code 6 once, and its worker ends.
struct host_thread_row {
    const char* name;
    call made;
};

const host_thread_row kHostThreadRows[] = {
    {"stop_collect", call::stop_collect},
    {"start_collect", call::start_collect},
};

class collection_call_during_enrollment : public ::testing::TestWithParam<host_thread_row> {
protected:
    void TearDown() override {
        stop_enroll();
        stop_collect();
    }

    palm_test::simulated_sensor_scope sensor;
    palm_test::scoped_temp_dir data_dir{"palm_ends_"};
    const std::string data_path = data_dir.path();
    const size_t threads_at_start = thread_count();
    calling_host collector;
    calling_host enroller;
    calling_host next;
};

TEST_P(collection_call_during_enrollment, ends_the_enrollment_as_failed) {
    ASSERT_FALSE(data_path.empty());
    sensor->place_palm(palm_test::palm_on_sensor(17));
    ASSERT_EQ(1, start_collect("", data_path, &collector));
    ASSERT_EQ(1, start_enroll("", data_path, &enroller));
    ASSERT_TRUE(enroller.wait_for_count(ui_event::attach, 2, kWait)) << "the enrollment got no frame";
    ASSERT_EQ(0, is_enroll_stopped());

    if (GetParam().made == call::stop_collect) {
        EXPECT_EQ(1, stop_collect());
    } else {
        ASSERT_EQ(1, start_collect("", data_path, &next));
        EXPECT_TRUE(next.wait_for_count(ui_event::attach, 3, kWait)) << "the new collection gets no frame";
        EXPECT_EQ(0, is_collect_stopped());
    }
    EXPECT_EQ(1, is_enroll_stopped()) << "the enrollment reads as running";
    EXPECT_TRUE(enroller.worker_end->wait(kWait)) << "the enrollment's worker still runs";
    EXPECT_TRUE(collector.worker_end->wait(kWait)) << "the old collection's worker still runs";
    const std::vector<ui_event> events = enroller.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(1u, enroller.codes(6));
    EXPECT_EQ(0u, enroller.codes(5));
    EXPECT_EQ(ui_event::notify, events.back().kind);
    EXPECT_EQ(6, events.back().code) << "the last call is code 6";
    EXPECT_EQ(0, events.back().a);
    EXPECT_EQ(6, events.back().b);
    EXPECT_EQ(1, is_enroll_stopped()) << "the run stays stopped until stop_enroll";

    EXPECT_EQ(1, stop_enroll());
    EXPECT_EQ(1, is_enroll_stopped());
    EXPECT_EQ(1u, enroller.codes(6)) << "stop_enroll tells nothing more";
    EXPECT_EQ(1, stop_collect());
    if (next.worker_seen()) {
        EXPECT_TRUE(next.worker_end->wait(kWait));
    }
    EXPECT_TRUE(threads_back_to(threads_at_start, kWait))
        << thread_count() << " threads, " << threads_at_start << " at the start";
}

INSTANTIATE_TEST_SUITE_P(calls, collection_call_during_enrollment, ::testing::ValuesIn(kHostThreadRows),
                         [](const ::testing::TestParamInfo<host_thread_row>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
