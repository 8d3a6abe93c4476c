// The simulated sensor's calibration: the core's neutral record (both cameras
// alike, so a visible and a near-infrared pixel see the same palm point) and
// its 512-byte block as the sensor stores it.
#include "simulation/simulated_sensor.h"

#include <algorithm>
#include <cstring>

#include "algorithm/camera_model.h"

namespace palm_sim {

namespace {

void put_double(unsigned char* at, double value) { std::memcpy(at, &value, sizeof value); }

}  // namespace

palm_struct::calib_data neutral_calibration() {
    // The core's neutral record, left unmarked for a rebuild: the simulated
    // sensor stores it through write_calib_block.
    palm_struct::calib_data data = palm_algorithm::neutral_calib();
    data.raw_valid = false;
    return data;
}

void write_calib_block(const palm_struct::calib_data& data, unsigned char* block) {
    std::memset(block, 0, palm_struct::CALIB_BLOCK_SIZE);
    auto put_camera = [&](unsigned char* at, const palm_struct::cp_single& camera) {
        const double values[12] = {camera.cx,
                                   camera.cy,
                                   camera.fx,
                                   camera.fy,
                                   camera.vanishing_points[0].x,
                                   camera.vanishing_points[0].y,
                                   camera.vanishing_points[1].x,
                                   camera.vanishing_points[1].y,
                                   camera.vanishing_points[2].x,
                                   camera.vanishing_points[2].y,
                                   camera.vanishing_points[3].x,
                                   camera.vanishing_points[3].y};
        for (int i = 0; i < 12; ++i) put_double(at + 8 * i, values[i]);
    };
    put_camera(block, data.vl);
    put_camera(block + 96, data.nir);
    for (int i = 0; i < 9; ++i) put_double(block + 192 + 8 * i, data.homography[i]);
}

}  // namespace palm_sim
