// The simulated palm sensor: a stand-in for the kernel driver behind the device
// I/O seam. It answers every request the Linux capture makes (registers,
// calibration block, chip id, image format, the sensor's vendor requests, camera
// power, firmware version), serves frames with the real layout (512-byte header,
// then the visible and the near-infrared image at 1 or 2 bytes per pixel) paced
// at a frame period, and renders them off the reading path; every frame read
// gets its own sensor noise over the rendered scene. Several nodes can
// be attached, each with its own chip id. Tests script palm presence, inject
// faults and read back an event log of every call.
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
#include "data_capture/palm_data_capture.h"
#include "simulation/synthetic_palm.h"

namespace palm_sim {

// The contents of one attached sensor.
struct sensor_node {
    palm_data_capture::camera_esam_id chip_id;
    unsigned char calib_block[palm_struct::CALIB_BLOCK_SIZE] = {};
    unsigned char ic_password[8] = {};
    unsigned firmware_version = 0x00010002;
    int bytes_per_pixel = 2;
};

// A node with this chip id, the neutral calibration (both cameras alike, so
// visible and near-infrared pixels see the same palm point) and an IC password
// derived from the id.
sensor_node make_sensor_node(const palm_data_capture::camera_esam_id& chip_id);
sensor_node make_sensor_node(const std::string& chip_id_text);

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

struct sim_event {
    enum kind_t { open, close, read, ioctl, semaphore_open, semaphore_raise, semaphore_remove };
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
    // Bytes sent: vendor data out, the calibration block of request 11.
    std::vector<unsigned char> data;
    long result = 0;
};

class simulated_sensor : public palm_data_capture::device_io {
public:
    struct settings {
        std::chrono::microseconds frame_period{66667};
        // Writes the frame's sequence number into the first four visible pixels.
        bool stamp_frames = false;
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

    // Palm presence and what the frames show. Frames follow once rendered.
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

private:
    struct node_state;
    struct descriptor {
        int node;
        std::uint64_t generation;
    };
    struct rendered_frames;

    node_state* live_node(int fd, int& index);  // under lock
    void log(sim_event event);                   // under lock
    long serve_frame(std::unique_lock<std::mutex>& lock, int index, unsigned char* out, unsigned long size,
                     sim_event& event);
    int vendor_request(node_state& node, std::uint16_t* record, sim_event& event);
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
    bool stopping_ = false;
    std::thread render_thread_;
    std::thread scenario_thread_;
};

}  // namespace palm_sim
