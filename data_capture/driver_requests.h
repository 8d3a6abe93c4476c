// The Linux sensor driver's requests: ioctl requests of type 'U', by number.
// The capture encodes them into request words with the standard ioctl macros
// (capvid.h); the simulated sensor's driver face decodes a word and answers by
// number. Platform-neutral, so that every build of the simulated sensor reads
// the same names.
#pragma once

namespace palm_data_capture {

constexpr unsigned DRIVER_REQUEST_TYPE = 'U';

constexpr unsigned DRIVER_STREAMON = 1;
constexpr unsigned DRIVER_GET_REGISTER = 3;
constexpr unsigned DRIVER_SET_REGISTER = 4;
constexpr unsigned DRIVER_GET_IMG_FMT = 8;
constexpr unsigned DRIVER_RESET_ESAM = 9;
constexpr unsigned DRIVER_GET_CALIB = 10;
constexpr unsigned DRIVER_SET_CALIB = 11;
constexpr unsigned DRIVER_GET_ESAM_ID = 12;
constexpr unsigned DRIVER_CTL_USBDEV = 15;       // a vendor request without data
constexpr unsigned DRIVER_CTL_USBDEV_DATA = 16;  // a vendor request with its data record
constexpr unsigned DRIVER_GET_VERSION = 17;
constexpr unsigned DRIVER_ENABLE_CAM = 18;

}  // namespace palm_data_capture
