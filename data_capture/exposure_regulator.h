// The exposure regulation every sensor capture runs after each frame it hands
// out, whatever its transport: one ladder per capture object, seeded from the
// sensors' exposure registers and written back through the capture's own
// register set-up request.
#pragma once

#include <boost/thread/mutex.hpp>

#include "algorithm/cmos_judge.h"
#include "algorithm/palm_image.h"

namespace palm_data_capture {

class i_data_capture;

class exposure_regulator {
public:
    // Seeds the ladder from the exposure registers of both sensors. A ladder
    // seeded from a register that could not be read would start at 0: it is
    // left as it was instead, and false is answered.
    bool seed(i_data_capture& capture);

    // One regulation step over the frame just handed out; the sensors whose
    // rung changed get their exposure registers written.
    void step(i_data_capture& capture, const palm_share::palm_image& visible,
              const palm_share::palm_image& near_infrared);

private:
    boost::mutex lock_;  // the worker taking frames steps, a start or a recovery seeds
    palm_algorithm::cmos_judge ladder_;
};

}  // namespace palm_data_capture
