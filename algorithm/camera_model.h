// The camera model behind a `palm_struct::cp_single`: straight lines of the
// scene appear in a raw image as circular arcs through two vanishing points per
// axis, and along each axis a raw distance d from the principal point stands for
// the undistorted distance tan(d / f) * f. The two mappings carry an offset from
// the principal point between undistorted and raw coordinates; the coordinate
// correction builds its per-pixel tables with them and the calibration
// normalises grid crossings with them. Also here: the two calibration records
// the system starts from (the built-in default and the neutral record).
#pragma once

#include "algorithm/calib_struct.h"
#include "algorithm/palm_struct.h"

namespace palm_algorithm {

// Undistorted offset from the principal point to raw offset. `in` and `out`
// may be the same object.
void MappingForward(const palm_struct::_point<double>& in, palm_struct::_point<double>& out,
                    const palm_struct::cp_single& cp);

// Raw offset from the principal point to undistorted offset. `in` and `out`
// may be the same object.
void MappingBackward(const palm_struct::_point<double>& in, palm_struct::_point<double>& out,
                     const palm_struct::cp_single& cp);

// The calibration installed at load, before a sensor's own is known: raw block
// zero, marked to be rebuilt from the fields.
palm_struct::calib_data builtin_default_calib();

// A calibration that changes nothing: both cameras with principal point
// (320, 240), scales 1e5 and vanishing points 1e5 * pi / 2 out on each axis,
// identity homography. Its correction tables are exactly 64 * x and 64 * y.
palm_struct::calib_data neutral_calib();

}  // namespace palm_algorithm

// The calibration code reaches the mappings without the namespace as well.
using palm_algorithm::MappingBackward;
using palm_algorithm::MappingForward;
