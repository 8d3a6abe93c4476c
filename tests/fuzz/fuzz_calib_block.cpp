// Fuzz target over the calibration block as a sensor hands it over: the
// camera records and the homography taken from the 512 bytes are installed
// and the coordinate tables rebuilt from them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "algorithm/calib_struct.h"
#include "algorithm/palm_crop.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    unsigned char block[palm_struct::CALIB_BLOCK_SIZE] = {};
    std::memcpy(block, data, size < sizeof block ? size : sizeof block);
    palm_struct::calib_data calib;
    // Visible camera first, then near-infrared, then the homography.
    std::memcpy(&calib.vl, block, sizeof calib.vl);
    std::memcpy(&calib.nir, block + 96, sizeof calib.nir);
    std::memcpy(calib.homography, block + 192, sizeof calib.homography);
    std::memcpy(calib.raw, block, sizeof block);
    calib.raw_valid = true;
    palm_algorithm::set_calib_para(calib, true);
    palm_struct::_point<int> raw{};
    palm_algorithm::CPalmCrop::MappingForward(palm_struct::_point<int>{320, 240}, raw, true);
    return 0;
}
