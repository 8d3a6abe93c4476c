// The display pane of the feature-extraction control: its child window and the
// callback of its identify workflow. For every frame it extracts one palm
// feature pair with the process-wide login processor on the window thread,
// keeps the template string and digest of that one-cell template and tells the
// control (WM_USER+300, sent, so the page's handlers run before the next
// frame); it draws the camera image with the placement guide and the fixed
// placement ring into a 640 x 480 picture that is scaled into the window, and
// shows the standby picture and tells the control (WM_USER+301, posted) when
// the workflow reports that no frame came.
#pragma once

#include <windows.h>
// GDI+ needs the COM storage types, which WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <gdiplus.h>

#include <atomic>
#include <memory>
#include <string>

#include "algorithm/palm_feature_manager.h"
#include "windows/palm_views.h"

class palm_display_pane : public palm_UI::virtual_interactive_view {
public:
    using picture = std::shared_ptr<Gdiplus::Image>;

    static constexpr UINT feature_ready_message = WM_USER + 300;
    static constexpr UINT palm_out_message = WM_USER + 301;
    static constexpr int picture_width = 640;
    static constexpr int picture_height = 480;

    // GDI+ must be started.
    palm_display_pane();
    ~palm_display_pane() override;

    // The placement ring (drawn), a second ring (kept, never drawn) and the
    // standby picture. Empty pictures are allowed and are not drawn.
    bool set_images(picture ring, picture second_ring, picture standby);

    // While not shown (the control is pausing or stopping), a frame that is
    // still handed over is ignored: no extraction, no event, no drawing.
    void show_frames(bool shown) { showing_frames_ = shown; }

    void on_frame_attached(bool frame_present) override;
    void draw_view(HDC dc, const palm_UI::view_rect& r) override;

    // The last successful frame's texts (empty until the first).
    const std::wstring& template_string() const { return template_string_; }
    const std::wstring& template_digest() const { return template_digest_; }
    // The last failing GDI+ status of the composition (0 while none failed).
    int last_status() const { return last_status_; }

private:
    void extract_feature();
    void show_standby();
    void note(Gdiplus::Status status);

    picture ring_;
    picture second_ring_;
    picture standby_;
    const palm_UI::view_rect picture_rect_{0, 0, picture_width, picture_height};
    std::unique_ptr<Gdiplus::Bitmap> bitmap_;
    std::unique_ptr<Gdiplus::Graphics> graphics_;
    int last_status_ = 0;
    // One holder of the process-wide processor: every pane (and any other
    // holder in the process) keeps it alive until it lets go.
    palm_workflow::feature_login* feature_processor_;
    std::wstring template_string_;
    std::wstring template_digest_;
    std::atomic<bool> showing_frames_{true};
};
