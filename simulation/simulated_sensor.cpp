// The simulated palm sensor. All state sits behind one mutex; frames are
// rendered without noise on a thread of their own, a few variants per scene,
// so a read only paces, adds the frame's own noise while converting the pixels
// to the sensor's format, and copies them. Both faces share the sensor's state
// and its frame pacing; the model builds on any platform (the driver face
// decodes the request words itself).
#include "simulation/simulated_sensor.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace palm_sim {

using palm_data_capture::camera_esam_id;

namespace {

// Every frame carries two images of this size, one after the other, after the header.
constexpr int WIDTH = palm_share::FRAME_WIDTH;
constexpr int HEIGHT = palm_share::FRAME_HEIGHT;
// Frame layout: this header, then the first image, then the second image, each taking width ×
// height × bytes per pixel.
constexpr unsigned HEADER_SIZE = 512;
// Copied to the first eight bytes of every frame; a bad_header fault then zeroes its first byte.
constexpr unsigned char FRAME_START[8] = {0x55, 0xAA, 0x66, 0xF8, 0x4D, 0xFE, 0xAA, 0x55};
// The only set id the semaphore calls accept; semaphore_open hands it out while semaphores are
// available.
constexpr int SEMAPHORE_SET_ID = 7001;

// Fields of the driver's request word (the generic ioctl encoding: number in
// bits 0-7, type in 8-15, argument size in 16-29, direction in 30-31).
unsigned request_number(unsigned long request) { return unsigned(request & 0xFF); }
unsigned request_type(unsigned long request) { return unsigned((request >> 8) & 0xFF); }
unsigned request_size(unsigned long request) { return unsigned((request >> 16) & 0x3FFF); }
unsigned request_direction(unsigned long request) { return unsigned((request >> 30) & 0x3); }
// Split over two registers in each bank by add_node: the high byte at 0x08 and the low byte at
// 0x10. For 128, that gives 0 and 128.
constexpr unsigned short DEFAULT_EXPOSURE = 128;

// A scene's frame pair without noise: the rendered hand, or the empty sensor.
void render_scene(const palm_scene& scene, const render_settings& rendering, palm_share::image_pair& out) {
    // Variants are stored without noise because build_frame adds each frame's own noise when it
    // serves the frame.
    render_settings clean = rendering;
    clean.nir_noise = 0;
    clean.vl_noise = 0;
    if (!scene.palm_on) {
        render_no_palm(0, clean, out);
        return;
    }
    render_palm(scene.identity, scene.pose, 0, clean, out);
}

// Each frame's noise draw: its own for every node, frame and image.
std::uint64_t frame_noise_seed(int node, std::uint64_t sequence, int image) {
    // The node fills the top byte, the sequence is shifted up one bit and the image takes bit 0,
    // so the two images of a frame never share a seed. For example, node 1, sequence 5, image 1
    // gives 2^56 + 11.
    return (static_cast<std::uint64_t>(node) << 56) ^ (sequence << 1) ^ static_cast<std::uint64_t>(image);
}

}  // namespace

// The per-node state behind lock_: what one attached sensor answers on the driver face and the USB
// face, plus the faults queued for it.
struct simulated_sensor::node_state {
    sensor_node config;
    bool present = true;
    std::uint64_t generation = 1;  // bumped by unplug: old descriptors die
    bool camera_on = false;
    bool test_mode = false;
    std::map<unsigned short, unsigned char> registers;
    unsigned char cmos_cfg_block[palm_struct::cmos_cfg_data::WIRE_SIZE] = {};
    std::deque<read_fault> read_faults;
    struct request_fault {
        long answer;
        int count;
    };
    // Keyed by request number. A count above zero is used up one failure at a time; a negative
    // count never runs down, so it fails every matching request.
    std::map<unsigned, request_fault> request_faults;
    // How many version reads still answer 0 before the configured firmware version comes back.
    int version_zero_reads = 0;
    // The earliest time the next frame may start. Both faces share it, so mixing them does not
    // speed up the frame rate.
    std::chrono::steady_clock::time_point next_frame{};
    // Counts the frames built for this node; each new count becomes the next frame's sequence,
    // starting at 1.
    std::uint64_t frames_served = 0;

    // USB face: the frame in flight after '@' (header and payload), how far
    // the bulk transfers have taken it, and the faults waiting for it.
    std::vector<unsigned char> usb_frame;
    // Bytes of usb_frame already moved to the host.
    std::size_t usb_frame_taken = 0;
    bool usb_frame_armed = false;
    std::chrono::steady_clock::time_point usb_frame_due{};
    int usb_reads = 0;   // transfers served from the frame in flight
    int usb_begins = 0;  // transfers begun since the last '@' or abort
    // Bumped each time a frame is armed, so a frame built outside the lock is dropped if a later
    // request re-armed or dropped the one it was built for.
    std::uint64_t usb_frame_serial = 0;
    // The sequence of the frame now in usb_frame, logged with each transfer that reads it.
    std::uint64_t usb_frame_sequence = 0;
    std::deque<usb_fault_spec> usb_frame_faults;
    std::deque<usb_fault_spec> usb_begin_faults;
    std::vector<usb_fault_spec> usb_armed_faults;  // those of the frame in flight
    std::map<unsigned char, request_fault> usb_request_faults;
    // What an abort left of a frame that had begun to flow: the sensor sends
    // it on, ahead of the next frame, until the pipe is flushed.
    std::vector<unsigned char> usb_leftover;
    std::size_t usb_leftover_taken = 0;
    std::uint64_t usb_leftover_sequence = 0;
    // The transfer index carried on from where the abort interrupted the frame, so the log keeps
    // counting transfers across the leftover.
    int usb_leftover_place = 0;
    // A stalled pipe fails every read until it is reset; closing and opening
    // the device does not clear it, a new attachment does.
    bool usb_halted = false;

    // Empties the leftover, so usb_bulk_read goes back to the armed frame.
    void drop_leftover() {
        usb_leftover.clear();
        usb_leftover_taken = 0;
    }
    // The frame in flight and what is left of an earlier one are dropped.
    void drop_usb_frames() {
        // Disarming is enough: the next armed frame clears usb_frame and its counters itself.
        usb_frame_armed = false;
        drop_leftover();
    }
};

// Held by shared_ptr, so a frame being built outside the lock keeps its variants alive while
// render_loop swaps in a new set.
struct simulated_sensor::rendered_frames {
    std::vector<palm_share::image_pair> variants;
};

// Each image has its own diagonal ramp, scaled so no pixel exceeds the ceiling. For example, image
// 0 at x 10, y 2 gives base 16, which stays 16 with a ceiling of 250.
unsigned char pattern_pixel(int image, int x, int y, unsigned char ceiling) {
    const int base = image == 0 ? (x + 3 * y) % 251 : (5 * x + y + 100) % 251;
    return static_cast<unsigned char>(base * ceiling / 250);
}

// The calibration block starts as the neutral record. The password is derived from the chip id
// byte by byte, so each chip id gives its own password.
sensor_node make_sensor_node(const camera_esam_id& chip_id) {
    sensor_node node;
    node.chip_id = chip_id;
    write_calib_block(neutral_calibration(), node.calib_block);
    for (int i = 0; i < 8; ++i) node.ic_password[i] = static_cast<unsigned char>(chip_id.id[i] ^ (0x5A + i));
    return node;
}

// Two hex digits per byte. A trailing odd digit and anything past sixteen digits are ignored. For
// example, "A1B2" sets id[0] = 0xA1 and id[1] = 0xB2.
sensor_node make_sensor_node(const std::string& chip_id_text) {
    camera_esam_id id;
    for (int i = 0; i < 8 && 2 * i + 1 < int(chip_id_text.size()); ++i) {
        unsigned value = 0;
        std::sscanf(chip_id_text.c_str() + 2 * i, "%2x", &value);
        id.id[i] = static_cast<unsigned char>(value);
    }
    return make_sensor_node(id);
}

simulated_sensor::simulated_sensor() : simulated_sensor(settings{}) {}

simulated_sensor::simulated_sensor(settings values) : settings_(values) {
    // The render thread starts at once and sleeps until a scene change leaves rendered_generation_
    // behind scene_generation_.
    render_thread_ = std::thread([this] { render_loop(); });
}

simulated_sensor::~simulated_sensor() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set under the lock and broadcast, so the render loop, the scenario loop and any paced
        // reader all see it and return.
        stopping_ = true;
    }
    changed_.notify_all();
    if (scenario_thread_.joinable()) scenario_thread_.join();
    if (render_thread_.joinable()) render_thread_.join();
}

int simulated_sensor::add_node(const sensor_node& config, int index) {
    std::lock_guard<std::mutex> guard(lock_);
    // A negative index takes the lowest free one. An index already in use is replaced, along with
    // its descriptors' node state.
    if (index < 0) {
        index = 0;
        while (nodes_.count(index)) ++index;
    }
    auto node = std::make_unique<node_state>();
    node->config = config;
    // Both register banks start with the default exposure.
    for (unsigned short bank : {0, 1}) {
        node->registers[static_cast<unsigned short>(bank << 8 | 0x08)] = DEFAULT_EXPOSURE >> 8;
        node->registers[static_cast<unsigned short>(bank << 8 | 0x10)] = DEFAULT_EXPOSURE & 0xFF;
    }
    nodes_[index] = std::move(node);
    return index;
}

void simulated_sensor::place_palm(const palm_scene& scene) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        scene_ = scene;
        scene_.palm_on = true;
        // Bumping the generation is what wakes render_loop to draw the new scene.
        ++scene_generation_;
    }
    changed_.notify_all();
}

void simulated_sensor::remove_palm() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        scene_.palm_on = false;
        ++scene_generation_;
    }
    changed_.notify_all();
}

bool simulated_sensor::palm_on() const {
    std::lock_guard<std::mutex> guard(lock_);
    return scene_.palm_on;
}

bool simulated_sensor::wait_scene_rendered(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    // True once render_loop has served frames for the latest scene change; false if the timeout
    // passes first.
    return changed_.wait_for(guard, timeout, [this] { return rendered_generation_ == scene_generation_; });
}

void simulated_sensor::render_loop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return stopping_ || rendered_generation_ != scene_generation_; });
        if (stopping_) return;
        // A snapshot taken under the lock, so the scene can change while rendering runs unlocked.
        const palm_scene scene = scene_;
        const std::uint64_t generation = scene_generation_;
        // At least one variant, even when the settings ask for none.
        const int count = std::max(1, settings_.render_variants);
        guard.unlock();
        auto made = std::make_shared<rendered_frames>();
        // A test pattern has a single variant that does not move.
        made->variants.resize(settings_.test_pattern ? 1 : count);
        if (settings_.test_pattern) {
            for (int image = 0; image < 2; ++image) {
                palm_share::palm_image& plane = image == 0 ? made->variants[0].first : made->variants[0].second;
                plane.Create(WIDTH, HEIGHT, static_cast<unsigned char>(0));
                for (int y = 0; y < HEIGHT; ++y)
                    for (int x = 0; x < WIDTH; ++x) plane[y][x] = pattern_pixel(image, x, y, settings_.pattern_ceiling);
            }
        }
        for (int i = 0; i < count && !settings_.test_pattern; ++i) {
            palm_scene jittered = scene;
            // Small pose changes between variants, as a hand held still has.
            jittered.pose.centre_x += (i % 3) - 1;
            // Offsets go through a 3×3 grid. Variant 0 is (-1, -1), variant 4 is (0, 0), variant 8
            // is (1, 1), and variant 9 starts the grid again.
            jittered.pose.centre_y += ((i / 3) % 3) - 1;
            render_scene(jittered, settings_.rendering, made->variants[i]);
        }
        guard.lock();
        // Served even when the scene has changed meanwhile (the loop renders
        // the new one next): a scene that changes faster than it renders must
        // still reach the frames and the palm report, as on a real sensor
        // that films whatever is there.
        frames_ = std::move(made);
        rendered_generation_ = generation;
        // The palm-on report follows the frames just served, not scene_, so VENDOR_PALM_ON agrees
        // with what the frames show.
        shown_palm_on_ = scene.palm_on;
        changed_.notify_all();
    }
}

void simulated_sensor::start_demo_scenario(std::chrono::milliseconds away, std::chrono::milliseconds held) {
    std::lock_guard<std::mutex> guard(lock_);
    // Only one scenario thread runs; later calls are ignored.
    if (scenario_thread_.joinable()) return;
    scenario_thread_ = std::thread([this, away, held] { scenario_loop(away, held); });
}

// Away for a while, then a hand placed and held, then taken away: enough for
// the identify loop to see both and for an enrollment's stages.
void simulated_sensor::scenario_loop(std::chrono::milliseconds away, std::chrono::milliseconds held) {
    std::uint32_t round = 0;
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        // wait_for with a predicate returns true only when stopping, so each timeout moves the
        // scenario on and releases the lock while waiting.
        if (changed_.wait_for(guard, away, [this] { return stopping_; })) return;
        palm_scene scene;
        scene.identity = 1;
        // Over the rounds, the palm centre cycles x through 316, 320 and 324, and y alternates
        // between 188 and 192.
        scene.pose.centre_x = 320 + double(round % 3) * 4 - 4;
        scene.pose.centre_y = 190 + double(round % 2) * 4 - 2;
        scene.palm_on = true;
        scene_ = scene;
        ++scene_generation_;
        changed_.notify_all();
        if (changed_.wait_for(guard, held, [this] { return stopping_; })) return;
        scene_.palm_on = false;
        ++scene_generation_;
        changed_.notify_all();
        ++round;
    }
}

void simulated_sensor::inject_read_fault(int node, read_fault fault, int count) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = nodes_.find(node);
    // An unknown node is ignored. Each queued fault is used by one read.
    if (found == nodes_.end()) return;
    for (int i = 0; i < count; ++i) found->second->read_faults.push_back(fault);
}

void simulated_sensor::unplug(int node) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = nodes_.find(node);
        if (found == nodes_.end()) return;
        // The generation bump makes live_node reject every open descriptor, and readers pacing in
        // serve_frame wake and return -1.
        found->second->present = false;
        ++found->second->generation;
        found->second->camera_on = false;
        found->second->usb_halted = false;
    }
    changed_.notify_all();
}

void simulated_sensor::replug(int node) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = nodes_.find(node);
        if (found == nodes_.end()) return;
        // The generation is kept, so descriptors from before the unplug stay dead and the host
        // must open the node again.
        found->second->present = true;
    }
    changed_.notify_all();
}

void simulated_sensor::fail_request(int node, unsigned number, long answer, int count) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = nodes_.find(node);
    // Replaces any earlier fault for the same request number.
    if (found != nodes_.end()) found->second->request_faults[number] = {answer, count};
}

void simulated_sensor::clear_request_faults(int node) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = nodes_.find(node);
    if (found != nodes_.end()) found->second->request_faults.clear();
}

void simulated_sensor::set_version_zero_reads(int node, int count) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = nodes_.find(node);
    if (found != nodes_.end()) found->second->version_zero_reads = count;
}

void simulated_sensor::set_bytes_per_pixel(int node, int bytes_per_pixel) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = nodes_.find(node);
    if (found != nodes_.end()) found->second->config.bytes_per_pixel = bytes_per_pixel;
}

void simulated_sensor::set_calib_block(int node, const unsigned char* block) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = nodes_.find(node);
    if (found != nodes_.end()) std::memcpy(found->second->config.calib_block, block, palm_struct::CALIB_BLOCK_SIZE);
}

void simulated_sensor::set_never_calibrated(int node) {
    unsigned char block[palm_struct::CALIB_BLOCK_SIZE];
    // A block of all 0xFF bytes.
    std::memset(block, 0xFF, sizeof block);
    set_calib_block(node, block);
}

void simulated_sensor::inject_usb_fault(int node, const usb_fault_spec& fault) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = nodes_.find(node);
    if (found == nodes_.end()) return;
    // Begin failures wait in their own queue for usb_bulk_begin. All other kinds are armed, one
    // per frame start, on the frame they hit.
    if (fault.kind == usb_fault::begin_failure)
        found->second->usb_begin_faults.push_back(fault);
    else
        found->second->usb_frame_faults.push_back(fault);
}

void simulated_sensor::fail_usb_request(int node, unsigned char code, long moved, int count) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = nodes_.find(node);
    // Keyed by USB request code; while the count lasts, usb_control answers `moved` without
    // running the request.
    if (found != nodes_.end()) found->second->usb_request_faults[code] = {moved, count};
}

void simulated_sensor::set_usb_identity(int node, unsigned short vendor_id, unsigned short product_id, bool bulk_in) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = nodes_.find(node);
    if (found == nodes_.end()) return;
    found->second->config.usb_vendor_id = vendor_id;
    found->second->config.usb_product_id = product_id;
    found->second->config.usb_bulk_in = bulk_in;
}

std::vector<sim_event> simulated_sensor::events() const {
    std::lock_guard<std::mutex> guard(lock_);
    return std::vector<sim_event>(events_.begin(), events_.end());
}

std::uint64_t simulated_sensor::last_sequence() const {
    std::lock_guard<std::mutex> guard(lock_);
    return sequence_;
}

bool simulated_sensor::wait_for_event(const std::function<bool(const sim_event&)>& match,
                                      std::chrono::milliseconds timeout, std::uint64_t after, sim_event* found) const {
    std::unique_lock<std::mutex> guard(lock_);
    std::uint64_t scanned = after;
    // Checks only events after `scanned` and then raises `scanned` to the newest event, so each
    // wake-up looks only at events logged since. Events already trimmed from the log cannot be
    // found.
    auto scan = [&] {
        for (const sim_event& event : events_) {
            if (event.sequence <= scanned) continue;
            if (match(event)) {
                if (found) *found = event;
                return true;
            }
        }
        if (!events_.empty()) scanned = std::max(scanned, events_.back().sequence);
        return false;
    };
    return changed_.wait_for(guard, timeout, scan);
}

unsigned char simulated_sensor::register_value(int node, unsigned short address) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = nodes_.find(node);
    if (found == nodes_.end()) return 0;
    auto reg = found->second->registers.find(address);
    return reg == found->second->registers.end() ? 0 : reg->second;
}

void simulated_sensor::set_register_value(int node, unsigned short address, unsigned char value) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = nodes_.find(node);
    if (found != nodes_.end()) found->second->registers[address] = value;
}

bool simulated_sensor::camera_on(int node) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = nodes_.find(node);
    return found != nodes_.end() && found->second->camera_on;
}

std::uint64_t simulated_sensor::frames_served(int node) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = nodes_.find(node);
    return found == nodes_.end() ? 0 : found->second->frames_served;
}

int simulated_sensor::open_descriptors() const {
    std::lock_guard<std::mutex> guard(lock_);
    return int(descriptors_.size());
}

void simulated_sensor::log(sim_event event) {
    // Sequence numbers start at 1 and only grow, even as the oldest events are trimmed past the
    // limit.
    event.sequence = ++sequence_;
    events_.push_back(std::move(event));
    while (events_.size() > settings_.event_log_limit) events_.pop_front();
    changed_.notify_all();
}

// index is set even when the node is stale, so the event still names it. The result is null for an
// unknown descriptor, a removed or absent node, or a descriptor from before an unplug.
simulated_sensor::node_state* simulated_sensor::live_node(int fd, int& index) {
    index = -1;
    auto found = descriptors_.find(fd);
    if (found == descriptors_.end()) return nullptr;
    index = found->second.node;
    auto node = nodes_.find(index);
    if (node == nodes_.end()) return nullptr;
    if (!node->second->present || node->second->generation != found->second.generation) return nullptr;
    return node->second.get();
}

int simulated_sensor::open(const char* path) {
    std::lock_guard<std::mutex> guard(lock_);
    sim_event event;
    event.kind = sim_event::open;
    event.path = path ? path : "";
    int index = -1;
    char tail = 0;
    int result = -1;
    // sscanf returns 1 only when nothing follows the number, so "/dev/vermocam0" opens node 0
    // while "/dev/vermocam0x" is rejected.
    if (path && std::sscanf(path, "/dev/vermocam%d%c", &index, &tail) == 1) {
        auto node = nodes_.find(index);
        if (node != nodes_.end() && node->second->present) {
            result = next_fd_++;
            descriptors_[result] = {index, node->second->generation};
        }
    }
    event.node = index;
    event.result = result;
    log(std::move(event));
    // As a host without the node sees it.
    if (result < 0) errno = ENOENT;
    return result;
}

int simulated_sensor::end_descriptor(int fd, sim_event::kind_t kind) {
    std::lock_guard<std::mutex> guard(lock_);
    sim_event event;
    event.kind = kind;
    auto found = descriptors_.find(fd);
    const bool known = found != descriptors_.end();
    event.node = known ? found->second.node : -1;
    event.result = known ? 0 : -1;
    // A descriptor is forgotten even when its node is gone or stale; closing an unknown one
    // answers -1.
    if (known) descriptors_.erase(found);
    log(std::move(event));
    return known ? 0 : -1;
}

int simulated_sensor::close(int fd) { return end_descriptor(fd, sim_event::close); }

long simulated_sensor::read(int fd, void* buffer, unsigned long size) {
    std::unique_lock<std::mutex> guard(lock_);
    int index = -1;
    long result = -1;
    sim_event event;
    // A stale descriptor or a null buffer fails with -1 without touching any fault queue.
    if (live_node(fd, index) && buffer)
        result = serve_frame(guard, index, static_cast<unsigned char*>(buffer), size, event);
    event.kind = sim_event::read;
    event.node = index;
    event.size = static_cast<unsigned>(size);
    event.result = result;
    log(std::move(event));
    return result;
}

long simulated_sensor::serve_frame(std::unique_lock<std::mutex>& guard, int index, unsigned char* out,
                                   unsigned long size, sim_event& event) {
    node_state* node = nodes_[index].get();
    const std::uint64_t generation = node->generation;
    // A failed_read at the head of the queue fails at once, before any pacing.
    if (!node->read_faults.empty() && node->read_faults.front() == read_fault::failed_read) {
        node->read_faults.pop_front();
        event.words[1] = 1 + unsigned(read_fault::failed_read);
        return -1;
    }
    // With the camera off, a read returns 0 and leaves the other queued faults for later.
    if (!node->camera_on) return 0;  // nothing streams with the camera off

    // Pace: one frame per period, as the sensor delivers them.
    const auto now = std::chrono::steady_clock::now();
    // A late reader starts the period from now instead of catching up. For example, with a 40 ms
    // period and next_frame 100 ms in the past, the frame is due now and the next one 40 ms later.
    if (node->next_frame < now) node->next_frame = now;
    const auto due = node->next_frame;
    // The wait releases the lock. Stopping, an unplug or a new generation ends it early.
    changed_.wait_until(guard, due, [&] { return stopping_ || !node->present || node->generation != generation; });
    if (stopping_) return 0;
    if (!node->present || node->generation != generation) return -1;
    // The camera may have been switched off during the wait.
    if (!node->camera_on) return 0;
    node->next_frame = due + settings_.frame_period;
    while (!frames_ && !stopping_) changed_.wait_for(guard, std::chrono::milliseconds(50));
    if (!frames_) return 0;

    read_fault fault = read_fault::failed_read;
    bool faulty = false;
    if (!node->read_faults.empty()) {
        fault = node->read_faults.front();
        node->read_faults.pop_front();
        faulty = true;
        if (fault == read_fault::failed_read) {
            event.words[1] = 1 + unsigned(fault);
            return -1;
        }
    }
    if (faulty) event.words[1] = 1 + unsigned(fault);
    // The recipe is taken under the lock, and the frame is built outside it.
    const frame_recipe recipe = next_frame(*node, index, faulty && fault == read_fault::bad_header);
    event.words[0] = static_cast<unsigned>(recipe.sequence);
    guard.unlock();
    std::vector<unsigned char> frame;
    build_frame(recipe, frame);
    const unsigned long frame_size = frame.size();
    unsigned long served = std::min(size, frame_size);
    // A short read serves at most half the frame. For example, a 1000-byte frame into a large
    // buffer gives 500 bytes; a buffer smaller than the frame always gets a truncated frame.
    if (faulty && fault == read_fault::short_read) served = std::min(served, frame_size / 2);
    std::memcpy(out, frame.data(), served);
    // Re-locked because the caller still holds this guard when it logs the read.
    guard.lock();
    return long(served);
}

simulated_sensor::frame_recipe simulated_sensor::next_frame(node_state& node, int index, bool bad_header) {
    frame_recipe recipe;
    recipe.frames = frames_;
    recipe.node = index;
    recipe.sequence = ++node.frames_served;
    recipe.bytes_per_pixel = node.config.bytes_per_pixel;
    recipe.stamp = settings_.stamp_frames;
    recipe.bad_header = bad_header;
    // A test pattern comes out exactly: no noise over it.
    if (!settings_.test_pattern) {
        // The first image takes the visible-light noise and the second image takes the
        // near-infrared noise.
        recipe.noise[0] = settings_.rendering.vl_noise;
        recipe.noise[1] = settings_.rendering.nir_noise;
    }
    return recipe;
}

void simulated_sensor::build_frame(const frame_recipe& recipe, std::vector<unsigned char>& frame) {
    const int bpp = recipe.bytes_per_pixel;
    const std::uint64_t sequence = recipe.sequence;
    const bool stamp = recipe.stamp;
    const bool bad_header = recipe.bad_header;
    // Variants are served in turn by sequence. With four variants, sequence 6 uses variant 2.
    const palm_share::image_pair& pair = recipe.frames->variants[sequence % recipe.frames->variants.size()];
    const unsigned long pixels = static_cast<unsigned long>(WIDTH) * HEIGHT;
    // For example, with 2 bytes per pixel the frame is 512 + 4 × width × height bytes.
    const unsigned long frame_size = HEADER_SIZE + 2 * pixels * static_cast<unsigned long>(bpp);
    frame.assign(frame_size, 0);
    std::memcpy(frame.data(), FRAME_START, sizeof FRAME_START);
    // The sequence fills bytes 8 to 15 in the host's byte order.
    std::memcpy(frame.data() + 8, &sequence, sizeof sequence);
    if (bad_header) frame[0] = 0x00;
    unsigned char* images = frame.data() + HEADER_SIZE;
    const unsigned char* sources[2] = {pair.first.GetBuffer(), pair.second.GetBuffer()};
    for (int image = 0; image < 2; ++image) {
        unsigned char* target = images + image * pixels * bpp;
        const unsigned char* source = sources[image];
        if (recipe.noise[image] > 0) {
            add_frame_noise(source, pixels, recipe.noise[image], frame_noise_seed(recipe.node, sequence, image),
                            target, static_cast<std::size_t>(bpp));
        } else if (bpp == 1) {
            std::memcpy(target, source, pixels);
        } else {
            // With more than one byte per pixel, the pixel goes in the first byte of each group
            // and the rest stay zero from the assign, unless the pair rule below fills them.
            for (unsigned long i = 0; i < pixels; ++i) target[i * bpp] = source[i];
        }
        // The second byte of a pair is not the pixel: a reader that takes it
        // gets the complement.
        if (bpp == 2) {
            for (unsigned long i = 0; i < pixels; ++i) target[i * 2 + 1] = static_cast<unsigned char>(~target[i * 2]);
        }
    }
    if (stamp) {
        // The first four pixel bytes of the first image carry the sequence, low byte first,
        // overwriting what was drawn there.
        for (int i = 0; i < 4; ++i) images[i * bpp] = static_cast<unsigned char>(sequence >> (8 * i));
    }
}

int simulated_sensor::vendor_request(node_state& node, std::uint16_t* record, sim_event& event) {
    // Record layout: word 1 holds the code, word 2 the direction, word 3 the length and word 4 the
    // value; out data follows from word 5, one byte per word.
    const unsigned code = record[1], in = record[2], length = record[3], value = record[4];
    event.words[0] = code;
    event.words[1] = in;
    event.words[2] = length;
    event.words[3] = value;
    // A zero length, or one over the direction's limit, fails before the code is looked at.
    if (length == 0 || length > (in ? palm_data_capture::VENDOR_MAX_IN : palm_data_capture::VENDOR_MAX_OUT)) return -1;
    if (!in) {
        for (unsigned i = 0; i < length; ++i) event.data.push_back(static_cast<unsigned char>(record[5 + i]));
    }
    auto answer = [&](const unsigned char* bytes, unsigned count) {
        // In answers overwrite the record from word 0, one byte per word, padded with zeros. For
        // example, PALM_ON with length 4 writes on, 0, 0, 0.
        for (unsigned i = 0; i < length; ++i) record[i] = i < count ? bytes[i] : 0;
    };
    switch (code) {
    case palm_data_capture::VENDOR_ESAM_STATUS:
        // Accepted only as an out request, and it has no effect.
        return in ? -1 : 0;
    case palm_data_capture::VENDOR_SET_CMOS_CFG: {
        // The config must come as an out request of exactly the wire size.
        if (in || length != palm_struct::cmos_cfg_data::WIRE_SIZE) return -1;
        return store_cmos_cfg(node, event.data.data()) ? 0 : -1;
    }
    case palm_data_capture::VENDOR_GET_CMOS_CFG:
        if (!in) return -1;
        answer(node.cmos_cfg_block, sizeof node.cmos_cfg_block);
        return 0;
    case palm_data_capture::VENDOR_PALM_ON: {
        if (!in) return -1;
        const unsigned char on = shown_palm_on_ ? 1 : 0;
        answer(&on, 1);
        return 0;
    }
    case palm_data_capture::VENDOR_READ_IC_PWD:
        if (!in) return -1;
        answer(node.config.ic_password, sizeof node.config.ic_password);
        return 0;
    default:
        return -1;
    }
}

int simulated_sensor::ioctl(int fd, unsigned long request, void* argument) {
    namespace dc = palm_data_capture;
    std::lock_guard<std::mutex> guard(lock_);
    sim_event event;
    event.kind = sim_event::ioctl;
    event.request = request;
    event.number = request_number(request);
    event.direction = request_direction(request);
    event.size = request_size(request);
    event.type = static_cast<char>(request_type(request));
    int index = -1;
    node_state* node = live_node(fd, index);
    event.node = index;
    long result = -1;
    auto* words = static_cast<std::uint16_t*>(argument);
    // Only these two requests may come without an argument.
    const bool needs_argument = event.number != dc::DRIVER_STREAMON && event.number != dc::DRIVER_RESET_ESAM;
    // The two argument words are logged before any check, so a failed request still shows what was
    // asked.
    if (words && (event.number == dc::DRIVER_GET_REGISTER || event.number == dc::DRIVER_SET_REGISTER ||
                  event.number == dc::DRIVER_CTL_USBDEV || event.number == dc::DRIVER_ENABLE_CAM)) {
        event.words[0] = words[0];
        event.words[1] = words[1];
    }
    // A stale descriptor, a foreign request type or a missing argument fails with -1, and no fault
    // is used up.
    if (!node || event.type != char(dc::DRIVER_REQUEST_TYPE) || (needs_argument && !argument)) {
        event.result = -1;
        log(std::move(event));
        return -1;
    }
    auto fault = node->request_faults.find(event.number);
    if (fault != node->request_faults.end() && fault->second.count != 0) {
        if (fault->second.count > 0) --fault->second.count;
        // For a failed data request, the log records the code, direction, length and value from
        // record words 1 to 4.
        if (event.number == dc::DRIVER_CTL_USBDEV_DATA) {
            const std::uint16_t* record = words;
            for (int i = 0; i < 4; ++i) event.words[i] = record[1 + i];
        }
        event.result = fault->second.answer;
        log(std::move(event));
        return int(fault->second.answer);
    }
    switch (event.number) {
    case dc::DRIVER_STREAMON:
        result = 0;
        break;
    case dc::DRIVER_GET_REGISTER: {
        auto reg = node->registers.find(words[0]);
        // The address comes in word 0 and the value goes back in word 0; an unknown register reads
        // as 0.
        words[0] = reg == node->registers.end() ? 0 : reg->second;
        words[1] = 0;
        result = 4;
        break;
    }
    case dc::DRIVER_SET_REGISTER:
        // Only the low byte of word 1 is stored.
        node->registers[words[0]] = static_cast<unsigned char>(words[1] & 0xFF);
        result = 4;
        break;
    case dc::DRIVER_GET_IMG_FMT:
        *static_cast<unsigned char*>(argument) = static_cast<unsigned char>(node->config.bytes_per_pixel);
        result = 0;
        break;
    case dc::DRIVER_RESET_ESAM:  // the chip reset leaves the camera off
        node->camera_on = false;
        result = 0;
        break;
    case dc::DRIVER_GET_CALIB:
        std::memcpy(argument, node->config.calib_block, palm_struct::CALIB_BLOCK_SIZE);
        result = 0;
        break;
    case dc::DRIVER_SET_CALIB: {
        const auto* block = static_cast<const unsigned char*>(argument);
        event.data.assign(block, block + palm_struct::CALIB_BLOCK_SIZE);
        std::memcpy(node->config.calib_block, block, palm_struct::CALIB_BLOCK_SIZE);
        result = 0;
        break;
    }
    case dc::DRIVER_GET_ESAM_ID:
        std::memcpy(argument, node->config.chip_id.id, 8);
        result = 0;
        break;
    case dc::DRIVER_CTL_USBDEV:
        switch (words[0]) {
        case palm_data_capture::VENDOR_RCG_SUCCESS:
            result = 0;
            break;
        case palm_data_capture::VENDOR_GEN_IC_PWD:
            // Each byte b becomes b × 5 + 1, wrapping at 256, so 0x10 becomes 0x51. The USB face
            // applies the same rule.
            for (auto& byte : node->config.ic_password) byte = static_cast<unsigned char>(byte * 5 + 1);
            result = 0;
            break;
        case palm_data_capture::VENDOR_TEST_MODE:
            node->test_mode = words[1] != 0;
            result = 0;
            break;
        default:
            result = -1;
        }
        break;
    case dc::DRIVER_CTL_USBDEV_DATA:
        result = vendor_request(*node, words, event);
        break;
    case dc::DRIVER_GET_VERSION: {
        std::uint32_t version = node->config.firmware_version;
        // Each pending zero read answers 0 once, then the real version comes back.
        if (node->version_zero_reads > 0) {
            --node->version_zero_reads;
            version = 0;
        }
        std::memcpy(argument, &version, sizeof version);
        result = 4;
        break;
    }
    case dc::DRIVER_ENABLE_CAM:
        node->camera_on = words[0] != 0;
        result = 0;
        break;
    default:
        result = -1;
    }
    event.result = result;
    log(std::move(event));
    return int(result);
}

int simulated_sensor::semaphore_open(const char* key_file) {
    std::lock_guard<std::mutex> guard(lock_);
    sim_event event;
    event.kind = sim_event::semaphore_open;
    event.path = key_file ? key_file : "";
    // The fixed set id when semaphores are available, and -1 otherwise.
    event.result = settings_.semaphore_available ? SEMAPHORE_SET_ID : -1;
    log(event);
    return int(event.result);
}

int simulated_sensor::semaphore_raise(int set_id) {
    std::lock_guard<std::mutex> guard(lock_);
    sim_event event;
    event.kind = sim_event::semaphore_raise;
    event.result = set_id == SEMAPHORE_SET_ID && settings_.semaphore_available ? 0 : -1;
    log(event);
    return int(event.result);
}

int simulated_sensor::semaphore_remove(int set_id) {
    std::lock_guard<std::mutex> guard(lock_);
    sim_event event;
    event.kind = sim_event::semaphore_remove;
    event.result = set_id == SEMAPHORE_SET_ID && settings_.semaphore_available ? 0 : -1;
    log(event);
    return int(event.result);
}

// Shared by both faces: a register set-up record as the sensor takes it.
bool simulated_sensor::store_cmos_cfg(node_state& node, const unsigned char* wire) {
    // The raw bytes are kept even if they fail to parse, so a later GET returns exactly what was
    // sent.
    std::memcpy(node.cmos_cfg_block, wire, palm_struct::cmos_cfg_data::WIRE_SIZE);
    palm_struct::cmos_cfg_data cfg;
    if (!cfg.read_wire(node.cmos_cfg_block)) return false;
    // Visible registers go to bank 1 (address | 0x100), so visible register 0x08 lands at 0x108.
    // Near-infrared registers keep their own address in bank 0.
    for (const auto& pair : cfg.visible_regs) node.registers[static_cast<unsigned short>(1 << 8 | pair.first)] = pair.second;
    for (const auto& pair : cfg.nir_regs) node.registers[pair.first] = pair.second;
    return true;
}

// USB face.

std::vector<usb_device_entry> simulated_sensor::usb_devices() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<usb_device_entry> devices;
    // Lists only present nodes, each under its node index.
    for (const auto& entry : nodes_) {
        if (!entry.second->present) continue;
        const sensor_node& config = entry.second->config;
        devices.push_back({entry.first, config.usb_vendor_id, config.usb_product_id, config.usb_bulk_in});
    }
    sim_event event;
    event.kind = sim_event::usb_enumerate;
    event.result = long(devices.size());
    log(std::move(event));
    return devices;
}

int simulated_sensor::usb_open(int index) {
    std::lock_guard<std::mutex> guard(lock_);
    sim_event event;
    event.kind = sim_event::usb_open;
    event.node = index;
    int result = -1;
    auto node = nodes_.find(index);
    if (node != nodes_.end() && node->second->present) {
        result = next_fd_++;
        descriptors_[result] = {index, node->second->generation};
        // Opening discards any frame in flight and the begin count. A halted pipe stays halted.
        node->second->drop_usb_frames();
        node->second->usb_begins = 0;
    }
    event.result = result;
    log(std::move(event));
    return result;
}

void simulated_sensor::usb_close(int handle) { end_descriptor(handle, sim_event::usb_close); }

bool simulated_sensor::usb_alive(int handle) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = descriptors_.find(handle);
    if (found == descriptors_.end()) return false;
    auto node = nodes_.find(found->second.node);
    // Same test as live_node, for a host asking whether its handle survived an unplug.
    return node != nodes_.end() && node->second->present && node->second->generation == found->second.generation;
}

long simulated_sensor::usb_control(int handle, const usb_setup& setup, unsigned char* data,
                                   std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> guard(lock_);
    sim_event event;
    event.kind = sim_event::usb_control;
    event.setup = setup;
    event.timeout_ms = static_cast<unsigned>(timeout.count());
    // Bit 7 of the request type marks device-to-host; only out data is copied into the log.
    const bool in = (setup.request_type & 0x80) != 0;
    if (!in && data && setup.length) event.data.assign(data, data + setup.length);
    int index = -1;
    node_state* node = live_node(handle, index);
    event.node = index;
    long result = -1;
    if (node) {
        auto fault = node->usb_request_faults.find(setup.request);
        // A fault answers in place of the request, so the request itself never runs.
        if (fault != node->usb_request_faults.end() && fault->second.count != 0) {
            if (fault->second.count > 0) --fault->second.count;
            result = fault->second.answer;
        } else {
            result = usb_request(*node, setup, data, event);
        }
    }
    event.result = result;
    log(std::move(event));
    return result;
}

long simulated_sensor::usb_request(node_state& node, const usb_setup& setup, unsigned char* data, sim_event&) {
    namespace dc = palm_data_capture;
    struct request_shape {
        unsigned char code;
        bool in;
        unsigned short length;
    };
    // What the sensor's firmware takes: anything else stalls the request.
    static const request_shape shapes[] = {
        {dc::USB_FRAME_START, false, 0},
        {dc::USB_SET_REGISTER, false, 2},
        {dc::USB_GET_REGISTER, true, 2},
        {dc::USB_GET_CALIB, true, palm_struct::CALIB_BLOCK_SIZE},
        {dc::USB_SET_CALIB, false, palm_struct::CALIB_BLOCK_SIZE},
        {dc::USB_GET_ESAM_ID, true, dc::ESAM_ID_SIZE},
        {static_cast<unsigned char>(dc::VENDOR_SET_CMOS_CFG), false, palm_struct::cmos_cfg_data::WIRE_SIZE},
        {static_cast<unsigned char>(dc::VENDOR_GET_CMOS_CFG), true, palm_struct::cmos_cfg_data::WIRE_SIZE},
        {static_cast<unsigned char>(dc::VENDOR_RCG_SUCCESS), false, 0},
        {dc::USB_RESET_ESAM, false, 0},
        {static_cast<unsigned char>(dc::VENDOR_PALM_ON), true, 1},
        {dc::USB_GET_IMG_FMT, true, 1},
        {static_cast<unsigned char>(dc::VENDOR_GEN_IC_PWD), false, 0},
        {static_cast<unsigned char>(dc::VENDOR_READ_IC_PWD), true, dc::IC_PWD_SIZE},
        {static_cast<unsigned char>(dc::VENDOR_TEST_MODE), false, 0},
        {dc::USB_GET_VERSION, true, 4},
        {dc::USB_ENABLE_CAM, false, 0},
    };
    const request_shape* shape = nullptr;
    for (const request_shape& candidate : shapes)
        if (candidate.code == setup.request) shape = &candidate;
    // A code missing from the table, or one sent with the wrong direction, a non-zero index, a
    // wrong length or no buffer, stalls with -1.
    if (!shape) return -1;
    const unsigned char type = shape->in ? dc::USB_REQUEST_IN : dc::USB_REQUEST_OUT;
    if (setup.request_type != type || setup.index != 0 || setup.length != shape->length) return -1;
    if (setup.length && !data) return -1;

    switch (setup.request) {
    case dc::USB_FRAME_START: {
        // Starting a frame resets the begin count, as an abort does.
        node.usb_begins = 0;
        // A frame that began to flow is not taken back: the rest of it comes
        // first.
        if (node.usb_frame_armed && node.usb_frame_taken > 0 && node.usb_frame_taken < node.usb_frame.size()) {
            // Only a partly taken frame leaves a leftover. An untouched frame is simply dropped,
            // and so is a fully taken one.
            node.usb_leftover.assign(node.usb_frame.begin() + long(node.usb_frame_taken), node.usb_frame.end());
            node.usb_leftover_taken = 0;
            node.usb_leftover_sequence = node.usb_frame_sequence;
            node.usb_leftover_place = node.usb_reads;
        }
        node.usb_frame_armed = false;
        // Only value 1 arms a frame, with the camera on and frames rendered. Any other request
        // still cancels the armed frame and answers 0.
        if (setup.value != 1 || !node.camera_on || !frames_) return 0;  // no frame streams
        // The frame period runs from the last frame that started to flow, so
        // a request repeated before it gives no earlier frame.
        node.usb_frame_due = std::max(node.next_frame, std::chrono::steady_clock::now());
        node.usb_frame_armed = true;
        node.usb_frame.clear();
        node.usb_frame_taken = 0;
        node.usb_reads = 0;
        node.usb_armed_faults.clear();
        // At most one queued frame fault rides on each armed frame.
        if (!node.usb_frame_faults.empty()) {
            node.usb_armed_faults.push_back(node.usb_frame_faults.front());
            node.usb_frame_faults.pop_front();
        }
        ++node.usb_frame_serial;
        return 0;
    }
    case dc::USB_SET_REGISTER:
        // The address is in the setup value and the register value in data[0].
        node.registers[setup.value] = data[0];
        return 2;
    case dc::USB_GET_REGISTER: {
        auto reg = node.registers.find(setup.value);
        data[0] = reg == node.registers.end() ? 0 : reg->second;
        data[1] = 0;
        return 2;
    }
    case dc::USB_GET_CALIB:
        std::memcpy(data, node.config.calib_block, palm_struct::CALIB_BLOCK_SIZE);
        return palm_struct::CALIB_BLOCK_SIZE;
    case dc::USB_SET_CALIB:
        std::memcpy(node.config.calib_block, data, palm_struct::CALIB_BLOCK_SIZE);
        return palm_struct::CALIB_BLOCK_SIZE;
    case dc::USB_GET_ESAM_ID:
        std::memcpy(data, node.config.chip_id.id, dc::ESAM_ID_SIZE);
        return dc::ESAM_ID_SIZE;
    case dc::VENDOR_SET_CMOS_CFG:
        return store_cmos_cfg(node, data) ? long(palm_struct::cmos_cfg_data::WIRE_SIZE) : -1;
    case dc::VENDOR_GET_CMOS_CFG:
        std::memcpy(data, node.cmos_cfg_block, palm_struct::cmos_cfg_data::WIRE_SIZE);
        return palm_struct::cmos_cfg_data::WIRE_SIZE;
    case dc::VENDOR_RCG_SUCCESS:
        return 0;
    case dc::USB_RESET_ESAM:  // the chip reset leaves the camera off
        node.camera_on = false;
        node.drop_usb_frames();
        return 0;
    case dc::VENDOR_PALM_ON:
        data[0] = shown_palm_on_ ? 1 : 0;
        return 1;
    case dc::USB_GET_IMG_FMT:
        data[0] = static_cast<unsigned char>(node.config.bytes_per_pixel);
        return 1;
    case dc::VENDOR_GEN_IC_PWD:
        for (auto& byte : node.config.ic_password) byte = static_cast<unsigned char>(byte * 5 + 1);
        return 0;
    case dc::VENDOR_READ_IC_PWD:
        std::memcpy(data, node.config.ic_password, dc::IC_PWD_SIZE);
        return dc::IC_PWD_SIZE;
    case dc::VENDOR_TEST_MODE:
        node.test_mode = setup.value != 0;
        return 0;
    case dc::USB_GET_VERSION: {
        std::uint32_t version = node.config.firmware_version;
        if (node.version_zero_reads > 0) {
            --node.version_zero_reads;
            version = 0;
        }
        // The version is sent low byte first, so 0x01020304 goes out as 04 03 02 01.
        for (int i = 0; i < 4; ++i) data[i] = static_cast<unsigned char>(version >> (8 * i));
        return 4;
    }
    case dc::USB_ENABLE_CAM:
        node.camera_on = setup.value != 0;
        // Switching the camera off drops the frame in flight and any leftover.
        if (!node.camera_on) node.drop_usb_frames();
        return 0;
    default:
        return -1;
    }
}

bool simulated_sensor::usb_bulk_begin(int handle, unsigned long size) {
    std::lock_guard<std::mutex> guard(lock_);
    sim_event event;
    event.kind = sim_event::usb_bulk_begin;
    event.size = static_cast<unsigned>(size);
    int index = -1;
    node_state* node = live_node(handle, index);
    event.node = index;
    bool begun = node != nullptr;
    if (node) {
        // Begins are counted since the last frame start, abort or open. A begin fault hits only
        // when it is at the head of the queue and its transfer index matches; with index 2, the
        // third begin fails.
        const int place = node->usb_begins++;
        event.words[0] = static_cast<unsigned>(place);
        auto& faults = node->usb_begin_faults;
        if (!faults.empty() && faults.front().transfer == place) {
            faults.pop_front();
            begun = false;
        }
    }
    event.result = begun ? 0 : -1;
    log(std::move(event));
    return begun;
}

usb_bulk_result simulated_sensor::usb_bulk_read(int handle, unsigned char* buffer, unsigned long size,
                                                std::chrono::milliseconds timeout) {
    using clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> guard(lock_);
    const clock::time_point deadline = clock::now() + timeout;
    sim_event event;
    event.kind = sim_event::usb_bulk_read;
    event.size = static_cast<unsigned>(size);
    usb_bulk_result result;
    int index = -1;
    // Bytes moved so far: a transfer that begins in the rest of an aborted
    // frame goes on into the next frame, as on a pipe with no frame marks.
    unsigned long got = 0;
    // Copies as much as fits in what is left of the host buffer, from the source's current
    // position.
    auto take = [&](const std::vector<unsigned char>& from, std::size_t& taken) {
        const unsigned long moved = static_cast<unsigned long>(std::min<std::size_t>(size - got, from.size() - taken));
        if (buffer) std::memcpy(buffer + got, from.data() + taken, moved);
        taken += moved;
        got += moved;
    };
    for (;;) {
        node_state* node = live_node(handle, index);
        if (!node) {
            result.status = usb_bulk_result::failed;
            result.error = palm_data_capture::USB_ERROR_GEN_FAILURE;
            break;
        }
        const clock::time_point now = clock::now();
        // Stopping ends the read with nothing moved unless the leftover already gave bytes.
        if (stopping_) break;
        if (node->usb_halted) {
            result.status = usb_bulk_result::failed;
            result.error = palm_data_capture::USB_ERROR_GEN_FAILURE;
            break;
        }
        // The leftover always goes before the armed frame; once used up, the loop goes on into the
        // next frame.
        if (!node->usb_leftover.empty()) {
            // Already on its way: no pacing.
            if (got == 0) {
                event.words[0] = static_cast<unsigned>(node->usb_leftover_place++);
                event.words[2] = static_cast<unsigned>(node->usb_leftover_sequence);
            }
            take(node->usb_leftover, node->usb_leftover_taken);
            if (node->usb_leftover_taken == node->usb_leftover.size()) node->drop_leftover();
            if (got == size) {
                result.status = usb_bulk_result::done;
                break;
            }
            continue;
        }
        if (node->usb_frame_armed && node->camera_on) {
            // Until the frame is due, the read sleeps up to its deadline, and gives up empty if
            // the deadline comes first.
            if (now < node->usb_frame_due) {
                if (deadline <= now) break;
                changed_.wait_until(guard, std::min(node->usb_frame_due, deadline));
                continue;
            }
            const int place = node->usb_reads;
            // Faults are matched only at the start of a transfer, by its index within the frame.
            if (got == 0) {
                event.words[0] = static_cast<unsigned>(place);
                event.words[2] = static_cast<unsigned>(node->usb_frame_sequence);
                auto& armed = node->usb_armed_faults;
                auto wait_fault = std::find_if(armed.begin(), armed.end(), [&](const usb_fault_spec& fault) {
                    return fault.kind == usb_fault::wait_error && fault.transfer == place;
                });
                if (wait_fault != armed.end()) {
                    result.status = usb_bulk_result::wait_failed;
                    result.error = wait_fault->error;
                    armed.erase(wait_fault);
                    break;
                }
                auto stall = std::find_if(armed.begin(), armed.end(), [&](const usb_fault_spec& fault) {
                    return fault.kind == usb_fault::stall && fault.transfer == place;
                });
                if (stall != armed.end()) {
                    armed.erase(stall);
                    // Halting here makes the next pass fail the read; every later read on this
                    // node fails the same way until the pipe is reset.
                    node->usb_halted = true;
                    continue;
                }
            }
            if (node->usb_frame.empty()) {
                // Built outside the lock; the frame is kept only if nothing
                // re-armed or dropped it meanwhile.
                bool bad_header = false;
                unsigned cut = 0;
                for (const usb_fault_spec& fault : node->usb_armed_faults) {
                    if (fault.kind == usb_fault::bad_header) bad_header = true;
                    if (fault.kind == usb_fault::short_frame) cut = fault.bytes;
                }
                const frame_recipe recipe = next_frame(*node, index, bad_header);
                const std::uint64_t serial = node->usb_frame_serial;
                guard.unlock();
                std::vector<unsigned char> frame;
                build_frame(recipe, frame);
                // A short_frame fault trims that many bytes but always keeps at least one.
                // Trimming 100 from 1000 leaves 900, and trimming 5000 leaves a single byte.
                frame.resize(frame.size() - std::min<std::size_t>(cut, frame.size() - 1));
                guard.lock();
                node = live_node(handle, index);
                // The handle may have died, or the frame may have been re-armed, while the lock
                // was released.
                if (node && node->usb_frame_armed && node->usb_frame_serial == serial) {
                    node->usb_frame.swap(frame);
                    node->usb_frame_sequence = recipe.sequence;
                }
                continue;
            }
            // The period counts from the moment a frame starts to flow.
            if (node->usb_frame_taken == 0) node->next_frame = node->usb_frame_due + settings_.frame_period;
            // A transfer reads the armed frame once, so it ends at the end of the frame or when
            // the host buffer is full.
            take(node->usb_frame, node->usb_frame_taken);
            ++node->usb_reads;
            // A frame that ends early ends the transfer with it (a short packet).
            if (node->usb_frame_taken == node->usb_frame.size()) node->usb_frame_armed = false;
            result.status = usb_bulk_result::done;
            break;
        }
        // With nothing armed, bytes already taken from a leftover end the read; otherwise it waits
        // for a new frame until the deadline.
        if (got > 0 || deadline <= now) break;
        changed_.wait_until(guard, deadline);
    }
    // A read that gave bytes counts as done, even if it ended on a timeout.
    if (got > 0 && result.status == usb_bulk_result::timed_out) result.status = usb_bulk_result::done;
    result.moved = result.status == usb_bulk_result::done ? got : 0;
    event.node = index;
    event.words[1] = static_cast<unsigned>(result.error);
    event.result = result.status == usb_bulk_result::done ? long(result.moved) : -1;
    log(std::move(event));
    return result;
}

void simulated_sensor::usb_bulk_abort(int handle) {
    // Only the host's transfers end: the sensor's frame stays in flight.
    usb_pipe_request(handle, sim_event::usb_bulk_abort, [](node_state& node) { node.usb_begins = 0; });
}

void simulated_sensor::usb_bulk_flush(int handle) {
    // Flushing discards both the frame in flight and any leftover, so the next frame starts clean.
    usb_pipe_request(handle, sim_event::usb_bulk_flush, [](node_state& node) { node.drop_usb_frames(); });
}

void simulated_sensor::usb_bulk_reset(int handle) {
    // Resetting the pipe is the only call here that clears a stall.
    usb_pipe_request(handle, sim_event::usb_bulk_reset, [](node_state& node) { node.usb_halted = false; });
}

void simulated_sensor::usb_pipe_request(int handle, sim_event::kind_t kind, void (*act)(node_state& node)) {
    std::lock_guard<std::mutex> guard(lock_);
    sim_event event;
    event.kind = kind;
    int index = -1;
    node_state* node = live_node(handle, index);
    event.node = index;
    // A stale handle is only logged, with -1 as the result.
    if (node) act(*node);
    event.result = node ? 0 : -1;
    log(std::move(event));
}

}  // namespace palm_sim
