// Drawing and message handling of the progress pane (see enroll_progress_pane.h).
// The worker thread only reaches `notify` and the base view's `attach`; all
// drawing runs on the control's window thread.
#include "windows/enroll/enroll_progress_pane.h"
#include "modules/workflow/workflow_notify.h"

namespace enroll_ocx {

namespace {

constexpr Gdiplus::ARGB opaque_black = 0xFF000000;
constexpr Gdiplus::ARGB white = 0xFFFFFFFF;

Gdiplus::Rect box_of(const enroll_progress::layout_box& b) { return Gdiplus::Rect(b.x, b.y, b.width, b.height); }

const WCHAR* wide(const std::u16string& text) { return reinterpret_cast<const WCHAR*>(text.c_str()); }

}  // namespace

// The back bitmap has the fixed screen size and is the only surface that the prompt and camera
// screens are drawn on; draw_view then scales it to the pane. Pictures keys 0 to 3 and fonts keys
// 0 to 2 start as null entries, so picture_at and the font lookup find them and give nothing until
// set_resources supplies a set.
enroll_progress_pane::enroll_progress_pane()
    : back_bitmap_(std::make_unique<Gdiplus::Bitmap>(enroll_progress::screen_width, enroll_progress::screen_height,
                                                     PixelFormat32bppARGB)),
      back_graphics_(std::make_unique<Gdiplus::Graphics>(back_bitmap_.get())) {
    for (int key = 0; key <= 3; ++key) {
        pictures_[key] = nullptr;
    }
    for (int key = 0; key <= 2; ++key) {
        fonts_[key] = nullptr;
    }
    prompts_.set_language(0);
}

enroll_progress_pane::~enroll_progress_pane() {
    // The GDI+ objects go before the bitmap they draw on.
    large_font_.reset();
    prompt_font_.reset();
    back_graphics_.reset();
    back_bitmap_.reset();
}

// An incomplete set is refused as a whole, and the null entries or the previous set stay in place.
bool enroll_progress_pane::set_resources(const picture_map& pictures, const picture_list& progress_pictures,
                                         const font_map& fonts) {
    if (!enroll_progress::complete_resource_set(pictures, fonts)) {
        return false;
    }
    pictures_ = pictures;
    progress_pictures_ = progress_pictures;
    fonts_ = fonts;
    return true;
}

// State 0 and no attached frame leave the pane as between runs, ready for the next run's first
// stage.
void enroll_progress_pane::reset_state() {
    state_ = 0;
    on_frame_attached(false);
}

// The three end codes go to the control's window as a posted message carrying the run number in
// wparam and b in lparam, which the control checks against its current run and its finished and
// failed codes. The result is 1 only when the post succeeded, and 0 without a window. run_ is read
// atomically because the worker thread calls this.
int enroll_progress_pane::notify(unsigned code, int a, int b) {
    if (code == 0 || code == palm_workflow::NOTIFY_FINISHED || code == palm_workflow::NOTIFY_FAILED) {
        (void)a;  // always 0 for these codes; the run takes its place
        HWND target = window();
        return target && PostMessageW(target, palm_UI::result_message, static_cast<WPARAM>(run_.load()),
                                      static_cast<LPARAM>(b))
                   ? 1
                   : 0;
    }
    return view_base::notify(code, a, b);
}

// Outside the collecting states 1, 4 and 7, the frame copy goes back to the default frame. This
// happens under the frame mutex because the worker's attach writes the same copy.
LRESULT enroll_progress_pane::on_stage(WPARAM, LPARAM lparam) {
    state_ = static_cast<int>(lparam);
    if (state_ != 1 && state_ != 4 && state_ != 7) {
        std::lock_guard<std::mutex> guard(frame_mutex());
        frame_copy() = default_frame();
        on_frame_attached(false);
    }
    // The collecting states are drawn when their first frame arrives.
    return 0;
}

// The progress value arrives as lparam and is kept only as a candidate count, which choose_dial
// reads on the next camera screen.
LRESULT enroll_progress_pane::on_progress(WPARAM, LPARAM lparam) {
    candidates_ = palm_workflow::candidates_of_progress(static_cast<int>(lparam));
    return 0;
}

void enroll_progress_pane::draw_overlay(HDC, const palm_UI::view_rect&, float) {
    // Neither the placement guide nor the corner marks: the dial says enough.
}

// This gives null both for a key that is absent and for one whose picture never loaded, so callers
// only test the result.
picture enroll_progress_pane::picture_at(int key) const {
    const auto found = pictures_.find(key);
    return found == pictures_.end() ? nullptr : found->second;
}

void enroll_progress_pane::draw_view(HDC dc, const palm_UI::view_rect& rect) {
    if (!dc) {
        return;
    }
    // The prompt screens set candidates_ back to 0, so the dial of the next camera screen is
    // chosen from a fresh count.
    switch (enroll_progress::screen_kind(state_)) {
    case enroll_progress::screen::camera_prompt:
        draw_prompt(*back_graphics_, screen_rect_, picture_at(camera_icon));
        candidates_ = 0;
        break;
    case enroll_progress::screen::hand_prompt:
        draw_prompt(*back_graphics_, screen_rect_, picture_at(hand_icon));
        candidates_ = 0;
        break;
    case enroll_progress::screen::camera_image:
        draw_camera_screen();
        break;
    case enroll_progress::screen::keep_last:
        break;  // the back bitmap keeps its last picture
    }
    Gdiplus::Graphics target(dc);
    // The fixed-size back bitmap is stretched to the pane's current width and height.
    target.DrawImage(back_bitmap_.get(), 0, 0, rect.width(), rect.height());
}

void enroll_progress_pane::draw_camera_screen() {
    Gdiplus::SolidBrush black{Gdiplus::Color(opaque_black)};
    back_graphics_->FillRectangle(&black, 0, 0, enroll_progress::screen_width, enroll_progress::screen_height);
    // GetHDC locks the Graphics object until ReleaseHDC, so the base view draws the frame through
    // the DC before any further GDI+ drawing is done.
    HDC back_dc = back_graphics_->GetHDC();
    if (back_dc) {
        view_base::draw_view(back_dc, screen_rect_);
        back_graphics_->ReleaseHDC(back_dc);
    }
    const enroll_progress::dial_choice choice =
        enroll_progress::choose_dial(candidates_, state_, prompts_.one_stage());
    // choose_dial may adjust the count, and the adjusted count is kept for the next draw.
    candidates_ = choice.candidates;
    std::vector<enroll_progress::picture_size> sizes;
    // The list of sizes follows progress_pictures_ index for index; a missing picture gives an
    // empty size rather than being skipped, so the index that place_dial returns still names the
    // right picture.
    for (const picture& dial : progress_pictures_) {
        sizes.push_back(dial ? enroll_progress::picture_size{static_cast<int>(dial->GetWidth()),
                                                             static_cast<int>(dial->GetHeight())}
                             : enroll_progress::picture_size{});
    }
    if (const auto place = enroll_progress::place_dial(sizes, choice.index)) {
        back_graphics_->DrawImage(progress_pictures_[static_cast<std::size_t>(place->index)].get(), place->x,
                                  place->y, place->width, place->height);
    }
}

void enroll_progress_pane::draw_prompt(Gdiplus::Graphics& graphics, const palm_UI::view_rect& r,
                                       const picture& icon) {
    const std::optional<enroll_progress::prompt_layout> layout = enroll_progress::layout_prompt(r);
    // Without a back buffer DC the fonts cannot be made from it, and without a layout there is
    // nowhere to draw, so the screen keeps its last picture.
    if (!back_buffer().dc() || !layout) {
        return;
    }
    if (const picture background_picture = picture_at(background)) {
        graphics.DrawImage(background_picture.get(), 0, 0, r.width(), r.height());
    }
    if (icon) {
        Gdiplus::ImageAttributes attributes;
        // The flipped tiling wrap mode stops GDI+ from blending transparent pixels into the icon's
        // edges when it scales the icon into its box.
        attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY, Gdiplus::Color(opaque_black));
        graphics.DrawImage(icon.get(), box_of(layout->icon), 0, 0, static_cast<INT>(icon->GetWidth()),
                           static_cast<INT>(icon->GetHeight()), Gdiplus::UnitPixel, &attributes);
    }
    if (!large_font_) {
        // Made once, on the first prompt screen after the back buffer exists.
        const auto gdiplus_font = [&](int key) -> std::shared_ptr<Gdiplus::Font> {
            const auto found = fonts_.find(key);
            LOGFONTW logfont{};
            if (found == fonts_.end() || !found->second || !*found->second ||
                GetObjectW(found->second->get(), sizeof logfont, &logfont) == 0) {
                return nullptr;
            }
            auto made = std::make_shared<Gdiplus::Font>(back_buffer().dc(), &logfont);
            return made->IsAvailable() ? made : nullptr;
        };
        large_font_ = gdiplus_font(large_font_key);
        prompt_font_ = gdiplus_font(prompt_font_key);
        // Each line is centred in its box and is not wrapped, so text wider than the box is cut
        // rather than pushed onto a second row.
        string_format_.SetAlignment(Gdiplus::StringAlignmentCenter);
        string_format_.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
    }
    Gdiplus::SolidBrush brush{Gdiplus::Color(white)};
    const auto draw_line = [&](const std::u16string& text, const enroll_progress::layout_box& box) {
        const Gdiplus::RectF area(static_cast<Gdiplus::REAL>(box.x), static_cast<Gdiplus::REAL>(box.y),
                                  static_cast<Gdiplus::REAL>(box.width), static_cast<Gdiplus::REAL>(box.height));
        graphics.DrawString(wide(text), static_cast<INT>(text.size()), prompt_font_.get(), area, &string_format_,
                            &brush);
    };
    if (large_font_ && prompt_font_) {
        draw_line(prompts_.first_line(state_), layout->first_line);
    }
    if (prompt_font_) {
        draw_line(prompts_.second_line(state_), layout->second_line);
    }
}

}  // namespace enroll_ocx
