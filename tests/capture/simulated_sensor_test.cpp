// The simulated sensor itself: its selection from the environment, the demo
// scenario that places and removes a palm on its own, rendered palm frames
// through the capture (a whole hand, each frame with its own noise), and its
// own record of the calibration block layout.
#include "simulation/simulated_sensor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>
#include <cstring>
#include <linux/ioctl.h>

#include "algorithm/camera_model.h"
#include "algorithm/feature_extract.h"
#include "algorithm/feature_match.h"
#include "algorithm/palm_crop.h"
#include "data_capture/device_io.h"
#include "data_capture/palm_data_capture.h"
#include "tests/support/simulated_sensor_scope.h"

using namespace palm_sim;
using std::chrono::milliseconds;

namespace {

TEST(SimulatedSensor, IsSelectedByTheEnvironmentVariable) {
    palm_data_capture::set_device_io(nullptr);
    setenv("VERMO_SIMULATED_SENSOR", "1", 1);
    auto io = palm_data_capture::get_device_io();
    unsetenv("VERMO_SIMULATED_SENSOR");
    auto* simulated = dynamic_cast<simulated_sensor*>(io.get());
    ASSERT_NE(simulated, nullptr);
    const int fd = simulated->open("/dev/vermocam0");
    EXPECT_GE(fd, 0) << "one sensor attached";
    unsigned char id[8] = {};
    EXPECT_GE(simulated->ioctl(fd, _IOWR('U', 12, int), id), 0);
    simulated->close(fd);
    EXPECT_LT(simulated->open("/dev/vermocam1"), 0);
    palm_data_capture::set_device_io(nullptr);
    io.reset();

    // Without the variable the real driver's calls are used.
    auto real = palm_data_capture::get_device_io();
    EXPECT_EQ(dynamic_cast<simulated_sensor*>(real.get()), nullptr);
    palm_data_capture::set_device_io(nullptr);
}

TEST(SimulatedSensor, DemoScenarioPlacesAndRemovesThePalmByItself) {
    simulated_sensor sensor(palm_test::fast_sensor_settings());
    sensor.add_node(make_sensor_node(palm_test::SIM_CHIP_ID));
    sensor.start_demo_scenario(milliseconds(20), milliseconds(40));
    const int fd = sensor.open("/dev/vermocam0");
    ASSERT_GE(fd, 0);
    auto palm_reported = [&] {
        std::uint16_t record[520] = {};
        record[1] = 'U';
        record[2] = 1;
        record[3] = 1;
        record[4] = 1;
        return sensor.ioctl(fd, _IOWR('U', 16, int), record) >= 0 && record[0] != 0;
    };
    // The sensor's own answer to the palm request follows the scenario.
    for (bool wanted : {true, false, true}) {
        const auto until = std::chrono::steady_clock::now() + milliseconds(5000);
        bool seen = false;
        while (!seen && std::chrono::steady_clock::now() < until) seen = palm_reported() == wanted;
        EXPECT_TRUE(seen) << wanted;
    }
    sensor.close(fd);
}

TEST(SimulatedSensor, PalmFramesShowTheRenderedHand) {
    palm_test::simulated_sensor_scope sensor;
    palm_scene scene;
    scene.identity = 7;
    sensor->place_palm(scene);
    ASSERT_TRUE(sensor->wait_scene_rendered(milliseconds(5000)));
    ASSERT_NE(palm_data_capture::get_instance(""), nullptr);
    auto capture = palm_data_capture::find_instance("");
    ASSERT_TRUE(capture->create(640, 480));
    palm_share::frame_info frame;
    bool got = false;
    for (int i = 0; i < 50 && !got; ++i) got = capture->get_latest_frame(frame);
    ASSERT_TRUE(got);
    // The palm centre is bright in near-infrared; the ground stays dark.
    EXPECT_GT(frame.second[190][320], 120);
    EXPECT_LT(frame.second[20][20], 60);
}

// The sensor's palm report and its frames change together: once it reports
// the palm, every frame it serves shows it, and once it reports none, none
// does, however long the rendering of the new scene takes.
TEST(SimulatedSensor, ReportsThePalmOnlyWithFramesThatShowIt) {
    palm_test::simulated_sensor_scope sensor;
    ASSERT_NE(palm_data_capture::get_instance(""), nullptr);
    auto capture = palm_data_capture::find_instance("");
    ASSERT_TRUE(capture->create(640, 480));
    // The near-infrared level at the palm centre of the first frame served
    // after the report turned to `wanted`.
    auto centre_after_report = [&](bool wanted) -> int {
        const auto until = std::chrono::steady_clock::now() + milliseconds(10000);
        while (capture->query_palm_on() != wanted)
            if (std::chrono::steady_clock::now() > until) return -1;
        const std::uint64_t reported_at = sensor->frames_served(0);
        while (std::chrono::steady_clock::now() < until) {
            palm_share::frame_info frame;
            if (!capture->get_latest_frame(frame)) continue;
            const unsigned char* p = frame.first.GetBuffer();
            const std::uint32_t stamp = p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
            if (stamp > reported_at) return frame.second[190][320];
        }
        return -1;
    };
    palm_scene scene;
    scene.identity = 7;
    for (int round = 0; round < 3; ++round) {
        sensor->place_palm(scene);
        const int on = centre_after_report(true);
        EXPECT_GT(on, 120) << "round " << round << ": reported a palm its frames did not show";
        sensor->remove_palm();
        const int off = centre_after_report(false);
        EXPECT_GE(off, 0) << "round " << round;
        EXPECT_LT(off, 60) << "round " << round << ": reported no palm while its frames showed one";
    }
}

// Frames read through the capture, each a new one (the sensor stamps its
// sequence number into the first visible pixels).
std::vector<palm_share::frame_info> read_frames(palm_test::simulated_sensor_scope& sensor, const palm_scene& scene,
                                                int count) {
    sensor->place_palm(scene);
    EXPECT_TRUE(sensor->wait_scene_rendered(milliseconds(5000)));
    auto capture = palm_data_capture::get_instance("") ? palm_data_capture::find_instance("") : nullptr;
    EXPECT_NE(capture, nullptr);
    std::vector<palm_share::frame_info> frames;
    if (!capture || !capture->create(640, 480)) return frames;
    std::uint32_t last = 0;
    const auto until = std::chrono::steady_clock::now() + milliseconds(10000);
    while (int(frames.size()) < count && std::chrono::steady_clock::now() < until) {
        palm_share::frame_info frame;
        if (!capture->get_latest_frame(frame)) continue;
        const unsigned char* p = frame.first.GetBuffer();
        const std::uint32_t stamp = p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
        if (stamp <= last) continue;
        last = stamp;
        frames.push_back(frame);
    }
    return frames;
}

// Near-infrared points of the default scene (palm centre (320, 190), scale
// 1.2, thumb 30 degrees from the fingers): the forearm above the wrist, the
// thumb's middle, and the ground beside the little finger.
TEST(SimulatedSensor, ServesAWholeHandUnlessToldOtherwise) {
    struct row {
        const char* name;
        palm_sim::render_settings rendering;
        bool limbs;
    };
    const row rows[] = {{"default", simulated_sensor::settings{}.rendering, true},
                        {"bare hand", palm_sim::render_settings{}, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        simulated_sensor::settings settings = palm_test::fast_sensor_settings();
        settings.rendering = r.rendering;
        palm_test::simulated_sensor_scope sensor(settings);
        const auto frames = read_frames(sensor, palm_scene{}, 1);
        ASSERT_EQ(frames.size(), 1u);
        const palm_share::palm_image& nir = frames[0].second;
        EXPECT_GT(nir[190][320], 120) << "palm";
        EXPECT_EQ(nir[20][320] > 120, r.limbs) << "forearm";
        EXPECT_EQ(nir[244][154] > 120, r.limbs) << "thumb";
        EXPECT_LT(nir[300][520], 60) << "ground";
    }
}

// A palm held still (one rendered pose): every frame read carries noise of
// its own, two draws of sigma 2 differing by about 2 * 2 / sqrt(pi) grey
// levels per pixel, yet the frames code as the same palm. Measured between
// consecutive frames: print distance 0.10-0.11, vein 0.14-0.15.
TEST(SimulatedSensor, ConsecutiveFramesOfAStillPalmDifferInNoiseButCodeClose) {
    simulated_sensor::settings settings = palm_test::fast_sensor_settings();
    settings.render_variants = 1;
    palm_test::simulated_sensor_scope sensor(settings);
    palm_algorithm::set_calib_para(neutral_calibration(), true);
    palm_scene scene;
    scene.identity = 21;
    const auto frames = read_frames(sensor, scene, 4);
    ASSERT_EQ(frames.size(), 4u);

    const double expected = 4 / std::sqrt(3.14159265359);
    std::vector<palm_feature::single_feature> prints(frames.size()), veins(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            for (int image = 0; image < 2; ++image) {
                const palm_share::palm_image& a = image ? frames[i - 1].second : frames[i - 1].first;
                const palm_share::palm_image& b = image ? frames[i].second : frames[i].first;
                double sum = 0;
                for (int y = 1; y < 480; ++y)  // row 0 holds the stamp
                    for (int x = 0; x < 640; ++x) sum += std::abs(a[y][x] - b[y][x]);
                EXPECT_NEAR(sum / (479 * 640), expected, 0.15) << "image " << image;
            }
        }
        std::vector<palm_share::image_pair> regions;
        palm_struct::_crop_results results;
        ASSERT_EQ(palm_algorithm::get_crop_inst()->Crop(frames[i], regions, results), 0);
        ASSERT_EQ(regions.size(), 1u);
        ASSERT_EQ(palm_algorithm::get_extractor_inst()->extract(regions[0].first, prints[i]), 1);
        ASSERT_EQ(palm_algorithm::get_extractor_inst()->extract(regions[0].second, veins[i]), 1);
    }
    const auto* matcher = palm_algorithm::get_feature_match_inst();
    for (size_t i = 1; i < frames.size(); ++i) {
        const float print = matcher->match(prints[i - 1], prints[i], palm_algorithm::i_feature_match::MATCH_ALL);
        const float vein = matcher->match(veins[i - 1], veins[i], palm_algorithm::i_feature_match::MATCH_ALL);
        EXPECT_LT(print, 0.2f) << i;
        EXPECT_LT(vein, 0.2f) << i;
    }
}

TEST(SimulatedSensor, CalibrationBlockHoldsTheVisibleCameraFirst) {
    palm_struct::calib_data data;
    data.vl.cx = 1.5;
    data.nir.cx = 2.5;
    data.homography[8] = 3.5;
    unsigned char block[512];
    write_calib_block(data, block);
    double value;
    std::memcpy(&value, block, 8);
    EXPECT_EQ(value, 1.5);
    std::memcpy(&value, block + 96, 8);
    EXPECT_EQ(value, 2.5);
    std::memcpy(&value, block + 192 + 64, 8);
    EXPECT_EQ(value, 3.5);
}

}  // namespace
