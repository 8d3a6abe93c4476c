// The Windows sensor capture. Three threads meet here: the capture thread
// (reads frames, recovers a lost sensor), a workflow worker (takes frames,
// asks for palm presence, writes registers) and the control's thread (create,
// suspend, resume, destroy, version). Lock order: suspend gate, then device
// lock, then ring lock; the ring lock is never held around a device request.
// A frame is read as the header and 50 chunk transfers, all queued before the
// frame-start request '@' and each written by the USB stack straight into its
// ring block; the worker copies the block behind the write index, which the
// capture thread does not refill while the copy runs.
#include "data_capture/palm_data_capture_win.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "data_capture/calib_block.h"
#include "data_capture/failure_report.h"
#include "data_capture/sensor_factories.h"
#include "data_capture/timing.h"
#include "data_capture/win32_error_win.h"

namespace palm_data_capture {

namespace {

constexpr int MAX_FRAME_SIDE = 4096;

// Time-outs of the control requests: the calibration block and the register
// set-up are written to the sensor's storage, palm presence and the image
// format are polled, everything else the sensor answers at once.
constexpr unsigned long STORAGE_TIMEOUT_MS = 5000;
constexpr unsigned long POLL_TIMEOUT_MS = 100;
constexpr unsigned long COMMAND_TIMEOUT_MS = 1000;

// Every request of the sensor, with its own value (operations with an
// argument pass theirs) and time-out. The values of requests that take none
// are those the Linux driver sends for the same codes.
constexpr control_request FRAME_START{USB_FRAME_START, false, 0, 1, COMMAND_TIMEOUT_MS};
constexpr control_request SET_REGISTER{USB_SET_REGISTER, false, 2, 0, COMMAND_TIMEOUT_MS};
constexpr control_request GET_REGISTER{USB_GET_REGISTER, true, 2, 0, COMMAND_TIMEOUT_MS};
constexpr control_request GET_CALIB{USB_GET_CALIB, true, palm_struct::CALIB_BLOCK_SIZE, 0, STORAGE_TIMEOUT_MS};
constexpr control_request SET_CALIB{USB_SET_CALIB, false, palm_struct::CALIB_BLOCK_SIZE, 0, STORAGE_TIMEOUT_MS};
constexpr control_request GET_ESAM_ID{USB_GET_ESAM_ID, true, ESAM_ID_SIZE, 0, COMMAND_TIMEOUT_MS};
constexpr control_request SET_CMOS_CFG{VENDOR_SET_CMOS_CFG, false, palm_struct::cmos_cfg_data::WIRE_SIZE, 0,
                                       STORAGE_TIMEOUT_MS};
constexpr control_request GET_CMOS_CFG{VENDOR_GET_CMOS_CFG, true, palm_struct::cmos_cfg_data::WIRE_SIZE, 1,
                                       STORAGE_TIMEOUT_MS};
constexpr control_request RCG_SUCCESS{VENDOR_RCG_SUCCESS, false, 0, 1, COMMAND_TIMEOUT_MS};
constexpr control_request RESET_ESAM{USB_RESET_ESAM, false, 0, 0, COMMAND_TIMEOUT_MS};
constexpr control_request PALM_ON{VENDOR_PALM_ON, true, 1, 1, POLL_TIMEOUT_MS};
constexpr control_request GET_IMG_FMT{USB_GET_IMG_FMT, true, 1, 0, POLL_TIMEOUT_MS};
constexpr control_request GEN_IC_PWD{VENDOR_GEN_IC_PWD, false, 0, 1, COMMAND_TIMEOUT_MS};
constexpr control_request READ_IC_PWD{VENDOR_READ_IC_PWD, true, IC_PWD_SIZE, 1, COMMAND_TIMEOUT_MS};
constexpr control_request TEST_MODE{VENDOR_TEST_MODE, false, 0, 0, COMMAND_TIMEOUT_MS};
constexpr control_request GET_VERSION{USB_GET_VERSION, true, 4, 0, COMMAND_TIMEOUT_MS};
constexpr control_request ENABLE_CAM{USB_ENABLE_CAM, false, 0, 0, COMMAND_TIMEOUT_MS};

bool is_default_name(const std::string& name) { return name.empty() || name == DEFAULT_DEVICE_KEY; }

constexpr const char* SENSOR_INTERFACE_TEXT = "{AE18AA60-7F6A-11D4-97DD-00010229B959}";

std::string hex4(unsigned short value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// Errors after which a frame is dropped but the sensor is still there.
bool is_transient(unsigned long error) {
    return error == USB_ERROR_OPERATION_ABORTED || error == USB_ERROR_IO_INCOMPLETE || error == USB_ERROR_IO_PENDING;
}

}  // namespace

// The header buffer, the 51 OVERLAPPED records and their events, for the
// capture thread's life. Each capture has its own unnamed events: a named one
// would be one kernel object for every capture of the process, and two
// sensors would wake each other's waits.
struct data_capture::frame_transfers {
    unsigned char header[FRAME_HEADER_SIZE] = {};
    OVERLAPPED header_overlapped{};
    std::unique_ptr<bulk_transfer> header_transfer;
    OVERLAPPED chunk_overlapped[FRAME_CHUNKS] = {};
    std::unique_ptr<bulk_transfer> chunk_transfers[FRAME_CHUNKS];
    bool aborted = false;  // in this cycle

    frame_transfers() {
        header_overlapped.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        for (auto& overlapped : chunk_overlapped) overlapped.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~frame_transfers() {
        if (header_overlapped.hEvent) CloseHandle(header_overlapped.hEvent);
        for (auto& overlapped : chunk_overlapped)
            if (overlapped.hEvent) CloseHandle(overlapped.hEvent);
    }
    frame_transfers(const frame_transfers&) = delete;
    frame_transfers& operator=(const frame_transfers&) = delete;

    bool ready() const {
        if (!header_overlapped.hEvent) return false;
        return std::all_of(std::begin(chunk_overlapped), std::end(chunk_overlapped),
                           [](const OVERLAPPED& overlapped) { return overlapped.hEvent != nullptr; });
    }

    // Ends every transfer of the endpoint; the cycle then flushes the pipe.
    void abort(usb_bulk_in_endpoint& bulk) {
        bulk.abort();
        aborted = true;
    }

    // Ends every transfer still begun from chunk `first` on (and the header).
    void finish_from(usb_bulk_in_endpoint& bulk, int first) {
        unsigned long moved = 0;
        if (header_transfer) bulk.finish_transfer(std::move(header_transfer), header_overlapped, moved);
        for (int i = std::max(first, 0); i < FRAME_CHUNKS; ++i)
            if (chunk_transfers[i]) bulk.finish_transfer(std::move(chunk_transfers[i]), chunk_overlapped[i], moved);
    }
};

data_capture::data_capture(const std::string& device_name)
    : _transport(get_usb_transport()), _device_name(device_name) {}

data_capture::~data_capture() { destroy(); }

// A bool for every outcome: a failure for want of memory (or of a thread)
// anywhere in the start is a failed create, with what it opened closed again.
bool data_capture::create(int width, int height) {
    try {
        return create_capture(width, height);
    } catch (...) {
    }
    try {
        destroy();
    } catch (...) {
    }
    return false;
}

bool data_capture::create_capture(int width, int height) {
    if (_thread_running) return true;
    if (width <= 0 || height <= 0 || width > MAX_FRAME_SIDE || height > MAX_FRAME_SIDE) return false;
    // The payload must split into equal chunks at either format.
    if ((2 * width * height) % FRAME_CHUNKS != 0) return false;
    i_data_capture_mfc::create(width, height);
    _stopping = false;
    if (!_init_camera()) {
        const std::string failure = _init_failure;
        destroy();
        report_failure_line(failure);
        return false;
    }
    _ring.reset(2 * width * height * _bytes_per_pixel);
    enable_cam(true);
    cmos_regulate_algorithm_init();
    try {
        _thread_running = true;
        _capture_thread = boost::thread([this] {
            try {
                capture_loop();
            } catch (const boost::thread_interrupted&) {
            } catch (...) {
                // Nothing escapes the capture thread.
            }
        });
    } catch (...) {
        _thread_running = false;
        throw;
    }
    return true;
}

void data_capture::destroy() {
    if (_thread_running) {
        _open = false;
        _stopping = true;
        _capture_thread.interrupt();
        _capture_thread.join();
        _thread_running = false;
        // Wakes a waiting get_latest_frame, which then answers false.
        _ring.release_waiters();
    }
    release_poweroff_semaphore();
    _close_camera();
}

bool data_capture::is_working() { return _thread_running; }

bool data_capture::_init_camera() {
    boost::lock_guard<boost::recursive_timed_mutex> guard(_device_lock);
    _open = false;
    _bulk_in = nullptr;
    _control = nullptr;
    _device.reset();
    const std::string wanted = is_default_name(_device_name) ? "" : " " + shown_text(_device_name);
    if (!_transport) {
        _init_failure = "_init_camera: no USB transport";
        return false;
    }
    _device = _transport->create_device(SENSOR_DRIVER_INTERFACE);
    if (!_device) {
        _init_failure = "_init_camera: the sensor driver's USB interface " + std::string(SENSOR_INTERFACE_TEXT) +
                        " cannot be listed: " + win32_error_text(GetLastError());
        return false;
    }
    if (_device->device_count() == 0) {
        _init_failure = "_init_camera: no sensor" + wanted + " found: no USB device of the sensor driver's interface " +
                        SENSOR_INTERFACE_TEXT + " is present" + simulated_sensor_note();
        _device.reset();
        return false;
    }
    // Every device that was not taken, with the reason.
    std::string refused;
    auto refuse = [&](int index, const std::string& reason) {
        refused += (refused.empty() ? "" : "; ") + _device->device_name(index) + ": " + reason;
    };
    bool accepted = false;
    int taken = -1;
    for (int index = 0; index < _device->device_count() && !accepted; ++index) {
        _open = false;
        if (!_device->open(index)) {
            const unsigned long error = _device->open_error();
            refuse(index, error ? win32_error_text(error) : "not opened");
            continue;
        }
        usb_bulk_in_endpoint* bulk_in = _device->bulk_in_endpoint();
        if (!_device->handle_valid() || _device->vendor_id() != SENSOR_VENDOR_ID ||
            _device->product_id() != SENSOR_PRODUCT_ID || !bulk_in) {
            refuse(index, "vendor " + hex4(_device->vendor_id()) + " product " + hex4(_device->product_id()) +
                              (bulk_in ? "" : " without a bulk-in endpoint") + ", not the palm sensor (vendor " +
                              hex4(SENSOR_VENDOR_ID) + " product " + hex4(SENSOR_PRODUCT_ID) + ")");
            _device->close();
            continue;
        }
        bulk_in->set_timeout(static_cast<unsigned long>(get_timing().transfer_wait.count()));
        _control = _device->control_endpoint();
        _open = true;
        if (is_default_name(_device_name)) {
            accepted = true;
        } else {
            camera_esam_id id;
            const bool id_read = get_esam_id(id);
            accepted = id_read && device_id_text(id) == _device_name;
            if (!accepted) refuse(index, id_read ? "sensor " + device_id_text(id) : "chip id unreadable");
        }
        if (accepted) {
            taken = index;
        } else {
            _device->close();
            _control = nullptr;
            _open = false;
        }
    }
    if (!accepted) {
        _init_failure = "_init_camera: no sensor" + wanted + " opened: " + refused;
        _device.reset();
        return false;
    }
    _bulk_in = _device->bulk_in_endpoint();
    _control = _device->control_endpoint();
    if (!get_cmos_img_fmt()) {
        _init_failure = "_init_camera: " + _device->device_name(taken) + ": the sensor reported no usable image format";
        _open = false;
        _bulk_in = nullptr;
        _control = nullptr;
        _device.reset();
        return false;
    }
    _bulk_in->set_transfer_size(static_cast<unsigned long>(2 * _width * _height * _bytes_per_pixel));
    return true;
}

void data_capture::_close_camera() {
    _open = false;
    boost::lock_guard<boost::recursive_timed_mutex> guard(_device_lock);
    reset_esam();
    _bulk_in = nullptr;
    _control = nullptr;
    _device.reset();
}

// A capture recovering a lost sensor is still suspended and resumed: the gate
// then decides what the reopened sensor does.
bool data_capture::attached() const { return _thread_running || _open; }

bool data_capture::suspend() { return attached() && _gate.suspend(*this); }

// A running capture's camera is on already: only a held one is switched on.
bool data_capture::resume() {
    if (!attached()) return false;
    _gate.resume([this](bool was_held) {
        if (was_held) enable_cam(true);
    });
    return true;
}

void data_capture::clear_image() { _ring.clear(); }

bool data_capture::get_latest_frame(palm_share::frame_info& frame) {
    // While a lost sensor is being recovered the wait still runs, so that a
    // polling worker does not spin; destroy raises the signal to release it.
    if (!_thread_running) return false;
    const bool taken = _ring.take_latest(
        get_timing().frame_wait, [this] { return !_stopping && _open; }, _width, _height, frame);
    if (!taken) return false;
    regulate_cmos(frame.first, frame.second);
    return true;
}

data_capture::cycle_result data_capture::read_frame(frame_transfers& transfers) {
    usb_bulk_in_endpoint& bulk = *_bulk_in;
    transfers.aborted = false;
    const cycle_result result = transfer_frame(transfers);
    // An abort ends only the host's reads: the rest of a frame the sensor was
    // sending would land in the next header read.
    if (transfers.aborted) bulk.flush();
    // A stalled pipe stays halted, across a close and reopen too, until it is
    // reset: without this the recovery would find it failing every cycle.
    if (result == cycle_result::lost) bulk.reset();
    return result;
}

data_capture::cycle_result data_capture::transfer_frame(frame_transfers& transfers) {
    usb_bulk_in_endpoint& bulk = *_bulk_in;
    const unsigned long wait = static_cast<unsigned long>(get_timing().transfer_wait.count());
    const int bytes_per_pixel = _bytes_per_pixel;
    const int frame_bytes = 2 * _width * _height * bytes_per_pixel;
    const unsigned long chunk = static_cast<unsigned long>(frame_bytes / FRAME_CHUNKS);
    unsigned char* block = _ring.block_to_fill(frame_bytes, bytes_per_pixel);

    // Transfers are aborted before they are finished: finishing one still in
    // flight would have to wait for bytes that may never come.
    std::memset(transfers.header, 0, sizeof FRAME_HEADER);
    transfers.header_transfer = bulk.begin_transfer(transfers.header, FRAME_HEADER_SIZE, transfers.header_overlapped);
    if (!transfers.header_transfer) {
        transfers.abort(bulk);
        return cycle_result::lost;
    }
    for (int i = 0; i < FRAME_CHUNKS; ++i) {
        transfers.chunk_transfers[i] = bulk.begin_transfer(block + i * chunk, chunk, transfers.chunk_overlapped[i]);
        if (!transfers.chunk_transfers[i]) {
            transfers.abort(bulk);
            transfers.finish_from(bulk, 0);
            return cycle_result::lost;
        }
    }
    request(FRAME_START, nullptr);

    bool header_valid = false;
    if (!bulk.wait_transfer(transfers.header_overlapped, wait)) {
        transfers.abort(bulk);
        const unsigned long error = bulk.last_error();
        if (error == USB_ERROR_IO_PENDING) {
            WaitForSingleObject(transfers.header_overlapped.hEvent, wait);
        } else if (error != USB_ERROR_OPERATION_ABORTED) {
            transfers.finish_from(bulk, 0);
            return cycle_result::lost;
        }
    }
    unsigned long moved = 0;
    if (bulk.finish_transfer(std::move(transfers.header_transfer), transfers.header_overlapped, moved)) {
        if (moved == FRAME_HEADER_SIZE)
            header_valid = std::equal(std::begin(FRAME_HEADER), std::end(FRAME_HEADER), transfers.header);
        else
            transfers.abort(bulk);
    } else {
        transfers.abort(bulk);
        if (!is_transient(bulk.last_error())) {
            transfers.finish_from(bulk, 0);
            return cycle_result::lost;
        }
    }

    bool complete = true;
    for (int i = 0; i < FRAME_CHUNKS; ++i) {
        OVERLAPPED& overlapped = transfers.chunk_overlapped[i];
        if (!bulk.wait_transfer(overlapped, wait)) {
            transfers.abort(bulk);
            const unsigned long error = bulk.last_error();
            if (error == USB_ERROR_IO_PENDING) {
                WaitForSingleObject(overlapped.hEvent, wait);
            } else if (error != USB_ERROR_OPERATION_ABORTED) {
                transfers.finish_from(bulk, i);
                return cycle_result::lost;
            }
        }
        moved = 0;
        if (!bulk.finish_transfer(std::move(transfers.chunk_transfers[i]), overlapped, moved)) {
            transfers.abort(bulk);
            if (!is_transient(bulk.last_error())) {
                transfers.finish_from(bulk, i + 1);
                return cycle_result::lost;
            }
        }
        if (moved < chunk && complete) {
            complete = false;
            transfers.abort(bulk);
        }
    }
    if (!complete) return cycle_result::incomplete;
    return header_valid ? cycle_result::frame : cycle_result::bad_header;
}

void data_capture::recover() {
    _close_camera();
    for (;;) {
        boost::this_thread::interruption_point();
        if (_stopping) return;
        raise_poweroff_semaphore();
        interruptible_sleep(get_timing().recovery_pause);
        if (_stopping) return;
        if (_init_camera()) break;
    }
    cmos_regulate_algorithm_init();
    // Closing reset the chip ('S'), which leaves its camera off: without this
    // a sensor that came back would never send a frame again. A suspend that
    // came meanwhile keeps it off until the resume.
    _gate.camera_back_on(*this);
}

void data_capture::capture_loop() {
    frame_transfers transfers;
    if (!transfers.ready()) return;
    bool camera_switched_off = false;
    for (;;) {
        boost::this_thread::interruption_point();
        if (_stopping) return;
        const timing waits = get_timing();
        if (_gate.held()) {
            interruptible_sleep(waits.idle_poll);
            continue;
        }
        boost::unique_lock<boost::recursive_timed_mutex> device(_device_lock, boost::defer_lock);
        if (!device.try_lock_for(boost::chrono::milliseconds(waits.device_lock_wait.count()))) continue;
        if (!_open || !_bulk_in) {
            device.unlock();
            recover();
            continue;
        }
        // A suspend or clear_image while the frame is read drops it too.
        const unsigned generation = _ring.generation();
        const cycle_result result = read_frame(transfers);
        device.unlock();
        if (result == cycle_result::lost) {
            recover();
            continue;
        }
        if (camera_switched_off) {
            _gate.camera_back_on(*this);
            camera_switched_off = false;
        }
        switch (result) {
        case cycle_result::frame:
            _ring.publish_unless_cleared_since(generation);
            break;
        case cycle_result::bad_header:
            // Off for one cycle, so the sensor starts its next frame afresh.
            enable_cam(false);
            camera_switched_off = true;
            break;
        case cycle_result::incomplete:
            clear_image();
            interruptible_sleep(waits.short_read_pause);
            break;
        case cycle_result::lost:
            break;
        }
    }
}

void data_capture::cmos_regulate_algorithm_init() {
    if (!_exposure.seed(*this)) std::puts("data_capture::cmos_regulate_algorithm_init failed.");
}

void data_capture::regulate_cmos(const palm_share::palm_image& visible, const palm_share::palm_image& near_infrared) {
    _exposure.step(*this, visible, near_infrared);
}

// Device requests.

bool data_capture::request(const control_request& what, unsigned char* data, bool needs_open) {
    return request(what, what.value, data, needs_open);
}

bool data_capture::request(const control_request& what, unsigned short value, unsigned char* data,
                           bool needs_open) {
    if (needs_open && !_open) return false;
    if (what.length && !data) return false;
    boost::lock_guard<boost::recursive_timed_mutex> guard(_device_lock);
    // A sensor that went away still has its handle: the transfer then fails.
    if (!_device || !_control) return false;
    unsigned long moved = 0;
    const unsigned char type = what.in ? USB_REQUEST_IN : USB_REQUEST_OUT;
    if (!_control->transfer(type, what.code, value, 0, data, what.length, what.timeout_ms, moved)) return false;
    return moved == what.length;
}

bool data_capture::get_register(unsigned char bank, unsigned char reg, unsigned char& value) {
    unsigned char reply[2] = {};
    if (!request(GET_REGISTER, static_cast<unsigned short>(bank << 8 | reg), reply)) return false;
    value = reply[0];
    return true;
}

bool data_capture::set_register(unsigned char bank, unsigned char reg, unsigned char value) {
    unsigned char data[2] = {value, 0};
    return request(SET_REGISTER, static_cast<unsigned short>(bank << 8 | reg), data);
}

bool data_capture::get_cmos_img_fmt() {
    unsigned char bytes_per_pixel = 0;
    if (!request(GET_IMG_FMT, &bytes_per_pixel)) return false;
    // Sensor bytes decide block and chunk sizes: only the two known layouts.
    if (bytes_per_pixel != 1 && bytes_per_pixel != 2) return false;
    _bytes_per_pixel = bytes_per_pixel;
    return true;
}

bool data_capture::get_calib_data(palm_struct::calib_data& data) {
    unsigned char block[palm_struct::CALIB_BLOCK_SIZE] = {};
    if (!request(GET_CALIB, block)) return false;
    return read_calib_block(block, data);
}

bool data_capture::set_calib_data(const palm_struct::calib_data& data) {
    // The block is assembled in a local copy: the caller's record is constant.
    unsigned char block[palm_struct::CALIB_BLOCK_SIZE];
    assemble_calib_block(data, block);
    if (!request(SET_CALIB, block)) return false;
    std::this_thread::sleep_for(get_timing().verify_pause);
    // The whole stored block is compared, the bytes after the homography too.
    unsigned char read_back[palm_struct::CALIB_BLOCK_SIZE] = {};
    if (!request(GET_CALIB, read_back)) return false;
    return std::memcmp(block, read_back, sizeof block) == 0;
}

bool data_capture::get_esam_id(camera_esam_id& id) { return request(GET_ESAM_ID, id.id); }

bool data_capture::notify_rcg_success() { return request(RCG_SUCCESS, nullptr); }

bool data_capture::get_cmos_cfg_data(palm_struct::cmos_cfg_data& cfg) {
    unsigned char wire[palm_struct::cmos_cfg_data::WIRE_SIZE] = {};
    if (!request(GET_CMOS_CFG, wire)) return false;
    return cfg.read_wire(wire);
}

bool data_capture::set_cmos_cfg_data(const palm_struct::cmos_cfg_data& cfg, bool verify) {
    if (!_open || (cfg.visible_regs.empty() && cfg.nir_regs.empty())) return false;
    const unsigned char* wire = cfg;
    if (!wire) return false;
    unsigned char sent[palm_struct::cmos_cfg_data::WIRE_SIZE];
    std::memcpy(sent, wire, sizeof sent);
    if (!request(SET_CMOS_CFG, verify ? 1 : 0, sent)) return false;
    if (!verify) return true;
    std::this_thread::sleep_for(get_timing().verify_pause);
    // Compared as stored, byte for byte, as the Linux build does.
    unsigned char read_back[palm_struct::cmos_cfg_data::WIRE_SIZE] = {};
    if (!request(GET_CMOS_CFG, read_back)) return false;
    return std::memcmp(sent, read_back, sizeof sent) == 0;
}

bool data_capture::query_palm_on() {
    unsigned char on = 0;
    return request(PALM_ON, &on) && on != 0;
}

bool data_capture::read_ic_pwd(unsigned char* out) {
    if (!out) return false;
    unsigned char password[IC_PWD_SIZE] = {};
    if (!request(READ_IC_PWD, password)) return false;
    std::memcpy(out, password, IC_PWD_SIZE);
    return true;
}

bool data_capture::gen_ic_pwd() { return request(GEN_IC_PWD, nullptr); }

bool data_capture::set_test_mode(bool on) { return request(TEST_MODE, on ? 1 : 0, nullptr); }

// Answered without the open flag, as the control reads it around a start.
bool data_capture::get_version(unsigned int& version) {
    unsigned char bytes[4] = {};
    if (!request(GET_VERSION, bytes, false)) return false;
    version = unsigned(bytes[0]) | unsigned(bytes[1]) << 8 | unsigned(bytes[2]) << 16 | unsigned(bytes[3]) << 24;
    return true;
}

bool data_capture::enable_cam(bool on) { return request(ENABLE_CAM, on ? CAMERA_ON : 0, nullptr); }

// Sent by _close_camera after the open flag is cleared.
bool data_capture::reset_esam() { return request(RESET_ESAM, nullptr, false); }

}  // namespace palm_data_capture
