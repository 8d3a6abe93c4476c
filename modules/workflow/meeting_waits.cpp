// The meeting record: an intrusive list of the waits in progress, each on its
// waiting thread's stack, so that noting a wait never allocates (a stop runs
// from destructors).
#include "modules/workflow/meeting_waits.h"

#include "data_capture/timing.h"

namespace palm_workflow {

struct meeting_record {
    boost::mutex lock;
    meeting_wait* first = nullptr;
    size_t count = 0;

    static meeting_record& get() {
        static meeting_record* r = new meeting_record;  // lives for the process
        return *r;
    }

    void link(meeting_wait& wait) {
        wait.next_ = first;
        if (first) first->prev_ = &wait;
        first = &wait;
        ++count;
    }

    void unlink(meeting_wait& wait) {
        if (wait.prev_) wait.prev_->next_ = wait.next_;
        if (wait.next_) wait.next_->prev_ = wait.prev_;
        if (first == &wait) first = wait.next_;
        wait.prev_ = wait.next_ = nullptr;
        --count;
    }

    const meeting_wait* of_thread(boost::thread::id id) const {
        for (const meeting_wait* wait = first; wait; wait = wait->next_)
            if (wait->thread_ == id) return wait;
        return nullptr;
    }
};

void waited_thread::set(boost::thread::id id) {
    meeting_record& r = meeting_record::get();
    boost::mutex::scoped_lock guard(r.lock);
    id_ = id;
}

meeting_wait::meeting_wait(kind what, const waited_thread& target)
    : what_(what), target_(target), thread_(boost::this_thread::get_id()) {
    meeting_record& r = meeting_record::get();
    boost::mutex::scoped_lock guard(r.lock);
    r.link(*this);
}

meeting_wait::~meeting_wait() {
    meeting_record& r = meeting_record::get();
    boost::mutex::scoped_lock guard(r.lock);
    if (!withdrawn_) r.unlink(*this);
}

bool meeting_wait::meets_own_stop() {
    meeting_record& r = meeting_record::get();
    boost::mutex::scoped_lock guard(r.lock);
    if (withdrawn_) return true;
    // Each thread waits for one thing at a time, so the waits form chains; a
    // chain longer than the record does not come back to this thread.
    boost::thread::id next = target_.id_;
    for (size_t steps = r.count; steps > 0 && next != boost::thread::id(); --steps) {
        const meeting_wait* on = r.of_thread(next);
        if (!on) return false;
        next = on->target_.id_;
        if (next == thread_) {
            if (on->what_ != kind::join) return false;
            withdrawn_ = true;
            r.unlink(*this);
            return true;
        }
    }
    return false;
}

std::chrono::milliseconds meeting_wait::slice() { return palm_data_capture::get_timing().meeting_slice; }

bool entry_lock::lock() {
    const auto slice = [] { return boost::posix_time::milliseconds(meeting_wait::slice().count()); };
    if (!mutex_.try_lock()) {
        meeting_wait waiting(meeting_wait::kind::lock, holder_);
        while (!mutex_.timed_lock(slice()))
            if (waiting.meets_own_stop()) return false;
    }
    holder_.set(boost::this_thread::get_id());
    return true;
}

void entry_lock::unlock() {
    holder_.clear();
    mutex_.unlock();
}

}  // namespace palm_workflow
