// Factories of the view library: both views use the font "msyh" at 16 points.
#include "qt_ui/qt_ui_lib_interface.h"

#include "qt_ui/palm_login_view.h"
#include "qt_ui/palm_video_enroll.h"

namespace {
const char* const VIEW_FONT_FAMILY = "msyh";
constexpr int VIEW_FONT_SIZE = 16;
}  // namespace

i_feature_collect_view* create_feature_collect_view(QWidget* parent) {
    return new palm_login_view(parent, VIEW_FONT_FAMILY, VIEW_FONT_SIZE);
}

i_feature_enroll_view* create_feature_enroll_view(QWidget* parent) {
    return new enroll_3_phase_view(parent, VIEW_FONT_FAMILY, VIEW_FONT_SIZE);
}
