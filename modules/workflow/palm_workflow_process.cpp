// Workflow processes and the identify loop. The suspend gate is a flag under a
// mutex with a condition: the host sets it, the worker tests it every cycle
// without blocking, and suspend waits for a frame hand-over in progress, so no
// frame reaches the host after suspend returns. That wait is never made while
// holding a lock: a host's callback may need any lock its own caller holds
// (an entry library's lock, for one). Lock order: the workflow's
// gate, then the capture's gate, then the capture's device lock (the workflow
// lock is never held while calling into the capture).
#include "modules/workflow/palm_workflow_process.h"

#include <algorithm>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "data_capture/timing.h"
#include "modules/workflow/meeting_waits.h"

namespace palm_workflow {

namespace {

constexpr jint JNI_VERSION_OF_WORKERS = 0x10004;  // JNI 1.4

bool on_thread(const boost::thread::id& id) { return id == boost::this_thread::get_id(); }

}  // namespace

java_thread_attachment::java_thread_attachment(i_workflow_callback* callback) {
    vm_ = callback ? callback->get_java_vm() : nullptr;
    if (!vm_) return;
    void* env = nullptr;
    if (vm_->GetEnv(&env, JNI_VERSION_OF_WORKERS) != JNI_OK) {
        attached_ = vm_->AttachCurrentThread(&env, nullptr) == JNI_OK;
    }
}

// Only a thread this object attached is detached: one the VM already knew
// belongs to whoever attached it.
java_thread_attachment::~java_thread_attachment() {
    if (vm_ && attached_) vm_->DetachCurrentThread();
}

i_workflow_callback* i_workflow_process::worker_context::current_callback() const {
    boost::mutex::scoped_lock guard(lock);
    return callback;
}

bool i_workflow_process::worker_context::is_suspended() const {
    boost::mutex::scoped_lock guard(lock);
    return suspended;
}

void i_workflow_process::worker_context::deliver_frame(palm_share::frame_info* frame) {
    boost::mutex::scoped_lock guard(lock);
    if (suspended || !callback) return;
    i_workflow_callback* host = callback;
    delivering = true;
    guard.unlock();
    try {
        host->attach(frame);
    } catch (...) {
        guard.lock();
        delivering = false;
        changed.notify_all();
        throw;
    }
    guard.lock();
    delivering = false;
    changed.notify_all();
}

void i_workflow_process::worker_context::stop_point() const {
    boost::this_thread::interruption_point();
    boost::mutex::scoped_lock guard(lock);
    if (stop_requested) throw boost::thread_interrupted();
    if (environment_ended) throw environment_gone();
}

void i_workflow_process::worker_context::offer_sensor_put_back(std::function<void()> action) {
    boost::mutex::scoped_lock guard(lock);
    sensor_put_back.swap(action);
}

void i_workflow_process::worker_context::put_sensor_back() {
    std::function<void()> action;
    {
        boost::mutex::scoped_lock guard(lock);
        action = sensor_put_back;
    }
    try {
        if (action) action();
    } catch (...) {
    }
}

void i_workflow_process::environment_tie::end() const {
    if (const std::shared_ptr<worker_context> context = _context.lock()) {
        {
            boost::mutex::scoped_lock guard(context->lock);
            context->environment_ended = true;
            context->changed.notify_all();
        }
        // The capture goes before the worker may be back (it may be inside
        // the host's callback, even the one that ended the environment).
        context->put_sensor_back();
    }
}

bool i_workflow_process::environment_tie::ended() const {
    const std::shared_ptr<worker_context> context = _context.lock();
    if (!context) return false;
    boost::mutex::scoped_lock guard(context->lock);
    return context->environment_ended;
}

std::shared_ptr<palm_data_capture::i_data_capture> i_workflow_process::worker_context::capture() const {
    return palm_data_capture::find_instance(device_id);
}

i_workflow_process::i_workflow_process(const std::string& device_id)
    : _device_id(device_id), _context(std::make_shared<worker_context>(device_id)) {}

i_workflow_process::~i_workflow_process() { stop_worker(); }

bool i_workflow_process::init(i_workflow_callback* callback) {
    if (!callback) return false;
    boost::mutex::scoped_lock guard(_context->lock);
    _context->callback = callback;
    return true;
}

bool i_workflow_process::launch(bool suspend_first) {
    {
        boost::mutex::scoped_lock guard(_context->lock);
        if (!_context->callback) return false;
        if (_context->running) return true;
    }
    if (suspend_first) suspend();
    std::shared_ptr<worker_context> shared = _context;
    {
        boost::mutex::scoped_lock guard(shared->lock);
        shared->running = true;
    }
    try {
        // The thread keeps its own reference to the shared state; after the
        // body returns it touches nothing else of this object.
        _worker = boost::thread([this, shared] {
            {
                boost::mutex::scoped_lock guard(shared->lock);
                shared->worker_id = boost::this_thread::get_id();
            }
            try {
                _working_in_thread();
            } catch (...) {
            }
            boost::mutex::scoped_lock guard(shared->lock);
            shared->running = false;
            shared->changed.notify_all();
        });
    } catch (...) {  // no thread (thread_resource_error), or no memory for its state
        boost::mutex::scoped_lock guard(shared->lock);
        shared->running = false;
        return false;
    }
    boost::mutex::scoped_lock guard(shared->lock);
    if (shared->worker_id == boost::thread::id()) shared->worker_id = _worker.get_id();
    return true;
}

void i_workflow_process::hold_gate() {
    {
        boost::mutex::scoped_lock guard(_context->lock);
        _context->suspended = true;
    }
    if (auto capture = _context->capture()) capture->suspend();
}

void i_workflow_process::suspend() { suspend_deferred().wait(); }

i_workflow_process::hand_over_wait i_workflow_process::suspend_deferred() {
    hold_gate();
    return hand_over_wait(_context);
}

void i_workflow_process::hand_over_wait::wait() const {
    if (!_context) return;
    // Delivered here, this wait would be on a host callback's way back in.
    boost::this_thread::disable_interruption no_interruption;
    boost::mutex::scoped_lock guard(_context->lock);
    // From inside the host's own callback the hand-over is this very call.
    if (on_thread(_context->worker_id)) return;
    const palm_data_capture::timing waits = palm_data_capture::get_timing();
    const boost::posix_time::time_duration slice = boost::posix_time::milliseconds(waits.meeting_slice.count());
    const boost::system_time deadline =
        boost::get_system_time() + boost::posix_time::milliseconds(waits.join_limit.count());
    // In slices: the hand-over may be a callback that is stopping the run
    // whose callback this thread is in.
    const waited_thread worker(_context->worker_id);
    meeting_wait waiting(meeting_wait::kind::hand_over, worker);
    while (_context->delivering && _context->suspended) {
        const boost::system_time now = boost::get_system_time();
        if (now >= deadline) break;
        _context->changed.timed_wait(guard, std::min(deadline, now + slice));
        if (waiting.meets_own_stop()) break;
    }
}

void i_workflow_process::resume() {
    if (auto capture = _context->capture()) capture->resume();
    boost::mutex::scoped_lock guard(_context->lock);
    if (_context->running && _context->suspended) _context->suspended = false;
    _context->changed.notify_all();
}

bool i_workflow_process::is_suspended() const { return _context->is_suspended(); }

bool i_workflow_process::worker_running() const {
    boost::mutex::scoped_lock guard(_context->lock);
    return _context->running;
}

i_workflow_process::environment_tie i_workflow_process::tie_to_environment() const { return environment_tie(_context); }

void i_workflow_process::_display_frame(palm_share::frame_info* frame) { _context->deliver_frame(frame); }

bool i_workflow_process::_get_latest_frame(palm_share::frame_info& frame) {
    auto capture = _context->capture();
    return capture && capture->get_latest_frame(frame);
}

void i_workflow_process::stop_worker() {
    if (!_worker.joinable()) return;
    // Runs from destructors: an interruption pending on the calling thread
    // must not surface in the waits below.
    boost::this_thread::disable_interruption no_interruption;
    {
        boost::mutex::scoped_lock guard(_context->lock);
        _context->stop_requested = true;
        // The worker's remaining callback calls are skipped from here on.
        _context->callback = nullptr;
        _context->changed.notify_all();
        if (on_thread(_context->worker_id)) {
            // A host's callback is stopping its own run: not interrupted,
            // since the interruption would surface in whatever that callback
            // does next (a new start's waits); the stop mark ends the worker
            // at its first stop point after the callback. From here on the
            // worker touches only the shared state: this object may go first.
            guard.unlock();
            _worker.detach();
            return;
        }
    }
    _worker.interrupt();
    // The thread's own timed join, not a wait on the shared condition: a
    // condition's timed wait may allocate (a waiter record, on Windows), and
    // a failure there would throw out of the destructor that stops the
    // worker. The join waits on what the thread library made when the thread
    // started, on every platform, and needs no memory. It is made in slices:
    // this thread may itself be inside a callback of a run that the worker's
    // host is ending now, and that end cannot go on before this returns.
    const palm_data_capture::timing waits = palm_data_capture::get_timing();
    const boost::posix_time::time_duration slice = boost::posix_time::milliseconds(waits.meeting_slice.count());
    const boost::system_time deadline =
        boost::get_system_time() + boost::posix_time::milliseconds(waits.join_limit.count());
    const waited_thread worker(_worker.get_id());
    meeting_wait joining(meeting_wait::kind::join, worker);
    for (;;) {
        if (_worker.timed_join(std::min(slice, deadline - boost::get_system_time()))) return;
        if (joining.meets_own_stop()) {
            // The worker's stop mark is set and its callback cleared: it ends
            // on its own once what it waits for (this thread's return) comes.
            _worker.detach();
            return;
        }
        if (boost::get_system_time() >= deadline) break;
    }
    // Cancelling would unwind through catch-all handlers and abort the
    // process, and terminating the thread (as Windows could) would abandon any
    // lock it holds: the worker is left to end on its own, holding the shared
    // state.
    _worker.detach();
    std::fprintf(stderr, "%s:%s:%d\t%s\n", "palm_workflow_process", "destroy", __LINE__,
                 "worker did not end within the join limit; left running detached");
#if defined(_WIN32)
    // Windows developers of the controls read the debugger output.
    OutputDebugStringW(L"palm_workflow::i_workflow_process::destroy: worker did not end within the join limit;"
                       L" left running detached\n");
#endif
}

void i_workflow_process::destroy() {
    stop_worker();
    // Done by the worker when it was joined; not when it was left inside a
    // host's callback (the one that made this stop, say).
    _context->put_sensor_back();
    bool environment_ended = false;
    {
        boost::mutex::scoped_lock guard(_context->lock);
        environment_ended = _context->environment_ended;
    }
    // Once the environment has ended under the run, a capture found for the
    // device belongs to a run started since.
    if (environment_ended) return;
    if (auto capture = _context->capture()) capture->enable_cam(false);
}

// A stopped worker leaves before it looks the device up again: a run started
// since may own it by now.
bool i_workflow_process::wait_palm_in(const worker_context& context) {
    context.stop_point();
    auto capture = context.capture();
    if (!capture) return false;
    for (;;) {
        if (capture->query_palm_on()) return true;
        context.stop_point();
        palm_data_capture::interruptible_sleep(palm_data_capture::get_timing().idle_poll);
    }
}

void i_workflow_process::wait_palm_remove(const worker_context& context) {
    context.stop_point();
    auto capture = context.capture();
    if (!capture) return;
    while (capture->query_palm_on()) {
        context.stop_point();
        palm_data_capture::interruptible_sleep(palm_data_capture::get_timing().idle_poll);
    }
}

bool i_workflow_process::wait_palm_in() { return wait_palm_in(*_context); }

void i_workflow_process::wait_palm_remove() { wait_palm_remove(*_context); }

int i_workflow_process::_working_in_thread() {
    // Only the shared state is used from here on (see worker_context).
    const std::shared_ptr<worker_context> shared = _context;
    java_thread_attachment java(shared->current_callback());
    try {
        if (i_workflow_callback* host = shared->current_callback())
            host->init(WORKFLOW_FRAME_WIDTH, WORKFLOW_FRAME_HEIGHT);
        // One record for every frame; what a host writes into its crop results
        // during attach stays there for the following frames.
        palm_share::frame_info frame;
        // Per worker: the null frame of one device says nothing about another.
        bool null_frame_sent = false;
        for (;;) {
            shared->stop_point();
            const palm_data_capture::timing waits = palm_data_capture::get_timing();
            if (shared->is_suspended()) {
                palm_data_capture::interruptible_sleep(waits.idle_poll);
                continue;
            }
            const auto capture = shared->capture();
            if (capture && capture->get_latest_frame(frame)) {
                null_frame_sent = false;
                shared->deliver_frame(&frame);
                continue;
            }
            // Without a capture object there is nothing to wait on: pause
            // rather than spin.
            if (!capture) palm_data_capture::interruptible_sleep(waits.idle_poll);
            if (!null_frame_sent && !shared->is_suspended() && shared->current_callback()) {
                shared->deliver_frame(nullptr);
                null_frame_sent = true;
            }
        }
    } catch (...) {
        // The stop of destroy, or any failure, ends the loop here.
    }
    return 0;
}

i_login_interface::i_login_interface(const std::string& device_id) : i_workflow_process(device_id) {}

i_login_interface::~i_login_interface() { destroy(); }

}  // namespace palm_workflow
