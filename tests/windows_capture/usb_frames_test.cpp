// Frames of the Windows capture: a known pattern comes through exactly at both
// formats and chunk sizes; a bad header or a short chunk delivers nothing;
// a frame wait without a new frame gives up; two sensors do not disturb each
// other's transfers; suspend and resume (a pending frame dropped, nothing sent
// to a running capture); exposure regulation on the wire, one ladder per sensor.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <vector>

#include "data_capture/palm_data_capture_win.h"
#include "tests/windows_capture/usb_sensor_scope.h"

namespace {

using palm_data_capture::data_capture;
using palm_sim::sim_event;
using palm_test::next_frame;
using palm_test::streaming_capture;
using palm_test::usb_sensor_scope;

palm_sim::simulated_sensor::settings pattern_settings(unsigned char ceiling = 255) {
    palm_sim::simulated_sensor::settings s = palm_test::fast_sensor_settings();
    s.stamp_frames = false;
    s.test_pattern = true;
    s.pattern_ceiling = ceiling;
    return s;
}

// The first pixel that differs from the pattern, or -1.
long pattern_mismatch(const palm_share::frame_info& frame, unsigned char ceiling = 255) {
    for (int image = 0; image < 2; ++image) {
        const palm_share::palm_image& plane = image == 0 ? frame.first : frame.second;
        if (plane.GetWidth() != 640 || plane.GetHeight() != 480) return 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                if (plane[y][x] != palm_sim::pattern_pixel(image, x, y, ceiling)) return long(image) * 640 * 480 + y * 640 + x;
    }
    return -1;
}

bool of_kind(const sim_event& event, sim_event::kind_t kind) { return event.kind == kind; }

struct format_case {
    int bytes_per_pixel;
    unsigned chunk;
};

TEST(UsbFrames, PatternComesThroughExactlyAtBothFormats) {
    for (const format_case row : {format_case{2, 24576}, format_case{1, 12288}}) {
        SCOPED_TRACE(row.bytes_per_pixel);
        usb_sensor_scope sensor(pattern_settings());
        sensor->set_bytes_per_pixel(0, row.bytes_per_pixel);
        data_capture capture(palm_test::SIM_CHIP_ID);
        ASSERT_TRUE(capture.create(640, 480));
        palm_share::frame_info frame;
        ASSERT_TRUE(next_frame(capture, frame));
        EXPECT_EQ(pattern_mismatch(frame), -1);

        // One frame: the header and 50 chunks, all begun before the frame start.
        const auto log = sensor->events();
        std::vector<unsigned> sizes;
        for (const sim_event& event : log) {
            if (event.kind == sim_event::usb_control && event.setup.request == 0x40) break;
            if (event.kind == sim_event::usb_bulk_begin) sizes.push_back(event.size);
        }
        std::vector<unsigned> expected(1, 512);
        expected.resize(51, row.chunk);
        EXPECT_EQ(sizes, expected);
        const auto starts = sensor.events_after(0, palm_test::control_with(0x40));
        ASSERT_FALSE(starts.empty());
        EXPECT_EQ(starts[0].setup.request_type, 0x42);
        EXPECT_EQ(starts[0].setup.value, 1);
        EXPECT_EQ(starts[0].setup.index, 0);
        EXPECT_EQ(starts[0].setup.length, 0);
    }
}

// The sequence numbers of the frames served with the fault: those whose header
// read (bad header) or last chunk read (short frame) shows it.
std::set<std::uint32_t> stamps_delivered(data_capture& capture, int count) {
    std::set<std::uint32_t> stamps;
    palm_share::frame_info frame;
    for (int i = 0; i < count; ++i)
        if (next_frame(capture, frame)) stamps.insert(palm_test::frame_stamp(frame.first));
    return stamps;
}

TEST(UsbFrames, BadHeaderSwitchesTheCameraOffForOneCycleAndDeliversNothing) {
    streaming_capture run;
    ASSERT_TRUE(run.started());
    auto& [sensor, capture, frame] = run;
    const std::uint64_t mark = sensor->last_sequence();
    palm_sim::usb_fault_spec fault;
    fault.kind = palm_sim::usb_fault::bad_header;
    sensor->inject_usb_fault(0, fault);
    sim_event off;
    ASSERT_TRUE(sensor->wait_for_event(
        [](const sim_event& e) { return e.kind == sim_event::usb_control && e.setup.request == 0x62 && e.setup.value == 0; },
        std::chrono::seconds(5), mark, &off));
    ASSERT_TRUE(sensor->wait_for_event(
        [](const sim_event& e) { return e.kind == sim_event::usb_control && e.setup.request == 0x62 && e.setup.value == 256; },
        std::chrono::seconds(5), off.sequence));
    const std::set<std::uint32_t> delivered = stamps_delivered(capture, 10);

    std::uint32_t bad = 0;
    int starts_while_off = 0;
    bool after_off = false;
    for (const sim_event& event : sensor.events_after(mark, [](const sim_event&) { return true; })) {
        if (event.sequence == off.sequence) after_off = true;
        if (!after_off && event.kind == sim_event::usb_bulk_read && event.words[0] == 0) bad = event.words[2];
        if (after_off && event.kind == sim_event::usb_control && event.setup.request == 0x62 && event.setup.value == 256)
            break;
        if (after_off && event.kind == sim_event::usb_control && event.setup.request == 0x40) ++starts_while_off;
    }
    ASSERT_NE(bad, 0u);
    EXPECT_EQ(starts_while_off, 1);
    EXPECT_EQ(delivered.count(bad), 0u);
    ASSERT_FALSE(delivered.empty());
    EXPECT_GT(*delivered.rbegin(), bad);
}

TEST(UsbFrames, ShortChunkDeliversNothing) {
    streaming_capture run;
    ASSERT_TRUE(run.started());
    auto& [sensor, capture, frame] = run;
    const std::uint64_t mark = sensor->last_sequence();
    palm_sim::usb_fault_spec fault;
    fault.kind = palm_sim::usb_fault::short_frame;
    fault.bytes = 1000;
    sensor->inject_usb_fault(0, fault);
    sim_event short_read;
    ASSERT_TRUE(sensor->wait_for_event(
        [](const sim_event& e) { return e.kind == sim_event::usb_bulk_read && e.result >= 0 && unsigned(e.result) < e.size; },
        std::chrono::seconds(5), mark, &short_read));
    const std::set<std::uint32_t> delivered = stamps_delivered(capture, 10);
    EXPECT_EQ(short_read.words[0], 50u);
    EXPECT_EQ(delivered.count(short_read.words[2]), 0u);
    ASSERT_FALSE(delivered.empty());
    EXPECT_GT(*delivered.rbegin(), short_read.words[2]);
    EXPECT_TRUE(sensor.events_after(mark, [](const sim_event& e) { return e.kind == sim_event::usb_enumerate; }).empty());
}

TEST(UsbFrames, SecondWaitWithoutANewFrameGivesUp) {
    palm_sim::simulated_sensor::settings slow = palm_test::fast_sensor_settings();
    slow.frame_period = std::chrono::milliseconds(3000);
    usb_sensor_scope sensor(slow);
    palm_data_capture::timing waits = palm_data_capture::get_timing();
    waits.frame_wait = std::chrono::milliseconds(400);
    palm_data_capture::set_timing(waits);
    data_capture capture(palm_test::SIM_CHIP_ID);
    ASSERT_TRUE(capture.create(640, 480));
    palm_share::frame_info frame;
    ASSERT_TRUE(next_frame(capture, frame, 5));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(capture.get_latest_frame(frame));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(380));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
}

TEST(UsbFrames, TwoSensorsDoNotDisturbEachOthersTransfers) {
    usb_sensor_scope sensor(palm_test::fast_sensor_settings(), false);
    const char* const chips[2] = {palm_test::SIM_CHIP_ID, "2B3C4D5E6F708192"};
    for (const char* chip : chips) sensor->add_node(palm_sim::make_sensor_node(chip));
    data_capture first(chips[0]), second(chips[1]);
    ASSERT_TRUE(first.create(640, 480));
    ASSERT_TRUE(second.create(640, 480));
    palm_share::frame_info frame;
    // Both stream (the first frames wait for the scene to be rendered).
    ASSERT_TRUE(next_frame(first, frame));
    ASSERT_TRUE(next_frame(second, frame));
    const std::uint64_t mark = sensor->last_sequence();
    // Each frame is waited for as long as any other: on a loaded host two
    // streams sharing the cores may take more than a few frame waits, and the
    // transfer log below, not the pace, tells whether they disturbed each other.
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(next_frame(first, frame));
        ASSERT_TRUE(next_frame(second, frame));
    }
    // Every transfer of every frame ended on its own: nothing was aborted.
    EXPECT_TRUE(sensor.events_after(mark, [](const sim_event& e) { return of_kind(e, sim_event::usb_bulk_abort); }).empty());
}

TEST(UsbFrames, SuspendAndResumeFollowTheCaptureContract) {
    usb_sensor_scope sensor;
    data_capture capture(palm_test::SIM_CHIP_ID);
    ASSERT_TRUE(capture.create(640, 480));
    std::uint64_t mark = sensor->last_sequence();
    EXPECT_TRUE(capture.suspend());
    EXPECT_FALSE(sensor->camera_on(0));
    // A second suspend, by the gate's own holder, does not take it again but
    // still switches the camera off.
    EXPECT_FALSE(capture.suspend());
    EXPECT_EQ(sensor.events_after(mark, palm_test::control_with(0x62)).size(), 2u);
    mark = sensor->last_sequence();
    EXPECT_TRUE(capture.resume());
    EXPECT_TRUE(sensor->camera_on(0));
    palm_share::frame_info frame;
    EXPECT_TRUE(next_frame(capture, frame));
}

TEST(UsbFrames, ResumeOfARunningCaptureSendsNothing) {
    streaming_capture run;
    ASSERT_TRUE(run.started());
    auto& [sensor, capture, frame] = run;
    const std::uint64_t mark = sensor->last_sequence();
    EXPECT_TRUE(capture.resume());
    // Frames go on; the only requests after the resume are the capture
    // thread's own frame starts and exposure writes.
    ASSERT_TRUE(next_frame(capture, frame));
    EXPECT_TRUE(sensor.events_after(mark, palm_test::control_with(0x62)).empty());
}

// Frame reads whose last chunk was served: the frame is complete on the wire.
bool completes_a_frame(const sim_event& event) {
    return event.kind == sim_event::usb_bulk_read && event.words[0] == palm_data_capture::FRAME_CHUNKS &&
           event.result > 0;
}

TEST(UsbFrames, SuspendDropsAFrameAlreadyHandedOver) {
    streaming_capture run;
    ASSERT_TRUE(run.started());
    auto& [sensor, capture, frame] = run;
    // A frame completed after the one taken, and the next frame's transfers
    // began: the capture thread handed it over before it started them.
    sim_event completed;
    ASSERT_TRUE(sensor->wait_for_event(completes_a_frame, std::chrono::seconds(5), sensor->last_sequence(),
                                       &completed));
    ASSERT_TRUE(sensor->wait_for_event([](const sim_event& e) { return of_kind(e, sim_event::usb_bulk_begin); },
                                       std::chrono::seconds(5), completed.sequence));
    ASSERT_TRUE(capture.suspend());
    EXPECT_FALSE(capture.get_latest_frame(frame)) << "the pending frame was dropped";
    ASSERT_TRUE(capture.resume());
    ASSERT_TRUE(next_frame(capture, frame));
    EXPECT_GT(palm_test::frame_stamp(frame.first), completed.words[2]);
}

struct regulation_case {
    const char* name;
    unsigned char ceiling;
    std::vector<std::vector<unsigned char>> expected_sets;
};

TEST(UsbFrames, RegulationWritesOnlyAChangedLadder) {
    // A dark centre steps both sensors from 128 to their next rung, the
    // visible one to 240 and the near-infrared one to 255: one set-up record
    // with both lists; a bright one changes nothing.
    const std::vector<unsigned char> both_step_up = {2, 0x08, 0x00, 0x10, 0xF0, 2, 0x08, 0x00, 0x10, 0xFF};
    const regulation_case cases[] = {
        {"dark frame", 60, {both_step_up}},
        {"bright frame", 200, {}},
    };
    for (const regulation_case& row : cases) {
        SCOPED_TRACE(row.name);
        usb_sensor_scope sensor(pattern_settings(row.ceiling));
        data_capture capture(palm_test::SIM_CHIP_ID);
        ASSERT_TRUE(capture.create(640, 480));
        const std::uint64_t mark = sensor->last_sequence();
        palm_share::frame_info frame;
        ASSERT_TRUE(next_frame(capture, frame));
        std::vector<std::vector<unsigned char>> sets;
        for (const sim_event& event : sensor.events_after(mark, palm_test::control_with(0x50))) {
            EXPECT_EQ(event.setup.value, 0);
            ASSERT_EQ(event.data.size(), 256u);
            std::vector<unsigned char> head(event.data.begin(), event.data.begin() + 10);
            EXPECT_TRUE(std::all_of(event.data.begin() + 10, event.data.end(), [](unsigned char b) { return b == 0; }));
            sets.push_back(head);
        }
        EXPECT_EQ(sets, row.expected_sets);
    }
}

TEST(UsbFrames, TwoSensorsEachKeepTheirOwnExposureLadder) {
    usb_sensor_scope sensor(pattern_settings(60), false);
    const char* const chips[2] = {palm_test::SIM_CHIP_ID, "2B3C4D5E6F708192"};
    for (const char* chip : chips) sensor->add_node(palm_sim::make_sensor_node(chip));
    data_capture first(chips[0]), second(chips[1]);
    ASSERT_TRUE(first.create(640, 480));
    ASSERT_TRUE(second.create(640, 480));
    data_capture* const captures[2] = {&first, &second};
    // Dark frames, taken from the two sensors in turn: each climbs its own
    // ladder one rung per frame, from the lowest rung both start on.
    struct rung {
        unsigned nir, visible;
    };
    const rung climb[] = {{255, 240}, {368, 511}};
    palm_share::frame_info frame;
    for (const rung& expected : climb) {
        for (int node = 0; node < 2; ++node) {
            ASSERT_TRUE(next_frame(*captures[node], frame));
            EXPECT_EQ(sensor->register_value(node, 0x0008) << 8 | sensor->register_value(node, 0x0010), expected.nir)
                << "node " << node;
            EXPECT_EQ(sensor->register_value(node, 0x0108) << 8 | sensor->register_value(node, 0x0110),
                      expected.visible)
                << "node " << node;
        }
    }
}

}  // namespace
