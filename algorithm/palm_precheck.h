// Palm pre-check: the first algorithm run on every frame. It measures how much
// of the near-infrared image a hand lights up against the prompt rectangle and
// says whether the hand is too far (1), too close (2) or about right (0). Reached
// through get_palm_precheck_inst(); the workflows call it before localisation.
#pragma once

#include <string>

#include "algorithm/palm_image.h"
#include "algorithm/palm_struct.h"

namespace palm_algorithm {

class i_palm_precheck {
public:
    virtual ~i_palm_precheck() = default;
    // 0 about right, 1 too little white, 2 too much; writes `white_ratio`.
    virtual int PreCheck(const palm_share::palm_image& image, palm_struct::_crop_results& results) = 0;
    // The same, and on a rejection appends the reason to `text` and writes the
    // whole of `text` as one line to the debug log file.
    virtual int PreCheck_tevu_enroll(const palm_share::palm_image& image, palm_struct::_crop_results& results,
                                     std::string& text) = 0;

    // The 440 x 400 prompt rectangle of the 640 x 480 image.
    static const palm_struct::_card_rect PROMPT_RECT;
};

class CPalmPreCheck : public i_palm_precheck {
public:
    int PreCheck(const palm_share::palm_image& image, palm_struct::_crop_results& results) override;
    int PreCheck_tevu_enroll(const palm_share::palm_image& image, palm_struct::_crop_results& results,
                             std::string& text) override;
};

// Debug log of the logging variants, opened in the working directory.
extern const char* const PRECHECK_DEBUG_LOG_FILE;

// The process-wide pre-check; the releaser does nothing.
i_palm_precheck* get_palm_precheck_inst();
void release_palm_precheck_inst();

}  // namespace palm_algorithm
