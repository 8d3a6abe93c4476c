// The Linux palm sensor capture: opens the sensor node of its device id, runs a
// capture thread that reads whole frames into a ring of four buffers, hands the
// latest frame to a workflow worker, regulates the exposure of both image
// sensors after every frame handed over, recovers a sensor that stopped
// answering by having it power-cycled, and carries every device request under
// one device lock.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "data_capture/capvid.h"
#include "data_capture/exposure_regulator.h"
#include "data_capture/frame_ring.h"
#include "data_capture/i_data_capture_linux.h"
#include "data_capture/suspend_gate.h"

namespace palm_data_capture {

constexpr int MAX_NODES = 10;

class data_capture;
// The capture thread's body.
int GCaptureThread_PC(void* capture);

class data_capture : public i_data_capture_linux {
public:
    explicit data_capture(const std::string& device_id);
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
    void reopen_camera();
    bool get_esam_status();
    bool reset_esam();
    unsigned char* _current();
    void _step_it();

    const std::string& device_id() const { return _device_id; }
    int bytes_per_pixel() const { return _bytes_per_pixel; }

private:
    friend int GCaptureThread_PC(void* capture);

    bool attached() const;
    void capture_loop();
    void drain_device(unsigned frame_size);
    // Hands a good frame over through the ring, unless a clear_image came
    // after the read started.
    void store_frame(const unsigned char* images, int bytes, int bytes_per_pixel, unsigned generation);

    // Closed from suspend to resume; the capture thread tests it.
    suspend_gate _gate;

    // Held around every device request; the capture thread passes it before
    // each read. The node handle is swapped only under it.
    boost::mutex _device_lock;

    // The ring and the frame-ready signal: raised by the capture thread,
    // taken by get_latest_frame, dropped by clear_image.
    frame_ring _ring;

    // This sensor's exposure ladder: seeded at create and after a recovery
    // (capture thread or host thread), stepped by the worker after each frame.
    // One per capture, so that several sensors never step each other's rungs.
    exposure_regulator _exposure;

    boost::thread _capture_thread;
    std::atomic<bool> _thread_running{false};
    std::unique_ptr<CapVid> _cap;
    std::atomic<bool> _open{false};
    std::string _device_id;
};

}  // namespace palm_data_capture
