// On-screen placement guide: a picture of a hand, turned by the palm's
// rotation, scaled by how much of the prompt area the hand fills and shifted
// by the palm's offset from the image centre, rendered into an image of the
// palm view's size. The palm views draw it over the live frame after each
// localisation. Reached through get_interactive_inst().
#pragma once

#include <cstdint>
#include <shared_mutex>

#include "algorithm/debug_interface.h"
#include "algorithm/palm_image.h"
#include "algorithm/palm_struct.h"

namespace palm_algorithm {

class i_user_interactive_interface : public i_debug_interface {
public:
    ~i_user_interactive_interface() override = default;
    // Takes a copy of the guide picture and sizes the output; 1 when the
    // picture is valid and the output was made, else 0.
    virtual int init(const palm_share::palm_image& picture, int width, int height) = 0;
    // Renders the guide for `results` and returns the output's pixels (width x
    // height bytes, row by row), with the covered part in `rect`; null when
    // there is no palm or its angle or size is out of range.
    virtual unsigned char* gen_interactive(const palm_struct::_crop_results& results,
                                           palm_struct::_card_rect& rect) = 0;
};

class user_interactive : public i_user_interactive_interface {
public:
    user_interactive();
    ~user_interactive() override;
    user_interactive(const user_interactive&) = delete;
    user_interactive& operator=(const user_interactive&) = delete;

    int init(const palm_share::palm_image& picture, int width, int height) override;
    unsigned char* gen_interactive(const palm_struct::_crop_results& results, palm_struct::_card_rect& rect) override;

    // Renders the picture turned by `angle` degrees (-90 ... 90) and scaled to
    // `scale` percent (50 ... 200) about the output centre shifted by
    // (dx, -dy); 0 for arguments out of range, else 1. Pixels outside the
    // picture keep their value.
    int Transform(int angle, int scale, int dx, int dy, palm_struct::_card_rect& rect);

private:
    // The output of the calling thread, sized as the last init asked: each
    // thread renders into its own, so a returned buffer stays valid until that
    // thread's next call.
    palm_share::palm_image& output();

    mutable std::shared_mutex lock_;  // guards the picture and the output size
    palm_share::palm_image source;
    int output_width_ = 0;
    int output_height_ = 0;
    const std::uint64_t serial_;
};

// The process-wide guide; it lives until the process ends.
i_user_interactive_interface* get_interactive_inst();

}  // namespace palm_algorithm
