// The enrollment control's standby pane: the child window shown while no
// enrollment runs, one picture stretched over it.
#pragma once

#include "windows/png_resource.h"

#include <memory>

namespace enroll_ocx {

class standby_pane {
public:
    // `picture` may be empty: the pane then paints nothing.
    explicit standby_pane(std::shared_ptr<Gdiplus::Bitmap> picture) : picture_(std::move(picture)) {}
    ~standby_pane();
    standby_pane(const standby_pane&) = delete;
    standby_pane& operator=(const standby_pane&) = delete;

    bool create(HWND parent, const wchar_t* text, DWORD style, const RECT& rect, int id);
    void destroy();
    void move(const RECT& rect, bool repaint) const;
    void show(bool visible) const;
    HWND window() const { return window_; }

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void paint();

    std::shared_ptr<Gdiplus::Bitmap> picture_;
    HWND window_ = nullptr;
    WNDPROC static_procedure_ = nullptr;
};

}  // namespace enroll_ocx
