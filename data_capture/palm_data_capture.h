// The abstract palm sensor and the process-wide capture registry. Workflows see a
// sensor only through `i_data_capture`; the registry maps a device id (the chip id
// as 16 upper-case hex digits, empty for the default sensor) to the one capture
// object of that sensor, creating it on first use and deleting it on shut-down.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "algorithm/calib_struct.h"
#include "algorithm/palm_image.h"

namespace palm_data_capture {

// The sensor's 8-byte chip id, copied as one block.
struct camera_esam_id {
    unsigned char id[8] = {};
};

// Key under which the default sensor (empty device id) is filed.
extern const char* const DEFAULT_DEVICE_KEY;

// "%02X" per byte, in the order the sensor reports them.
std::string device_id_text(const camera_esam_id& id);

// Bank 0 is the near-infrared image sensor, bank 1 the visible-light one.
class i_data_capture {
public:
    i_data_capture() = default;
    i_data_capture(const i_data_capture&) = delete;
    i_data_capture& operator=(const i_data_capture&) = delete;
    // Deleting a capture object stops and closes it.
    virtual ~i_data_capture() = default;

    virtual bool create(int width, int height) {
        _width = width;
        _height = height;
        return true;
    }
    virtual void destroy() = 0;
    virtual bool suspend() = 0;
    virtual bool resume() = 0;
    virtual bool get_latest_frame(palm_share::frame_info& frame) = 0;
    virtual bool is_working() = 0;
    virtual bool get_register(unsigned char bank, unsigned char reg, unsigned char& value) = 0;
    virtual bool set_register(unsigned char bank, unsigned char reg, unsigned char value) = 0;
    virtual bool get_calib_data(palm_struct::calib_data& data) = 0;
    virtual bool set_calib_data(const palm_struct::calib_data& data) = 0;
    virtual bool get_esam_id(camera_esam_id& id) = 0;
    virtual bool notify_rcg_success() = 0;
    virtual bool get_cmos_cfg_data(palm_struct::cmos_cfg_data& cfg) = 0;
    virtual bool set_cmos_cfg_data(const palm_struct::cmos_cfg_data& cfg, bool verify) = 0;
    virtual bool query_palm_on() = 0;
    virtual bool get_cmos_img_fmt() = 0;
    virtual bool read_ic_pwd(unsigned char* out) = 0;
    virtual bool gen_ic_pwd() = 0;
    virtual bool set_test_mode(bool on) = 0;
    virtual bool get_version(unsigned int& version) = 0;
    virtual void clear_image() = 0;
    virtual bool enable_cam(bool on) = 0;
    virtual bool _init_camera() = 0;
    virtual void _close_camera() = 0;

    int width() const { return _width; }
    int height() const { return _height; }

protected:
    int _width = 0;
    int _height = 0;
};

// The capture object for `device_id`, created (not opened) and registered on
// first use, or null when the default/named rules refuse the id: while the
// default sensor is registered no sensor is served by name, and the default
// sensor is served only while no named sensor is registered.
i_data_capture* get_instance(const std::string& device_id);

// The registered object for `device_id` (empty: the default sensor), kept alive
// for the holder even if the registry drops it meanwhile; null when none.
std::shared_ptr<i_data_capture> find_instance(const std::string& device_id);

// Deletes the object of `device_id`; the empty id deletes every object.
void shut_down(std::string_view device_id);

// How the registry makes capture objects; the argument is the registry key.
// Tests inject stand-ins here; an empty factory restores the platform's capture.
using capture_factory = std::function<std::unique_ptr<i_data_capture>(const std::string& key)>;
void set_capture_factory(capture_factory factory);

// The platform's capture object for a registry key (the Linux sensor capture).
std::unique_ptr<i_data_capture> make_platform_capture(const std::string& key);

}  // namespace palm_data_capture
