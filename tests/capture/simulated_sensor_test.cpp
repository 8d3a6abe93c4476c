// The simulated sensor itself: its selection from the environment, the demo
// scenario that places and removes a palm on its own, rendered palm frames
// through the capture, and its own record of the calibration block layout.
#include "simulation/simulated_sensor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <linux/ioctl.h>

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
