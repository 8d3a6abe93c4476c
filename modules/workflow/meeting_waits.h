// The waits that a stop, or an entry point called from inside a run's
// callback, makes for another thread: for an entry library's lock, for the
// end of a sensor environment that another call is shutting down, for a
// worker to end, for a frame hand-over. Such waits can meet in a circle: a
// stop holds its library's lock while it joins a worker whose host's callback
// now calls that library, or two callbacks each stop the other's run. Every
// such wait is made in short slices and noted, with the thread it waits for,
// in one process-wide record. A wait gives up when the thread it waits for
// waits, directly or through others, for a join of the waiting thread itself:
// that call is ending the run whose callback the waiting thread is in, and
// cannot go on before the callback returns. Only one wait of a circle gives
// up, so the others go on as soon as it does. A callback that blocks on its
// own is met by no such circle: its join still ends at the join limit.
//
// The record's lock is taken with no other lock taken inside it.
#pragma once

#include <chrono>

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

namespace palm_workflow {

// A thread that others may wait for (a lock's holder, an end's caller, a
// worker), kept under the record's lock; none when empty.
class waited_thread {
public:
    waited_thread() = default;
    explicit waited_thread(boost::thread::id id) : id_(id) {}
    waited_thread(const waited_thread&) = delete;
    waited_thread& operator=(const waited_thread&) = delete;

    void set(boost::thread::id id);
    void clear() { set(boost::thread::id()); }

private:
    friend class meeting_wait;
    boost::thread::id id_;
};

// One wait of the calling thread for `target`, noted for its lifetime. Each
// thread makes one at a time. Making one takes no memory.
class meeting_wait {
public:
    enum class kind { lock, end, join, hand_over };

    meeting_wait(kind what, const waited_thread& target);
    ~meeting_wait();
    meeting_wait(const meeting_wait&) = delete;
    meeting_wait& operator=(const meeting_wait&) = delete;

    // True when the wait must give up: the threads it waits for come round
    // to a join of the calling thread. From then on it is no longer noted
    // (the others of the circle go on waiting) and answers true.
    bool meets_own_stop();

    // The length of one slice of such a wait (the timing record's).
    static std::chrono::milliseconds slice();

private:
    friend struct meeting_record;
    const kind what_;
    const waited_thread& target_;
    const boost::thread::id thread_;
    bool withdrawn_ = false;
    meeting_wait* prev_ = nullptr;
    meeting_wait* next_ = nullptr;
};

// The lock of an entry library: one caller at a time, taken in slices as a
// meeting wait. A caller inside a run's callback whose run the holder is
// ending does not get it.
class entry_lock {
public:
    entry_lock() = default;
    entry_lock(const entry_lock&) = delete;
    entry_lock& operator=(const entry_lock&) = delete;

    // False, without the lock, when the holder's call waits for the calling
    // thread to end (see meeting_wait).
    bool lock();
    void unlock();

    // Holds the lock for a scope when it could be taken.
    class held {
    public:
        explicit held(entry_lock& lock) : lock_(lock), owned_(lock.lock()) {}
        ~held() {
            if (owned_) lock_.unlock();
        }
        held(const held&) = delete;
        held& operator=(const held&) = delete;
        explicit operator bool() const { return owned_; }

    private:
        entry_lock& lock_;
        const bool owned_;
    };

private:
    boost::timed_mutex mutex_;
    waited_thread holder_;
};

}  // namespace palm_workflow
