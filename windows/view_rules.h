// The arithmetic of the palm view windows, apart from any window: where the
// camera image lands in the client area, the black bands around it, the text and
// prompt lines, the region corner marks, the placement guide, the busy box, the
// timer tick and the window message each workflow notification becomes.
//
// The view classes draw with GDI and GDI+ on the window thread; everything they
// compute before drawing lives here, free of windows.h, so that the same header
// is compiled and unit-tested on Linux and used by the Windows views.
#pragma once

#include "algorithm/palm_struct.h"
#include "modules/workflow/workflow_notify.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace palm_UI {

// A rectangle in window pixels; right and bottom are exclusive (GDI's RECT).
struct view_rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    friend bool operator==(const view_rect& a, const view_rect& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }
};

// Where the camera image is drawn inside the drawing area R: the largest
// rectangle of the image's aspect, centred, and the scale from image pixels to
// window pixels.
struct image_placement {
    view_rect image;    // D
    float scale = 0.f;  // D.width / image width
};

// Before `init` the image size is 0 and there is nothing to scale: the whole
// area is then drawn black (no placement), as it is for an area with no room.
inline std::optional<image_placement> place_image(const view_rect& area, int image_width, int image_height) {
    if (image_width <= 0 || image_height <= 0 || area.empty()) {
        return std::nullopt;
    }
    const float sx = static_cast<float>(area.width()) / static_cast<float>(image_width);
    const float sy = static_cast<float>(area.height()) / static_cast<float>(image_height);
    const float s = sx < sy ? sx : sy;
    const int dx = static_cast<int>(area.width() * 0.5f - image_width * s * 0.5f);
    const int dy = static_cast<int>(area.height() * 0.5f - image_height * s * 0.5f);
    image_placement placement;
    placement.image = {area.left + dx, area.top + dy, area.right - dx, area.bottom - dy};
    placement.scale = static_cast<float>(placement.image.width()) / static_cast<float>(image_width);
    return placement;
}

// The parts of the area outside the image, filled black: above, below, left and
// right. Without an image the first band is the whole area.
inline std::array<view_rect, 4> black_bands(const view_rect& area, const std::optional<image_placement>& placement) {
    if (!placement) {
        return {area, view_rect{}, view_rect{}, view_rect{}};
    }
    const view_rect& d = placement->image;
    return {view_rect{area.left, area.top, area.right, d.top}, view_rect{area.left, d.bottom, area.right, area.bottom},
            view_rect{area.left, d.top, d.left, d.bottom}, view_rect{d.right, d.top, area.right, d.bottom}};
}

// The text line: right-aligned in the top 19 pixels of the image.
inline view_rect text_line_rect(const view_rect& image) {
    return {image.left, image.top + 1, image.right - 1, image.top + 20};
}

// The text line shows the given text, or the local time when there is none.
inline std::string text_line(const std::string& text, int hour, int minute, int second) {
    if (!text.empty()) {
        return text;
    }
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", hour, minute, second);
    return clock;
}

// Line `k` of `lines` prompt lines, 25 pixels each, the block centred on the image.
constexpr int prompt_line_height = 25;
inline view_rect prompt_line_rect(const view_rect& image, int lines, int k) {
    const int y0 = image.height() / 2 + image.top - lines * prompt_line_height / 2;
    return {image.left, y0 + prompt_line_height * k, image.right, y0 + prompt_line_height * (k + 1)};
}

// Raw-image coordinates (row 0 at the top) to window coordinates of the image
// drawn upside down in D.
inline palm_struct::_point<int> image_to_window(palm_struct::_point<int> p, const image_placement& placement,
                                                int image_height) {
    return {static_cast<int>(p.x * placement.scale) + placement.image.left,
            static_cast<int>((image_height - p.y - 1) * placement.scale) + placement.image.top};
}

// The corner marks of the palm region: a 6 x 6 square at each corner of the
// region's bounding box with two 16-pixel arms, 6 pixels thick, pointing inwards.
// A corner that localisation has not written (still at the origin of a zeroed
// record) or that lies outside the image is missing; with any corner missing no
// mark is drawn, since marks around part of a region would frame the wrong area.
constexpr int corner_mark_half = 3;
constexpr int corner_arm_length = 16;

inline bool corner_present(palm_struct::_point<int> p, int image_width, int image_height) {
    if (p.x == 0 && p.y == 0) {
        return false;
    }
    return p.x >= 0 && p.x < image_width && p.y >= 0 && p.y < image_height;
}

inline std::vector<view_rect> corner_marks(const palm_struct::_point<int> (&corners)[4],
                                           const image_placement& placement, int image_width, int image_height) {
    int min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    for (int i = 0; i < 4; ++i) {
        if (!corner_present(corners[i], image_width, image_height)) {
            return {};
        }
        const palm_struct::_point<int> w = image_to_window(corners[i], placement, image_height);
        min_x = i == 0 || w.x < min_x ? w.x : min_x;
        min_y = i == 0 || w.y < min_y ? w.y : min_y;
        max_x = i == 0 || w.x > max_x ? w.x : max_x;
        max_y = i == 0 || w.y > max_y ? w.y : max_y;
    }
    std::vector<view_rect> marks;
    const auto mark = [&marks](int x, int y, int sx, int sy) {
        const int h = corner_mark_half;
        const int ax = x + corner_arm_length * sx;
        const int ay = y + corner_arm_length * sy;
        marks.push_back({x - h, y - h, x + h, y + h});
        marks.push_back({x < ax ? x : ax, y - h, x < ax ? ax : x, y + h});
        marks.push_back({x - h, y < ay ? y : ay, x + h, y < ay ? ay : y});
    };
    mark(min_x, min_y, 1, 1);
    mark(max_x, min_y, -1, 1);
    mark(min_x, max_y, 1, -1);
    mark(max_x, max_y, -1, -1);
    return marks;
}

// The placement guide: a circle of diameter 200 about the mean of the visible
// camera's raw region corners (rows counted from the bottom, as the image is
// shown), drawn in back-buffer pixels. It is left out while the palm centre is
// more than half an image away.
struct guide_circle {
    int left;
    int top;
    int width;
    int height;
    friend bool operator==(const guide_circle& a, const guide_circle& b) {
        return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
    }
};

constexpr int guide_radius = 100;

inline std::optional<guide_circle> placement_guide(const palm_struct::_crop_results& results, int image_width,
                                                   int image_height) {
    const int ox = results.center_offset.x;
    const int oy = results.center_offset.y;
    if ((ox < 0 ? -ox : ox) > image_width / 2 || (oy < 0 ? -oy : oy) > image_height / 2) {
        return std::nullopt;
    }
    const palm_struct::_point<int>(&c)[4] = results.vl.raw.corners;
    // Each term is divided on its own, as the guide has always been placed.
    const int cx = c[0].x / 4 + c[1].x / 4 + c[2].x / 4 + c[3].x / 4;
    const int cy = (image_height - c[0].y) / 4 + (image_height - c[1].y) / 4 + (image_height - c[2].y) / 4 +
                   (image_height - c[3].y) / 4;
    if (cx <= 0 || cy <= 0) {
        return std::nullopt;
    }
    return guide_circle{cx - guide_radius, cy - guide_radius, 2 * guide_radius, 2 * guide_radius};
}

// The busy box shown while the view's timer runs: a light bar across the middle
// of the image with a moving segment, one tenth of its width, at the tick.
struct progress_box {
    view_rect box;
    view_rect segment;
};

constexpr int timer_id = 100;
constexpr int timer_period_ms = 200;
constexpr int timer_ticks = 10;

inline progress_box place_progress_box(const view_rect& image, int tick) {
    const int inset_x = image.width() / 6;
    const int inset_y = image.height() * 2 / 5;
    progress_box p;
    p.box = {image.left + inset_x, image.top + inset_y, image.right - inset_x, image.bottom - inset_y};
    const int segment_width = p.box.width() / timer_ticks;
    const int x = p.box.left + segment_width * tick;
    p.segment = {x, p.box.top, x + segment_width, p.box.bottom};
    return p;
}

inline int next_tick(int tick) { return (tick + 1) % timer_ticks; }

// Frames of the screen saver count: after 120 the view is blanked once.
constexpr int blank_after = 120;
inline int next_blank_count(int count) { return count < blank_after ? count + 1 : count; }

// Window messages of the views, as offsets from WM_USER (0x0400).
constexpr unsigned user_message_base = 0x0400;
constexpr unsigned stage_message = user_message_base + 101;
constexpr unsigned result_message = user_message_base + 102;
constexpr unsigned progress_message = user_message_base + 103;
constexpr unsigned notify_2_message = user_message_base + 104;
constexpr unsigned frame_message = user_message_base + 105;

// The posted message a workflow notification becomes, or none.
struct posted_message {
    unsigned message;
    int wparam;
    int lparam;
    friend bool operator==(const posted_message& a, const posted_message& b) {
        return a.message == b.message && a.wparam == b.wparam && a.lparam == b.lparam;
    }
};

inline std::optional<posted_message> notify_message(unsigned code, int a, int b) {
    switch (code) {
    case 0:
    case palm_workflow::NOTIFY_FINISHED:
    case palm_workflow::NOTIFY_FAILED:
        return posted_message{result_message, a, b};
    case 2:
        return posted_message{notify_2_message, a, 2};
    case palm_workflow::NOTIFY_STAGE_PROMPT:
        return posted_message{stage_message, a, b};
    case palm_workflow::NOTIFY_PROGRESS:
        return posted_message{progress_message, a, b};
    default:
        return std::nullopt;
    }
}

// Top-left corner of a picture of the given size centred on an area (halves truncating).
inline palm_struct::_point<int> centred_origin(int area_width, int area_height, int width, int height) {
    return {(area_width - width) / 2, (area_height - height) / 2};
}

}  // namespace palm_UI
