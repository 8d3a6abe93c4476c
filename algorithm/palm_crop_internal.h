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
// writer (inside the install lock, only to put finished tables in place); every
// conversion and sampling reads under it. It is never taken twice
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

// Whether the four tables of `tables` (a mapping file's block, entries in
// table order) agree with `calib`'s camera model at a spread that leaves no
// 512-byte block of any table unchecked.
bool mapping_tables_match(const palm_struct::calib_data& calib, const unsigned short* tables);

// Conversions under a held guard.
void distort_to_normal(const calib_guard& g, const palm_struct::_point<int>& raw, palm_struct::_point<int>& normal,
                       bool nir);
void normal_to_distort(const calib_guard& g, const palm_struct::_point<int>& normal, palm_struct::_point<int>& raw,
                       bool nir);
void nir_to_vl_normal(const calib_guard& g, const palm_struct::_point<int>& nir_normal,
                      palm_struct::_point<int>& vl_normal);
// The grey values that calibrated pixels of one camera see in that camera's raw
// `image`: the table gives the raw position in 1/64 pixel, sampled as
// CYImage::Interpolation with 6 fractional bits does (written out here for the
// per-sample path). 0 outside the tables (there is no raw position to read:
// the lookup would hand back whole pixels where 1/64 pixel is meant) and 0
// outside the image.
class normal_sampler {
public:
    normal_sampler(const calib_guard& g, const palm_share::CYImage& image, bool nir)
        : table_x_(g.table_x(nir)),
          table_y_(g.table_y(nir)),
          pixels_(image.GetBuffer()),
          width_(image.GetWidth()),
          limit_x_(image.IsValid() ? (image.GetWidth() - 1) * ONE : -1),
          limit_y_(image.IsValid() ? (image.GetHeight() - 1) * ONE : -1) {}

    unsigned char operator()(int x, int y) const {
        if (x < 0 || y < 0 || x >= CPalmCrop::MAP_WIDTH || y >= CPalmCrop::MAP_HEIGHT) return 0;
        const int i = x + CPalmCrop::MAP_WIDTH * y;
        const int rx = table_x_[i], ry = table_y_[i];  // never negative
        if (rx > limit_x_ || ry > limit_y_) return 0;
        const int ix = rx >> SHIFT, fx = rx & (ONE - 1);
        const int iy = ry >> SHIFT, fy = ry & (ONE - 1);
        const unsigned char* row = pixels_ + iy * width_;
        if (fx == 0 && fy == 0) return row[ix];
        if (fy == 0) return static_cast<unsigned char>((fx * row[ix + 1] + (ONE - fx) * row[ix]) >> SHIFT);
        const unsigned char* below = row + width_;
        if (fx == 0) return static_cast<unsigned char>((fy * below[ix] + (ONE - fy) * row[ix]) >> SHIFT);
        const int left = (fy * below[ix] + (ONE - fy) * row[ix]) >> SHIFT;
        const int right = (fy * below[ix + 1] + (ONE - fy) * row[ix + 1]) >> SHIFT;
        return static_cast<unsigned char>((fx * right + (ONE - fx) * left) >> SHIFT);
    }

private:
    static constexpr int SHIFT = CPalmCrop::P_LUT;
    static constexpr int ONE = 1 << SHIFT;
    const unsigned short* table_x_;
    const unsigned short* table_y_;
    const unsigned char* pixels_;
    int width_;
    int limit_x_;
    int limit_y_;
};

// Nearest integer, halves away from zero. A value that is not finite or lies
// beyond +-2^28 gives +-2^28 (NaN the negative end): a point outside every
// image, never an undefined conversion.
int round_half_away(double v);

}  // namespace palm_algorithm
