// The collection and the enrollment library called from four host threads at
// once, in a seeded random order, for a fixed count of calls: every call
// returns, the process survives (a ThreadSanitizer build halts on a race),
// and once stop_collect and stop_enroll have returned nothing is left: no
// registered environment, no capture object, both libraries stopped, the
// sensor closed and no thread of either library still running. The hosts
// ask the other library about itself from inside their callbacks, as a host
// that shows both runs does. The run is a child process whose exit code
// tells where it gave up, so a crash or a hang cannot take the test program
// with it.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridges/palm_collect_bridge.h"
#include "bridges/palm_enroll_bridge.h"
#include "modules/workflow/workflow_environment.h"
#include "tests/match/thread_list.h"
#include "tests/bridges/recording_ui.h"
#include "tests/support/simulated_sensor_scope.h"
#include "tests/support/test_support.h"

namespace {

using palm_test::ui_event;

constexpr int HOST_THREADS = 4;
// Calls per host thread. Each start opens the sensor and starts a worker and
// each stop joins one, so this count decides the test's time.
constexpr int CALLS_PER_THREAD = 150;
constexpr unsigned SEED = 20261216;

// Child exit codes other than 0: where the child gave up.
enum child_exit {
    no_data_path = 2,
    calls_hung = 3,
    environment_left = 4,
    capture_left = 5,
    collection_left = 6,
    enrollment_left = 7,
    sensor_left_open = 8,
    threads_left = 9,
    no_collection_started = 10,
    no_enrollment_started = 11,
    restart_failed = 12,
    no_frame = 13,
};

enum class entry {
    start_collect,
    stop_collect,
    suspend_collect,
    resume_collect,
    is_collect_stopped,
    is_collect_suspended,
    start_enroll,
    stop_enroll,
};
constexpr int ENTRY_COUNT = 8;

// A collection host that asks whether an enrollment runs with every frame.
class collecting_host : public i_palm_cpp_ui_callback {
public:
    bool init(int, int) override { return true; }
    void attach(frame_info_lumatex*, std::string, std::string) override {
        is_enroll_stopped();
        ++frames;
    }
    int notify(int, int, int, std::string, std::string) override { return 0; }

    std::atomic<long> frames{0};
};

// An enrollment host that asks about the collection with every notify.
class enrolling_host : public i_palm_cpp_ui_callback {
public:
    bool init(int, int) override { return true; }
    void attach(frame_info_lumatex*, std::string, std::string) override {}
    int notify(int code, int, int, std::string, std::string) override {
        if (code % 2) {
            is_collect_stopped();
        } else {
            is_collect_suspended();
        }
        ++notifies;
        return 0;
    }

    std::atomic<long> notifies{0};
};

struct host_thread_record {
    collecting_host collector;
    enrolling_host enroller;
    int collections_started = 0;
    int enrollments_started = 0;
};

void run_calls(unsigned seed, const std::string& data_path, host_thread_record& record,
               std::atomic<long>& calls_returned) {
    std::mt19937 choose(seed);
    std::uniform_int_distribution<int> pick(0, ENTRY_COUNT - 1);
    for (int i = 0; i < CALLS_PER_THREAD; ++i) {
        switch (static_cast<entry>(pick(choose))) {
        case entry::start_collect:
            record.collections_started += start_collect("", data_path, &record.collector);
            break;
        case entry::stop_collect:
            stop_collect();
            break;
        case entry::suspend_collect:
            suspend_collect();
            break;
        case entry::resume_collect:
            resume_collect();
            break;
        case entry::is_collect_stopped:
            is_collect_stopped();
            break;
        case entry::is_collect_suspended:
            is_collect_suspended();
            break;
        case entry::start_enroll:
            record.enrollments_started += start_enroll("", data_path, &record.enroller);
            break;
        case entry::stop_enroll:
            stop_enroll();
            break;
        }
        ++calls_returned;
    }
}

[[noreturn]] void give_up(child_exit code, const char* why) {
    std::fprintf(stderr, "two libraries stress: %s\n", why);
    std::_Exit(code);
}

// What stop_collect and stop_enroll leave: nothing of either library.
void expect_nothing_left(palm_sim::simulated_sensor& sensor, std::size_t threads_before) {
    if (palm_workflow::find_workflow_environment("")) give_up(environment_left, "an environment is registered");
    if (palm_data_capture::find_instance("")) give_up(capture_left, "a capture object is registered");
    if (is_collect_stopped() != 1 || is_collect_suspended() != 1)
        give_up(collection_left, "the collection does not read as stopped");
    if (is_enroll_stopped() != 1) give_up(enrollment_left, "the enrollment does not read as stopped");
    if (sensor.open_descriptors() != 0) give_up(sensor_left_open, "the sensor is still open");
    if (thread_count_once(threads_before) != threads_before) give_up(threads_left, "a worker thread is left");
}

[[noreturn]] void run_both_libraries() {
    palm_test::simulated_sensor_scope sensor;
    palm_sim::palm_scene scene;
    scene.palm_on = true;
    scene.identity = 17;
    sensor->place_palm(scene);
    palm_test::scoped_temp_dir data_dir("palm_two_libraries_");
    if (data_dir.path().empty()) give_up(no_data_path, "no data folder");
    settle_first_thread();
    const std::size_t threads_before = thread_count();

    // The host records outlive every run: a stop in one thread may end a
    // run another thread started.
    std::array<host_thread_record, HOST_THREADS> records;
    std::mutex lock;
    std::condition_variable changed;
    int finished = 0;
    std::atomic<long> calls_returned{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < HOST_THREADS; ++t) {
        hosts.emplace_back([&, t] {
            run_calls(SEED + unsigned(t), data_dir.path(), records[t], calls_returned);
            std::lock_guard<std::mutex> guard(lock);
            ++finished;
            changed.notify_all();
        });
    }
    {
        // A hung call shows as no call returning for a long while; how long
        // all of them take together depends on the machine (a sanitizer build
        // on a busy one takes many times longer).
        std::unique_lock<std::mutex> guard(lock);
        long returned = -1;
        while (!changed.wait_for(guard, palm_test::patient(std::chrono::seconds(20)),
                                 [&] { return finished == HOST_THREADS; })) {
            const long now = calls_returned.load();
            if (now == returned) give_up(calls_hung, "a call did not return");
            returned = now;
        }
    }
    for (std::thread& host : hosts) host.join();

    stop_collect();
    stop_enroll();
    int collections = 0;
    int enrollments = 0;
    for (const host_thread_record& record : records) {
        collections += record.collections_started;
        enrollments += record.enrollments_started;
    }
    if (collections == 0) give_up(no_collection_started, "no start_collect succeeded");
    if (enrollments == 0) give_up(no_enrollment_started, "no start_enroll succeeded");
    expect_nothing_left(*sensor, threads_before);

    // The libraries still do what a collection beside an enrollment does:
    // the collection gets frames while the enrollment runs, and stop_enroll
    // ends both.
    palm_test::recording_ui collector;
    palm_test::recording_ui enroller;
    const std::chrono::milliseconds event_wait = palm_test::patient(std::chrono::seconds(20));
    if (start_collect("", data_dir.path(), &collector) != 1) give_up(restart_failed, "start_collect failed");
    if (!collector.wait_for_count(ui_event::attach, 1, event_wait)) give_up(no_frame, "no collection frame");
    if (start_enroll("", data_dir.path(), &enroller) != 1) give_up(restart_failed, "start_enroll failed");
    if (!enroller.wait_for_count(ui_event::notify, 1, event_wait)) give_up(no_frame, "no enrollment notify");
    const size_t seen = collector.count(ui_event::attach);
    if (!collector.wait_for_count(ui_event::attach, seen + 1, event_wait))
        give_up(no_frame, "no collection frame while the enrollment runs");
    stop_enroll();
    if (is_collect_stopped() != 1) give_up(collection_left, "stop_enroll did not end the collection");
    stop_collect();
    expect_nothing_left(*sensor, threads_before);
    std::_Exit(0);
}

TEST(two_libraries_DeathTest, calls_from_four_threads_in_any_order_leave_nothing_behind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_both_libraries(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
