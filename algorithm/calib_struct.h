// Records that cross between the algorithms, the sensor and the calibration:
// one camera's calibration, the camera pair's calibration with the sensor's raw
// block, and a set of sensor register settings with its 256-byte wire form.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "algorithm/palm_struct.h"

namespace palm_struct {

// One camera: principal point, scales and four vanishing points relative to the
// principal point (horizontal pair ordered by x, then vertical pair by y).
struct cp_single {
    double cx = 0;
    double cy = 0;
    double fx = 0;
    double fy = 0;
    _point<double> vanishing_points[4] = {};
};

static_assert(std::is_standard_layout<cp_single>::value, "plain record");
static_assert(sizeof(cp_single) == 96, "twelve doubles");

constexpr int CALIB_BLOCK_SIZE = 512;

// The camera pair. `homography` (row-major 3 x 3) carries normalised
// near-infrared coordinates to normalised visible coordinates.
struct calib_data {
    cp_single nir;
    cp_single vl;
    double homography[9] = {};
    unsigned char raw[CALIB_BLOCK_SIZE] = {};
    // Set: the block is rebuilt from the fields above before it is written.
    bool raw_valid = false;
};

static_assert(sizeof(calib_data::raw) == 512, "the sensor's calibration block is 512 bytes");

// Sensor register settings: (register, value) pairs for the visible sensor and
// for the near-infrared sensor. The wire form is a cache rebuilt when dirty.
class cmos_cfg_data {
public:
    using reg_pair = std::pair<unsigned char, unsigned char>;
    static constexpr int WIRE_SIZE = 256;

    cmos_cfg_data() = default;

    // Sets `reg` in the visible list (first_list) or the near-infrared list,
    // appending the pair when the register is not there yet.
    void set_cmos_reg(unsigned char reg, unsigned char value, bool first_list);

    // The 256-byte wire form, or null when the lists do not fit in it.
    operator const unsigned char*() const;

    // Appends the pairs of a wire form to the two lists. False, with the lists
    // unchanged, when the counts it gives run past the 256 bytes.
    bool read_wire(const unsigned char* wire);

    std::vector<reg_pair> visible_regs;
    std::vector<reg_pair> nir_regs;

private:
    mutable unsigned char wire_[WIRE_SIZE] = {};
    mutable bool dirty_ = true;

    static_assert(sizeof(wire_) == 256, "the register set-up travels as 256 bytes");
};

}  // namespace palm_struct
