// Recovery of a lost sensor by the Windows capture: the chip reset, one raise
// of the power-off semaphore per attempt, the reopen, the ladder re-seeded
// from the four exposure registers, the camera switched on, frames again; a
// stop during recovery; a suspend or resume while the sensor is away; a sensor
// that comes back with another format; which transfer errors drop a frame and
// which mean the sensor is lost, with the pipe flushed after an abort and
// reset after a stall.
#include <gtest/gtest.h>

#include <boost/interprocess/sync/named_semaphore.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include "data_capture/palm_data_capture.h"
#include "data_capture/palm_data_capture_win.h"
#include "tests/windows_capture/usb_sensor_scope.h"

namespace {

using palm_data_capture::data_capture;
using palm_sim::sim_event;
using palm_test::next_frame;
using palm_test::streaming_capture;
using palm_test::usb_sensor_scope;

bool is_enumeration(const sim_event& event) { return event.kind == sim_event::usb_enumerate; }

// Waits until `count` enumerations were logged after `after`.
bool wait_for_enumerations(usb_sensor_scope& sensor, std::uint64_t after, int count) {
    for (int seen = 0; seen < count; ++seen) {
        sim_event found;
        if (!sensor->wait_for_event(is_enumeration, std::chrono::seconds(5), after, &found)) return false;
        after = found.sequence;
    }
    return true;
}

TEST(UsbRecovery, LostSensorIsResetPowerCycledReopenedAndStreamsAgain) {
    palm_test::ensure_boot_id();
    usb_sensor_scope sensor;
    data_capture capture(palm_data_capture::DEFAULT_DEVICE_KEY);
    ASSERT_TRUE(capture.create(640, 480));
    std::unique_ptr<boost::interprocess::named_semaphore> semaphore;
    ASSERT_NO_THROW(semaphore = std::make_unique<boost::interprocess::named_semaphore>(
                        boost::interprocess::open_only, palm_data_capture::VERMO_CAMERA_POWEROFF_SEM));
    palm_share::frame_info frame;
    ASSERT_TRUE(next_frame(capture, frame));

    const std::uint64_t mark = sensor->last_sequence();
    sensor->unplug(0);
    ASSERT_TRUE(wait_for_enumerations(sensor, mark, 3));
    sensor->replug(0);
    bool resumed = false;
    for (int i = 0; i < 40 && !resumed; ++i)
        resumed = capture.get_latest_frame(frame) && sensor->frames_served(0) > 0;
    ASSERT_TRUE(resumed);

    const auto after = sensor.events_after(mark, [](const sim_event&) { return true; });
    // 'S' first, then one enumeration per attempt up to the one that opened.
    std::size_t reset_at = after.size(), opened_at = after.size();
    int attempts = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const sim_event& e = after[i];
        if (reset_at == after.size() && e.kind == sim_event::usb_control && e.setup.request == 0x53) reset_at = i;
        if (e.kind == sim_event::usb_enumerate) ++attempts;
        if (e.kind == sim_event::usb_open && e.result >= 0) {
            opened_at = i;
            break;
        }
    }
    ASSERT_LT(reset_at, opened_at);
    ASSERT_LT(opened_at, after.size());
    EXPECT_GE(attempts, 3);
    int raised = 0;
    while (semaphore->try_wait()) ++raised;
    EXPECT_EQ(raised, attempts);

    // After the reopen: the format, the four exposure registers, camera on,
    // and the next frame start.
    std::vector<std::pair<unsigned char, unsigned short>> requests;
    for (std::size_t i = opened_at + 1; i < after.size() && requests.size() < 7; ++i)
        if (after[i].kind == sim_event::usb_control) requests.emplace_back(after[i].setup.request, after[i].setup.value);
    const std::vector<std::pair<unsigned char, unsigned short>> expected = {
        {0x56, 0}, {0x42, 0x0108}, {0x42, 0x0110}, {0x42, 0x0008}, {0x42, 0x0010}, {0x62, 256}, {0x40, 1}};
    EXPECT_EQ(requests, expected);
}

TEST(UsbRecovery, StopDuringRecoveryReturnsPromptly) {
    palm_test::ensure_boot_id();
    usb_sensor_scope sensor;
    palm_data_capture::timing waits = palm_data_capture::get_timing();
    // A pause far longer than any stop may take on a loaded host: a stop that
    // waited it out cannot pass for a prompt one.
    waits.recovery_pause = std::chrono::milliseconds(60000);
    palm_data_capture::set_timing(waits);
    auto capture = std::make_unique<data_capture>(palm_test::SIM_CHIP_ID);
    ASSERT_TRUE(capture->create(640, 480));
    std::unique_ptr<boost::interprocess::named_semaphore> semaphore;
    ASSERT_NO_THROW(semaphore = std::make_unique<boost::interprocess::named_semaphore>(
                        boost::interprocess::open_only, palm_data_capture::VERMO_CAMERA_POWEROFF_SEM));
    while (semaphore->try_wait()) {
    }
    sensor->unplug(0);
    // Each attempt raises the power-off semaphore just before its pause.
    ASSERT_TRUE(semaphore->timed_wait(boost::posix_time::microsec_clock::universal_time() +
                                      boost::posix_time::seconds(10)));
    const auto start = std::chrono::steady_clock::now();
    capture.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30000)) << "well inside the pause";
}

bool is_reopen(const sim_event& event) { return event.kind == sim_event::usb_open && event.result >= 0; }
bool is_frame_start(const sim_event& event) {
    return event.kind == sim_event::usb_control && event.setup.request == 0x40;
}
bool is_camera_on(const sim_event& event) {
    return event.kind == sim_event::usb_control && event.setup.request == 0x62 && event.setup.value == 256;
}
bool is_camera_off(const sim_event& event) {
    return event.kind == sim_event::usb_control && event.setup.request == 0x62 && event.setup.value == 0;
}

// Unplugs the sensor and waits until the capture searches for it.
void lose_sensor(usb_sensor_scope& sensor) {
    const std::uint64_t mark = sensor->last_sequence();
    sensor->unplug(0);
    ASSERT_TRUE(wait_for_enumerations(sensor, mark, 1));
}

TEST(UsbRecovery, SuspendDuringRecoveryHoldsTheReopenedSensor) {
    streaming_capture run;
    ASSERT_TRUE(run.started());
    auto& [sensor, capture, frame] = run;
    lose_sensor(sensor);
    EXPECT_TRUE(capture.suspend()) << "the gate is taken while the sensor is away";
    const std::uint64_t lost = sensor->last_sequence();
    sensor->replug(0);
    sim_event reopened;
    ASSERT_TRUE(sensor->wait_for_event(is_reopen, std::chrono::seconds(5), lost, &reopened));
    // Held: several frame waits pass without a frame, the camera stays off
    // and no frame is asked for.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(capture.get_latest_frame(frame));
    EXPECT_FALSE(sensor->camera_on(0));
    EXPECT_FALSE(capture.suspend()) << "still held";
    const std::uint64_t resumed = sensor->last_sequence();
    EXPECT_TRUE(sensor.events_after(reopened.sequence, is_frame_start).empty());
    EXPECT_TRUE(sensor.events_after(reopened.sequence, is_camera_on).empty());

    ASSERT_TRUE(capture.resume());
    EXPECT_TRUE(next_frame(capture, frame));
    EXPECT_FALSE(sensor.events_after(resumed, is_camera_on).empty());
}

TEST(UsbRecovery, ResumeDuringRecoveryLetsFramesComeBack) {
    streaming_capture run;
    ASSERT_TRUE(run.started());
    auto& [sensor, capture, frame] = run;
    lose_sensor(sensor);
    capture.suspend();
    EXPECT_TRUE(capture.resume()) << "the gate opens while the sensor is away";
    const std::uint64_t lost = sensor->last_sequence();
    sensor->replug(0);
    ASSERT_TRUE(sensor->wait_for_event(is_reopen, std::chrono::seconds(5), lost));
    const std::uint64_t served = sensor->frames_served(0);
    bool fresh = false;
    for (int i = 0; i < 20 && !fresh; ++i) fresh = capture.get_latest_frame(frame) && sensor->frames_served(0) > served;
    EXPECT_TRUE(fresh);
    EXPECT_TRUE(sensor->camera_on(0));
}

struct format_change {
    int before, after;
    unsigned chunk_after;
};

TEST(UsbRecovery, SensorBackWithAnotherFormatIsReadSafely) {
    for (const format_change row : {format_change{2, 1, 12288}, format_change{1, 2, 24576}}) {
        SCOPED_TRACE(row.after);
        palm_sim::simulated_sensor::settings s = palm_test::fast_sensor_settings();
        s.stamp_frames = false;
        s.test_pattern = true;
        usb_sensor_scope sensor(s);
        sensor->set_bytes_per_pixel(0, row.before);
        data_capture capture(palm_test::SIM_CHIP_ID);
        ASSERT_TRUE(capture.create(640, 480));
        palm_share::frame_info frame;
        ASSERT_TRUE(next_frame(capture, frame));
        const std::uint64_t mark = sensor->last_sequence();
        sensor->unplug(0);
        ASSERT_TRUE(wait_for_enumerations(sensor, mark, 1));
        sensor->set_bytes_per_pixel(0, row.after);
        sensor->replug(0);
        sim_event opened;
        ASSERT_TRUE(sensor->wait_for_event([](const sim_event& e) { return e.kind == sim_event::usb_open && e.result >= 0; },
                                           std::chrono::seconds(5), mark, &opened));
        // Frames of the new format, several ring turns of them, come through exactly.
        int exact = 0;
        for (int i = 0; i < 12; ++i) {
            ASSERT_TRUE(next_frame(capture, frame));
            bool same = true;
            for (int y = 0; y < 480 && same; y += 7)
                for (int x = 0; x < 640 && same; x += 5)
                    same = frame.first[y][x] == palm_sim::pattern_pixel(0, x, y, 255) &&
                           frame.second[y][x] == palm_sim::pattern_pixel(1, x, y, 255);
            exact += same;
        }
        EXPECT_EQ(exact, 12);
        EXPECT_EQ(capture.bytes_per_pixel(), row.after);
        const auto begins = sensor.events_after(opened.sequence, [](const sim_event& e) {
            return e.kind == sim_event::usb_bulk_begin && e.words[0] == 1;
        });
        ASSERT_FALSE(begins.empty());
        EXPECT_EQ(begins[0].size, row.chunk_after);
    }
}

struct transfer_fault_case {
    const char* name;
    palm_sim::usb_fault kind;
    int transfer;
    unsigned long error;
    bool sensor_lost;
};

TEST(UsbRecovery, TransferErrorsDropAFrameOrRecoverTheSensor) {
    const transfer_fault_case cases[] = {
        {"header wait fails with 31 (device not functioning)", palm_sim::usb_fault::wait_error, 0, 31, true},
        {"chunk wait fails with 31", palm_sim::usb_fault::wait_error, 20, 31, true},
        {"header wait aborted (995)", palm_sim::usb_fault::wait_error, 0, 995, false},
        {"chunk wait aborted (995)", palm_sim::usb_fault::wait_error, 20, 995, false},
        {"chunk wait still pending (997)", palm_sim::usb_fault::wait_error, 20, 997, false},
        {"header wait still pending (997)", palm_sim::usb_fault::wait_error, 0, 997, false},
        {"a chunk transfer cannot begin", palm_sim::usb_fault::begin_failure, 30, 0, true},
        // A halt outlives the close and reopen of the recovery: only a pipe
        // reset clears it.
        {"the header transfer stalls", palm_sim::usb_fault::stall, 0, 31, true},
        {"a chunk transfer stalls", palm_sim::usb_fault::stall, 20, 31, true},
    };
    for (const transfer_fault_case& row : cases) {
        SCOPED_TRACE(row.name);
        streaming_capture run;
        ASSERT_TRUE(run.started());
        auto& [sensor, capture, frame] = run;
        const std::uint64_t mark = sensor->last_sequence();
        palm_sim::usb_fault_spec fault;
        fault.kind = row.kind;
        fault.transfer = row.transfer;
        fault.error = row.error;
        sensor->inject_usb_fault(0, fault);
        // The fault struck: the failed wait or begin is in the log.
        ASSERT_TRUE(sensor->wait_for_event(
            [&](const sim_event& e) {
                return row.kind == palm_sim::usb_fault::begin_failure
                           ? e.kind == sim_event::usb_bulk_begin && e.result < 0
                           : e.kind == sim_event::usb_bulk_read && e.words[1] == row.error;
            },
            std::chrono::seconds(5), mark));
        int frames = 0;
        for (int i = 0; i < 5; ++i) frames += next_frame(capture, frame) ? 1 : 0;
        EXPECT_EQ(frames, 5);
        const bool recovered = !sensor.events_after(mark, is_enumeration).empty();
        EXPECT_EQ(recovered, row.sensor_lost);
        // What the sensor had still to send of the frame struck was flushed,
        // so no later header read met it: no frame came out of step, and the
        // camera was never switched off for one.
        EXPECT_TRUE(sensor.events_after(mark, is_camera_off).empty());
    }
}

}  // namespace
