// The process-wide waits record and the interruptible sleep every worker and
// capture loop uses, so that a stop interrupts any wait at once.
#include "data_capture/timing.h"

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

namespace palm_data_capture {

namespace {

struct timing_store {
    boost::mutex lock;
    timing values;
};

timing_store& store() {
    static timing_store* s = new timing_store;  // lives for the process
    return *s;
}

}  // namespace

timing get_timing() {
    timing_store& s = store();
    boost::mutex::scoped_lock guard(s.lock);
    return s.values;
}

void set_timing(const timing& values) {
    timing_store& s = store();
    boost::mutex::scoped_lock guard(s.lock);
    s.values = values;
}

void interruptible_sleep(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) {
        boost::this_thread::interruption_point();
        return;
    }
    boost::this_thread::sleep(boost::posix_time::milliseconds(duration.count()));
}

}  // namespace palm_data_capture
