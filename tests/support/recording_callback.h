// A workflow callback that records what a worker sends (init, frames with
// their stamps, null frames, notify codes) and lets tests wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "modules/workflow/palm_workflow_process.h"
#include "tests/support/simulated_sensor_scope.h"

namespace palm_test {

struct recorded_notify {
    unsigned code;
    int a;
    int b;
};

class recording_callback : public palm_workflow::i_workflow_callback {
public:
    bool init(int width, int height) override {
        std::lock_guard<std::mutex> guard(lock_);
        init_calls.push_back({width, height});
        init_thread = std::this_thread::get_id();
        changed_.notify_all();
        return true;
    }

    void attach(palm_share::frame_info* frame) override {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Frames are stamped by the simulated sensor; 0 stands for null.
            frames.push_back(frame ? stamp(*frame) : 0);
            if (!frame) ++null_frames;
            hook = on_attach;
            changed_.notify_all();
        }
        if (hook) hook();
    }

    int notify(unsigned code, int a, int b) override {
        std::lock_guard<std::mutex> guard(lock_);
        notifies.push_back({code, a, b});
        changed_.notify_all();
        return 0;
    }

    // Waits until `done` holds over the record (called under the lock).
    bool wait(const std::function<bool(const recording_callback&)>& done,
              std::chrono::milliseconds timeout = patient(std::chrono::milliseconds(5000))) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return done(*this); });
    }

    template <typename T>
    T read(const std::function<T(const recording_callback&)>& what) {
        std::lock_guard<std::mutex> guard(lock_);
        return what(*this);
    }

    std::size_t frame_count() {
        std::lock_guard<std::mutex> guard(lock_);
        return frames.size();
    }
    int null_count() {
        std::lock_guard<std::mutex> guard(lock_);
        return null_frames;
    }

    static std::uint32_t stamp(const palm_share::frame_info& frame) {
        const unsigned char* p = frame.first.GetBuffer();
        if (!p) return 0;
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
               std::uint32_t(p[3]) << 24;
    }

    std::vector<std::pair<int, int>> init_calls;
    std::thread::id init_thread;
    std::vector<std::uint32_t> frames;  // stamps, 0 for a null frame
    int null_frames = 0;
    std::vector<recorded_notify> notifies;
    // Runs inside attach, outside the record's lock.
    std::function<void()> on_attach;

private:
    std::mutex lock_;
    std::condition_variable changed_;
};

}  // namespace palm_test
