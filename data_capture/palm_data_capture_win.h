// The Windows palm sensor capture: selects the sensor of its device id among
// the devices of the sensor driver's interface, runs a capture thread that
// reads each frame as a 512-byte header and 50 overlapped bulk chunks straight
// into a ring of four blocks, hands the latest frame to a workflow worker with
// exposure regulation, recovers a lost sensor (asking for a power cycle through
// the named semaphore), and carries every command as one vendor control
// transfer under one device lock. The USB stack is reached through the
// transport seam, so the simulated sensor can stand behind it.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

#include "data_capture/exposure_regulator.h"
#include "data_capture/frame_ring.h"
#include "data_capture/i_data_capture_mfc_win.h"
#include "data_capture/sensor_requests.h"
#include "data_capture/suspend_gate.h"
#include "data_capture/usb_transport_win.h"

namespace palm_data_capture {

// A vendor control request: code, direction, data length, value and time-out.
// Every request carries its own value and time-out, so none inherits them
// from the request sent before it.
struct control_request {
    unsigned char code;
    bool in;
    unsigned short length;
    unsigned short value;
    unsigned long timeout_ms;
};

class data_capture : public i_data_capture_mfc {
public:
    explicit data_capture(const std::string& device_name);
    ~data_capture() override;

    bool create(int width, int height) override;
    void destroy() override;
    bool suspend() override;
    bool resume() override;
    bool get_latest_frame(palm_share::frame_info& frame) override;
    bool is_working() override;
    bool get_register(unsigned char bank, unsigned char reg, unsigned char& value) override;
    bool set_register(unsigned char bank, unsigned char reg, unsigned char value) override;
    bool get_calib_data(palm_struct::calib_data& data) override;
    bool set_calib_data(const palm_struct::calib_data& data) override;
    bool get_esam_id(camera_esam_id& id) override;
    bool notify_rcg_success() override;
    bool get_cmos_cfg_data(palm_struct::cmos_cfg_data& cfg) override;
    bool set_cmos_cfg_data(const palm_struct::cmos_cfg_data& cfg, bool verify) override;
    bool query_palm_on() override;
    bool get_cmos_img_fmt() override;
    bool read_ic_pwd(unsigned char* out) override;
    bool gen_ic_pwd() override;
    bool set_test_mode(bool on) override;
    bool get_version(unsigned int& version) override;
    void clear_image() override;
    bool enable_cam(bool on) override;
    bool _init_camera() override;
    void _close_camera() override;

    void cmos_regulate_algorithm_init();
    void regulate_cmos(const palm_share::palm_image& visible, const palm_share::palm_image& near_infrared);
    bool reset_esam();

    const std::string& device_name() const { return _device_name; }
    int bytes_per_pixel() const { return _bytes_per_pixel; }

private:
    bool create_capture(int width, int height);
    struct frame_transfers;
    enum class cycle_result { frame, bad_header, incomplete, lost };

    bool attached() const;
    void capture_loop();
    // One frame's transfers, then the pipe made ready for the next cycle.
    cycle_result read_frame(frame_transfers& transfers);
    cycle_result transfer_frame(frame_transfers& transfers);
    void recover();

    // One request of the table, under the device lock: false unless the
    // transfer succeeds and moves exactly the request's length.
    bool request(const control_request& what, unsigned char* data, bool needs_open = true);
    bool request(const control_request& what, unsigned short value, unsigned char* data, bool needs_open = true);

    std::shared_ptr<usb_transport> _transport;
    // What the last failed _init_camera found, as one line.
    std::string _init_failure;
    std::string _device_name;

    // Closed from suspend to resume; the capture thread only tests it.
    suspend_gate _gate;

    // Held around every request and for a whole frame read. Recursive: the
    // frame-start request is sent while the capture thread holds it. One lock
    // for the object's lifetime: others may be waiting on it while the
    // sensor is closed and reopened. Boost's, not the standard one: under
    // mingw's posix threads the standard mutex's destructor does not free the
    // kernel event winpthreads makes for it once it is contended, and one
    // capture object is made per run.
    boost::recursive_timed_mutex _device_lock;
    std::unique_ptr<usb_device> _device;
    usb_bulk_in_endpoint* _bulk_in = nullptr;
    usb_control_endpoint* _control = nullptr;
    std::atomic<bool> _open{false};
    std::atomic<int> _bytes_per_pixel{2};

    // The ring and its new-frame signal (at most one pending frame); the
    // block a reader is copying is never refilled meanwhile.
    frame_ring _ring;

    // This sensor's exposure ladder: seeded at create and after a recovery,
    // stepped after each frame. One per capture, so that several sensors
    // never step each other's rungs.
    exposure_regulator _exposure;

    boost::thread _capture_thread;
    std::atomic<bool> _thread_running{false};
    std::atomic<bool> _stopping{false};
};

}  // namespace palm_data_capture
