// The types a native host (the Qt views) shares with the enrollment and
// collection libraries: the UI callback interface every run reports to, and the
// frame record handed to its `attach`. The header needs neither JNI nor the
// core's headers, so a host compiles against it alone.
//
// Every callback runs on the run's worker thread, never under a library lock.
// A frame record lives only during the `attach` call that receives it.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

template <typename T>
struct _point_lumatex {
    T x;
    T y;
};

// Field for field the layout of the core's palm localisation result, so that
// it is copied byte for byte: one block per camera (near-infrared first, then
// visible), each with its undistorted (`normal`) and raw point sets.
struct _crop_results_lumatex {
    struct crop_info {
        _point_lumatex<int> key_points[2];  // the two finger-valley key points
        _point_lumatex<int> corners[4];     // the palm region's corners
    };
    struct crop_results_each {
        crop_info normal;
        crop_info raw;
    };

    crop_results_each nir;
    crop_results_each vl;
    double white_ratio;   // near-infrared pixels above the threshold, per cent of the guide rectangle
    double rotate_angle;  // palm rotation, radians
    _point_lumatex<int> center_offset;
};

static_assert(std::is_trivially_copyable<_crop_results_lumatex>::value, "copied bytewise");
static_assert(offsetof(_crop_results_lumatex, vl) == 96, "layout");
static_assert(offsetof(_crop_results_lumatex, white_ratio) == 192, "layout");
static_assert(offsetof(_crop_results_lumatex, center_offset) == 208, "layout");
static_assert(sizeof(_crop_results_lumatex) == 216, "216 bytes without padding");

// One frame as a host sees it. The record owns both image buffers (allocated
// with array new); it is built by a library for one `attach` call and freed
// after it, so a host copies what it wants to keep.
struct frame_info_lumatex {
    frame_info_lumatex() = default;
    ~frame_info_lumatex() {
        delete[] first_image;
        delete[] second_image;
    }
    frame_info_lumatex(const frame_info_lumatex&) = delete;
    frame_info_lumatex& operator=(const frame_info_lumatex&) = delete;

    unsigned char* first_image = nullptr;  // visible light, row by row
    int first_width = 0;
    int first_height = 0;
    unsigned char* second_image = nullptr;  // near-infrared, row by row
    int second_width = 0;
    int second_height = 0;
    _crop_results_lumatex crop_results{};
};

// How a run reports to a native host. `fea` and `md5` are the template string
// and template digest: of each frame's feature in collection (empty when none
// was extracted), of the finished template with notify code 5 in enrollment,
// otherwise empty. A null frame means that no frame came. Results are ignored.
//
// Only an enrollment notifies (collection never does); code, a, b:
//   3  stage prompt. a = stage << 16 | 3 (stage 0 until the first stage is
//      done, then 1 and 2); b = the prompt counter: 0 when the run starts, 1
//      when the palm is first there, then three prompts per finished stage:
//      the camera is off and the palm is to be taken away (2, 5), the palm is
//      away and the camera on again (3, 6), the palm is there again (4, 7).
//      In one-stage mode (the Windows enrollment control's alone: no native or
//      Java entry point selects it) only the third of each (4, 7) comes.
//   4  progress, before every frame's attach. a = 0; b = the number of
//      candidates a stage needs (low 16 bits, 11) | those the current stage
//      has collected (high 16 bits): needed = b & 0xFFFF, collected = b >> 16.
//   5  finished: a = 0, b = 5, with the template string and digest.
//   6  failed: a = 0, b = 6; also when the collection library's stop or
//      start ended the sensor's environment under the run.
class i_palm_cpp_ui_callback {
public:
    virtual ~i_palm_cpp_ui_callback() = default;
    virtual bool init(int width, int height) = 0;
    virtual void attach(frame_info_lumatex* frame, std::string fea, std::string md5) = 0;
    virtual int notify(int code, int a, int b, std::string fea, std::string md5) = 0;
};
