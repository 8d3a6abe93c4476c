// One open node of the palm sensor's character device and the driver's command
// set: the ioctl requests of type 'U' (stream on, registers, image format, chip
// reset, calibration block, chip id, the sensor's own vendor requests, firmware
// version, camera power). Everything goes through the device I/O seam, so the
// same code drives the kernel driver or the simulated sensor.
#pragma once

#include <linux/ioctl.h>

#include <memory>
#include <string>

#include "data_capture/device_io.h"
#include "data_capture/driver_requests.h"
#include "data_capture/sensor_requests.h"

namespace palm_data_capture {

// Request words, encoded with the standard ioctl macros. Requests 10 to 12
// declare a 4-byte argument although they point at 512- or 8-byte buffers.
constexpr unsigned long REQ_STREAMON = _IO(DRIVER_REQUEST_TYPE, DRIVER_STREAMON);
constexpr unsigned long REQ_GET_REGISTER = _IOWR(DRIVER_REQUEST_TYPE, DRIVER_GET_REGISTER, int);
constexpr unsigned long REQ_SET_REGISTER = _IOW(DRIVER_REQUEST_TYPE, DRIVER_SET_REGISTER, int);
constexpr unsigned long REQ_GET_IMG_FMT = _IOR(DRIVER_REQUEST_TYPE, DRIVER_GET_IMG_FMT, unsigned char);
constexpr unsigned long REQ_RESET_ESAM = _IO(DRIVER_REQUEST_TYPE, DRIVER_RESET_ESAM);
constexpr unsigned long REQ_GET_CALIB = _IOWR(DRIVER_REQUEST_TYPE, DRIVER_GET_CALIB, int);
constexpr unsigned long REQ_SET_CALIB = _IOW(DRIVER_REQUEST_TYPE, DRIVER_SET_CALIB, int);
constexpr unsigned long REQ_GET_ESAM_ID = _IOWR(DRIVER_REQUEST_TYPE, DRIVER_GET_ESAM_ID, int);
constexpr unsigned long REQ_CTL_USBDEV = _IOWR(DRIVER_REQUEST_TYPE, DRIVER_CTL_USBDEV, int);
constexpr unsigned long REQ_CTL_USBDEV_DATA = _IOWR(DRIVER_REQUEST_TYPE, DRIVER_CTL_USBDEV_DATA, int);
constexpr unsigned long REQ_GET_VERSION = _IOWR(DRIVER_REQUEST_TYPE, DRIVER_GET_VERSION, int);
constexpr unsigned long REQ_ENABLE_CAM = _IOWR(DRIVER_REQUEST_TYPE, DRIVER_ENABLE_CAM, int);

class CapVid {
public:
    CapVid(std::shared_ptr<device_io> io, std::string path);
    ~CapVid();
    CapVid(const CapVid&) = delete;
    CapVid& operator=(const CapVid&) = delete;

    bool open_device();
    void close_device();
    bool is_open() const { return open; }
    // Marks a node that turned out to be another sensor's as not kept.
    void mark_not_open() { close_device(); }

    // One read of up to `size` bytes: the count, -1 on error, -2 for a null
    // buffer or a zero size.
    long get_frame_buf(unsigned char* buf, unsigned size);

    int streamon();
    bool get_register(unsigned short address, unsigned char& value);
    bool set_register(unsigned short address, unsigned char value);
    bool get_cmos_img_fmt(unsigned char& bytes_per_pixel);
    bool reset_esam();
    bool get_calib_data(unsigned char* block, int length);
    bool set_calib_data(unsigned char* block, int length);
    bool get_esam_id(unsigned char* id, int length);
    int ctl_usbdev(unsigned short request, unsigned short value);
    // -1 without a request for a null buffer, a zero length or a length over
    // the record's limits; otherwise the driver's result.
    int ctl_usbdev_data(unsigned char request, unsigned char* data, bool in, unsigned length, unsigned short value);
    bool get_version(unsigned& version);
    bool enable_cam(unsigned short on);

private:
    std::shared_ptr<device_io> io_;
    std::string path_;
    int fd = -1;
    bool open = false;
};

}  // namespace palm_data_capture
