// The suspend gate of a sensor capture, whatever its transport: closed by
// suspend, opened by resume, tested by the capture thread before each read.
// A flag under a lock rather than a held mutex, so that a second suspend by
// the same thread fails as it does for any other, and resume may come from a
// thread other than the one that suspended.
#pragma once

#include <boost/thread/mutex.hpp>

namespace palm_data_capture {

class suspend_gate {
public:
    // Closes the gate: true unless it was closed already.
    bool take() {
        boost::mutex::scoped_lock guard(lock_);
        const bool took = !held_;
        held_ = true;
        return took;
    }
    void release() {
        boost::mutex::scoped_lock guard(lock_);
        held_ = false;
    }
    bool held() const {
        boost::mutex::scoped_lock guard(lock_);
        return held_;
    }

private:
    mutable boost::mutex lock_;
    bool held_ = false;
};

}  // namespace palm_data_capture
