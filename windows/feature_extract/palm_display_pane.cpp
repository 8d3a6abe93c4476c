// The display pane: per-frame feature extraction and the composed picture.
#include "windows/feature_extract/palm_display_pane.h"

#include "algorithm/palm_feature_define.h"
#include "algorithm/template_string.h"
#include "algorithm/user_palm_feature.h"
#include "windows/cx_string.h"

namespace {

constexpr Gdiplus::ARGB opaque_black = 0xFF000000;

// A picture that was loaded: a missing resource leaves an empty one, which is
// not drawn.
bool drawable(const palm_display_pane::picture& p) {
    return p && p->GetLastStatus() == Gdiplus::Ok && p->GetWidth() > 0 && p->GetHeight() > 0;
}

}  // namespace

palm_display_pane::palm_display_pane()
    : bitmap_(std::make_unique<Gdiplus::Bitmap>(picture_width, picture_height, PixelFormat32bppARGB)),
      graphics_(std::make_unique<Gdiplus::Graphics>(bitmap_.get())),
      feature_processor_(palm_workflow::create_feature_login()) {
    note(bitmap_->GetLastStatus());
    note(graphics_->GetLastStatus());
}

palm_display_pane::~palm_display_pane() {
    // The window goes first, while the pane's message map is still whole.
    destroy();
    palm_workflow::destroy_feature_process(feature_processor_);
}

bool palm_display_pane::set_images(picture ring, picture second_ring, picture standby) {
    ring_ = std::move(ring);
    second_ring_ = std::move(second_ring);
    standby_ = std::move(standby);
    return true;
}

void palm_display_pane::note(Gdiplus::Status status) {
    if (status != Gdiplus::Ok) {
        last_status_ = static_cast<int>(status);
    }
}

// On the window thread, with the frame mutex held.
void palm_display_pane::on_frame_attached(bool frame_present) {
    if (!showing_frames_) {
        return;
    }
    if (!frame_present) {
        show_standby();
        if (HWND parent = window() ? GetParent(window()) : nullptr) {
            PostMessageW(parent, palm_out_message, 0, 0);
        }
        return;  // the back buffer keeps the standby picture until the next frame
    }
    extract_feature();
    virtual_interactive_view::on_frame_attached(true);
}

void palm_display_pane::extract_feature() {
    if (!feature_processor_) {
        return;
    }
    palm_workflow::feature_cell cell;  // two zeroed 384-byte features
    palm_algorithm::palm_position placement{};
    if (!feature_processor_->feature_extract(frame_copy(), cell, placement)) {
        return;
    }
    palm_feature::user_palm_feature one_cell;
    one_cell.add(cell);
    std::string text;
    std::string digest;
    if (!crypt_feature(one_cell, text, digest)) {
        // No strings, no message: the previous frame's texts are never
        // reported as this frame's (the enrollment control does the same).
        return;
    }
    template_string_ = cx_string::thread_ansi_to_wstring(text);
    template_digest_ = cx_string::thread_ansi_to_wstring(digest);
    // The control fires its events before the pane goes on.
    if (HWND parent = window() ? GetParent(window()) : nullptr) {
        SendMessageW(parent, feature_ready_message, 0, 0);
    }
}

// The standby picture over the whole client area, through the back buffer so
// that a repaint shows it too.
void palm_display_pane::show_standby() {
    RECT client{};
    if (!drawable(standby_) || !fit_back_buffer(client)) {
        return;
    }
    Gdiplus::Graphics screen(back_buffer().dc());
    note(screen.DrawImage(standby_.get(), 0, 0, client.right, client.bottom));
    InvalidateRect(window(), nullptr, FALSE);
}

void palm_display_pane::draw_view(HDC dc, const palm_UI::view_rect& r) {
    if (!dc) {
        return;
    }
    note(graphics_->Clear(Gdiplus::Color(opaque_black)));
    HDC picture_dc = graphics_->GetHDC();
    if (picture_dc) {
        palm_UI::view_base::draw_view(picture_dc, picture_rect_);
        graphics_->ReleaseHDC(picture_dc);
    } else {
        note(graphics_->GetLastStatus());
    }
    if (drawable(ring_)) {
        const int w = static_cast<int>(ring_->GetWidth());
        const int h = static_cast<int>(ring_->GetHeight());
        const palm_struct::_point<int> origin = palm_UI::centred_origin(picture_width, picture_height, w, h);
        note(graphics_->DrawImage(ring_.get(), origin.x, origin.y, w, h));
    }
    // The picture is opaque: a plain copy of its pixels, nearest neighbour
    // when scaled (GDI+'s filtered scaling costs more than the extraction).
    Gdiplus::BitmapData pixels{};
    Gdiplus::Rect whole(0, 0, picture_width, picture_height);
    const Gdiplus::Status locked =
        bitmap_->LockBits(&whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &pixels);
    if (locked != Gdiplus::Ok) {
        note(locked);
        return;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = pixels.Stride / 4;
    info.bmiHeader.biHeight = -picture_height;  // rows top-down, as GDI+ holds them
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const int previous_mode = SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, r.left, r.top, r.width(), r.height(), 0, 0, picture_width, picture_height, pixels.Scan0, &info,
                  DIB_RGB_COLORS, SRCCOPY);
    SetStretchBltMode(dc, previous_mode);
    bitmap_->UnlockBits(&pixels);
}
