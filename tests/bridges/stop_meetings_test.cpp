// Calls that meet a stop of their own run: a stop or a start made from inside
// a run's callback while another call is ending that run (a Close button
// pressed while the callback stops on its feature, two callbacks that stop
// each other's runs, a teardown that meets its own code-6 handler), stops made
// from an enrollment's progress notify once the last stage has begun, and a
// stop_enroll whose environment the collection library already ended. One
// table of meetings; for every row the test checks each call's time against a
// bound well under the join limit (left at its product value, so that a wait
// for it shows), that no callback of a stopped run began after its stop
// returned and, for a stop made outside that run's callbacks, that none was
// still running then, the near-infrared registers where the last stage had
// begun, and that the runs meant to go on still get frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridges/palm_collect_bridge.h"
#include "bridges/palm_enroll_bridge.h"
#include "data_capture/timing.h"
#include "tests/bridges/recording_ui.h"
#include "tests/bridges/stage_prompts.h"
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
// Every call must return well within the join limit (11 s).
constexpr milliseconds kCallBound(5000);
// How long a callback goes on after it has seen the other call begin, so that
// the other call is waiting for it by then.
constexpr milliseconds kMeetDelay(300);
// Work of a host's code-6 handler before its own stop_enroll.
constexpr milliseconds kHandlerWork(600);

constexpr unsigned short kLastStageModeRegister = 0x0064;  // near-infrared bank
constexpr unsigned short kExposureHighRegister = 0x0008;
constexpr unsigned char kLastStageModeOn = 0xFB;
constexpr unsigned char kLastStageExposure = 0xFF;

// One order for every callback's entry and exit and every call's return,
// across threads.
std::atomic<std::uint64_t> g_clock{0};
std::uint64_t moment() { return ++g_clock; }

// A flag one thread sets and another waits for: the worker-end marker's.
using event_flag = palm_test::thread_end;

bool heard_code_6(const std::vector<ui_event>& events) {
    for (const ui_event& e : events)
        if (e.kind == ui_event::notify && e.code == 6) return true;
    return false;
}

// The palm these meetings place on the sensor.
palm_sim::palm_scene palm_on_sensor() { return palm_test::palm_on_sensor(29); }

// A host of one run that notes when each of its callbacks began and ended,
// marks its worker's end, and runs an action once from the first callback
// that `when` picks.
class meeting_host : public recording_ui {
public:
    using picker = std::function<bool(ui_event::kind_t, int code)>;

    bool init(int width, int height) override {
        this_thread_end.end = worker_end;
        worker_seen_ = true;
        return noted([&] { return recording_ui::init(width, height); });
    }

    void attach(frame_info_lumatex* frame, std::string fea, std::string md5) override {
        noted([&] {
            recording_ui::attach(frame, std::move(fea), std::move(md5));
            if (frame) fire(ui_event::attach, 0);
            return 0;
        });
    }

    int notify(int code, int a, int b, std::string fea, std::string md5) override {
        return noted([&] {
            const int answer = recording_ui::notify(code, a, b, std::move(fea), std::move(md5));
            fire(ui_event::notify, code);
            return answer;
        });
    }

    void arm(picker when, std::function<void()> action) {
        std::lock_guard<std::mutex> guard(arm_lock_);
        when_ = std::move(when);
        action_ = std::move(action);
        armed_ = true;
    }

    bool worker_seen() const { return worker_seen_; }
    std::uint64_t last_entered() const { return last_entered_; }
    std::uint64_t last_left() const { return last_left_; }

    const std::shared_ptr<thread_end> worker_end = std::make_shared<thread_end>();

private:
    template <typename Body>
    auto noted(Body&& body) -> decltype(body()) {
        last_entered_ = moment();
        struct on_exit {
            std::atomic<std::uint64_t>& left;
            ~on_exit() { left = moment(); }
        } exit{last_left_};
        return body();
    }

    void fire(ui_event::kind_t kind, int code) {
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> guard(arm_lock_);
            if (!armed_ || !when_(kind, code)) return;
            armed_ = false;
            action = std::move(action_);
        }
        action();
    }

    std::atomic<bool> worker_seen_{false};
    std::atomic<std::uint64_t> last_entered_{0};
    std::atomic<std::uint64_t> last_left_{0};
    std::mutex arm_lock_;
    bool armed_ = false;
    picker when_;
    std::function<void()> action_;
};

// A call the test made and timed, and the runs it stops.
struct timed_call {
    std::string what;
    milliseconds took;
    std::uint64_t returned;
    std::vector<meeting_host*> stops;
    // Made outside every callback of the runs it stops: none of their
    // callbacks may still run when it returns.
    bool outside;
};

class stop_meetings;

struct meeting_row {
    const char* name;
    void (*play)(stop_meetings&);
    bool last_stage;  // the registers are checked
};

void PrintTo(const meeting_row& row, std::ostream* out) { *out << row.name; }

class stop_meetings : public ::testing::TestWithParam<meeting_row> {
public:
    // Makes `call`, timing it and noting what it stops; its answer.
    int timed(const std::string& what, std::vector<meeting_host*> stops, bool outside,
              const std::function<int()>& call) {
        const auto began = std::chrono::steady_clock::now();
        const int answer = call();
        const std::uint64_t returned = moment();
        const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - began);
        std::lock_guard<std::mutex> guard(calls_lock);
        calls.push_back(timed_call{what, took, returned, std::move(stops), outside});
        return answer;
    }

    // Notes that the last call also stopped `host`'s run, which a call made
    // inside that run's callback may have ended first: none of its callbacks
    // may begin after the last call returned.
    void last_call_also_ended(meeting_host& host) {
        std::lock_guard<std::mutex> guard(calls_lock);
        timed_call also = calls.back();
        also.stops = {&host};
        also.outside = false;
        calls.push_back(also);
    }

    int collect(meeting_host& host) { return start_collect("", data_path, &host); }
    int enroll(meeting_host& host) { return start_enroll("", data_path, &host); }

    void follow_prompts(meeting_host& host) {
        palm_test::follow_stage_prompts(host, sensor.sensor.get(), palm_on_sensor());
    }

    bool in_last_stage() const { return sensor->register_value(0, kLastStageModeRegister) == kLastStageModeOn; }

    // A collection under way, then an enrollment beside it.
    void start_both() {
        sensor->place_palm(palm_on_sensor());
        ASSERT_EQ(1, collect(collector));
        ASSERT_TRUE(collector.wait_for_count(ui_event::attach, 1, kWait)) << "the collection got no frame";
        ASSERT_EQ(1, enroll(enroller));
        ASSERT_TRUE(enroller.wait_for_count(ui_event::attach, 1, kWait)) << "the enrollment got no frame";
    }

    palm_test::simulated_sensor_scope sensor;
    palm_test::scoped_temp_dir data_dir{"palm_meetings_"};
    const std::string data_path = data_dir.path();
    // Hosts outlive TearDown, which stops the runs they report to; each hears
    // one run.
    meeting_host collector;
    meeting_host enroller;
    meeting_host started;  // a run started by a call of the row
    std::mutex calls_lock;
    std::vector<timed_call> calls;
    // Runs that must still get frames after the row.
    std::set<meeting_host*> runs_on;

protected:
    void SetUp() override {
        ASSERT_FALSE(data_path.empty());
        palm_data_capture::timing waits = palm_data_capture::get_timing();
        waits.join_limit = palm_data_capture::timing().join_limit;
        palm_data_capture::set_timing(waits);
    }
    void TearDown() override {
        stop_enroll();
        stop_collect();
        set_enroll_type(0);
    }
};

// A stop from the host's thread while the collection's attach stops its own
// run: a Close button pressed while the callback stops on its feature.
void attach_stop_collect_meets_stop_collect(stop_meetings& m) {
    ASSERT_EQ(1, m.collect(m.collector));
    event_flag in_callback;
    m.collector.arm([](ui_event::kind_t kind, int) { return kind == ui_event::attach; },
                    [&m, &in_callback] {
                        in_callback.mark();
                        std::this_thread::sleep_for(kMeetDelay);
                        m.timed("stop_collect from attach", {&m.collector}, false, stop_collect);
                    });
    ASSERT_TRUE(in_callback.wait(kWait)) << "no attach came";
    m.timed("stop_collect from the host's thread", {&m.collector}, true, stop_collect);
}

void notify_stop_enroll_meets_stop_enroll(stop_meetings& m) {
    m.sensor->place_palm(palm_on_sensor());
    event_flag in_callback;
    m.enroller.arm([](ui_event::kind_t kind, int code) { return kind == ui_event::notify && code == 4; },
                   [&m, &in_callback] {
                       in_callback.mark();
                       std::this_thread::sleep_for(kMeetDelay);
                       m.timed("stop_enroll from notify(4)", {&m.enroller}, false, stop_enroll);
                   });
    ASSERT_EQ(1, m.enroll(m.enroller));
    ASSERT_TRUE(in_callback.wait(kWait)) << "no progress notify came";
    m.timed("stop_enroll from the host's thread", {&m.enroller}, true, stop_enroll);
}

// Each callback stops the other library's run while both are inside.
void attach_stop_enroll_meets_notify_stop_collect(stop_meetings& m) {
    m.start_both();
    auto in_attach = std::make_shared<event_flag>();
    auto in_notify = std::make_shared<event_flag>();
    m.collector.arm([](ui_event::kind_t kind, int) { return kind == ui_event::attach; },
                    [&m, in_attach, in_notify] {
                        in_attach->mark();
                        in_notify->wait(kWait);
                        m.timed("stop_enroll from the collection's attach", {&m.enroller}, false, stop_enroll);
                    });
    m.enroller.arm([](ui_event::kind_t kind, int code) { return kind == ui_event::notify && code == 4; },
                   [&m, in_attach, in_notify] {
                       in_notify->mark();
                       in_attach->wait(kWait);
                       m.timed("stop_collect from the enrollment's notify(4)", {&m.collector}, false, stop_collect);
                   });
    ASSERT_TRUE(in_attach->wait(kWait) && in_notify->wait(kWait)) << "the callbacks did not meet";
}

// A host's teardown meets its own code-6 handler, which the teardown's
// stop_collect caused.
void teardown_meets_code_6_handler(stop_meetings& m) {
    m.start_both();
    m.enroller.arm([](ui_event::kind_t kind, int code) { return kind == ui_event::notify && code == 6; },
                   [&m] {
                       std::this_thread::sleep_for(kHandlerWork);
                       m.timed("stop_enroll from notify(6)", {&m.enroller}, false, stop_enroll);
                   });
    m.timed("stop_collect of the teardown", {&m.collector}, true, stop_collect);
    m.timed("stop_enroll of the teardown", {&m.enroller}, true, stop_enroll);
}

void attach_start_collect_meets_stop_enroll(stop_meetings& m) {
    m.start_both();
    event_flag in_callback;
    std::atomic<int> answer{-1};
    m.collector.arm([](ui_event::kind_t kind, int) { return kind == ui_event::attach; },
                    [&m, &in_callback, &answer] {
                        in_callback.mark();
                        std::this_thread::sleep_for(kMeetDelay);
                        answer = m.timed("start_collect from attach", {}, false, [&m] { return m.collect(m.started); });
                    });
    ASSERT_TRUE(in_callback.wait(kWait)) << "no attach came";
    m.timed("stop_enroll from the host's thread", {&m.enroller}, true, stop_enroll);
    m.last_call_also_ended(m.collector);
    ASSERT_TRUE(m.collector.worker_end->wait(kWait)) << "the collection's worker still runs";
    // A start starts or fails.
    ASSERT_TRUE(answer == 0 || answer == 1) << answer;
    if (answer == 1) m.runs_on.insert(&m.started);
}

// Stops made once the enrollment's last stage has begun, from its progress
// notify or from the host's thread; the collection runs beside it for the
// collection library's stop.
void last_stage_stop(stop_meetings& m, bool from_notify, bool collection_stop) {
    ASSERT_EQ(1, set_enroll_type(1));
    m.follow_prompts(m.enroller);
    m.sensor->place_palm(palm_on_sensor());
    if (collection_stop) {
        ASSERT_EQ(1, m.collect(m.collector));
        ASSERT_TRUE(m.collector.wait_for_count(ui_event::attach, 1, kWait)) << "the collection got no frame";
    }
    const char* what = collection_stop ? "stop_collect" : "stop_enroll";
    const std::function<int()> stop = collection_stop ? std::function<int()>(stop_collect) : stop_enroll;
    std::vector<meeting_host*> stopped{collection_stop ? &m.collector : &m.enroller};
    event_flag in_last_stage;
    m.enroller.arm(
        [&m](ui_event::kind_t kind, int code) { return kind == ui_event::notify && code == 4 && m.in_last_stage(); },
        [&, stopped] {
            // The collection's stop is made outside the collection's callbacks.
            if (from_notify)
                m.timed(std::string(what) + " from notify(4) in the last stage", stopped, collection_stop, stop);
            in_last_stage.mark();
        });
    ASSERT_EQ(1, m.enroll(m.enroller));
    ASSERT_TRUE(in_last_stage.wait(patient(milliseconds(120000)))) << "the last stage did not begin";
    if (!from_notify) m.timed(std::string(what) + " from the host's thread in the last stage", stopped, true, stop);
    if (collection_stop) {
        EXPECT_TRUE(m.enroller.wait_until(heard_code_6, kWait)) << "the enrollment was not told it failed";
    }
}

// The collection library ends the enrollment's environment, a new collection
// starts, then the enrollment's host stops its run as the README asks.
void stop_enroll_after_collection_restarted(stop_meetings& m) {
    m.start_both();
    m.timed("stop_collect", {&m.collector}, true, stop_collect);
    EXPECT_TRUE(m.enroller.wait_until(heard_code_6, kWait)) << "the enrollment was not told it failed";
    ASSERT_EQ(1, m.timed("start_collect", {}, true, [&m] { return m.collect(m.started); }));
    ASSERT_TRUE(m.started.wait_for_count(ui_event::attach, 2, kWait)) << "the new collection got no frame";
    m.timed("stop_enroll", {&m.enroller}, true, stop_enroll);
    EXPECT_EQ(0, is_collect_stopped()) << "the new collection reads as stopped";
    m.runs_on.insert(&m.started);
}

const meeting_row kMeetings[] = {
    {"attach_stop_collect_meets_stop_collect", attach_stop_collect_meets_stop_collect, false},
    {"notify_stop_enroll_meets_stop_enroll", notify_stop_enroll_meets_stop_enroll, false},
    {"attach_stop_enroll_meets_notify_stop_collect", attach_stop_enroll_meets_notify_stop_collect, false},
    {"teardown_meets_code_6_handler", teardown_meets_code_6_handler, false},
    {"attach_start_collect_meets_stop_enroll", attach_start_collect_meets_stop_enroll, false},
    {"last_stage_stop_enroll_from_notify", [](stop_meetings& m) { last_stage_stop(m, true, false); }, true},
    {"last_stage_stop_collect_from_notify", [](stop_meetings& m) { last_stage_stop(m, true, true); }, true},
    {"last_stage_stop_enroll_from_host_thread", [](stop_meetings& m) { last_stage_stop(m, false, false); }, true},
    {"last_stage_stop_collect_from_host_thread", [](stop_meetings& m) { last_stage_stop(m, false, true); }, true},
    {"stop_enroll_after_collection_restarted", stop_enroll_after_collection_restarted, false},
};

TEST_P(stop_meetings, every_call_returns_at_once_and_no_callback_follows_its_stop) {
    const meeting_row& row = GetParam();
    row.play(*this);
    if (HasFatalFailure()) return;

    // Every run that is not to go on has its worker end; after that no
    // callback can come.
    for (meeting_host* host : {&collector, &enroller, &started}) {
        if (host->worker_seen() && !runs_on.count(host)) {
            EXPECT_TRUE(host->worker_end->wait(kWait)) << "a worker still runs";
        }
    }
    std::vector<timed_call> made;
    {
        std::lock_guard<std::mutex> guard(calls_lock);
        made = calls;
    }
    ASSERT_FALSE(made.empty());
    for (const timed_call& call : made) {
        EXPECT_LT(call.took.count(), kCallBound.count()) << call.what << " took " << call.took.count() << " ms";
        for (meeting_host* host : call.stops) {
            EXPECT_LT(host->last_entered(), call.returned) << "a callback began after " << call.what << " returned";
            if (call.outside) {
                EXPECT_LT(host->last_left(), call.returned) << "a callback still ran when " << call.what << " returned";
            }
        }
    }
    if (row.last_stage) {
        EXPECT_EQ(0xFF, sensor->register_value(0, kLastStageModeRegister)) << "the last stage's mode stays";
        // The exposure put back is the one the stage found, which the
        // capture's regulation sets; the last stage's own is the highest.
        EXPECT_NE(kLastStageExposure, sensor->register_value(0, kExposureHighRegister))
            << "the last stage's exposure stays";
    }
    for (meeting_host* host : runs_on) {
        const size_t seen = host->count(ui_event::attach);
        EXPECT_TRUE(host->wait_for_count(ui_event::attach, seen + 3, kWait)) << "a run that should go on stopped";
    }
}

INSTANTIATE_TEST_SUITE_P(meetings, stop_meetings, ::testing::ValuesIn(kMeetings),
                         [](const ::testing::TestParamInfo<meeting_row>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
