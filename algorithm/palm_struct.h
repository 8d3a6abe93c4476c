// Plain records shared by the algorithms, the workflows and the hosts: points,
// contour positions, rectangles, lines, circles and the palm localisation result
// of one frame. `_crop_results` is copied bytewise into its public twin, so its
// layout (24 points, two doubles, one point; no gaps) is fixed and checked here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace palm_struct {

template <typename T>
struct _point {
    T x;
    T y;
};

// One contour point with its polar values relative to the palm centre.
struct _position {
    int x;
    int y;
    double radius;
    double angle;
};

// Destination rectangle in pixels; right and bottom are exclusive.
struct _card_rect {
    int left;
    int top;
    int right;
    int bottom;
};

// The line a*x + b*y + c = 0.
struct SLine {
    double a;
    double b;
    double c;
};

struct SCircle {
    _point<double> centre;
    double radius;
};

struct crop_info {
    _point<int> key_points[2];  // the two finger-valley key points
    _point<int> corners[4];     // palm region corners
};

struct crop_results_each {
    crop_info normal;  // undistorted, calibrated coordinates
    crop_info raw;     // raw image coordinates
};

constexpr int CENTER_OFFSET_UNSET = -10000;

struct _crop_results {
    crop_results_each nir;
    crop_results_each vl;
    double white_ratio;
    double rotate_angle;
    _point<int> center_offset;
};

static_assert(std::is_standard_layout<_crop_results>::value, "bytewise copied");
static_assert(std::is_trivially_copyable<_crop_results>::value, "bytewise copied");
static_assert(sizeof(_point<int>) == 8, "two 32-bit integers");
static_assert(sizeof(crop_info) == 48, "six points");
static_assert(sizeof(crop_results_each) == 96, "two crop_info");
static_assert(offsetof(_crop_results, nir) == 0, "layout");
static_assert(offsetof(_crop_results, vl) == 96, "layout");
static_assert(offsetof(_crop_results, white_ratio) == 192, "layout");
static_assert(offsetof(_crop_results, rotate_angle) == 200, "layout");
static_assert(offsetof(_crop_results, center_offset) == 208, "layout");
static_assert(sizeof(_crop_results) == 216, "216 bytes without padding");

}  // namespace palm_struct
