// The suspend gate of a sensor capture, whatever its transport: closed by
// suspend, opened by resume, tested by the capture thread before each read.
// A flag under a lock rather than a held mutex, so that a second suspend by
// the same thread fails as it does for any other, and resume may come from a
// thread other than the one that suspended.
//
// The gate also decides the camera's power around it. Suspend, resume and the
// capture thread's own switching back on (after a recovery reopened the
// sensor, or after the off cycle of a bad header) take turns under one lock,
// so a suspend can never be undone by a recovery finishing behind it, and a
// resume that came while the sensor was away is never lost: whichever of
// resume and the reopen comes second switches the camera on.
#pragma once

#include <boost/thread/mutex.hpp>

#include "data_capture/palm_data_capture.h"

namespace palm_data_capture {

class suspend_gate {
public:
    // A capture's suspend: closes the gate, switches the camera off and drops
    // a pending frame; true unless the gate was closed already. Whether the
    // capture has a sensor (or is recovering one) is the caller's test.
    bool suspend(i_data_capture& capture) {
        boost::mutex::scoped_lock turn(turn_);
        const bool took = take();
        capture.enable_cam(false);
        capture.clear_image();
        return took;
    }

    // A capture's resume: `switch_on(was_held)` sends the transport's
    // camera-on requests, then the gate opens. While the sensor is away the
    // requests fail, and the reopen switches the camera on instead.
    template <typename SwitchOn>
    void resume(SwitchOn switch_on) {
        boost::mutex::scoped_lock turn(turn_);
        switch_on(held());
        release();
    }

    // The capture thread switched the camera off (a recovery, a bad header):
    // it goes back on unless a suspend holds it, in which case resume does it.
    void camera_back_on(i_data_capture& capture) {
        boost::mutex::scoped_lock turn(turn_);
        if (!held()) capture.enable_cam(true);
    }

    bool held() const {
        boost::mutex::scoped_lock guard(lock_);
        return held_;
    }

private:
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

    // Taken before the device lock, never under it. Boost's locks on every
    // toolchain: they free their kernel objects when a capture is deleted.
    boost::mutex turn_;
    mutable boost::mutex lock_;
    bool held_ = false;
};

}  // namespace palm_data_capture
