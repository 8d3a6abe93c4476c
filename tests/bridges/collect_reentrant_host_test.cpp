// Native collection hosts that block in attach or call the library from
// inside it, as real hosts do: a stop whose worker outlives the join limit
// (the host blocks past it, or calls stop_collect itself while the host's own
// thread is stopping the run), a new start while that worker is still held,
// and a suspend while the host's attach calls another entry point. The tests hold no reference to the capture object. Each
// case runs in a child process whose exit code tells whether the process
// survived, and hung threads cannot outlive the case.
#include "bridges/palm_collect_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "data_capture/timing.h"
#include "tests/bridges/recording_ui.h"
#include "tests/support/simulated_sensor_scope.h"

namespace {

using palm_sim::sim_event;
using std::chrono::milliseconds;

const milliseconds kEventWait(10000);

// Child exit codes other than 0: where the child gave up.
enum child_exit {
    started_not = 2,
    attach_never_came = 3,
    capture_never_deleted = 4,
    suspend_hung = 5,
    frame_after_suspend = 6,
    restart_failed = 7,
    node_open_twice = 8,
    no_frames_after_restart = 9,
};

bool camera_off(const sim_event& e) { return e.kind == sim_event::ioctl && e.number == 18 && e.words[0] == 0; }

// A host that stays inside its first attach: until released, or, when it
// stops the run itself, until the host thread's stop has given up waiting
// for it (that stop switches the camera off after the join limit).
class late_host : public palm_test::recording_ui {
public:
    late_host(palm_sim::simulated_sensor& sensor, bool stops_itself) : sensor_(sensor), stops_itself_(stops_itself) {}

    void attach(frame_info_lumatex* frame, std::string fea, std::string md5) override {
        recording_ui::attach(frame, std::move(fea), std::move(md5));
        std::unique_lock<std::mutex> guard(lock_);
        if (entered_) return;
        entered_ = true;
        const std::uint64_t from = sensor_.last_sequence();
        changed_.notify_all();
        if (stops_itself_) {
            guard.unlock();
            sensor_.wait_for_event(camera_off, kEventWait, from);
            stop_collect();
            return;
        }
        changed_.wait(guard, [this] { return released_; });
    }

    bool wait_entered() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, kEventWait, [this] { return entered_; });
    }

    void release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    palm_sim::simulated_sensor& sensor_;
    const bool stops_itself_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

// The whole run, in the child: start, stop from this thread while the worker
// is held, let the worker go, and exit once its drop of the last reference
// has deleted the capture object (which removes the power-off semaphore set).
[[noreturn]] void run_late_stop(bool stops_itself) {
    auto settings = palm_test::fast_sensor_settings();
    settings.semaphore_available = true;
    palm_test::simulated_sensor_scope sensor(settings);
    auto waits = palm_test::fast_timing();
    waits.join_limit = milliseconds(50);
    palm_data_capture::set_timing(waits);
    char pattern[] = "/tmp/palm_late_stop_XXXXXX";
    if (!mkdtemp(pattern)) std::_Exit(started_not);
    late_host host(*sensor, stops_itself);
    if (start_collect("", pattern, &host) != 1) std::_Exit(started_not);
    if (!host.wait_entered()) std::_Exit(attach_never_came);
    // A host that stops the run itself is not held: its worker may end and
    // delete the capture before this thread's stop has returned, so its
    // deletion is looked for from before the stop (the capture is only
    // removed when deleted).
    const std::uint64_t before_stop = sensor->last_sequence();
    stop_collect();  // returns after the join limit, the worker still held
    const std::uint64_t from = stops_itself ? before_stop : sensor->last_sequence();
    host.release();
    const bool deleted = sensor->wait_for_event(
        [](const sim_event& e) { return e.kind == sim_event::semaphore_remove; }, kEventWait, from);
    std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
    std::_Exit(deleted ? 0 : capture_never_deleted);
}

class collect_late_worker_DeathTest : public ::testing::TestWithParam<bool> {};

TEST_P(collect_late_worker_DeathTest, the_late_worker_ends_without_ending_the_process) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_late_stop(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(stops, collect_late_worker_DeathTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "attach_stops_too" : "attach_blocks");
                         });

// A new start on the device while the last run's worker is still held by its
// host: the sensor's node is open once, for the new run, before and after the
// old worker goes.
[[noreturn]] void run_restart_after_late_stop() {
    palm_test::simulated_sensor_scope sensor;
    auto waits = palm_test::fast_timing();
    waits.join_limit = milliseconds(50);
    palm_data_capture::set_timing(waits);
    char pattern[] = "/tmp/palm_restart_XXXXXX";
    if (!mkdtemp(pattern)) std::_Exit(started_not);
    late_host first(*sensor, false);
    palm_test::recording_ui second;
    if (start_collect("", pattern, &first) != 1) std::_Exit(started_not);
    if (!first.wait_entered()) std::_Exit(attach_never_came);
    stop_collect();  // the old worker stays held in attach
    if (start_collect("", pattern, &second) != 1) std::_Exit(restart_failed);
    if (!second.wait_for_count(palm_test::ui_event::attach, 3, kEventWait)) std::_Exit(no_frames_after_restart);
    if (sensor->open_descriptors() != 1) std::_Exit(node_open_twice);
    first.release();
    const size_t seen = second.count(palm_test::ui_event::attach);
    if (!second.wait_for_count(palm_test::ui_event::attach, seen + 3, kEventWait)) std::_Exit(no_frames_after_restart);
    if (sensor->open_descriptors() != 1) std::_Exit(node_open_twice);
    stop_collect();
    std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
    std::_Exit(0);
}

TEST(collect_restart_DeathTest, a_new_start_owns_the_node_alone_while_the_old_worker_is_held) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_restart_after_late_stop(), ::testing::ExitedWithCode(0), "");
}

// A host whose first attach waits until a suspend from another thread has
// switched the camera off, then asks whether collection is stopped.
class querying_host : public palm_test::recording_ui {
public:
    explicit querying_host(palm_sim::simulated_sensor& sensor) : sensor_(sensor) {}

    void attach(frame_info_lumatex* frame, std::string fea, std::string md5) override {
        recording_ui::attach(frame, std::move(fea), std::move(md5));
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (entered_) return;
            entered_ = true;
            from_ = sensor_.last_sequence();
            changed_.notify_all();
        }
        sensor_.wait_for_event(camera_off, milliseconds(5000), from_);
        is_collect_stopped();
        finished = true;
    }

    bool wait_entered() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, kEventWait, [this] { return entered_; });
    }

    std::atomic<bool> finished{false};

private:
    palm_sim::simulated_sensor& sensor_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool entered_ = false;
    std::uint64_t from_ = 0;
};

[[noreturn]] void run_suspend_during_reentrant_attach() {
    palm_test::simulated_sensor_scope sensor;
    char pattern[] = "/tmp/palm_suspend_XXXXXX";
    if (!mkdtemp(pattern)) std::_Exit(started_not);
    querying_host host(*sensor);
    if (start_collect("", pattern, &host) != 1) std::_Exit(started_not);
    if (!host.wait_entered()) std::_Exit(attach_never_came);
    std::mutex lock;
    std::condition_variable changed;
    bool returned = false;
    bool hand_over_done = false;
    std::thread host_thread([&] {
        suspend_collect();
        std::lock_guard<std::mutex> guard(lock);
        returned = true;
        hand_over_done = host.finished;
        changed.notify_all();
    });
    std::unique_lock<std::mutex> guard(lock);
    if (!changed.wait_for(guard, milliseconds(10000), [&] { return returned; })) std::_Exit(suspend_hung);
    guard.unlock();
    host_thread.join();
    stop_collect();
    std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
    std::_Exit(hand_over_done ? 0 : frame_after_suspend);
}

TEST(collect_suspend_DeathTest, a_suspend_lets_a_reentrant_attach_finish_before_it_returns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_suspend_during_reentrant_attach(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
