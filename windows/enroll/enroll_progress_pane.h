// The enrollment control's progress pane: the workflow callback of an
// enrollment and the child window that follows it. Stage prompts (sequence
// numbers 0 to 8) become prompt screens - background, camera or hand icon and
// the prompt text of the chosen language - or, while a stage collects, the
// live camera image with a countdown dial over it. Everything is composed in
// a 640 x 480 GDI+ back bitmap and scaled into the window.
//
// What is shown for a sequence number, which dial stands for the candidates
// and where icon, texts and dial go are the plain rules of enroll_prompts.h.
#pragma once

#include "windows/enroll/enroll_resources.h"
#include "windows/enroll_prompts.h"
#include "windows/palm_views.h"

#include <atomic>
#include <memory>

namespace enroll_ocx {

class enroll_progress_pane : public palm_UI::virtual_interactive_view {
public:
    enroll_progress_pane();
    ~enroll_progress_pane() override;

    // Takes the pictures (keys 0 to 4), dials and fonts (keys 0 to 2); false,
    // keeping what the pane has, when a key is missing.
    bool set_resources(const picture_map& pictures, const picture_list& progress_pictures, const font_map& fonts);
    void set_language(short lan_id) { prompts_.set_language(lan_id); }
    void set_one_stage(bool one_stage) { prompts_.set_one_stage(one_stage); }

    // The run whose end messages the pane stamps: the end of a run reaches the
    // control as WM_USER+102 carrying it, so the end of a run that has since
    // been stopped or replaced is recognised as stale.
    void set_run(unsigned run) { run_.store(run); }

    // Back to the start prompt and redrawn without a new image.
    void reset_state();

    int state() const { return state_; }
    int candidates() const { return candidates_; }
    const enroll_progress::prompt_texts& prompts() const { return prompts_; }

    // The workflow's notify: codes 0, 5 and 6 post WM_USER+102 with the run
    // in wParam and b in lParam; the rest as the base view posts them.
    int notify(unsigned code, int a, int b) override;

    void draw_view(HDC dc, const palm_UI::view_rect& rect) override;
    void draw_overlay(HDC dc, const palm_UI::view_rect& image, float scale) override;
    LRESULT on_stage(WPARAM wparam, LPARAM lparam) override;
    LRESULT on_progress(WPARAM wparam, LPARAM lparam) override;

private:
    void draw_prompt(Gdiplus::Graphics& graphics, const palm_UI::view_rect& r, const picture& icon);
    void draw_camera_screen();
    picture picture_at(int key) const;

    int candidates_ = 0;
    int state_ = 0;
    picture_list progress_pictures_;
    picture_map pictures_;
    font_map fonts_;
    const palm_UI::view_rect screen_rect_{0, 0, enroll_progress::screen_width, enroll_progress::screen_height};
    std::unique_ptr<Gdiplus::Bitmap> back_bitmap_;
    std::unique_ptr<Gdiplus::Graphics> back_graphics_;
    std::shared_ptr<Gdiplus::Font> large_font_;
    std::shared_ptr<Gdiplus::Font> prompt_font_;
    Gdiplus::StringFormat string_format_;
    enroll_progress::prompt_texts prompts_;
    std::atomic<unsigned> run_{0};
};

}  // namespace enroll_ocx
