// The calibration block layout, read and assembled once for both captures.
#include "data_capture/calib_block.h"

#include <algorithm>
#include <cstring>

namespace palm_data_capture {

namespace {

// The visible camera's record starts at offset 0, the near-infrared record 96 bytes in and the
// homography 192 bytes in; reading and assembling use the same offsets.
constexpr int NIR_OFFSET = 96;
constexpr int HOMOGRAPHY_OFFSET = 192;

}  // namespace

bool read_calib_block(const unsigned char* block, palm_struct::calib_data& data) {
    // A block whose every byte is 0xFF was never written, so nothing is copied and `data` keeps
    // its earlier contents.
    if (std::all_of(block, block + palm_struct::CALIB_BLOCK_SIZE, [](unsigned char b) { return b == 0xFF; }))
        return false;
    std::memcpy(&data.vl, block, sizeof data.vl);
    std::memcpy(&data.nir, block + NIR_OFFSET, sizeof data.nir);
    std::memcpy(data.homography, block + HOMOGRAPHY_OFFSET, sizeof data.homography);
    return true;
}

void assemble_calib_block(const palm_struct::calib_data& data, unsigned char* block) {
    // Starting from the raw block keeps the bytes after the homography as stored; when `raw_valid`
    // is false the raw block goes back unchanged.
    std::memcpy(block, data.raw, palm_struct::CALIB_BLOCK_SIZE);
    if (!data.raw_valid) return;
    std::memcpy(block, &data.vl, sizeof data.vl);
    std::memcpy(block + NIR_OFFSET, &data.nir, sizeof data.nir);
    std::memcpy(block + HOMOGRAPHY_OFFSET, data.homography, sizeof data.homography);
}

}  // namespace palm_data_capture
