// The sensor's 512-byte calibration block as both sensor captures read and
// write it, whatever the transport: the visible camera's record first, then
// the near-infrared camera's, then the homography; the bytes after them are
// kept as the sensor stored them.
#pragma once

#include "algorithm/calib_struct.h"

namespace palm_data_capture {

// The camera records and the homography of `block` into `data`. False, with
// `data` unchanged, for a block never written (all bytes 0xFF).
bool read_calib_block(const unsigned char* block, palm_struct::calib_data& data);

// The block to store for `data`: its raw block, with the camera records and
// the homography laid over it when `raw_valid` asks for a rebuild.
void assemble_calib_block(const palm_struct::calib_data& data, unsigned char* block);

}  // namespace palm_data_capture
