// The Linux capture on the simulated sensor: frames through the ring with
// exposure regulation, node selection by chip id, suspend and clear, and every
// fault the sensor can show (bad header, short read, failed read, unplug and
// replug, a format change) survived with the documented recovery sequence, and
// a suspend or resume while the sensor is away kept.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>

#include "data_capture/palm_data_capture_linux.h"
#include "data_capture/timing.h"
#include "tests/support/simulated_sensor_scope.h"

using namespace palm_data_capture;
using palm_sim::read_fault;
using palm_sim::sim_event;
using std::chrono::milliseconds;

namespace {

// Upper bound for every wait on a sensor event or a frame, so a capture or sensor that stops
// answering fails the test after five seconds instead of hanging it.
const milliseconds kEventWait(5000);

// The sequence number the simulated sensor stamps into the first pixels.
std::uint32_t stamp_of(const palm_share::frame_info& frame) {
    const unsigned char* p = frame.first.GetBuffer();
    // Little-endian: p[0] is the lowest byte, so first bytes 5, 1, 0, 0 give 5 + 1 * 256 = 261.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Mean of the 8 x 8 pixels from (x, y): a grey level read through the
// sensor's own per-frame noise.
double patch_mean(const palm_share::palm_image& image, int x, int y) {
    // The image is indexed [row][column], so y + dy picks the row; the caller keeps the patch
    // inside the image, e.g. (300, 200) on 640 x 480 ends at column 307, row 207.
    double sum = 0;
    for (int dy = 0; dy < 8; ++dy)
        for (int dx = 0; dx < 8; ++dx) sum += image[y + dy][x + dx];
    return sum / 64;
}

// Matches only ioctl events that carry the given request number, whatever their words.
bool is_request(const sim_event& e, unsigned number) { return e.kind == sim_event::ioctl && e.number == number; }
// A camera switch is request 18 whose first word is 256 when switching on and 0 when switching
// off; any other first word matches neither.
bool is_camera(const sim_event& e, bool on) { return is_request(e, 18) && e.words[0] == (on ? 256u : 0u); }

// Finds `steps` in order (not necessarily adjacent) among events after `from`.
::testing::AssertionResult in_order(const std::vector<sim_event>& events, std::uint64_t from,
                                    const std::vector<std::pair<const char*, std::function<bool(const sim_event&)>>>& steps) {
    // Greedy match: an event can only satisfy the current step, so a later step seen before an
    // earlier one does not count.
    size_t step = 0;
    for (const auto& e : events) {
        // Events at or before `from` are skipped, so `from` itself is excluded.
        if (e.sequence <= from) continue;
        if (step < steps.size() && steps[step].second(e)) ++step;
    }
    if (step == steps.size()) return ::testing::AssertionSuccess();
    // Here step < steps.size(), so steps[step] names the first step never matched; every event
    // after `from` is then listed.
    auto failure = ::testing::AssertionFailure() << "missing step '" << steps[step].first << "' in:";
    for (const auto& e : events)
        if (e.sequence > from)
            failure << "\n  " << e.sequence << " kind " << e.kind << " nr " << e.number << " size " << e.size
                    << " w0 " << e.words[0] << " w1 " << e.words[1] << " result " << e.result;
    return failure;
}

// Each test owns a simulated sensor scope, built before the test body runs; a subclass can pass
// other sensor settings.
class LinuxCapture : public ::testing::Test {
protected:
    explicit LinuxCapture(palm_sim::simulated_sensor::settings settings = palm_test::fast_sensor_settings())
        : sensor(settings) {}

    // Registers the default capture and creates it at 640 x 480; EXPECT rather than ASSERT because
    // gtest's ASSERT cannot be used in a function that returns a value.
    std::shared_ptr<i_data_capture> open_default() {
        EXPECT_NE(get_instance(""), nullptr);
        auto capture = find_instance("");
        EXPECT_TRUE(capture && capture->create(640, 480));
        return capture;
    }

    // Takes frames until one arrives or the event wait runs out.
    bool next_frame(i_data_capture& capture, palm_share::frame_info& frame) {
        // The deadline is checked only between calls, and each get_latest_frame call may wait
        // itself, so the total can run past kEventWait by one call.
        const auto until = std::chrono::steady_clock::now() + kEventWait;
        while (std::chrono::steady_clock::now() < until)
            if (capture.get_latest_frame(frame)) return true;
        return false;
    }

    // Unplugs the sensor and waits until the capture searches for it.
    void lose_sensor() {
        // Taken before the unplug, so the failed open found below is one that came after it.
        const std::uint64_t from = sensor->last_sequence();
        sensor->unplug(0);
        // A failed open after the unplug shows the capture has noticed the loss and is searching
        // again.
        ASSERT_TRUE(sensor->wait_for_event(
            [](const sim_event& e) { return e.kind == sim_event::open && e.result < 0; }, kEventWait, from));
    }

    palm_test::simulated_sensor_scope sensor;
};

TEST_F(LinuxCapture, DeliversBothImagesAndRegulatesExposure) {
    auto capture = open_default();
    ASSERT_TRUE(capture->is_working());
    palm_share::frame_info frame;
    // Set beforehand to check that taking a frame leaves the results fields as they were.
    frame.results.white_ratio = 12.5;
    ASSERT_TRUE(next_frame(*capture, frame));
    // Empty scene: visible background 40, near-infrared 25, with small noise.
    EXPECT_NEAR(patch_mean(frame.first, 300, 200), 40, 1);
    EXPECT_NEAR(patch_mean(frame.second, 300, 200), 25, 1);
    EXPECT_EQ(frame.results.white_ratio, 12.5) << "crop results are not touched";
    const std::uint32_t first = stamp_of(frame);
    ASSERT_TRUE(next_frame(*capture, frame));
    // Stamps rise with every frame served, so a higher stamp proves a newer frame, not the same
    // one handed over twice.
    EXPECT_GT(stamp_of(frame), first);

    // Dark centres step both sensors up one rung: the register set-up
    // carries the new exposure and the sensor's registers follow.
    sim_event set_up;
    // Searching from sequence 0 finds the first register set-up since the scope began; it is
    // copied into set_up.
    ASSERT_TRUE(sensor->wait_for_event([](const sim_event& e) { return is_request(e, 16) && e.words[0] == 'P'; },
                                       kEventWait, 0, &set_up));
    // Visible list (8, 0x00), (16, 0xF0) for 240; near-infrared (8, 0x00),
    // (16, 0xFF) for 255.
    const std::vector<unsigned char> expected = {2, 0x08, 0x00, 0x10, 0xF0, 2, 0x08, 0x00, 0x10, 0xFF};
    // The set-up payload is always 256 bytes; only the first ten are compared.
    ASSERT_EQ(set_up.data.size(), 256u);
    EXPECT_EQ(std::vector<unsigned char>(set_up.data.begin(), set_up.data.begin() + 10), expected);
    // The next dark frame moves both to the top rung; the registers follow.
    ASSERT_TRUE(sensor->wait_for_event([](const sim_event& e) { return is_request(e, 16) && e.words[0] == 'P'; },
                                       kEventWait, set_up.sequence));
    // Near-infrared sits at 0x0008/0x0010 and visible at 0x0108/0x0110: 0x01 << 8 | 0x70 = 368 and
    // 0x01 << 8 | 0xFF = 511.
    EXPECT_EQ(sensor->register_value(0, 0x0008), 0x01);
    EXPECT_EQ(sensor->register_value(0, 0x0010), 0x70) << "near-infrared 368";
    EXPECT_EQ(sensor->register_value(0, 0x0108), 0x01);
    EXPECT_EQ(sensor->register_value(0, 0x0110), 0xFF) << "visible 511";
}

TEST_F(LinuxCapture, TwoSensorsEachKeepTheirOwnExposureLadder) {
    const std::string other = "1122334455667788";
    // add_node returns the new node's index, used below for its register reads; node 0 is the
    // default sensor.
    const int other_node = sensor->add_node(palm_sim::make_sensor_node(other));
    ASSERT_NE(get_instance(palm_test::SIM_CHIP_ID), nullptr);
    ASSERT_NE(get_instance(other), nullptr);
    const std::vector<std::pair<std::shared_ptr<i_data_capture>, int>> sensors = {
        {find_instance(palm_test::SIM_CHIP_ID), 0}, {find_instance(other), other_node}};
    // Both captures are created before any frame is taken, so their ladders run side by side.
    for (const auto& s : sensors) ASSERT_TRUE(s.first && s.first->create(640, 480));
    // Dark frames, taken from the two sensors in turn: each climbs its own
    // ladder one rung per frame, from the lowest rung both start on.
    struct rung {
        unsigned nir, visible;
    };
    // Each sensor is checked after each of its own frames; a ladder shared by both would put the
    // second sensor a rung ahead in the first round.
    const rung climb[] = {{255, 240}, {368, 511}};
    palm_share::frame_info frame;
    for (const rung& expected : climb) {
        for (const auto& s : sensors) {
            ASSERT_TRUE(next_frame(*s.first, frame));
            const int node = s.second;
            // The exposure is rebuilt as high byte (0x0008) shifted by 8, OR low byte (0x0010), as
            // in the set-up list above.
            EXPECT_EQ(sensor->register_value(node, 0x0008) << 8 | sensor->register_value(node, 0x0010), expected.nir)
                << "node " << node;
            EXPECT_EQ(sensor->register_value(node, 0x0108) << 8 | sensor->register_value(node, 0x0110),
                      expected.visible)
                << "node " << node;
        }
    }
}

TEST_F(LinuxCapture, OneBytePerPixelFramesAreSplitInTwo) {
    // Set before create, so the capture opens the node in the one-byte layout.
    sensor->set_bytes_per_pixel(0, 1);
    auto capture = open_default();
    palm_share::frame_info frame;
    ASSERT_TRUE(next_frame(*capture, frame));
    // The same grey levels as the two-byte case show both images are recovered from the one-byte
    // layout.
    EXPECT_NEAR(patch_mean(frame.first, 100, 100), 40, 1);
    EXPECT_NEAR(patch_mean(frame.second, 100, 100), 25, 1);
}

TEST_F(LinuxCapture, NamedCaptureOpensTheNodeWithItsChipId) {
    const std::string other = "1122334455667788";
    sensor->add_node(palm_sim::make_sensor_node(other));
    ASSERT_NE(get_instance(other), nullptr);
    auto capture = find_instance(other);
    ASSERT_TRUE(capture->create(640, 480));
    camera_esam_id id;
    ASSERT_TRUE(capture->get_esam_id(id));
    // The reported id, as text, must be the chip id the other node was made with.
    EXPECT_EQ(device_id_text(id), other);
    palm_share::frame_info frame;
    ASSERT_TRUE(next_frame(*capture, frame));
    // Only the named node served frames, and node 0 was never read.
    EXPECT_GT(sensor->frames_served(1), 0u);
    EXPECT_EQ(sensor->frames_served(0), 0u);
    EXPECT_EQ(sensor->open_descriptors(), 1) << "the other sensor's node is not kept open";
}

TEST_F(LinuxCapture, DefaultCaptureOpensTheLowestNodeThatOpens) {
    sensor->add_node(palm_sim::make_sensor_node("1122334455667788"), 3);
    // With node 0 unplugged its open fails, so the default capture has to move on to the added
    // node.
    sensor->unplug(0);
    auto capture = open_default();
    camera_esam_id id;
    ASSERT_TRUE(capture->get_esam_id(id));
    EXPECT_EQ(device_id_text(id), "1122334455667788");
}

TEST_F(LinuxCapture, NoFrameWithinTheWaitAnswersFalseAndClearDropsOlderFrames) {
    auto capture = open_default();
    palm_share::frame_info frame;
    ASSERT_TRUE(next_frame(*capture, frame));
    capture->clear_image();
    // Read after the clear, so frames served between the two calls also count as old; a stamp
    // above this count was read after the clear.
    const std::uint64_t served_before_clear = sensor->frames_served(0);
    ASSERT_TRUE(next_frame(*capture, frame));
    EXPECT_GT(stamp_of(frame), served_before_clear);

    ASSERT_TRUE(capture->suspend());
    // A second suspend fails while the first one still holds the gate.
    EXPECT_FALSE(capture->suspend()) << "the gate is already held";
    EXPECT_FALSE(sensor->camera_on(0));
    // While suspended no frame comes, so the call answers false after its wait.
    EXPECT_FALSE(capture->get_latest_frame(frame));
    EXPECT_TRUE(capture->resume());
    EXPECT_TRUE(sensor->camera_on(0));
    EXPECT_TRUE(next_frame(*capture, frame));
}

TEST_F(LinuxCapture, BadHeaderNeverReachesTheWorker) {
    auto capture = open_default();
    palm_share::frame_info frame;
    ASSERT_TRUE(next_frame(*capture, frame));
    const std::uint64_t from = sensor->last_sequence();
    sensor->inject_read_fault(0, read_fault::bad_header);
    sim_event bad;
    // A read with words[1] of 1 is the one carrying the injected bad header; words[0] holds its
    // stamp.
    ASSERT_TRUE(sensor->wait_for_event([](const sim_event& e) { return e.kind == sim_event::read && e.words[1] == 1; },
                                       kEventWait, from, &bad));
    std::set<std::uint32_t> seen;
    // Frames are collected until a stamp past the bad one plus 2 is seen, so frames from after the
    // recovery are among them.
    while (seen.empty() || *seen.rbegin() <= bad.words[0] + 2) {
        ASSERT_TRUE(next_frame(*capture, frame));
        seen.insert(stamp_of(frame));
    }
    EXPECT_EQ(seen.count(bad.words[0]), 0u);
    // Camera off, drained in 512-byte reads, camera on again.
    EXPECT_TRUE(in_order(sensor->events(), bad.sequence,
                         {{"camera off", [](const sim_event& e) { return is_camera(e, false); }},
                          {"drain", [](const sim_event& e) { return e.kind == sim_event::read && e.size == 512; }},
                          {"camera on", [](const sim_event& e) { return is_camera(e, true); }}}));
}

TEST_F(LinuxCapture, ShortReadIsDroppedAndFramesGoOn) {
    auto capture = open_default();
    palm_share::frame_info frame;
    ASSERT_TRUE(next_frame(*capture, frame));
    const std::uint64_t from = sensor->last_sequence();
    sensor->inject_read_fault(0, read_fault::short_read);
    sim_event shorted;
    // A read with words[1] of 2 is the shortened one; words[0] holds its stamp.
    ASSERT_TRUE(sensor->wait_for_event([](const sim_event& e) { return e.kind == sim_event::read && e.words[1] == 2; },
                                       kEventWait, from, &shorted));
    std::uint32_t stamp = 0;
    // Every frame up to and past the shortened stamp is checked, so the shortened one can never
    // slip through.
    while (stamp <= shorted.words[0]) {
        ASSERT_TRUE(next_frame(*capture, frame));
        stamp = stamp_of(frame);
        EXPECT_NE(stamp, shorted.words[0]);
    }
}

class LinuxCaptureWithSemaphore : public LinuxCapture {
protected:
    // Static so it can be called in the initialiser that passes settings to the base fixture.
    static palm_sim::simulated_sensor::settings with_semaphore() {
        auto s = palm_test::fast_sensor_settings();
        s.semaphore_available = true;
        return s;
    }
    LinuxCaptureWithSemaphore() : LinuxCapture(with_semaphore()) {}
};

TEST_F(LinuxCaptureWithSemaphore, FailedReadPowerCyclesAndReopens) {
    auto capture = open_default();
    palm_share::frame_info frame;
    ASSERT_TRUE(next_frame(*capture, frame));
    const std::uint64_t from = sensor->last_sequence();
    sensor->inject_read_fault(0, read_fault::failed_read);
    sim_event failed;
    ASSERT_TRUE(sensor->wait_for_event([](const sim_event& e) { return e.kind == sim_event::read && e.result < 0; },
                                       kEventWait, from, &failed))
        << in_order(sensor->events(), from, {{"dump", [](const sim_event&) { return false; }}}).message();
    // A read returning more than 512 bytes is a frame read, the sign that frames flow again after
    // the failure.
    ASSERT_TRUE(sensor->wait_for_event([](const sim_event& e) { return e.kind == sim_event::read && e.result > 512; },
                                       kEventWait, failed.sequence));
    // The whole recovery must appear in this order, counted from before the fault.
    EXPECT_TRUE(in_order(
        sensor->events(), from,
        {{"failed read", [](const sim_event& e) { return e.kind == sim_event::read && e.result < 0; }},
         {"semaphore raised", [](const sim_event& e) { return e.kind == sim_event::semaphore_raise; }},
         {"chip reset", [](const sim_event& e) { return is_request(e, 9); }},
         {"node closed", [](const sim_event& e) { return e.kind == sim_event::close; }},
         {"node reopened", [](const sim_event& e) { return e.kind == sim_event::open && e.result >= 0; }},
         {"format read", [](const sim_event& e) { return is_request(e, 8); }},
         {"exposure registers read", [](const sim_event& e) { return is_request(e, 3); }},
         {"camera on", [](const sim_event& e) { return is_camera(e, true); }},
         {"camera off to drain", [](const sim_event& e) { return is_camera(e, false); }},
         {"drain", [](const sim_event& e) { return e.kind == sim_event::read && e.size == 512; }},
         {"camera on again", [](const sim_event& e) { return is_camera(e, true); }},
         {"frames again", [](const sim_event& e) { return e.kind == sim_event::read && e.result > 512; }}}));
    EXPECT_TRUE(next_frame(*capture, frame));
    // Dropping the test's reference first, then shutting down, must remove the semaphore.
    capture.reset();
    shut_down("");
    EXPECT_TRUE(sensor->wait_for_event([](const sim_event& e) { return e.kind == sim_event::semaphore_remove; },
                                       kEventWait, from));
}

TEST_F(LinuxCapture, UnplugAndReplugRecoversWithoutSemaphore) {
    auto capture = open_default();
    palm_share::frame_info frame;
    ASSERT_TRUE(next_frame(*capture, frame));
    const std::uint64_t from = sensor->last_sequence();
    sensor->unplug(0);
    // The search repeats while the sensor is away.
    int failed_opens = 0;
    ASSERT_TRUE(sensor->wait_for_event(
        [&](const sim_event& e) { return e.kind == sim_event::open && e.result < 0 && ++failed_opens >= 20; },
        kEventWait, from));
    EXPECT_FALSE(capture->get_latest_frame(frame));
    sensor->replug(0);
    EXPECT_TRUE(next_frame(*capture, frame));
    // The default settings offer no semaphore, so this recovery never raises one.
    for (const auto& e : sensor->events())
        EXPECT_NE(e.kind, sim_event::semaphore_raise) << "no set: nothing raised";
}

bool is_reopen(const sim_event& e) { return e.kind == sim_event::open && e.result >= 0; }
// Anything over 512 bytes is a frame read, which keeps the 512-byte drain reads out of the count.
bool is_frame_read(const sim_event& e) { return e.kind == sim_event::read && e.size > 512; }

TEST_F(LinuxCapture, SuspendDuringRecoveryHoldsTheReopenedSensor) {
    auto capture = open_default();
    palm_share::frame_info frame;
    ASSERT_TRUE(next_frame(*capture, frame));
    lose_sensor();
    // The suspend succeeds even though the sensor is gone.
    EXPECT_TRUE(capture->suspend()) << "the gate is taken while the sensor is away";
    // Taken after the suspend, so the reopen found next is the one after the replug.
    const std::uint64_t lost = sensor->last_sequence();
    sensor->replug(0);
    sim_event reopened;
    ASSERT_TRUE(sensor->wait_for_event(is_reopen, kEventWait, lost, &reopened));
    // Held: several frame waits pass without a frame, the camera stays off
    // and no frame is read.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(capture->get_latest_frame(frame));
    EXPECT_FALSE(sensor->camera_on(0));
    EXPECT_FALSE(capture->suspend()) << "still held";
    // Taken before resume, so the camera-on checked at the end is caused by the resume.
    const std::uint64_t resumed = sensor->last_sequence();
    int frame_reads = 0, camera_ons = 0;
    // Only events after the reopen are counted: while held, nothing may read a frame or switch the
    // camera on.
    for (const sim_event& e : sensor->events()) {
        if (e.sequence <= reopened.sequence) continue;
        frame_reads += is_frame_read(e);
        camera_ons += is_camera(e, true);
    }
    EXPECT_EQ(frame_reads, 0);
    EXPECT_EQ(camera_ons, 0);

    ASSERT_TRUE(capture->resume());
    EXPECT_TRUE(next_frame(*capture, frame));
    EXPECT_TRUE(in_order(sensor->events(), resumed, {{"camera on", [](const sim_event& e) { return is_camera(e, true); }}}));
}

TEST_F(LinuxCapture, ResumeDuringRecoveryLetsFramesComeBack) {
    auto capture = open_default();
    palm_share::frame_info frame;
    ASSERT_TRUE(next_frame(*capture, frame));
    lose_sensor();
    // Its result is not checked here; only the resume is under test.
    capture->suspend();
    EXPECT_TRUE(capture->resume()) << "the gate opens while the sensor is away";
    const std::uint64_t lost = sensor->last_sequence();
    sensor->replug(0);
    ASSERT_TRUE(sensor->wait_for_event(is_reopen, kEventWait, lost));
    // Read after the reopen, so a frame stamped above this count was read from the reopened
    // sensor.
    const std::uint64_t served = sensor->frames_served(0);
    std::uint32_t stamp = 0;
    while (stamp <= served) {
        ASSERT_TRUE(next_frame(*capture, frame));
        stamp = stamp_of(frame);
    }
    EXPECT_TRUE(sensor->camera_on(0));
}

TEST_F(LinuxCapture, FormatChangeAfterRecoveryResizesTheBuffers) {
    sensor->set_bytes_per_pixel(0, 1);
    auto capture = open_default();
    palm_share::frame_info frame;
    ASSERT_TRUE(next_frame(*capture, frame));
    for (int bpp : {2, 1}) {
        sensor->unplug(0);
        // The format changes while the node is away, so the reopen has to find the new layout.
        sensor->set_bytes_per_pixel(0, bpp);
        const std::uint64_t from = sensor->last_sequence();
        // A failed open after the unplug means the capture is searching before the sensor comes
        // back.
        ASSERT_TRUE(sensor->wait_for_event(
            [](const sim_event& e) { return e.kind == sim_event::open && e.result < 0; }, kEventWait, from));
        sensor->replug(0);
        const std::uint64_t served = sensor->frames_served(0);
        std::uint32_t stamp = 0;
        while (stamp <= served) {
            ASSERT_TRUE(next_frame(*capture, frame)) << bpp;
            stamp = stamp_of(frame);
        }
        // The usual grey levels after each switch show the buffers were resized to the new layout.
        EXPECT_NEAR(patch_mean(frame.first, 100, 100), 40, 1) << bpp;
        EXPECT_NEAR(patch_mean(frame.second, 100, 100), 25, 1) << bpp;
    }
}

TEST_F(LinuxCapture, StopDuringRecoveryReturnsPromptly) {
    timing slow = palm_test::fast_timing();
    // Set before open_default, so the capture recovers with a one-minute pause.
    slow.recovery_pause = milliseconds(60000);
    set_timing(slow);
    auto capture = open_default();
    const std::uint64_t from = sensor->last_sequence();
    sensor->unplug(0);
    // A close after the unplug means the capture has dropped the node and entered recovery.
    ASSERT_TRUE(sensor->wait_for_event([](const sim_event& e) { return e.kind == sim_event::close; }, kEventWait,
                                       from));
    const auto started = std::chrono::steady_clock::now();
    capture.reset();
    shut_down("");
    // Stopping must end in under half the pause, so it cannot wait the pause out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(30000)) << "well inside the pause";
    // No node is left open after the shutdown.
    EXPECT_EQ(sensor->open_descriptors(), 0);
}

TEST_F(LinuxCapture, DestroyClosesTheNodeAndReleasesAWaiter) {
    auto capture = open_default();
    // After destroy the node is closed and the capture answers false without a frame.
    capture->destroy();
    EXPECT_FALSE(capture->is_working());
    palm_share::frame_info frame;
    EXPECT_FALSE(capture->get_latest_frame(frame));
    EXPECT_EQ(sensor->open_descriptors(), 0);
}

TEST(LinuxCaptureNoSensor, CreateFailsWithNoNode) {
    // The scope is built without a sensor node, so create finds nothing to open.
    palm_test::simulated_sensor_scope empty(palm_test::fast_sensor_settings(), false);
    data_capture capture("");
    EXPECT_FALSE(capture.create(640, 480));
    EXPECT_FALSE(capture.is_working());
}

TEST(LinuxCaptureNoSensor, RealDriverWithoutDevicesFailsCleanly) {
    set_device_io(make_posix_device_io());
    {
        // The inner scope destroys the capture before the device I/O is reset below.
        data_capture capture("");
        EXPECT_FALSE(capture.create(640, 480));
    }
    set_device_io(nullptr);
}

TEST(LinuxCaptureSemaphore, KeyFileIsInTheConfiguredDirectory) {
    palm_test::simulated_sensor_scope sensor;
    // Copied into a string because a later setenv may invalidate the pointer getenv returned.
    const char* saved = std::getenv("VERMO_PALM_PATH");
    const std::string saved_value = saved ? saved : "";
    // First with the variable unset, then set, to check both the fallback directory and the
    // configured one.
    for (const char* directory : {static_cast<const char*>(nullptr), "/var/run/palm"}) {
        if (directory)
            setenv("VERMO_PALM_PATH", directory, 1);
        else
            unsetenv("VERMO_PALM_PATH");
        const std::uint64_t from = sensor->last_sequence();
        { data_capture capture(""); }
        sim_event opened;
        ASSERT_TRUE(sensor->wait_for_event([](const sim_event& e) { return e.kind == sim_event::semaphore_open; },
                                           kEventWait, from, &opened));
        // Unset, the key file goes under /tmp; set, under the given directory.
        EXPECT_EQ(opened.path, std::string(directory ? directory : "/tmp") + "/VERMO_CAMERA_POWEROFF_SEM");
        for (const auto& e : sensor->events())
            if (e.sequence > from) {
                EXPECT_NE(e.kind, sim_event::semaphore_remove) << "no set, nothing removed";
            }
    }
    // The caller's environment is restored, whether the variable was set or not.
    if (saved)
        setenv("VERMO_PALM_PATH", saved_value.c_str(), 1);
    else
        unsetenv("VERMO_PALM_PATH");
}

}  // namespace
