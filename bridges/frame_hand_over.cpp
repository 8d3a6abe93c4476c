// Frame hand-over to native hosts: the host gets its own copy of the two images
// and of the localisation results, so nothing it does reaches the workflow's
// frame, which the worker reuses for the next frame.
#include "bridges/frame_hand_over.h"

#include <cstring>
#include <new>

namespace palm_bridge {

static_assert(sizeof(_crop_results_lumatex) == sizeof(palm_struct::_crop_results),
              "the host's crop results are the core's, byte for byte");

namespace {

// A copy of one image's pixels; false when the buffer cannot be allocated.
bool copy_image(const palm_share::CYImage& image, unsigned char*& pixels, int& width, int& height) {
    width = 0;
    height = 0;
    if (!image.IsValid()) return true;
    const size_t size = static_cast<size_t>(image.GetWidth()) * static_cast<size_t>(image.GetHeight());
    pixels = new (std::nothrow) unsigned char[size];
    if (!pixels) return false;
    std::memcpy(pixels, image.GetBuffer(), size);
    width = image.GetWidth();
    height = image.GetHeight();
    return true;
}

}  // namespace

std::unique_ptr<frame_info_lumatex> make_frame_info_lumatex(const palm_share::frame_info& frame) {
    std::unique_ptr<frame_info_lumatex> record(new (std::nothrow) frame_info_lumatex);
    if (!record) return nullptr;
    std::memcpy(&record->crop_results, &frame.results, sizeof(record->crop_results));
    if (!copy_image(frame.second, record->second_image, record->second_width, record->second_height) ||
        !copy_image(frame.first, record->first_image, record->first_width, record->first_height))
        return nullptr;
    return record;
}

}  // namespace palm_bridge
