// The end of a run's worker thread, as its host sees it: a thread-local object
// that a host arms from its first callback (init) marks the end as the thread
// ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "tests/support/fast_sensor.h"

namespace palm_test {

// How long a test waits for a run's worker or callback to get somewhere.
constexpr std::chrono::milliseconds kWait = patient(std::chrono::milliseconds(30000));

class thread_end {
public:
    void mark() {
        std::lock_guard<std::mutex> guard(lock_);
        ended_ = true;
        changed_.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, timeout, [this] { return ended_; });
    }
    bool ended() {
        std::lock_guard<std::mutex> guard(lock_);
        return ended_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool ended_ = false;
};

struct thread_end_marker {
    std::shared_ptr<thread_end> end;
    ~thread_end_marker() {
        if (end) end->mark();
    }
};

inline thread_local thread_end_marker this_thread_end;

}  // namespace palm_test
