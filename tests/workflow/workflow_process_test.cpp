// Workflow processes on the simulated sensor: the identify worker's frames and
// single null frame, suspend and resume, stopping, the join limit, and the
// attachment of the worker to a Java VM given by the callback.
#include "modules/workflow/palm_workflow_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "data_capture/palm_data_capture.h"
#include "data_capture/timing.h"
#include "tests/support/recording_callback.h"
#include "tests/support/simulated_sensor_scope.h"

using namespace palm_workflow;
using palm_sim::sim_event;
using palm_test::recording_callback;
using std::chrono::milliseconds;

namespace {

const milliseconds kEventWait(5000);

class IdentifyWorkflow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(palm_data_capture::get_instance(""), nullptr);
        capture = palm_data_capture::find_instance("");
        ASSERT_TRUE(capture->create(640, 480));
    }
    void TearDown() override { capture.reset(); }

    palm_test::simulated_sensor_scope sensor;
    std::shared_ptr<palm_data_capture::i_data_capture> capture;
};

TEST_F(IdentifyWorkflow, RefusesToStartWithoutACallback) {
    i_login_interface workflow("");
    EXPECT_FALSE(workflow.init(nullptr));
    EXPECT_FALSE(workflow.launch(false));
    EXPECT_FALSE(workflow.worker_running());
}

TEST_F(IdentifyWorkflow, DeliversFramesFromTheWorkerThread) {
    recording_callback host;
    {
        i_login_interface workflow("");
        ASSERT_TRUE(workflow.init(&host));
        ASSERT_TRUE(workflow.launch(false));
        ASSERT_TRUE(host.wait([](const recording_callback& r) { return r.frames.size() >= 3; }));
        EXPECT_EQ(host.init_calls, (std::vector<std::pair<int, int>>{{640, 480}}));
        EXPECT_NE(host.init_thread, std::this_thread::get_id());
        const auto frames = host.read<std::vector<std::uint32_t>>([](const recording_callback& r) { return r.frames; });
        for (size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i], frames[i - 1]) << "newest frames, in order";
    }
    EXPECT_FALSE(sensor->camera_on(0)) << "stopping switches the camera off";
}

TEST_F(IdentifyWorkflow, LaunchedSuspendedItWaitsForResume) {
    recording_callback host;
    i_login_interface workflow("");
    ASSERT_TRUE(workflow.init(&host));
    ASSERT_TRUE(workflow.launch(true));
    EXPECT_TRUE(workflow.is_suspended());
    EXPECT_FALSE(sensor->camera_on(0));
    // Frames flow in the capture again, but the suspended worker passes none on.
    ASSERT_TRUE(capture->resume());
    const std::uint64_t before = sensor->frames_served(0);
    ASSERT_TRUE(sensor->wait_for_event([&](const sim_event& e) {
        return e.kind == sim_event::read && e.words[0] >= before + 10;
    }, kEventWait));
    EXPECT_EQ(host.frame_count(), 0u);

    workflow.suspend();
    workflow.suspend();
    workflow.resume();  // one resume ends any number of suspends
    EXPECT_FALSE(workflow.is_suspended());
    EXPECT_TRUE(sensor->camera_on(0));
    EXPECT_TRUE(host.wait([](const recording_callback& r) { return r.frames.size() >= 2; }));
}

TEST_F(IdentifyWorkflow, NothingReachesTheHostAfterSuspendReturns) {
    recording_callback host;
    i_login_interface workflow("");
    ASSERT_TRUE(workflow.init(&host));
    ASSERT_TRUE(workflow.launch(false));
    ASSERT_TRUE(host.wait([](const recording_callback& r) { return r.frames.size() >= 2; }));
    workflow.suspend();
    const std::size_t seen = host.frame_count();
    const int nulls = host.null_count();
    ASSERT_TRUE(capture->resume());  // the capture runs; the workflow stays held
    const std::uint64_t before = sensor->frames_served(0);
    ASSERT_TRUE(sensor->wait_for_event([&](const sim_event& e) {
        return e.kind == sim_event::read && e.words[0] >= before + 10;
    }, kEventWait));
    EXPECT_EQ(host.frame_count(), seen);
    EXPECT_EQ(host.null_count(), nulls) << "no null frame while suspended either";
}

TEST_F(IdentifyWorkflow, OneNullFrameWhenFramesStopAndAnotherOnlyAfterFramesCame) {
    recording_callback host;
    i_login_interface workflow("");
    ASSERT_TRUE(workflow.init(&host));
    ASSERT_TRUE(workflow.launch(false));
    ASSERT_TRUE(host.wait([](const recording_callback& r) { return r.frames.size() >= 2; }));
    for (int round = 1; round <= 2; ++round) {
        // A slow machine may already have seen a gap; count from here.
        const int nulls = host.null_count();
        const std::uint64_t from = sensor->last_sequence();
        sensor->unplug(0);
        ASSERT_TRUE(host.wait([&](const recording_callback& r) { return r.null_frames == nulls + 1; })) << round;
        // Several frame waits pass (the capture keeps searching for its node).
        int failed_opens = 0;
        ASSERT_TRUE(sensor->wait_for_event(
            [&](const sim_event& e) { return e.kind == sim_event::open && e.result < 0 && ++failed_opens >= 15; },
            kEventWait, from));
        EXPECT_EQ(host.null_count(), nulls + 1) << "exactly one null frame while frames are away";
        const std::size_t before = host.frame_count();
        sensor->replug(0);
        ASSERT_TRUE(host.wait([&](const recording_callback& r) { return r.frames.size() > before; }));
        EXPECT_NE(host.read<std::uint32_t>([](const recording_callback& r) { return r.frames.back(); }), 0u);
    }
}

TEST_F(IdentifyWorkflow, DeletingASuspendedWorkflowStopsItsWorker) {
    recording_callback host;
    auto workflow = std::make_unique<i_login_interface>("");
    ASSERT_TRUE(workflow->init(&host));
    ASSERT_TRUE(workflow->launch(true));
    ASSERT_TRUE(host.wait([](const recording_callback& r) { return !r.init_calls.empty(); }));
    workflow.reset();
    EXPECT_FALSE(sensor->camera_on(0));
}

TEST_F(IdentifyWorkflow, ResumeWithoutRunningWorkerKeepsTheGate) {
    recording_callback host;
    i_login_interface workflow("");
    ASSERT_TRUE(workflow.init(&host));
    workflow.suspend();
    workflow.resume();
    EXPECT_TRUE(workflow.is_suspended()) << "no worker yet";
}

TEST_F(IdentifyWorkflow, WorkerWithoutCaptureObjectSendsOneNullFrame) {
    recording_callback host;
    i_login_interface workflow("1122334455667788");  // nothing registered for it
    ASSERT_TRUE(workflow.init(&host));
    ASSERT_TRUE(workflow.launch(false));
    ASSERT_TRUE(host.wait([](const recording_callback& r) { return r.null_frames == 1; }));
    EXPECT_FALSE(workflow.wait_palm_in());
    workflow.wait_palm_remove();
    EXPECT_EQ(host.null_count(), 1);
}

TEST_F(IdentifyWorkflow, PalmWaitsFollowTheSensor) {

    i_login_interface workflow("");
    sensor->place_palm({});
    EXPECT_TRUE(workflow.wait_palm_in());
    sensor->remove_palm();
    workflow.wait_palm_remove();
    EXPECT_FALSE(sensor->palm_on());
}

// A stand-in Java VM that records what the worker asks of it.
struct fake_vm_record {
    std::atomic<int> get_env{0}, attach{0}, detach{0};
    std::atomic<int> version{0};
    std::thread::id attached_thread;
    std::mutex lock;
    std::condition_variable detached;
};
std::atomic<fake_vm_record*> g_vm_record{nullptr};

jint JNICALL fake_get_env(JavaVM*, void** env, jint version) {
    fake_vm_record* r = g_vm_record;
    ++r->get_env;
    r->version = version;
    *env = nullptr;
    return JNI_EDETACHED;
}
jint JNICALL fake_attach(JavaVM*, void** env, void*) {
    fake_vm_record* r = g_vm_record;
    ++r->attach;
    r->attached_thread = std::this_thread::get_id();
    *env = nullptr;
    return JNI_OK;
}
jint JNICALL fake_detach(JavaVM*) {
    fake_vm_record* r = g_vm_record;
    std::lock_guard<std::mutex> guard(r->lock);
    ++r->detach;
    r->detached.notify_all();
    return JNI_OK;
}

class java_host : public recording_callback {
public:
    explicit java_host(JavaVM* vm) : vm_(vm) {}
    JavaVM* get_java_vm() override { return vm_; }

private:
    JavaVM* vm_;
};

TEST_F(IdentifyWorkflow, WorkerAttachesToTheCallbacksJavaVmAndDetachesAtTheEnd) {
    fake_vm_record record;
    g_vm_record = &record;
    JNIInvokeInterface_ functions{};
    functions.GetEnv = fake_get_env;
    functions.AttachCurrentThread = fake_attach;
    functions.DetachCurrentThread = fake_detach;
    JavaVM vm{&functions};
    java_host host(&vm);
    {
        i_login_interface workflow("");
        ASSERT_TRUE(workflow.init(&host));
        ASSERT_TRUE(workflow.launch(false));
        ASSERT_TRUE(host.wait([](const recording_callback& r) { return !r.frames.empty(); }));
        EXPECT_EQ(record.get_env.load(), 1);
        EXPECT_EQ(record.version.load(), 0x10004);
        EXPECT_EQ(record.attach.load(), 1);
        EXPECT_EQ(record.attached_thread, host.init_thread) << "the worker itself is attached";
    }
    EXPECT_EQ(record.detach.load(), 1);
    g_vm_record = nullptr;
}

// A host on a stand-in VM that stays inside attach until released.
class blocking_host : public java_host {
public:
    using java_host::java_host;
    void block() {
        std::unique_lock<std::mutex> guard(gate);
        inside = true;
        changed.notify_all();
        changed.wait(guard, [this] { return released; });
    }
    bool wait_inside() {
        std::unique_lock<std::mutex> guard(gate);
        return changed.wait_for(guard, kEventWait, [this] { return inside; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(gate);
        released = true;
        changed.notify_all();
    }
    std::mutex gate;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
};

// Releases the host however the test ends, so a failed check cannot leave the
// worker blocked on a host that is going away.
struct release_on_exit {
    blocking_host& host;
    ~release_on_exit() { host.release(); }
};

TEST_F(IdentifyWorkflow, WorkerOutlivingTheJoinLimitIsLeftDetachedAndEndsSafely) {
    auto waits = palm_test::fast_timing();
    waits.join_limit = milliseconds(30);
    palm_data_capture::set_timing(waits);
    // What the worker may still reach after the test lives as long as it can.
    static JNIInvokeInterface_ functions{};
    functions.GetEnv = fake_get_env;
    functions.AttachCurrentThread = fake_attach;
    functions.DetachCurrentThread = fake_detach;
    static JavaVM vm{&functions};
    auto* record = new fake_vm_record;
    g_vm_record = record;
    auto* host = new blocking_host(&vm);
    host->on_attach = [host] { host->block(); };
    {
        release_on_exit releaser{*host};
        auto workflow = std::make_unique<i_login_interface>("");
        ASSERT_TRUE(workflow->init(host));
        ASSERT_TRUE(workflow->launch(false));
        ASSERT_TRUE(host->wait_inside());
        workflow.reset();  // returns after the join limit although the worker is blocked
        EXPECT_EQ(record->detach.load(), 0) << "the worker still runs";
        // As an environment's shut-down does next: the capture leaves the
        // registry, and with the fixture's reference gone the blocked worker
        // holds the last one.
        capture.reset();
        palm_data_capture::shut_down("");
    }
    // Released: the detached worker ends at its next interruption point
    // without touching the deleted workflow, and no further frame reaches
    // the host.
    std::unique_lock<std::mutex> guard(record->lock);
    const bool ended = record->detached.wait_for(guard, kEventWait, [&] { return record->detach.load() == 1; });
    guard.unlock();
    EXPECT_TRUE(ended);
    EXPECT_EQ(host->frame_count(), 1u);
    if (ended) {
        g_vm_record = nullptr;
        delete record;
        delete host;
    }
}

}  // namespace
