// The simulated palm sensor: one model of the sensor (chip id, registers per
// bank, calibration block, IC password, image format, camera power, palm
// presence, frames paced at a frame period and rendered off the reading path,
// every frame served with sensor noise of its own over the rendered scene)
// with two faces. The driver face stands in for the Linux kernel driver behind
// the device I/O seam (nodes, reads, ioctl requests); the USB face answers what
// a USB host sees of the same sensor (devices of the sensor's driver interface,
// vendor control transfers, bulk-in transfers of a frame started by '@'), for
// the Windows capture's transport. Several sensors can be attached, each with
// its own chip id. Tests script palm presence, inject faults on either face and
// read back one event log of every call.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "algorithm/calib_struct.h"
#include "algorithm/palm_image.h"
#include "data_capture/device_io.h"
#include "data_capture/driver_requests.h"
#include "data_capture/palm_data_capture.h"
#include "data_capture/sensor_requests.h"
#include "simulation/synthetic_palm.h"

namespace palm_sim {

// The contents of one attached sensor.
struct sensor_node {
    palm_data_capture::camera_esam_id chip_id;
    unsigned char calib_block[palm_struct::CALIB_BLOCK_SIZE] = {};
    unsigned char ic_password[8] = {};
    unsigned firmware_version = 0x00010002;
    int bytes_per_pixel = 2;
    // What the USB face shows of the device.
    unsigned short usb_vendor_id = palm_data_capture::SENSOR_VENDOR_ID;
    unsigned short usb_product_id = palm_data_capture::SENSOR_PRODUCT_ID;
    bool usb_bulk_in = true;
};

// A node with this chip id, the neutral calibration (both cameras alike, so
// visible and near-infrared pixels see the same palm point) and an IC password
// derived from the id.
sensor_node make_sensor_node(const palm_data_capture::camera_esam_id& chip_id);
sensor_node make_sensor_node(const std::string& chip_id_text);

// The test pattern's pixel at (x, y) of the visible (image 0) or the
// near-infrared image (image 1), in 0 to `ceiling`.
unsigned char pattern_pixel(int image, int x, int y, unsigned char ceiling);

// The neutral calibration record and its 512-byte block (visible camera first).
palm_struct::calib_data neutral_calibration();
void write_calib_block(const palm_struct::calib_data& data, unsigned char* block);

// What lies on the sensor.
struct palm_scene {
    bool palm_on = false;
    std::uint32_t identity = 1;
    palm_pose pose;
};

enum class read_fault {
    bad_header,   // a whole frame whose header is not the frame header
    short_read,   // fewer bytes than asked
    failed_read,  // the read fails (-1)
};

// Faults of the USB face.
enum class usb_fault {
    bad_header,     // the next frame's header is not the frame header
    short_frame,    // the next frame ends `bytes` early: its last chunk comes short
    wait_error,     // waiting for transfer `transfer` of the next frame fails with `error`
    begin_failure,  // beginning transfer `transfer` (0 the header, 1 to 50 the chunks) fails
    stall,          // transfer `transfer` of the next frame stalls: the pipe halts until it is reset
};
struct usb_fault_spec {
    usb_fault kind = usb_fault::bad_header;
    int transfer = 0;
    unsigned long error = 0;
    unsigned bytes = 1000;
};

// The setup packet of a USB control transfer.
struct usb_setup {
    unsigned char request_type = 0;
    unsigned char request = 0;
    unsigned short value = 0;
    unsigned short index = 0;
    unsigned short length = 0;
};

// One device of the sensor's driver interface, as the USB face lists it.
struct usb_device_entry {
    int node = -1;
    unsigned short vendor_id = 0;
    unsigned short product_id = 0;
    bool bulk_in = false;
};

// How a bulk-in transfer ended.
struct usb_bulk_result {
    enum status_t {
        done,         // `moved` bytes arrived
        timed_out,    // nothing arrived in time; the transfer is still pending
        wait_failed,  // the wait failed with `error`; the transfer is still pending
        failed,       // the transfer ended with `error` (the device is gone)
    };
    status_t status = timed_out;
    unsigned long moved = 0;
    unsigned long error = 0;
};

struct sim_event {
    enum kind_t {
        open,
        close,
        read,
        ioctl,
        semaphore_open,
        semaphore_raise,
        semaphore_remove,
        usb_enumerate,
        usb_open,
        usb_close,
        usb_control,
        usb_bulk_begin,
        usb_bulk_read,
        usb_bulk_abort,
        usb_bulk_flush,
        usb_bulk_reset,
    };
    kind_t kind = open;
    std::uint64_t sequence = 0;
    int node = -1;
    std::string path;
    // ioctl: the raw request word and its decoded fields.
    unsigned long request = 0;
    unsigned number = 0;
    unsigned direction = 0;
    unsigned size = 0;
    char type = 0;
    // Decoded argument: requests 3, 4, 15, 18 their two 16-bit words; request
    // 16 the vendor code, direction, length and value. Reads: the frame's
    // sequence number and 1 + the read_fault injected into it (0 for none).
    unsigned words[4] = {};
    // Bytes sent: vendor data out, the calibration block of request 11, the
    // data of a USB control transfer out.
    std::vector<unsigned char> data;
    long result = 0;
    // USB face: the control transfer's setup packet and time-out; bulk events
    // carry the size asked in `size`, the transfer's place in its frame in
    // words[0] (0 the header), a Win32 error in words[1] and the sequence
    // number of the frame in flight in words[2].
    usb_setup setup;
    unsigned timeout_ms = 0;
};

class simulated_sensor : public palm_data_capture::device_io {
public:
    struct settings {
        std::chrono::microseconds frame_period{66667};
        // Writes the frame's sequence number into the first four visible pixels.
        bool stamp_frames = false;
        // Frames show a fixed pattern (see pattern_pixel) instead of the scene.
        bool test_pattern = false;
        unsigned char pattern_ceiling = 255;
        // Whether a power-off semaphore set exists for the key file.
        bool semaphore_available = false;
        // Rendered poses per scene (a hand held still moves a pixel or so).
        int render_variants = 3;
        // How the hand is drawn and the noise each served frame gets of its
        // own: a whole hand, as a sensor sees one.
        render_settings rendering = whole_hand();
        std::size_t event_log_limit = 50000;
    };

    simulated_sensor();
    explicit simulated_sensor(settings values);
    ~simulated_sensor() override;
    simulated_sensor(const simulated_sensor&) = delete;
    simulated_sensor& operator=(const simulated_sensor&) = delete;

    // Attaches a node as /dev/vermocam<index> (the next free index when -1).
    int add_node(const sensor_node& node, int index = -1);

    // Palm presence and what the frames show. The frames follow once rendered,
    // and the sensor reports the palm (its palm request) only from then on, as a
    // real sensor sees the hand it films: a slow rendering never serves frames
    // without the palm under a report that it is there.
    void place_palm(const palm_scene& scene);
    void remove_palm();
    bool palm_on() const;
    // Waits until the frames served show the scene last set.
    bool wait_scene_rendered(std::chrono::milliseconds timeout);

    // Faults.
    void inject_read_fault(int node, read_fault fault, int count = 1);
    void unplug(int node);
    void replug(int node);
    // The next `count` requests with this number (count -1: all) answer
    // `answer` instead of being served: -1 fails, 0 answers 0.
    void fail_request(int node, unsigned number, long answer, int count = -1);
    void clear_request_faults(int node);
    void set_version_zero_reads(int node, int count);
    void set_bytes_per_pixel(int node, int bytes_per_pixel);
    void set_calib_block(int node, const unsigned char* block);
    void set_never_calibrated(int node);
    // USB face: a fault for the next frame (or begin) of the node.
    void inject_usb_fault(int node, const usb_fault_spec& fault);
    // The next `count` control transfers with this request code (count -1:
    // all) move `moved` bytes instead of being served (-1: the transfer fails).
    void fail_usb_request(int node, unsigned char code, long moved, int count = -1);
    void set_usb_identity(int node, unsigned short vendor_id, unsigned short product_id, bool bulk_in);

    // Inspection.
    std::vector<sim_event> events() const;
    std::uint64_t last_sequence() const;
    // Waits for an event after `after` that satisfies `match` (which runs under
    // the sensor's lock and must not call the sensor); copies it to `found`.
    bool wait_for_event(const std::function<bool(const sim_event&)>& match, std::chrono::milliseconds timeout,
                        std::uint64_t after = 0, sim_event* found = nullptr) const;
    unsigned char register_value(int node, unsigned short address) const;
    void set_register_value(int node, unsigned short address, unsigned char value);
    bool camera_on(int node) const;
    std::uint64_t frames_served(int node) const;
    int open_descriptors() const;

    // The demo: places a palm, holds it, removes it and waits, over and over.
    void start_demo_scenario(std::chrono::milliseconds away = std::chrono::milliseconds(2500),
                             std::chrono::milliseconds held = std::chrono::milliseconds(6000));

    // device_io
    int open(const char* path) override;
    int close(int fd) override;
    long read(int fd, void* buffer, unsigned long size) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    int semaphore_open(const char* key_file) override;
    int semaphore_raise(int set_id) override;
    int semaphore_remove(int set_id) override;

    // USB face. Every present node is one device of the sensor's driver
    // interface, listed in node order.
    std::vector<usb_device_entry> usb_devices();
    int usb_open(int node);  // a handle, or -1
    void usb_close(int handle);
    bool usb_alive(int handle) const;
    // One control transfer: the bytes moved, or -1 when the sensor refuses it
    // (gone, unknown code, wrong request type, length or index).
    long usb_control(int handle, const usb_setup& setup, unsigned char* data, std::chrono::milliseconds timeout);
    // Bulk-in transfers in the order they are begun. A begin answers false
    // when a begin fault is due (nothing is queued then).
    bool usb_bulk_begin(int handle, unsigned long size);
    // The oldest begun transfer takes up to `size` bytes of the frame in
    // flight, waiting up to `timeout` for them; what an abort left of an
    // earlier frame comes first, and a transfer runs on from it into the next
    // frame. A halted pipe fails every read with error 31.
    usb_bulk_result usb_bulk_read(int handle, unsigned char* buffer, unsigned long size,
                                  std::chrono::milliseconds timeout);
    // Ends the transfers begun. The sensor's frame in flight is not dropped:
    // what the host had not read yet comes with the next reads, ahead of the
    // next frame, as from a real pipe.
    void usb_bulk_abort(int handle);
    // Drops what is in flight on the pipe (the frame and an aborted frame's rest).
    void usb_bulk_flush(int handle);
    // Clears a halt of the pipe.
    void usb_bulk_reset(int handle);

private:
    struct node_state;
    struct descriptor {
        int node;
        std::uint64_t generation;
    };
    struct rendered_frames;

    node_state* live_node(int fd, int& index);  // under lock
    void log(sim_event event);                   // under lock
    // Ends a node descriptor or a USB handle, logged as `kind`: 0, or -1 for
    // one not open.
    int end_descriptor(int fd, sim_event::kind_t kind);
    long serve_frame(std::unique_lock<std::mutex>& lock, int index, unsigned char* out, unsigned long size,
                     sim_event& event);
    int vendor_request(node_state& node, std::uint16_t* record, sim_event& event);
    // Both faces: a new frame is numbered under the lock and built outside it
    // (header, then both images in the node's format).
    struct frame_recipe {
        std::shared_ptr<const rendered_frames> frames;
        std::uint64_t sequence = 0;
        int bytes_per_pixel = 2;
        bool stamp = false;
        bool bad_header = false;
        int node = 0;
        double noise[2] = {0, 0};  // visible, near-infrared
    };
    frame_recipe next_frame(node_state& node, int index, bool bad_header);  // under lock, frames rendered
    static void build_frame(const frame_recipe& recipe, std::vector<unsigned char>& frame);
    long usb_request(node_state& node, const usb_setup& setup, unsigned char* data, sim_event& event);
    // A request on the bulk-in pipe of a handle (abort, flush, reset), logged as `kind`.
    void usb_pipe_request(int handle, sim_event::kind_t kind, void (*act)(node_state& node));
    bool store_cmos_cfg(node_state& node, const unsigned char* wire);
    void render_loop();
    void scenario_loop(std::chrono::milliseconds away, std::chrono::milliseconds held);

    const settings settings_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::map<int, std::unique_ptr<node_state>> nodes_;
    std::map<int, descriptor> descriptors_;
    int next_fd_ = 100;
    std::deque<sim_event> events_;
    std::uint64_t sequence_ = 0;

    palm_scene scene_;
    std::uint64_t scene_generation_ = 1;
    std::uint64_t rendered_generation_ = 0;
    std::shared_ptr<const rendered_frames> frames_;
    // Whether the frames served show a palm: the sensor's own palm report,
    // which changes with the frames, not before them.
    bool shown_palm_on_ = false;
    bool stopping_ = false;
    std::thread render_thread_;
    std::thread scenario_thread_;
};

// The sensor the run command and the demo talk to when VERMO_SIMULATED_SENSOR
// is set: one node, with the demo scenario running.
std::shared_ptr<simulated_sensor> make_demo_sensor();

}  // namespace palm_sim
