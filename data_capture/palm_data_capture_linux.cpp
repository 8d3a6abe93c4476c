// The Linux sensor capture. Three threads meet here: the capture thread (reads
// frames, recovers a lost sensor), a workflow worker (takes frames, asks for
// palm presence, writes registers) and the host thread (create, suspend,
// resume, destroy). Lock order: suspend gate, then device lock; the ring's
// lock guards the ring and the frame-ready signal and is never held around a
// device request.
#include "data_capture/palm_data_capture_linux.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "data_capture/calib_block.h"
#include "data_capture/failure_report.h"
#include "data_capture/sensor_factories.h"
#include "data_capture/timing.h"

namespace palm_data_capture {

namespace {

constexpr unsigned DRAIN_CHUNK = 512;
constexpr int MAX_FRAME_SIDE = 4096;

bool is_default_id(const std::string& id) { return id.empty() || id == DEFAULT_DEVICE_KEY; }

unsigned frame_size_for(int width, int height, int bytes_per_pixel) {
    return 2u * (unsigned(width) * unsigned(height) * unsigned(bytes_per_pixel) + FRAME_HEADER_SIZE / 2);
}

}  // namespace

data_capture::data_capture(const std::string& device_id) : _device_id(device_id) {}

data_capture::~data_capture() { destroy(); }

bool data_capture::create(int width, int height) {
    if (_thread_running) return true;
    if (width <= 0 || height <= 0 || width > MAX_FRAME_SIDE || height > MAX_FRAME_SIDE) return false;
    i_data_capture_linux::create(width, height);
    if (!_init_camera()) {
        std::puts("_init_camera failed");
        report_failure_line(_init_failure);
        return false;
    }
    _ring.reset(2 * width * height * _bytes_per_pixel);
    cmos_regulate_algorithm_init();
    enable_cam(true);
    try {
        _thread_running = true;
        _capture_thread = boost::thread(&GCaptureThread_PC, this);
    } catch (const boost::thread_resource_error&) {
        _thread_running = false;
        std::puts("Frame capture thread create failed!");
        return false;
    }
    return true;
}

void data_capture::destroy() {
    if (_thread_running) {
        _capture_thread.interrupt();
        // destroy also runs from the destructor, maybe on a thread with an
        // interruption pending: the join must not be where it is delivered.
        boost::this_thread::disable_interruption no_interruption;
        _capture_thread.join();
        _thread_running = false;
    }
    _ring.release_waiters();
    _close_camera();
}

bool data_capture::is_working() { return _thread_running; }

bool data_capture::_init_camera() {
    if (!_open) {
        std::unique_ptr<CapVid> kept;
        // Every node that exists but was not kept, with the reason, for the
        // line that follows a failed create.
        std::string refused;
        for (int node = 0; node < MAX_NODES && !kept; ++node) {
            char path[32];
            std::snprintf(path, sizeof path, "/dev/vermocam%d", node);
            auto candidate = std::make_unique<CapVid>(_io, path);
            errno = 0;
            if (!candidate->open_device()) {
                const int error = errno;
                if (error != ENOENT) refused += std::string(refused.empty() ? "" : "; ") + path + ": " +
                                                (error ? std::strerror(error) : "not opened");
                continue;
            }
            if (is_default_id(_device_id)) {
                kept = std::move(candidate);
                break;
            }
            camera_esam_id id;
            const bool id_read = candidate->get_esam_id(id.id, ESAM_ID_SIZE);
            if (id_read && device_id_text(id) == _device_id) {
                kept = std::move(candidate);
                break;
            }
            refused += std::string(refused.empty() ? "" : "; ") + path + ": " +
                       (id_read ? "sensor " + device_id_text(id) : std::string("chip id unreadable"));
            candidate->mark_not_open();
        }
        if (!kept) {
            const std::string wanted = is_default_id(_device_id) ? "" : " " + shown_text(_device_id);
            if (refused.empty())
                _init_failure = "_init_camera: no sensor" + wanted + " found: no /dev/vermocam0 to /dev/vermocam" +
                                std::to_string(MAX_NODES - 1) + " (" + std::strerror(ENOENT) + ")" +
                                simulated_sensor_note();
            else
                _init_failure = "_init_camera: no sensor" + wanted + " opened: " + refused;
            return false;
        }
        _init_failure.clear();
        boost::mutex::scoped_lock guard(_device_lock);
        _cap = std::move(kept);
        _open = true;
    }
    if (!get_cmos_img_fmt()) {
        boost::mutex::scoped_lock guard(_device_lock);
        _bytes_per_pixel = 2;
    }
    return true;
}

void data_capture::_close_camera() {
    boost::mutex::scoped_lock guard(_device_lock);
    reset_esam();
    _cap.reset();
    _open = false;
}

// A capture recovering a lost sensor is still suspended and resumed: the gate
// then decides what the reopened sensor does.
bool data_capture::attached() const { return _thread_running || _open; }

bool data_capture::suspend() { return attached() && _gate.suspend(*this); }

bool data_capture::resume() {
    if (!attached()) return false;
    _gate.resume([this](bool) {
        {
            boost::mutex::scoped_lock guard(_device_lock);
            if (_cap) _cap->streamon();
        }
        enable_cam(true);
    });
    return true;
}

void data_capture::clear_image() { _ring.clear(); }

unsigned char* data_capture::_current() { return _ring.next_block_data(); }

void data_capture::_step_it() { _ring.publish(); }

void data_capture::store_frame(const unsigned char* images, int bytes, int bytes_per_pixel, unsigned generation) {
    std::memcpy(_ring.block_to_fill(bytes, bytes_per_pixel), images, bytes);
    _ring.publish_unless_cleared_since(generation);
}

bool data_capture::get_latest_frame(palm_share::frame_info& frame) {
    // Waiting even while the sensor is gone keeps a polling worker from
    // spinning; destroy raises the signal to release a waiter.
    const bool taken = _ring.take_latest(
        get_timing().frame_wait, [this] { return _thread_running && _open; }, _width, _height, frame);
    if (!taken) return false;
    regulate_cmos(frame.first, frame.second);
    return true;
}

void data_capture::cmos_regulate_algorithm_init() {
    if (!_exposure.seed(*this)) std::puts("data_capture::cmos_regulate_algorithm_init failed.");
}

void data_capture::regulate_cmos(const palm_share::palm_image& visible, const palm_share::palm_image& near_infrared) {
    _exposure.step(*this, visible, near_infrared);
}

void data_capture::reopen_camera() {
    for (;;) {
        // The retry ends with the sensor's return or with a stop.
        boost::this_thread::interruption_point();
        if (!is_working()) {
            enable_cam(true);
            return;
        }
        if (_poweroff_sem != -1) _io->semaphore_raise(_poweroff_sem);
        _close_camera();
        interruptible_sleep(get_timing().recovery_pause);
        if (_init_camera()) break;
    }
    cmos_regulate_algorithm_init();
    // A suspend that came while the sensor was away keeps the camera off.
    _gate.camera_back_on(*this);
}

// Bounded: a sensor that keeps streaming cannot hold the thread here.
void data_capture::drain_device(unsigned frame_size) {
    const unsigned limit = 2 * (frame_size / DRAIN_CHUNK) + 8;
    unsigned char chunk[DRAIN_CHUNK];
    for (unsigned reads = 0; reads < limit && _cap; ++reads) {
        boost::this_thread::interruption_point();
        if (_cap->get_frame_buf(chunk, DRAIN_CHUNK) <= 0) break;
    }
}

void data_capture::capture_loop() {
    std::vector<unsigned char> buffer;
    for (;;) {
        boost::this_thread::interruption_point();
        const timing waits = get_timing();
        if (_gate.held()) {
            interruptible_sleep(waits.idle_poll);
            continue;
        }
        int bytes_per_pixel;
        {
            // Passing the device lock lets a request in progress finish first.
            boost::mutex::scoped_lock guard(_device_lock);
            bytes_per_pixel = _bytes_per_pixel;
        }
        const unsigned frame_size = frame_size_for(_width, _height, bytes_per_pixel);
        if (buffer.size() != frame_size) buffer.assign(frame_size, 0);
        const unsigned generation = _ring.generation();
        const long got = _cap ? _cap->get_frame_buf(buffer.data(), frame_size) : -1;
        if (got == long(frame_size)) {
            if (std::equal(FRAME_HEADER, FRAME_HEADER + 8, buffer.data())) {
                store_frame(buffer.data() + FRAME_HEADER_SIZE, int(frame_size - FRAME_HEADER_SIZE), bytes_per_pixel,
                            generation);
            } else {
                enable_cam(false);
                drain_device(frame_size);
                _gate.camera_back_on(*this);
            }
        } else if (got < 0) {
            reopen_camera();
            enable_cam(false);
            drain_device(frame_size);
            _gate.camera_back_on(*this);
        } else {
            interruptible_sleep(waits.short_read_pause);
        }
    }
}

int GCaptureThread_PC(void* capture) {
    auto* self = static_cast<data_capture*>(capture);
    if (!self || self->_width * self->_height == 0) return -1;
    try {
        self->capture_loop();
    } catch (const boost::thread_interrupted&) {
    } catch (...) {
        // A lock failure ends the thread; nothing escapes it.
    }
    return 0;
}

// Device requests. Each holds the device lock for its whole duration and
// answers false while the node is not open.

bool data_capture::get_register(unsigned char bank, unsigned char reg, unsigned char& value) {
    boost::mutex::scoped_lock guard(_device_lock);
    return _open && _cap->get_register(static_cast<unsigned short>(bank << 8 | reg), value);
}

bool data_capture::set_register(unsigned char bank, unsigned char reg, unsigned char value) {
    boost::mutex::scoped_lock guard(_device_lock);
    return _open && _cap->set_register(static_cast<unsigned short>(bank << 8 | reg), value);
}

bool data_capture::get_cmos_img_fmt() {
    boost::mutex::scoped_lock guard(_device_lock);
    unsigned char bytes_per_pixel = 0;
    if (!_open || !_cap->get_cmos_img_fmt(bytes_per_pixel)) return false;
    // Sensor bytes decide buffer sizes: only the two known layouts are taken.
    if (bytes_per_pixel != 1 && bytes_per_pixel != 2) return false;
    _bytes_per_pixel = bytes_per_pixel;
    return true;
}

bool data_capture::get_calib_data(palm_struct::calib_data& data) {
    unsigned char block[palm_struct::CALIB_BLOCK_SIZE] = {};
    {
        boost::mutex::scoped_lock guard(_device_lock);
        if (!_open || !_cap->get_calib_data(block, sizeof block)) return false;
    }
    return read_calib_block(block, data);
}

bool data_capture::set_calib_data(const palm_struct::calib_data& data) {
    // The block is assembled in a local copy: the caller's record is constant.
    unsigned char block[palm_struct::CALIB_BLOCK_SIZE];
    assemble_calib_block(data, block);
    boost::mutex::scoped_lock guard(_device_lock);
    if (!_open || !_cap->set_calib_data(block, sizeof block)) return false;
    unsigned char read_back[palm_struct::CALIB_BLOCK_SIZE] = {};
    if (!_cap->get_calib_data(read_back, sizeof read_back)) return false;
    return std::memcmp(block, read_back, sizeof block) == 0;
}

bool data_capture::get_esam_id(camera_esam_id& id) {
    boost::mutex::scoped_lock guard(_device_lock);
    return _open && _cap->get_esam_id(id.id, ESAM_ID_SIZE);
}

bool data_capture::notify_rcg_success() {
    boost::mutex::scoped_lock guard(_device_lock);
    return _open && _cap->ctl_usbdev(VENDOR_RCG_SUCCESS, 1) >= 0;
}

bool data_capture::get_cmos_cfg_data(palm_struct::cmos_cfg_data& cfg) {
    unsigned char wire[palm_struct::cmos_cfg_data::WIRE_SIZE] = {};
    {
        boost::mutex::scoped_lock guard(_device_lock);
        if (!_open || _cap->ctl_usbdev_data(VENDOR_GET_CMOS_CFG, wire, true, sizeof wire, 1) < 0) return false;
    }
    return cfg.read_wire(wire);
}

bool data_capture::set_cmos_cfg_data(const palm_struct::cmos_cfg_data& cfg, bool verify) {
    if (cfg.visible_regs.empty() && cfg.nir_regs.empty()) return false;
    boost::mutex::scoped_lock guard(_device_lock);
    const unsigned char* wire = cfg;
    if (!_open || !wire) return false;
    unsigned char sent[palm_struct::cmos_cfg_data::WIRE_SIZE];
    std::memcpy(sent, wire, sizeof sent);
    if (_cap->ctl_usbdev_data(VENDOR_SET_CMOS_CFG, sent, false, sizeof sent, verify ? 1 : 0) < 0) return false;
    if (!verify) return true;
    unsigned char read_back[palm_struct::cmos_cfg_data::WIRE_SIZE] = {};
    if (_cap->ctl_usbdev_data(VENDOR_GET_CMOS_CFG, read_back, true, sizeof read_back, 1) < 0) return false;
    return std::memcmp(wire, read_back, sizeof read_back) == 0;
}

bool data_capture::query_palm_on() {
    boost::mutex::scoped_lock guard(_device_lock);
    unsigned char on = 0;
    return _open && _cap->ctl_usbdev_data(VENDOR_PALM_ON, &on, true, 1, 1) >= 0 && on != 0;
}

bool data_capture::read_ic_pwd(unsigned char* out) {
    if (!out) return false;
    unsigned char password[IC_PWD_SIZE] = {};
    boost::mutex::scoped_lock guard(_device_lock);
    if (!_open || _cap->ctl_usbdev_data(VENDOR_READ_IC_PWD, password, true, IC_PWD_SIZE, 1) < 0) return false;
    std::memcpy(out, password, IC_PWD_SIZE);
    return true;
}

bool data_capture::gen_ic_pwd() {
    boost::mutex::scoped_lock guard(_device_lock);
    return _open && _cap->ctl_usbdev(VENDOR_GEN_IC_PWD, 1) >= 0;
}

bool data_capture::set_test_mode(bool on) {
    boost::mutex::scoped_lock guard(_device_lock);
    return _open && _cap->ctl_usbdev(VENDOR_TEST_MODE, on ? 1 : 0) >= 0;
}

bool data_capture::get_version(unsigned int& version) {
    boost::mutex::scoped_lock guard(_device_lock);
    return _open && _cap->get_version(version);
}

bool data_capture::enable_cam(bool on) {
    boost::mutex::scoped_lock guard(_device_lock);
    return _open && _cap->enable_cam(on ? CAMERA_ON : 0);
}

// Taken under the device lock as well, so the node cannot be swapped under it.
bool data_capture::get_esam_status() {
    boost::mutex::scoped_lock guard(_device_lock);
    unsigned char status[2] = {};
    return _open && _cap->ctl_usbdev_data(VENDOR_ESAM_STATUS, status, false, sizeof status, 1) >= 0;
}

// Runs under the device lock of _close_camera.
bool data_capture::reset_esam() { return _open && _cap && _cap->reset_esam(); }

}  // namespace palm_data_capture
