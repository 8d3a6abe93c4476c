// The palm view windows: the back buffer, the grey camera image, and the three
// view classes with their message maps (see palm_views.h for how a frame
// travels from the worker to the screen).
#include "windows/palm_views.h"

#include <gdiplus.h>

#include <cstring>
#include <vector>

#include "windows/boundary.h"
#include "windows/cx_string.h"

namespace {

constexpr UINT_PTR view_timer = palm_UI::timer_id;

// The two fonts the views draw their text with, made once for the process: the
// text line's (one line in 19 pixels) and the prompt's (one line in 25 pixels).
HFONT make_font(int pixel_height, int weight) {
    return CreateFontW(-pixel_height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
}

HFONT small_font() {
    static const HFONT font = make_font(14, FW_NORMAL);
    return font;
}

HFONT prompt_font() {
    static const HFONT font = make_font(20, FW_BOLD);
    return font;
}

RECT to_rect(const palm_UI::view_rect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

// An empty rectangle returns before the DC's brush colour is touched, so callers can pass bands or
// marks of zero size without checking.
void fill(HDC dc, const palm_UI::view_rect& r, COLORREF colour) {
    if (r.empty()) {
        return;
    }
    const RECT rect = to_rect(r);
    // SetDCBrushColor keeps the stock DC brush: no brush is made per fill.
    const COLORREF previous = SetDCBrushColor(dc, colour);
    FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    // The previous DC brush colour is put back because the back buffer's DC lives on from frame to
    // frame, and the next fill or text draw should find it as it was.
    SetDCBrushColor(dc, previous);
}

void draw_line(HDC dc, const std::wstring& text, const palm_UI::view_rect& r, COLORREF colour, HFONT font,
               UINT alignment) {
    RECT rect = to_rect(r);
    // TRANSPARENT keeps the camera image visible between the glyphs. The mode, the text colour
    // and, through the selection guard, the font are all restored, so each draw_line starts from
    // the DC's own state.
    const int previous_mode = SetBkMode(dc, TRANSPARENT);
    const COLORREF previous_colour = SetTextColor(dc, colour);
    activex::selection selected(dc, font);
    // DT_VCENTER only takes effect together with DT_SINGLELINE. The line is centred vertically in
    // the rectangle and placed horizontally by `alignment` (DT_RIGHT for the text line, DT_CENTER
    // for prompt lines).
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, alignment | DT_VCENTER | DT_SINGLELINE);
    SetTextColor(dc, previous_colour);
    SetBkMode(dc, previous_mode);
}

// Copies an image's pixels into `target`, reusing its buffer when the sizes
// agree. Frames from the capture may borrow the capture's ring buffers, which
// the capture goes on overwriting: the copy must own its pixels.
void copy_pixels(palm_share::palm_image& target, const palm_share::palm_image& source) {
    // A source without pixels calls SetData(0) on the target and returns before any copy.
    if (!source.IsValid()) {
        target.SetData(0);
        return;
    }
    // In-place path: the sizes agree and the target owns its buffer, so GetSize() bytes go
    // straight over the old pixels. An external target fails this test, so its borrowed buffer is
    // never written.
    if (target.IsValid() && !target.IsExternal() && target.GetWidth() == source.GetWidth() &&
        target.GetHeight() == source.GetHeight()) {
        std::memcpy(target.GetBuffer(), source.GetBuffer(), static_cast<size_t>(source.GetSize()));
        return;
    }
    // Any other case rebuilds the target with Create at the source's width and height from the
    // source's pixels.
    target.Create(source.GetWidth(), source.GetHeight(), source.GetBuffer());
}

}  // namespace

// ---------------------------------------------------------------------------
// Back buffer

namespace cx_share {

int buffer_image::create(HDC target, int width, int height) {
    // A missing target DC or a zero or negative size returns 0 and leaves any existing buffer as
    // it was.
    if (!target || width <= 0 || height <= 0) {
        return 0;
    }
    // An unchanged size keeps the DC and bitmap and only clears them to black.
    if (dc_ && width == width_ && height == height_) {
        PatBlt(dc_, 0, 0, width_, height_, BLACKNESS);
        return 1;
    }
    release();
    dc_ = CreateCompatibleDC(target);
    // The bitmap is made compatible with the target, not with the new memory DC. A fresh memory DC
    // holds a 1x1 monochrome bitmap, so a bitmap compatible with it would be monochrome.
    bitmap_ = dc_ ? CreateCompatibleBitmap(target, width, height) : nullptr;
    if (!bitmap_) {
        release();
        return 0;
    }
    target_ = target;
    // The DC's first bitmap is kept so release can select it back in; a bitmap still selected into
    // a DC cannot be deleted.
    previous_ = SelectObject(dc_, bitmap_);
    width_ = width;
    height_ = height;
    PatBlt(dc_, 0, 0, width_, height_, BLACKNESS);
    return 1;
}

void buffer_image::release() {
    // The release order matters: the old bitmap goes back into the DC, then our bitmap is deleted,
    // then the DC.
    if (dc_ && previous_) {
        SelectObject(dc_, previous_);
    }
    if (bitmap_) {
        DeleteObject(bitmap_);
    }
    if (dc_) {
        DeleteDC(dc_);
    }
    // Zeroing every field makes width() and height() read 0, so the next fit_back_buffer sees a
    // size change and makes a new buffer.
    dc_ = nullptr;
    bitmap_ = nullptr;
    previous_ = nullptr;
    target_ = nullptr;
    width_ = 0;
    height_ = 0;
}

}  // namespace cx_share

// ---------------------------------------------------------------------------
// Grey camera image

CCEDIB::CCEDIB() { release(); }

int CCEDIB::create(int width, int height) {
    // Releasing first means a failed create leaves no bitmap from an earlier size, and valid()
    // reads false.
    release();
    if (width <= 0 || height <= 0) {
        return 0;
    }
    info_.header.biSize = sizeof(BITMAPINFOHEADER);
    info_.header.biWidth = width;
    info_.header.biHeight = height;  // positive: rows stored bottom-up
    info_.header.biPlanes = 1;
    info_.header.biBitCount = 8;
    info_.header.biCompression = BI_RGB;
    // Rows are padded to a multiple of 4 bytes, the same formula stride() uses. For width 641 and
    // height 480: (5128+31)/32 = 161, times 4 gives 644 bytes per row, 309120 bytes in all.
    info_.header.biSizeImage = static_cast<DWORD>(height * (((width * 8 + 31) / 32) * 4));
    info_.header.biClrUsed = static_cast<DWORD>(colours_used_);
    // Colour table entry i is (i, i, i), so pixel value i shows as grey level i.
    for (int i = 0; i < 256; ++i) {
        const BYTE level = static_cast<BYTE>(i);
        info_.colours[i] = RGBQUAD{level, level, level, 0};
    }
    void* bits = nullptr;
    {
        // The screen DC exists only for the CreateDIBSection call. With DIB_RGB_COLORS the colours
        // come from info_'s table, and the scope releases the DC right after.
        activex::window_dc screen(nullptr);
        bitmap_ = CreateDIBSection(screen.get(), reinterpret_cast<const BITMAPINFO*>(&info_), DIB_RGB_COLORS, &bits,
                                   nullptr, 0);
    }
    // The pixel memory belongs to the DIB section and goes with it, which is why release clears
    // bits_ along with bitmap_.
    if (!bitmap_ || !bits) {
        release();
        return 0;
    }
    bits_ = static_cast<unsigned char*>(bits);
    // LOGPALETTE declares room for one PALETTEENTRY, so 255 more are added to make 256 entries.
    std::vector<unsigned char> storage(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
    LOGPALETTE* grey = reinterpret_cast<LOGPALETTE*>(storage.data());
    grey->palVersion = 0x300;
    grey->palNumEntries = 256;
    for (int i = 0; i < 256; ++i) {
        const BYTE level = static_cast<BYTE>(i);
        grey->palPalEntry[i] = PALETTEENTRY{level, level, level, 0};
    }
    palette_.reset(CreatePalette(grey));
    return 1;
}

int CCEDIB::set_bits(int width, int height, int bits_per_pixel, const unsigned char* pixels) {
    // The image must match exactly the width, height and depth create was given.
    if (!pixels || !bits_ || bits_per_pixel != 8 || width != info_.header.biWidth || height != info_.header.biHeight) {
        return 0;
    }
    const int row_bytes = stride();
    // Destination rows are stride() bytes apart; source rows are packed at `width` bytes. For
    // width 641, each copy writes 641 of the 644 bytes in a row and leaves the padding alone.
    for (int i = 0; i < height; ++i) {
        std::memcpy(bits_ + static_cast<size_t>(i) * row_bytes, pixels + static_cast<size_t>(i) * width,
                    static_cast<size_t>(width));
    }
    GdiFlush();  // the DIB section's bits are read by GDI from here on
    return 1;
}

int CCEDIB::draw(HDC dc, int x, int y, int width, int height) const {
    if (!bitmap_ || !dc) {
        return 0;
    }
    // A memory DC compatible with the target holds the DIB while it is drawn. The selection guard
    // selects it back out when draw returns.
    activex::memory_dc source(dc);
    if (!source) {
        return 0;
    }
    activex::selection bitmap(source.get(), bitmap_);
    HPALETTE previous_palette = nullptr;
    // The grey palette is realized only on palette devices; on other devices the DIB's colour
    // table is enough.
    if ((GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) && palette_) {
        previous_palette = SelectPalette(dc, palette_.get(), FALSE);
        RealizePalette(dc);
    }
    BOOL drawn;
    // A 1:1 size takes a plain BitBlt. Any other size uses COLORONCOLOR, which drops or repeats
    // whole rows and columns instead of blending them. The caller's stretch mode is restored
    // afterwards.
    if (width == info_.header.biWidth && height == info_.header.biHeight) {
        drawn = BitBlt(dc, x, y, width, height, source.get(), 0, 0, SRCCOPY);
    } else {
        const int previous_mode = SetStretchBltMode(dc, COLORONCOLOR);
        drawn = StretchBlt(dc, x, y, width, height, source.get(), 0, 0, info_.header.biWidth, info_.header.biHeight,
                           SRCCOPY);
        SetStretchBltMode(dc, previous_mode);
    }
    if (previous_palette) {
        SelectPalette(dc, previous_palette, FALSE);
    }
    return drawn ? 1 : 0;
}

void CCEDIB::release() {
    if (bitmap_) {
        DeleteObject(bitmap_);
    }
    bitmap_ = nullptr;
    bits_ = nullptr;
    // Zeroing info_ makes width() and height() read 0, so set_bits refuses every image until the
    // next create.
    info_ = grey_info{};
    palette_.reset();
}

namespace palm_UI {

// ---------------------------------------------------------------------------
// static_buffer: the window and its back buffer

static_buffer::~static_buffer() { destroy(); }

bool static_buffer::create(HWND parent, const wchar_t* text, DWORD style, const RECT& rect, int id) {
    // Creating again destroys any window this object already has.
    destroy();
    HWND window = CreateWindowExW(0, L"STATIC", text, style, rect.left, rect.top, rect.right - rect.left,
                                  rect.bottom - rect.top, parent,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    if (!window) {
        return false;
    }
    // `this` is stored before the window procedure is swapped, so window_procedure finds the
    // object from the first message it receives.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // SetWindowLongPtrW returns the STATIC class's procedure. default_message forwards to it, and
    // WM_NCDESTROY puts it back.
    static_procedure_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&static_buffer::window_procedure)));
    // window_ is atomic because the worker thread reads it in attach and notify.
    window_.store(window);
    return true;
}

void static_buffer::destroy() {
    HWND window = window_.load();
    if (window && IsWindow(window)) {
        DestroyWindow(window);  // WM_DESTROY, then WM_NCDESTROY lets the window go
    }
    window_.store(nullptr);
}

bool static_buffer::fit_back_buffer(RECT& client) {
    const HWND target = window();
    if (!target) {
        return false;
    }
    GetClientRect(target, &client);
    // The client rectangle always starts at (0, 0), so right and bottom are the width and height.
    // The buffer is remade only when they differ from its size; if that fails, dc() stays null and
    // the call returns false.
    if (client.right != back_buffer_.width() || client.bottom != back_buffer_.height()) {
        activex::window_dc dc(target);
        back_buffer_.create(dc.get(), client.right, client.bottom);
    }
    return back_buffer_.dc() != nullptr;
}

void static_buffer::move(const RECT& rect, bool repaint) const {
    if (HWND window = window_.load()) {
        MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, repaint);
    }
}

void static_buffer::notify_parent() {
    HWND window = window_.load();
    HWND parent = window ? GetParent(window) : nullptr;
    // A parent message of 0 means none has been set, so nothing is sent.
    if (parent && parent_message_ != 0) {
        SendMessageW(parent, static_cast<UINT>(parent_message_), 0, 0);
    }
}

// The bare window ignores timers; view_base overrides this for its view timer.
void static_buffer::handle_timer(UINT_PTR) {}

LRESULT static_buffer::handle_key_down(WPARAM wparam, LPARAM lparam) {
    return default_message(WM_KEYDOWN, wparam, lparam);
}

LRESULT static_buffer::handle_left_button_down(WPARAM wparam, LPARAM lparam) {
    return default_message(WM_LBUTTONDOWN, wparam, lparam);
}

LRESULT CALLBACK static_buffer::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The pointer is null until create stores it and again after WM_NCDESTROY clears it. In those
    // windows of time, messages go to DefWindowProcW.
    auto* self = reinterpret_cast<static_buffer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    // WM_NCDESTROY is the last message a window gets. After the STATIC procedure handles it, the
    // original procedure and a null object pointer are put back, and window_ is cleared, so no
    // later message or worker send reaches this object.
    if (message == WM_NCDESTROY) {
        const LRESULT result = self->default_message(message, wparam, lparam);
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(self->static_procedure_));
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->window_.store(nullptr);
        return result;
    }
    // Released only after the view is done with the message: the release
    // may be the owner's last, which frees the view.
    IUnknown* owner = self->owner_;
    if (owner) {
        owner->AddRef();
    }
    const LRESULT result =
        activex::message_boundary(message, [&] { return self->window_message(message, wparam, lparam); });
    if (owner) {
        owner->Release();
    }
    return result;
}

LRESULT static_buffer::default_message(UINT message, WPARAM wparam, LPARAM lparam) {
    return CallWindowProcW(static_procedure_, window_.load(), message, wparam, lparam);
}

// The message map.
LRESULT static_buffer::window_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT:
        paint();
        return 0;
    case WM_PRINTCLIENT:
        // A container that asks for a picture of the control gets the back buffer.
        print(reinterpret_cast<HDC>(wparam));
        return 0;
    case WM_ERASEBKGND:
        // Returning 1 reports the background as erased. Nothing is painted between erase and
        // paint, since the back buffer covers the whole window.
        return 1;  // the back buffer covers the whole window
    case WM_DESTROY:
        // The back buffer is freed at WM_DESTROY, while the window still exists.
        back_buffer_.release();
        return default_message(message, wparam, lparam);
    case WM_TIMER:
        handle_timer(static_cast<UINT_PTR>(wparam));
        return 0;
    case WM_KEYDOWN:
        return handle_key_down(wparam, lparam);
    case WM_LBUTTONDOWN:
        return handle_left_button_down(wparam, lparam);
    default:
        return default_message(message, wparam, lparam);
    }
}

void static_buffer::print(HDC dc) {
    if (!dc) {
        return;
    }
    // The back buffer is copied at its own size to (0, 0). Before the first refresh there is no
    // buffer, so the client area is filled black.
    if (back_buffer_.dc()) {
        BitBlt(dc, 0, 0, back_buffer_.width(), back_buffer_.height(), back_buffer_.dc(), 0, 0, SRCCOPY);
    } else {
        RECT client{};
        GetClientRect(window_.load(), &client);
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
}

void static_buffer::paint() {
    HWND window = window_.load();
    PAINTSTRUCT paint{};
    // BeginPaint validates the update region, and EndPaint must pair it even when no DC came back.
    print(BeginPaint(window, &paint));
    EndPaint(window, &paint);
}

// ---------------------------------------------------------------------------
// view_base: the workflow callback and the camera image

view_base::view_base() : pen_(CreatePen(PS_SOLID, 2, 0xFF0000)) {}

view_base::~view_base() {
    // The window goes while this class's message map is still in place, so a
    // worker blocked in the frame message is released.
    destroy();
}

LRESULT view_base::window_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_DESTROY:
        // ReplyMessage releases a worker waiting in attach's SendMessageTimeoutW before the window
        // goes, so it does not wait out frame_send_limit_ms.
        ReplyMessage(0);  // a worker blocked in the frame message returns at once
        return static_buffer::window_message(message, wparam, lparam);
    case stage_message:
        return on_stage(wparam, lparam);
    case result_message:
        return on_result(wparam, lparam);
    case progress_message:
        return on_progress(wparam, lparam);
    case notify_2_message:
        return on_notify_2(wparam, lparam);
    case frame_message:
        return on_frame_message(wparam, lparam);
    default:
        return static_buffer::window_message(message, wparam, lparam);
    }
}

bool view_base::init(int width, int height) {
    {
        // The size is recorded under size_lock_ on whatever thread calls. A later init overwrites
        // an earlier one that has not been applied yet.
        std::lock_guard<std::mutex> guard(size_lock_);
        pending_width_ = width;
        pending_height_ = height;
        size_pending_ = true;
    }
    // The worker's call: the window thread may be copying into or drawing the
    // bitmap this would delete.
    const HWND target = window();
    // On the worker thread, only the pending size is kept. The result says whether that size is
    // usable, not whether a bitmap exists: init(0, 480) returns false here.
    if (target && GetWindowThreadProcessId(target, nullptr) != GetCurrentThreadId()) {
        return width > 0 && height > 0;
    }
    // On the window thread, or before a window exists, the bitmap is made at once.
    return apply_image_size();
}

bool view_base::apply_image_size() {
    int width = 0;
    int height = 0;
    {
        std::lock_guard<std::mutex> guard(size_lock_);
        // With nothing pending, the result reports whether a camera image exists.
        if (!size_pending_) {
            return camera_image_.valid();
        }
        size_pending_ = false;
        width = pending_width_;
        height = pending_height_;
    }
    // The layout size is stored before the bitmap is made, so draw_view places the image at the
    // asked size whatever create returns.
    image_width_ = width;
    image_height_ = height;
    return camera_image_.create(width, height) == 1;
}

void view_base::attach(palm_share::frame_info* frame) {
    // try_to_lock means the worker never waits for the window thread. While the window holds the
    // mutex, the frame is dropped and no message is sent.
    std::unique_lock<std::mutex> guard(frame_mutex_, std::try_to_lock);
    if (!guard.owns_lock()) {
        return;  // the window is still drawing the previous frame
    }
    // A null frame copies default_frame like any other and sends wparam 0, so on_frame_attached
    // skips copying it into the camera image.
    const palm_share::frame_info& source = frame ? *frame : default_frame();
    copy_pixels(frame_copy_.first, source.first);
    copy_pixels(frame_copy_.second, source.second);
    frame_copy_.results = source.results;
    // The mutex is released before sending, because on_frame_message takes the same mutex on the
    // window thread; holding it across the send would deadlock.
    guard.unlock();
    HWND target = window();
    if (!target) {
        return;
    }
    DWORD_PTR result = 0;
    // SMTO_BLOCK makes the worker wait up to frame_send_limit_ms (5000) for the handler. The
    // return value and `result` are not examined.
    SendMessageTimeoutW(target, frame_message, frame ? 1 : 0, 0, SMTO_BLOCK, frame_send_limit_ms, &result);
}

int view_base::notify(unsigned code, int a, int b) {
    // notify_message maps a workflow code to a message; a code it does not map returns 0 and posts
    // nothing.
    const std::optional<posted_message> posted = notify_message(code, a, b);
    HWND target = window();
    if (!posted || !target) {
        return 0;
    }
    // The message is posted so the worker never waits. wparam goes through unsigned first, so a
    // wparam of -1 becomes 0xFFFFFFFF rather than all ones in a 64-bit WPARAM.
    return PostMessageW(target, posted->message, static_cast<WPARAM>(static_cast<unsigned>(posted->wparam)),
                        static_cast<LPARAM>(posted->lparam))
               ? 1
               : 0;
}

LRESULT view_base::on_frame_message(WPARAM wparam, LPARAM) {
    // The mutex is held for the whole handling, so attach drops new frames rather than overwrite
    // the copy being drawn. A pending size is applied before the shown image is copied into the
    // camera image.
    std::lock_guard<std::mutex> guard(frame_mutex_);
    apply_image_size();
    on_frame_attached(wparam != 0);
    return 0;
}

LRESULT view_base::on_result(WPARAM wparam, LPARAM lparam) {
    // The result notification is posted to the parent unchanged; there is nothing to post without
    // a window or parent.
    HWND parent = window() ? GetParent(window()) : nullptr;
    if (parent) {
        PostMessageW(parent, result_message, wparam, lparam);
    }
    return 0;
}

LRESULT view_base::on_notify_2(WPARAM wparam, LPARAM lparam) {
    // The second notification is posted to the parent unchanged, in the same way.
    HWND parent = window() ? GetParent(window()) : nullptr;
    if (parent) {
        PostMessageW(parent, notify_2_message, wparam, lparam);
    }
    return 0;
}

// Stage notifications are ignored in this view.
LRESULT view_base::on_stage(WPARAM, LPARAM) { return 0; }

// Progress notifications are ignored in this view.
LRESULT view_base::on_progress(WPARAM, LPARAM) { return 0; }

const palm_share::frame_info& view_base::default_frame() {
    // A function-local static, built on first use and shared by every view.
    static const palm_share::frame_info frame;
    return frame;
}

const palm_share::palm_image& view_base::shown_frame_image() const {
    // A shown_image_ of 1 picks the first image; any other value picks the second.
    return shown_image_ == 1 ? frame_copy_.first : frame_copy_.second;
}

void view_base::copy_shown_image() {
    const palm_share::palm_image& image = shown_frame_image();
    // set_bits refuses an image whose size differs from the camera image's, and the last accepted
    // picture stays.
    camera_image_.set_bits(image.GetWidth(), image.GetHeight(), 8, image.GetBuffer());
}

void view_base::on_frame_attached(bool frame_present) {
    if (frame_present) {
        copy_shown_image();
    }
    refresh();
}

void view_base::handle_timer(UINT_PTR id) {
    // Only the view timer counts; other timer ids return at once.
    if (id != view_timer) {
        return;
    }
    // The tick advances even when the frame mutex is busy, so the progress box keeps moving.
    tick_ = next_tick(tick_);
    // The drawing reads the frame copy, which the worker writes under the
    // frame mutex. Held elsewhere (a frame being copied, or this thread inside
    // a frame's handling), the tick only counts: that frame is drawn anyway.
    std::unique_lock<std::mutex> guard(frame_mutex_, std::try_to_lock);
    if (!guard.owns_lock()) {
        return;
    }
    // The timer also applies a size that init left pending when no frame arrives.
    apply_image_size();
    refresh();
}

void view_base::start_timer() {
    // timer_flag_ is set even without a window, so the progress box is drawn once there is one.
    // SetTimer with the same id replaces the running timer rather than adding one.
    timer_flag_ = 1;
    if (window()) {
        SetTimer(window(), view_timer, timer_period_ms, nullptr);
    }
}

void view_base::stop_timer() {
    timer_flag_ = 0;
    if (window()) {
        KillTimer(window(), view_timer);
    }
}

void view_base::set_text(bool show, const std::string& text) {
    show_text_ = show;
    text_line_ = text;
}

int view_base::step_blank_count() {
    // The next count comes from next_blank_count, and refresh compares it with blank_after.
    blank_count_ = next_blank_count(blank_count_);
    return blank_count_;
}

void view_base::reset_blank_count() {
    // Clearing blanked_ lets the next blanking fill the area again.
    blanked_ = 0;
    blank_count_ = 0;
}

void view_base::set_margins(int top, int bottom, int left, int right) {
    margin_top_ = top;
    margin_bottom_ = bottom;
    margin_left_ = left;
    margin_right_ = right;
}

void view_base::draw_hook_1(HDC, int, int) {}
void view_base::draw_hook_2(HDC, int, int) {}
void view_base::draw_hook_3(HDC, int, int) {}
void view_base::draw_hook_4(HDC, int, int) {}
void view_base::empty_hook() {}

void view_base::refresh() {
    HWND target = window();
    RECT client{};
    if (!fit_back_buffer(client)) {
        return;
    }
    cx_share::buffer_image& buffer = back_buffer();
    // The drawing area is the client rectangle inset by the four margins.
    const view_rect area{client.left + margin_left_, client.top + margin_top_, client.right - margin_right_,
                         client.bottom - margin_bottom_};
    // Below blank_after the whole view is drawn. Once it is reached, the area is filled black only
    // once, recorded in blanked_, and later refreshes leave the buffer alone until
    // reset_blank_count.
    if (blank_count_ < blank_after) {
        draw_view(buffer.dc(), area);
        // The hooks run in the order 2, 1, 3, 4, and each gets the full buffer size, not the
        // margin area.
        draw_hook_2(buffer.dc(), buffer.width(), buffer.height());
        draw_hook_1(buffer.dc(), buffer.width(), buffer.height());
        draw_hook_3(buffer.dc(), buffer.width(), buffer.height());
        draw_hook_4(buffer.dc(), buffer.width(), buffer.height());
    } else if (blanked_ == 0) {
        blanked_ = blank_count_;
        fill(buffer.dc(), area, RGB(0, 0, 0));
    }
    // FALSE asks for no erase: WM_PAINT copies the back buffer over the whole window anyway.
    InvalidateRect(target, nullptr, FALSE);
}

void view_base::draw_view(HDC dc, const view_rect& r) {
    // No placement exists before init gives an image size, so only a black fill is drawn.
    const std::optional<image_placement> placement = place_image(r, image_width_, image_height_);
    if (!placement) {
        fill(dc, r, RGB(0, 0, 0));
        return;
    }
    const view_rect& d = placement->image;
    draw_frame_image(dc, d, placement->scale);
    draw_overlay(dc, d, placement->scale);

    if (show_text_) {
        std::wstring line = cx_string::thread_ansi_to_wstring(text_line_);
        // An empty text line shows the local time, built by text_line from the hour, minute and
        // second.
        if (line.empty()) {
            SYSTEMTIME now{};
            GetLocalTime(&now);
            line = cx_string::thread_ansi_to_wstring(
                palm_UI::text_line(std::string(), now.wHour, now.wMinute, now.wSecond));
        }
        draw_line(dc, line, text_line_rect(d), text_colour, small_font(), DT_RIGHT);
    }
    if (!prompt_.empty()) {
        // The prompt is split at newlines, and prompt_line_rect gives line k of n its own
        // rectangle relative to the image.
        const std::vector<std::wstring> lines = cx_string::split_cstring(prompt_, L"\n");
        const int n = static_cast<int>(lines.size());
        for (int k = 0; k < n; ++k) {
            draw_line(dc, lines[static_cast<size_t>(k)], prompt_line_rect(d, n, k), prompt_colour, prompt_font(),
                      DT_CENTER);
        }
    }
    draw_progress_bar(dc, d);
    // The black bands are drawn last, so they cover anything the steps above left outside the
    // image.
    for (const view_rect& band : black_bands(r, placement)) {
        fill(dc, band, RGB(0, 0, 0));
    }
}

void view_base::draw_frame_image(HDC dc, const view_rect& image, float) {
    // Bit 1 of draw_flags_ turns on the image and bit 2 the overlay; the default 3 turns on both.
    if (draw_flags_ & 1) {
        camera_image_.draw(dc, image.left, image.top, image.width(), image.height());
    }
}

void view_base::draw_overlay(HDC dc, const view_rect& image, float scale) {
    if (!(draw_flags_ & 2)) {
        return;
    }
    const image_placement placement{image, scale};
    // corner_marks scales the crop result's corners from image size to the placed rectangle.
    for (const view_rect& mark :
         corner_marks(frame_copy_.results.vl.raw.corners, placement, image_width_, image_height_)) {
        fill(dc, mark, corner_colour);
    }
}

void view_base::draw_progress_bar(HDC dc, const view_rect& image) {
    // The busy box shows only while the view timer runs, its segment positioned by tick_.
    if (!timer_flag_) {
        return;
    }
    const progress_box box = place_progress_box(image, tick_);
    fill(dc, box.box, progress_box_colour);
    fill(dc, box.segment, progress_segment_colour);
}

// ---------------------------------------------------------------------------
// virtual_interactive_view: the placement guide

virtual_interactive_view::virtual_interactive_view() : interactive_(palm_algorithm::get_interactive_inst()) {
    // The instance is given work_image_ at the fixed frame size before any frame is handled.
    interactive_->init(work_image_, palm_share::FRAME_WIDTH, palm_share::FRAME_HEIGHT);
}

void virtual_interactive_view::on_frame_attached(bool frame_present) {
    if (frame_present) {
        palm_struct::_card_rect rect{};
        // guide_rect_ changes only when gen_interactive succeeds; otherwise it keeps the last
        // guide.
        if (interactive_->gen_interactive(frame_copy().results, rect)) {
            guide_rect_ = rect;
        }
        copy_shown_image();
    }
    refresh();
}

// This view draws no busy box.
void virtual_interactive_view::draw_progress_bar(HDC, const view_rect&) {}

void virtual_interactive_view::draw_frame_image(HDC dc, const view_rect& image, float scale) {
    view_base::draw_frame_image(dc, image, scale);
}

void virtual_interactive_view::draw_overlay(HDC dc, const view_rect&, float) {
    // This override does not check draw_flags_: the guide circle is drawn whenever placement_guide
    // returns one.
    const std::optional<guide_circle> guide = placement_guide(frame_copy().results, image_width(), image_height());
    if (!guide) {
        return;
    }
    // GDI+ draws on the back buffer's DC, so guide_colour is taken as ARGB, not as a COLORREF.
    Gdiplus::Graphics graphics(dc);
    Gdiplus::Pen pen(Gdiplus::Color(guide_colour), guide_pen_width);
    graphics.DrawEllipse(&pen, guide->left, guide->top, guide->width, guide->height);
}

}  // namespace palm_UI
