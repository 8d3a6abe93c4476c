// Loading of the enrollment control's pictures and fonts, in the order the
// progress pane keeps them.
#include "windows/enroll/enroll_resources.h"

namespace enroll_ocx {

namespace {
constexpr int font_heights[] = {40, 60, 36};  // keys 0, 1, 2
constexpr wchar_t font_face[] = L"\x5FAE\x8F6F\x96C5\x9ED1";  // 微软雅黑
}  // namespace

// A positive height asks for that cell height in logical units; the copy stops at the face's
// terminator, and the value-initialised rest of lfFaceName keeps the name terminated.
LOGFONTW prompt_logfont(int height) {
    LOGFONTW logfont{};
    logfont.lfHeight = height;
    logfont.lfWeight = FW_NORMAL;
    logfont.lfCharSet = DEFAULT_CHARSET;
    // The array's size counts its terminator, so passing means the face and its terminating zero
    // fit in lfFaceName.
    static_assert(sizeof font_face / sizeof font_face[0] <= LF_FACESIZE);
    for (std::size_t i = 0; font_face[i]; ++i) {
        logfont.lfFaceName[i] = font_face[i];
    }
    return logfont;
}

resource_set load_resource_set(HMODULE module) {
    resource_set set;
    int key = 0;
    for (const int id : prompt_picture_ids) {
        set.pictures[key++] = cx_share::load_png_resource(id, module);
    }
    // Dial i is loaded from resource id first_dial_id + i, so the dial ids must be consecutive.
    for (int i = 0; i < dial_picture_count; ++i) {
        set.progress_pictures.push_back(cx_share::load_png_resource(first_dial_id + i, module));
    }
    key = 0;
    for (const int height : font_heights) {
        const LOGFONTW logfont = prompt_logfont(height);
        set.fonts[key++] = std::make_shared<activex::font>(CreateFontIndirectW(&logfont));
    }
    return set;
}

}  // namespace enroll_ocx
