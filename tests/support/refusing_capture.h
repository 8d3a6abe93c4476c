// A capture object with no sensor behind it that refuses every request: the
// base of the stand-ins that tests hand to the capture registry or a workflow
// environment in place of a device. A stand-in overrides only the requests its
// case answers, so what it leaves alone fails the way a dead sensor would.
#pragma once

#include "data_capture/palm_data_capture.h"

namespace palm_test {

class refusing_capture : public palm_data_capture::i_data_capture {
public:
    void destroy() override {}
    bool suspend() override { return false; }
    bool resume() override { return false; }
    bool get_latest_frame(palm_share::frame_info&) override { return false; }
    bool is_working() override { return false; }
    bool get_register(unsigned char, unsigned char, unsigned char&) override { return false; }
    bool set_register(unsigned char, unsigned char, unsigned char) override { return false; }
    bool get_calib_data(palm_struct::calib_data&) override { return false; }
    bool set_calib_data(const palm_struct::calib_data&) override { return false; }
    bool get_esam_id(palm_data_capture::camera_esam_id&) override { return false; }
    bool notify_rcg_success() override { return false; }
    bool get_cmos_cfg_data(palm_struct::cmos_cfg_data&) override { return false; }
    bool set_cmos_cfg_data(const palm_struct::cmos_cfg_data&, bool) override { return false; }
    bool query_palm_on() override { return false; }
    bool get_cmos_img_fmt() override { return false; }
    bool read_ic_pwd(unsigned char*) override { return false; }
    bool gen_ic_pwd() override { return false; }
    bool set_test_mode(bool) override { return false; }
    bool get_version(unsigned int&) override { return false; }
    void clear_image() override {}
    bool enable_cam(bool) override { return false; }
    bool _init_camera() override { return false; }
    void _close_camera() override {}
};

}  // namespace palm_test
