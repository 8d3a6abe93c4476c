// The reader/writer lock of the matching library's environment and partitions.
// A matching server answers identifications back to back while it keeps taking
// enrollments, so the lock admits its waiters in the order they came: readers
// that arrive one after another share it, a writer waits only for the holders
// and the waiters ahead of it, and a reader that comes after a waiting writer
// never overtakes it (nor does a writer overtake an earlier reader). Lockable
// and SharedLockable, for std::unique_lock and std::shared_lock. Not recursive:
// a thread that holds it as reader and asks again waits behind any writer that
// queued in between.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class fair_shared_mutex {
public:
    fair_shared_mutex() = default;
    fair_shared_mutex(const fair_shared_mutex&) = delete;
    fair_shared_mutex& operator=(const fair_shared_mutex&) = delete;

    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

private:
    // Wakes the waiters when there are any; the first in line checks its turn.
    void wake_waiters();

    std::mutex state_lock;
    std::condition_variable turn_changed;
    // Each arriving waiter draws the next ticket; `now_serving` is the ticket of
    // the first one not yet admitted.
    std::uint64_t next_ticket = 0;
    std::uint64_t now_serving = 0;
    unsigned readers = 0;
    bool writer = false;
};
