// The palm view windows of both controls: child windows that show the camera
// image of a running workflow and carry its callbacks from the worker thread to
// the window thread.
//
// A frame travels like this: the workflow worker calls `attach`, which copies
// the frame into the view's frame copy under the frame mutex (dropping it when
// the window is still busy with the previous one) and sends WM_USER+105 with a
// five-second limit; on the window thread `on_frame_message` takes the mutex
// and calls `on_frame_attached`, which copies the shown image into the camera
// image and refreshes: everything is drawn into the back buffer, and WM_PAINT
// copies the back buffer to the screen. Workflow notifications become posted
// messages (WM_USER+101 to +104) to the view's own window.
//
// Three classes build on each other: `static_buffer` (a subclassed "STATIC"
// window with its back buffer), `view_base` (the workflow callback, the frame
// copy, the text line and the image layout) and `virtual_interactive_view` (the
// palm placement guide). The layout and overlay arithmetic is in view_rules.h.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "algorithm/palm_image.h"
#include "algorithm/palm_struct.h"
#include "algorithm/user_interactive.h"
#include "modules/workflow/palm_workflow_process.h"
#include "windows/gdi_wrappers.h"
#include "windows/view_rules.h"

namespace cx_share {

// An off-screen picture the size of a window: a memory device context with a
// compatible bitmap selected into it.
class buffer_image {
public:
    buffer_image() = default;
    ~buffer_image() { release(); }
    buffer_image(const buffer_image&) = delete;
    buffer_image& operator=(const buffer_image&) = delete;

    // Makes (or, when the size is unchanged, keeps) the buffer for `target`
    // and fills it black; 0 for a null target or when GDI refuses.
    int create(HDC target, int width, int height);
    void release();

    HDC dc() const { return dc_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HDC target_ = nullptr;
    std::wstring name_;
    int width_ = 0;
    int height_ = 0;
    HGDIOBJ previous_ = nullptr;
};

}  // namespace cx_share

// The camera image: an 8-bit grey DIB section stored bottom-up with its grey
// colour table and palette.
class CCEDIB {
public:
    CCEDIB();
    ~CCEDIB() { release(); }
    CCEDIB(const CCEDIB&) = delete;
    CCEDIB& operator=(const CCEDIB&) = delete;

    // 1 when the bitmap was made; 0, with nothing kept, when it could not be.
    int create(int width, int height);
    // Copies image row i to bitmap row i, so the top row of the camera image
    // is shown at the bottom. 0 for null pixels, for a bitmap that does not
    // exist and for an image of another size or depth than the bitmap's
    // (copying it would run past the bitmap's rows).
    int set_bits(int width, int height, int bits_per_pixel, const unsigned char* pixels);
    // Stretches the whole bitmap into the rectangle (nearest neighbour, or a
    // plain copy at 1:1); 0 when no bitmap exists.
    int draw(HDC dc, int x, int y, int width, int height) const;
    void release();

    bool valid() const { return bitmap_ != nullptr; }
    int width() const { return info_.header.biWidth; }
    int height() const { return info_.header.biHeight; }
    int stride() const { return static_cast<int>(((info_.header.biWidth * 8 + 31) / 32) * 4); }
    const unsigned char* bits() const { return bits_; }

private:
    struct grey_info {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    };

    HBITMAP bitmap_ = nullptr;
    grey_info info_{};
    unsigned char* bits_ = nullptr;
    int colours_used_ = 256;
    activex::palette palette_;
};

namespace palm_UI {

// A back-buffered "STATIC" child window. Its message map is `window_message`,
// a switch that derived views extend and fall back from.
class static_buffer {
public:
    static_buffer() = default;
    virtual ~static_buffer();
    static_buffer(const static_buffer&) = delete;
    static_buffer& operator=(const static_buffer&) = delete;

    // Creates the window as a child of `parent` and subclasses it.
    bool create(HWND parent, const wchar_t* text, DWORD style, const RECT& rect, int id);
    void destroy();
    HWND window() const { return window_.load(); }
    void move(const RECT& rect, bool repaint) const;

    virtual void refresh() = 0;
    // Sends the parent notification message (0, 0), when one is set.
    virtual void notify_parent();
    virtual void handle_timer(UINT_PTR id);
    virtual LRESULT handle_key_down(WPARAM wparam, LPARAM lparam);
    virtual LRESULT handle_left_button_down(WPARAM wparam, LPARAM lparam);

    void set_parent_message(int message) { parent_message_ = message; }
    // The object that owns the view (its control), borrowed for the view's
    // life: a reference to it is held across every message the window
    // handles, so a page that releases the control from a handler the view
    // set off never frees the view under its own message.
    void set_owner(IUnknown* owner) { owner_ = owner; }
    cx_share::buffer_image& back_buffer() { return back_buffer_; }
    const cx_share::buffer_image& back_buffer() const { return back_buffer_; }

protected:
    // Makes the back buffer match the window's client rectangle (given back in
    // `client`); false without a window or when no buffer could be made.
    bool fit_back_buffer(RECT& client);
    virtual LRESULT window_message(UINT message, WPARAM wparam, LPARAM lparam);
    // The static control's own handling of a message.
    LRESULT default_message(UINT message, WPARAM wparam, LPARAM lparam);

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void paint();
    // The back buffer at (0, 0) in its size, or black without one.
    void print(HDC dc);

    // Read by the worker thread (to send and post), written on the window thread.
    std::atomic<HWND> window_{nullptr};
    WNDPROC static_procedure_ = nullptr;
    cx_share::buffer_image back_buffer_;
    int parent_message_ = 0;
    IUnknown* owner_ = nullptr;
};

// The workflow callback and the camera image. The callback part runs on the
// worker thread; everything else on the window thread.
class view_base : public static_buffer, public palm_workflow::i_workflow_callback {
public:
    static constexpr DWORD text_colour = 0xFAFAFA;    // near white
    static constexpr DWORD prompt_colour = 0x00FFFF;  // yellow (COLORREF order)
    static constexpr DWORD corner_colour = 0x00FF00;
    static constexpr DWORD progress_box_colour = 0xFAFAFA;
    static constexpr DWORD progress_segment_colour = 0xFF0000;
    static constexpr UINT frame_send_limit_ms = 5000;

    view_base();
    ~view_base() override;

    void refresh() override;
    void handle_timer(UINT_PTR id) override;

    virtual void on_frame_attached(bool frame_present);
    virtual void start_timer();
    virtual void stop_timer();
    virtual void set_text(bool show, const std::string& text);
    virtual int step_blank_count();
    virtual void reset_blank_count();
    virtual void draw_hook_1(HDC dc, int width, int height);
    virtual void draw_hook_2(HDC dc, int width, int height);
    virtual void draw_hook_3(HDC dc, int width, int height);
    virtual void draw_hook_4(HDC dc, int width, int height);
    virtual void draw_progress_bar(HDC dc, const view_rect& image);
    // The whole picture for drawing area `r`: camera image, overlay, text
    // line, prompt lines, busy box and black bands. Before `init` (no image
    // size) the area is only filled black.
    virtual void draw_view(HDC dc, const view_rect& r);
    virtual void draw_frame_image(HDC dc, const view_rect& image, float scale);
    virtual void draw_overlay(HDC dc, const view_rect& image, float scale);
    virtual void empty_hook();
    virtual LRESULT on_stage(WPARAM wparam, LPARAM lparam);
    virtual LRESULT on_result(WPARAM wparam, LPARAM lparam);
    virtual LRESULT on_notify_2(WPARAM wparam, LPARAM lparam);
    virtual LRESULT on_progress(WPARAM wparam, LPARAM lparam);
    virtual LRESULT on_frame_message(WPARAM wparam, LPARAM lparam);

    // palm_workflow::i_workflow_callback, on the worker thread. `init` sets
    // the camera image's size; the bitmap is made on the window thread (at
    // once when called there, else at the next frame or tick), never under a
    // copy or a drawing in progress.
    bool init(int width, int height) override;
    void attach(palm_share::frame_info* frame) override;
    int notify(unsigned code, int a, int b) override;

    void set_prompt(const std::wstring& text) { prompt_ = text; }
    void set_margins(int top, int bottom, int left, int right);
    void set_shown_image(int which) { shown_image_ = which; }
    void set_draw_flags(int flags) { draw_flags_ = flags; }
    int tick() const { return tick_; }
    bool timer_running() const { return timer_flag_ != 0; }
    int image_width() const { return image_width_; }
    int image_height() const { return image_height_; }

protected:
    LRESULT window_message(UINT message, WPARAM wparam, LPARAM lparam) override;

    // The frame copy and its mutex: the worker writes the copy with the mutex
    // tried, the window thread reads it with the mutex held.
    std::mutex& frame_mutex() { return frame_mutex_; }
    palm_share::frame_info& frame_copy() { return frame_copy_; }
    // The frame a null frame stands for: zero-filled images, default crop
    // results. One for the process.
    static const palm_share::frame_info& default_frame();
    // The frame copy's shown image (visible or near-infrared).
    const palm_share::palm_image& shown_frame_image() const;
    CCEDIB& camera_image() { return camera_image_; }
    // Copies the shown image of the frame copy into the camera image.
    void copy_shown_image();

private:
    // On the window thread: makes the camera image of the size `init` asked
    // for last, when that has not been done yet.
    bool apply_image_size();

    int shown_image_ = 1;
    int blanked_ = 0;
    int blank_count_ = 0;
    bool show_text_ = true;
    std::string text_line_;
    int margin_top_ = 0;
    int margin_bottom_ = 0;
    int margin_left_ = 0;
    int margin_right_ = 0;
    int timer_flag_ = 0;
    int tick_ = 0;
    int draw_flags_ = 3;
    std::wstring prompt_;
    CCEDIB camera_image_;
    int image_width_ = 0;
    int image_height_ = 0;
    palm_share::frame_info frame_copy_;
    std::mutex frame_mutex_;
    activex::pen pen_;
    // The size `init` asked for, taken by the window thread.
    std::mutex size_lock_;
    bool size_pending_ = false;
    int pending_width_ = 0;
    int pending_height_ = 0;
};

// The view with the palm placement guide: a circle about the palm's region.
class virtual_interactive_view : public view_base {
public:
    static constexpr DWORD guide_colour = 0xFFFFFF00;  // opaque yellow
    static constexpr float guide_pen_width = 8.0f;

    virtual_interactive_view();

    void on_frame_attached(bool frame_present) override;
    void draw_progress_bar(HDC dc, const view_rect& image) override;
    void draw_frame_image(HDC dc, const view_rect& image, float scale) override;
    void draw_overlay(HDC dc, const view_rect& image, float scale) override;

    const palm_struct::_card_rect& guide_rect() const { return guide_rect_; }

private:
    palm_share::palm_image work_image_;
    palm_algorithm::i_user_interactive_interface* interactive_;
    palm_struct::_card_rect guide_rect_{};
};

}  // namespace palm_UI
