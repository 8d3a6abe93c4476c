// Workflow processes: one run of a workflow on one sensor. A worker thread pulls
// frames from the device's capture object and reports everything to its host
// through `i_workflow_callback`. `i_workflow_process` is the base with the
// worker's life cycle and the suspend gate; `i_login_interface` is the live
// identify workflow, whose worker hands every frame (or one null frame when
// frames stop) to the host. The staged enrollment workflow derives from the
// same base.
#pragma once

#include <jni.h>

#include <functional>
#include <memory>
#include <string>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "algorithm/palm_image.h"
#include "data_capture/palm_data_capture.h"
#include "modules/workflow/workflow_notify.h"

namespace palm_workflow {

// Login mode of an identify workflow: 0 is the only mode ever created, 9 none.
using user_login_mode = int;
constexpr user_login_mode LOGIN_MODE_IDENTIFY = 0;
constexpr user_login_mode LOGIN_MODE_NONE = 9;

// Detection strength passed through start-up; every caller passes 0.
using palm_detect_intensity = int;

// Size of the frames every workflow hands over.
constexpr int WORKFLOW_FRAME_WIDTH = 640;
constexpr int WORKFLOW_FRAME_HEIGHT = 480;

// How a workflow reports to its host. Every call comes on the workflow's worker
// thread; the workflows ignore the results. A frame passed to `attach` lives
// only during the call; a null frame means that no frame came.
class i_workflow_callback {
public:
    virtual ~i_workflow_callback() = default;
    // A host on the Java VM returns it, so the worker attaches itself.
    virtual JavaVM* get_java_vm() { return nullptr; }
    virtual bool init(int width, int height) = 0;
    virtual void attach(palm_share::frame_info* frame) { (void)frame; }
    // The codes and their arguments: workflow_notify.h.
    virtual int notify(unsigned code, int a, int b) = 0;
    virtual std::string get_iccard_number() const { return std::string(); }
    virtual std::string get_passwd() const { return std::string(); }
    virtual std::string get_workid() const { return std::string(); }
};

// Attaches the calling thread to the callback's Java VM for its lifetime, when
// the callback gives one.
class java_thread_attachment {
public:
    explicit java_thread_attachment(i_workflow_callback* callback);
    ~java_thread_attachment();
    java_thread_attachment(const java_thread_attachment&) = delete;
    java_thread_attachment& operator=(const java_thread_attachment&) = delete;

    JavaVM* vm() const { return vm_; }

private:
    JavaVM* vm_ = nullptr;
    bool attached_ = false;
};

class i_workflow_process {
public:
    explicit i_workflow_process(const std::string& device_id);
    // Stops a worker that is still running; derived workflows stop theirs in
    // their own destructors (through destroy) before their members go.
    virtual ~i_workflow_process();
    i_workflow_process(const i_workflow_process&) = delete;
    i_workflow_process& operator=(const i_workflow_process&) = delete;

    // Stores the callback (not owned). Null: false and nothing changes.
    virtual bool init(i_workflow_callback* callback);
    // Starts the worker, behind a held gate when `suspend_first`. False without
    // a callback.
    virtual bool launch(bool suspend_first);
    // Holds the gate (once; suspends do not nest) and suspends the capture.
    // When it returns, no frame is being handed to the host and none will be
    // until resume (unless called from the worker's own thread, or a hand-over
    // outlasts the join limit). A caller holding a lock that the host's
    // callbacks may take uses suspend_deferred instead.
    virtual void suspend();
    // Resumes the capture and releases the gate.
    virtual void resume();
    virtual void reset() {}
    virtual bool is_suspended() const;
    // The worker body: the identify loop in this base.
    virtual int _working_in_thread();
    // The callback's attach(frame), when a callback is set and the workflow
    // is not suspended.
    virtual void _display_frame(palm_share::frame_info* frame);
    // The device's capture object's get_latest_frame; false without one.
    virtual bool _get_latest_frame(palm_share::frame_info& frame);

    // Stops the worker (stop marked, callback cleared, interrupt, join within
    // the join limit) and switches the camera off. Called on the worker's own
    // thread (from a host callback) it does not wait: the worker ends at its
    // next stop point, once that callback has returned.
    void destroy();

    class hand_over_wait;
    // Holds the gate and suspends the capture as suspend does, without waiting
    // for a frame hand-over in progress: the result does that, once the caller
    // has released its own locks. It stays usable after the workflow is gone.
    hand_over_wait suspend_deferred();
    // Polls palm presence until a palm is on (true); false without a capture.
    bool wait_palm_in();
    // Polls palm presence until the palm is gone.
    void wait_palm_remove();

    const std::string& device_id() const { return _device_id; }
    // True while a worker thread runs (or is left running after the join limit).
    bool worker_running() const;

    class environment_tie;
    // The tie of this run to a sensor environment that does not own it.
    environment_tie tie_to_environment() const;

protected:
    // State shared by the host side and the worker thread. The worker holds
    // its own reference, so a worker left running after the join limit never
    // reaches freed state; a worker body should take `context()` once
    // at its start and use only that (and its own locals) afterwards.
    struct worker_context {
        explicit worker_context(std::string id) : device_id(std::move(id)) {}

        const std::string device_id;
        mutable boost::mutex lock;
        boost::condition_variable changed;
        bool suspended = false;
        bool delivering = false;
        bool running = false;
        // Set by the stop and never cleared. The interruption alone is not
        // enough: whatever runs on the worker's thread may take it (a host
        // stopping its own run from its callback goes on through the
        // shut-down's waits there), and the worker would run on.
        bool stop_requested = false;
        // Set when the sensor's environment ended under a run it does not own.
        bool environment_ended = false;
        i_workflow_callback* callback = nullptr;
        boost::thread::id worker_id;
        // What the worker has changed on the sensor and must put back before
        // the capture goes (offered by the worker, under `lock`). A stop or an
        // environment's end runs it: the worker may be inside a host's
        // callback, even one that made that stop, and the capture is shut
        // down before it is back.
        std::function<void()> sensor_put_back;

        i_workflow_callback* current_callback() const;
        bool is_suspended() const;
        // The stop point of every worker loop and wait: an interruption or a
        // stop throws boost::thread_interrupted, the environment's end
        // environment_gone.
        void stop_point() const;
        // Hands a frame to the host unless suspended or without a callback;
        // suspend waits for a hand-over in progress.
        void deliver_frame(palm_share::frame_info* frame);
        // The device's capture object, shared while the caller holds it.
        std::shared_ptr<palm_data_capture::i_data_capture> capture() const;
        // Offers the worker's put-back (null: withdraws it).
        void offer_sensor_put_back(std::function<void()> action);
        // Runs the put-back offered now, if any, outside `lock`.
        void put_sensor_back();
    };

    std::shared_ptr<worker_context> context() const { return _context; }

    // Holds the gate and suspends the capture; no waiting.
    void hold_gate();

    // Palm polls shared with derived workers; each poll is a stop point.
    static bool wait_palm_in(const worker_context& context);
    static void wait_palm_remove(const worker_context& context);

private:
    void stop_worker();

    const std::string _device_id;
    std::shared_ptr<worker_context> _context;
    boost::thread _worker;
};

// Thrown at a worker's stop point once its environment has ended under it.
struct environment_gone {};

// What a sensor environment keeps of a run that it does not own (an
// enrollment), so that its end ends that run too: the worker leaves at its
// next stop point and may tell its host why. It holds the run's shared state
// weakly: a run that has gone costs nothing.
class i_workflow_process::environment_tie {
public:
    environment_tie() = default;
    // Marks the run's environment ended.
    void end() const;
    // Whether the run's environment has ended under it (false once the run
    // has gone altogether, or for an empty tie).
    bool ended() const;
    // Whether the run has gone altogether.
    bool expired() const { return _context.expired(); }

private:
    friend class i_workflow_process;
    explicit environment_tie(const std::shared_ptr<worker_context>& context) : _context(context) {}
    std::weak_ptr<worker_context> _context;
};

// The end of a frame hand-over that a suspend has to let finish. Waiting
// returns at once on the worker's own thread (its hand-over is the caller),
// when no hand-over is in progress, or when the workflow has been resumed;
// otherwise it waits at most the join limit.
class i_workflow_process::hand_over_wait {
public:
    hand_over_wait() = default;
    void wait() const;

private:
    friend class i_workflow_process;
    explicit hand_over_wait(std::shared_ptr<worker_context> context) : _context(std::move(context)) {}
    std::shared_ptr<worker_context> _context;
};

// The live identify workflow (login mode 0): its worker is the base loop.
class i_login_interface : public i_workflow_process {
public:
    explicit i_login_interface(const std::string& device_id);
    ~i_login_interface() override;

    void reset() override { _reset_requested = true; }
    virtual void set_detect_intensity(palm_detect_intensity intensity) { (void)intensity; }

private:
    bool _reset_requested = false;
};

}  // namespace palm_workflow
