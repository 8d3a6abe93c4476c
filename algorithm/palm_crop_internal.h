// Shared access to the installed calibration and its correction tables for the
// localisation code: a reader guard that holds the calibration's reader lock
// (building the tables first when none exist yet) and the conversions that work
// on what the guard holds. Not part of the public interface.
#pragma once

#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>

#include "algorithm/palm_crop.h"

namespace palm_algorithm {

// Installing a calibration or rebuilding/loading the tables takes this lock as
// writer; every conversion and sampling reads under it. It is never taken twice
// on one thread (a waiting writer would block the second reader).
boost::shared_mutex& calib_lock();

class calib_guard {
public:
    // With `need_tables`, tables missing at this point are built first from the
    // installed calibration, so a lookup never meets an absent table.
    explicit calib_guard(bool need_tables);
    calib_guard(const calib_guard&) = delete;
    calib_guard& operator=(const calib_guard&) = delete;

    const palm_struct::calib_data& calib() const { return CPalmCrop::_calibPara; }
    const palm_struct::cp_single& camera(bool nir) const { return nir ? calib().nir : calib().vl; }
    // Null when the tables do not exist (only without `need_tables`).
    const unsigned short* table_x(bool nir) const { return nir ? CPalmCrop::piMapNIRx : CPalmCrop::piMapVLx; }
    const unsigned short* table_y(bool nir) const { return nir ? CPalmCrop::piMapNIRy : CPalmCrop::piMapVLy; }

private:
    boost::shared_lock<boost::shared_mutex> lock_;
};

// Conversions under a held guard.
void distort_to_normal(const calib_guard& g, const palm_struct::_point<int>& raw, palm_struct::_point<int>& normal,
                       bool nir);
void normal_to_distort(const calib_guard& g, const palm_struct::_point<int>& normal, palm_struct::_point<int>& raw,
                       bool nir);
void nir_to_vl_normal(const calib_guard& g, const palm_struct::_point<int>& nir_normal,
                      palm_struct::_point<int>& vl_normal);
// The grey value that a calibrated pixel of the chosen camera sees in `image`;
// 0 outside the tables or outside the image.
unsigned char sample_normal(const calib_guard& g, const palm_share::CYImage& image, int x, int y, bool nir);

// Nearest integer, halves away from zero. A value that is not finite or lies
// beyond +-2^28 gives +-2^28 (NaN the negative end): a point outside every
// image, never an undefined conversion.
int round_half_away(double v);

}  // namespace palm_algorithm
