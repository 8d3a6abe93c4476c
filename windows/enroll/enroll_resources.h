// The enrollment control's picture and font set: the five prompt pictures,
// the ten progress dials and the three prompt fonts, loaded once when the
// control's window is created and handed to its progress pane.
#pragma once

#include "windows/gdi_wrappers.h"
#include "windows/pictures/picture_ids.h"
#include "windows/png_resource.h"

#include <map>
#include <memory>
#include <vector>

namespace enroll_ocx {

using picture = std::shared_ptr<Gdiplus::Bitmap>;
using picture_map = std::map<int, picture>;
using picture_list = std::vector<picture>;
using font_map = std::map<int, std::shared_ptr<activex::font>>;

// Resource ids of the pictures ("PNG").
constexpr int prompt_picture_ids[] = {control_pictures::ENROLL_BACKGROUND_ID, control_pictures::ENROLL_STRIP_ID,
                                      control_pictures::ENROLL_CAMERA_ID, control_pictures::ENROLL_HAND_ID,
                                      control_pictures::ENROLL_WARNING_ID};  // keys 0 to 4
constexpr int standby_picture_id = control_pictures::ENROLL_STANDBY_ID;
constexpr int first_dial_id = control_pictures::ENROLL_FIRST_DIAL_ID;  // dials 0 to 9
constexpr int dial_picture_count = control_pictures::ENROLL_DIAL_COUNT;

// Keys of the prompt pictures and fonts.
enum picture_key { background = 0, strip = 1, camera_icon = 2, hand_icon = 3, warning_icon = 4 };
enum font_key { prompt_font_key = 0, large_font_key = 1, small_font_key = 2 };

struct resource_set {
    picture_map pictures;
    picture_list progress_pictures;
    font_map fonts;
};

// Every entry gets its key or index, a picture or font that fails to load an
// empty one.
resource_set load_resource_set(HMODULE module);

// The logical font of a prompt font: all zero but the height, weight 400,
// DEFAULT_CHARSET and the face "微软雅黑".
LOGFONTW prompt_logfont(int height);

}  // namespace enroll_ocx
