// The pictures the two ActiveX controls carry as "PNG" resources, drawn by code
// at build time (the repository holds no picture files): the placement rings
// and the standby picture of the feature-extraction control, and the prompt
// background, strip, icons, standby picture and ten countdown dials of the
// enrollment control.
#pragma once

#include "windows/pictures/png_writer.h"

#include <string>
#include <vector>

namespace control_pictures {

enum class picture_set { feature_extract, enroll };

struct picture {
    int id;            // resource id, type "PNG"
    const char* name;  // file name without the set prefix and extension
    int width;
    int height;
    int channels;  // 3 opaque RGB, 4 RGBA
    image (*draw)();
};

// The set's pictures in resource order.
const std::vector<picture>& pictures_of(picture_set set);

// "feature_extract" or "enroll"; the set's files are "<set>_<id>_<name>.png".
const char* set_name(picture_set set);
std::string file_name(picture_set set, const picture& p);

// The control's toolbox bitmap (BITMAP resource 1 of its .rc, 16 x 15 RGB),
// written as "<set>_toolbox.bmp" beside the pictures.
image toolbox_bitmap(picture_set set);
std::string toolbox_file_name(picture_set set);

// The .rc lines that embed the set's files from `directory`. The enrollment
// set is Chinese (PRC) resources; its LANGUAGE statement holds for what
// follows in the including file, so a control's .rc includes it last.
std::string rc_fragment(picture_set set, const std::string& directory);

// Dial k of the enrollment control's ten: the orange disc without the k tenths
// taken away clockwise from the top, the needle on the leading edge.
constexpr int dial_count = 10;
constexpr int dial_size = 354;
image countdown_dial(int k);

}  // namespace control_pictures
