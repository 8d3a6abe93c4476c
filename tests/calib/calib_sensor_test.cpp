// A computed calibration goes where the system keeps it: written to the
// (simulated) sensor's calibration block in the block's layout, read back as the
// capture reads it at start-up, and installed for the coordinate correction.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "algorithm/Calib.h"
#include "algorithm/palm_crop.h"
#include "data_capture/palm_data_capture_linux.h"
#include "tests/support/calib_grid_render.h"
#include "tests/support/simulated_sensor_scope.h"

namespace {

bool same_fields(const palm_struct::calib_data& a, const palm_struct::calib_data& b) {
    return std::memcmp(&a.nir, &b.nir, sizeof a.nir) == 0 && std::memcmp(&a.vl, &b.vl, sizeof a.vl) == 0 &&
           std::memcmp(a.homography, b.homography, sizeof a.homography) == 0;
}

TEST(calib_sensor, ComputedCalibrationIsWrittenReadBackAndInstalled) {
    calib_test::grid_scene scene;
    scene.noise_sigma = 3;
    const calib_test::grid_pair pair = calib_test::render_grid_pair(scene);
    palm_struct::calib_data computed;
    ASSERT_EQ(palm_algorithm::get_calib_inst()->calib_calc(pair.nir, pair.vis, computed), 0);
    ASSERT_TRUE(computed.raw_valid);

    palm_test::simulated_sensor_scope sensor;
    sensor->set_never_calibrated(0);
    palm_data_capture::data_capture capture(palm_test::SIM_CHIP_ID);
    ASSERT_TRUE(capture._init_camera());
    const std::uint64_t before = sensor->last_sequence();
    ASSERT_TRUE(capture.set_calib_data(computed));

    // The block sent: visible camera, near-infrared camera, homography, in
    // that order, as raw doubles.
    const palm_sim::sim_event* sent = nullptr;
    const auto events = sensor->events();
    for (const auto& e : events)
        if (e.sequence > before && e.kind == palm_sim::sim_event::ioctl && e.number == 11) sent = &e;
    ASSERT_NE(sent, nullptr);
    ASSERT_EQ(sent->data.size(), 512u);
    EXPECT_EQ(std::memcmp(sent->data.data(), &computed.vl, 96), 0);
    EXPECT_EQ(std::memcmp(sent->data.data() + 96, &computed.nir, 96), 0);
    EXPECT_EQ(std::memcmp(sent->data.data() + 192, computed.homography, 72), 0);

    // Read back as at start-up, into a record that held something else.
    palm_struct::calib_data read_back = calib_test::fixture_truth();
    ASSERT_TRUE(capture.get_calib_data(read_back));
    EXPECT_TRUE(same_fields(read_back, computed));

    // Installed for the coordinate correction (tables not rebuilt here), then
    // the previous calibration is put back.
    const palm_struct::calib_data previous = palm_algorithm::CPalmCrop::get_calib_para();
    ASSERT_TRUE(palm_algorithm::set_calib_para(read_back, false));
    EXPECT_TRUE(same_fields(palm_algorithm::CPalmCrop::get_calib_para(), computed));
    palm_algorithm::set_calib_para(previous, false);
}

}  // namespace
