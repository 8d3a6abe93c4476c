// Request wrappers of one sensor node. Each packs its argument record as the
// driver expects it and applies the driver's result rule: registers and the
// firmware version count only a result above 0, everything else any result
// that is not negative.
#include "data_capture/capvid.h"

#include "algorithm/calib_struct.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace palm_data_capture {

CapVid::CapVid(std::shared_ptr<device_io> io, std::string path) : io_(std::move(io)), path_(std::move(path)) {}

CapVid::~CapVid() { close_device(); }

// Closing first means one object never holds two descriptors; without a `device_io` the open fails
// at once.
bool CapVid::open_device() {
    close_device();
    if (!io_) return false;
    fd = io_->open(path_.c_str());
    open = fd >= 0;
    return open;
}

// A second call does nothing, since `fd` is already -1 after the first.
void CapVid::close_device() {
    if (fd >= 0 && io_) io_->close(fd);
    fd = -1;
    open = false;
}

long CapVid::get_frame_buf(unsigned char* buf, unsigned size) {
    // Bad arguments answer -2 and a closed node -1; otherwise the read's own result passes through
    // unchanged.
    if (!buf || size == 0) {
        std::fputs("argument error! \n", stderr);
        return -2;
    }
    if (!open) return -1;
    return io_->read(fd, buf, size);
}

int CapVid::streamon() { return open ? io_->ioctl(fd, REQ_STREAMON, nullptr) : -1; }

bool CapVid::get_register(unsigned short address, unsigned char& value) {
    if (!open) return false;
    // The driver takes the address in the first element and writes the register's value back into
    // it; only its low byte is kept.
    std::uint16_t argument[2] = {address, 0};
    // For registers a result of 0 counts as failure, unlike the image format request, which
    // accepts 0.
    if (io_->ioctl(fd, REQ_GET_REGISTER, argument) <= 0) return false;
    value = static_cast<unsigned char>(argument[0] & 0xFF);
    return true;
}

bool CapVid::set_register(unsigned short address, unsigned char value) {
    if (!open) return false;
    std::uint16_t argument[2] = {address, value};
    return io_->ioctl(fd, REQ_SET_REGISTER, argument) > 0;
}

bool CapVid::get_cmos_img_fmt(unsigned char& bytes_per_pixel) {
    if (!open) return false;
    unsigned char answer = 0;
    if (io_->ioctl(fd, REQ_GET_IMG_FMT, &answer) < 0) return false;
    bytes_per_pixel = answer;
    return true;
}

bool CapVid::reset_esam() { return open && io_->ioctl(fd, REQ_RESET_ESAM, nullptr) >= 0; }

// The driver is handed the buffer only; the length guards the caller's side.
bool CapVid::get_calib_data(unsigned char* block, int length) {
    if (!open || !block || length < palm_struct::CALIB_BLOCK_SIZE) return false;
    return io_->ioctl(fd, REQ_GET_CALIB, block) >= 0;
}

bool CapVid::set_calib_data(unsigned char* block, int length) {
    if (!open || !block || length < palm_struct::CALIB_BLOCK_SIZE) return false;
    return io_->ioctl(fd, REQ_SET_CALIB, block) >= 0;
}

bool CapVid::get_esam_id(unsigned char* id, int length) {
    if (!open || !id || length < int(ESAM_ID_SIZE)) return false;
    return io_->ioctl(fd, REQ_GET_ESAM_ID, id) >= 0;
}

int CapVid::ctl_usbdev(unsigned short request, unsigned short value) {
    if (!open) return -1;
    std::uint16_t argument[2] = {request, value};
    return io_->ioctl(fd, REQ_CTL_USBDEV, argument);
}

int CapVid::ctl_usbdev_data(unsigned char request, unsigned char* data, bool in, unsigned length,
                            unsigned short value) {
    // The argument and size checks come before the open check, so they answer -1 even on a closed
    // node; the size limit depends on the direction.
    if (!data || length == 0) return -1;
    if (length > (in ? VENDOR_MAX_IN : VENDOR_MAX_OUT)) return -1;
    if (!open) return -1;
    // Element 0 stays zero; elements 1 to 4 carry request, direction, length and value. Outgoing
    // bytes follow from element 5, one per 16-bit element, so a length of 3 fills elements 5, 6
    // and 7.
    std::uint16_t record[VENDOR_RECORD_ELEMENTS] = {};
    record[1] = request;
    record[2] = in ? 1 : 0;
    record[3] = static_cast<std::uint16_t>(length);
    record[4] = value;
    if (!in) {
        for (unsigned i = 0; i < length; ++i) record[5 + i] = data[i];
    }
    const int result = io_->ioctl(fd, REQ_CTL_USBDEV_DATA, record);
    if (result < 0) {
        std::fprintf(stderr, "ctl_usbdev_data failed! ret=%d \n", result);
        return result;
    }
    if (in) {
        // Incoming bytes are taken from element 0 on, the low byte of each element.
        for (unsigned i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(record[i] & 0xFF);
    }
    return result;
}

bool CapVid::get_version(unsigned& version) {
    if (!open) return false;
    std::uint32_t answer = 0;
    // Like the registers, the version counts only for a result above 0; `version` is left
    // unchanged otherwise.
    if (io_->ioctl(fd, REQ_GET_VERSION, &answer) <= 0) return false;
    version = answer;
    return true;
}

bool CapVid::enable_cam(unsigned short on) {
    if (!open) return false;
    // The switch value goes in the first element; any result that is not negative counts as
    // success.
    std::uint16_t argument[2] = {on, 0};
    return io_->ioctl(fd, REQ_ENABLE_CAM, argument) >= 0;
}

}  // namespace palm_data_capture
