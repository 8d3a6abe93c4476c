// Helpers shared by the benchmark programs.
#pragma once

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace palm_bench {

// User-space instructions retired by this thread; unavailable (-1) where
// perf events are not granted.
class instruction_counter {
public:
    // Opens a counter of user-space instructions for the calling thread (pid 0) on any CPU (-1)
    // with no group leader (-1), created disabled so nothing counts before start; a refused open
    // stores -1, which every other member checks.
    instruction_counter() {
        perf_event_attr attr;
        std::memset(&attr, 0, sizeof attr);
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(syscall(__NR_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~instruction_counter() {
        if (fd_ >= 0) close(fd_);
    }
    instruction_counter(const instruction_counter&) = delete;
    instruction_counter& operator=(const instruction_counter&) = delete;

    bool available() const { return fd_ >= 0; }
    void start() {
        if (fd_ < 0) return;
        // Reset comes before enable so each start and stop pair counts from zero.
        ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
        ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    }
    long long stop() {
        if (fd_ < 0) return -1;
        ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
        long long count = 0;
        // A short or failed read answers -1, the same as an unavailable counter.
        return read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) ? count : -1;
    }

private:
    int fd_ = -1;
};

}  // namespace palm_bench
