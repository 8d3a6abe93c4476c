// A stand-in capture that answers what a workflow environment's start-up
// reads (the neutral calibration, an all-zero chip id and IC password,
// firmware version 1) and refuses everything else: enough for a start-up to
// succeed and write its mapping file, with no device in the machine. Tests
// that need a running capture derive from it and answer more.
#pragma once

#include <algorithm>

#include "simulation/simulated_sensor.h"
#include "tests/support/refusing_capture.h"

namespace palm_test {

class start_up_capture : public refusing_capture {
public:
    bool get_calib_data(palm_struct::calib_data& data) override {
        const palm_struct::calib_data neutral = palm_sim::neutral_calibration();
        data.nir = neutral.nir;
        data.vl = neutral.vl;
        std::copy(neutral.homography, neutral.homography + 9, data.homography);
        return true;
    }
    bool get_esam_id(palm_data_capture::camera_esam_id& id) override {
        id = palm_data_capture::camera_esam_id{};
        return true;
    }
    bool read_ic_pwd(unsigned char* out) override {
        std::fill(out, out + 8, 0);
        return true;
    }
    bool get_version(unsigned int& version) override {
        version = 1;
        return true;
    }
};

}  // namespace palm_test
