// The standby pane: a subclassed "STATIC" child whose WM_PAINT always begins
// and ends painting (so the window is validated) and, with a picture, draws it
// through GDI+ stretched to the client area.
#include "windows/enroll/standby_pane.h"

#include "windows/boundary.h"

namespace enroll_ocx {

namespace {
constexpr const wchar_t* owner_property = L"vermo_enroll_standby_pane";
}

standby_pane::~standby_pane() { destroy(); }

bool standby_pane::create(HWND parent, const wchar_t* text, DWORD style, const RECT& rect, int id) {
    destroy();
    window_ = CreateWindowExW(0, L"STATIC", text, style, rect.left, rect.top, rect.right - rect.left,
                              rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              GetModuleHandleW(nullptr), nullptr);
    if (!window_) {
        return false;
    }
    SetPropW(window_, owner_property, this);
    static_procedure_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&standby_pane::window_procedure)));
    return true;
}

void standby_pane::destroy() {
    if (window_ && IsWindow(window_)) {
        DestroyWindow(window_);
    }
    window_ = nullptr;
}

void standby_pane::move(const RECT& rect, bool repaint) const {
    if (window_) {
        MoveWindow(window_, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, repaint);
        // The picture is stretched to the whole pane: a pane made smaller
        // exposes nothing new, yet all of it has to be drawn again.
        if (repaint) {
            InvalidateRect(window_, nullptr, FALSE);
        }
    }
}

void standby_pane::show(bool visible) const {
    if (window_) {
        ShowWindow(window_, visible ? SW_SHOW : SW_HIDE);
    }
}

LRESULT CALLBACK standby_pane::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* pane = static_cast<standby_pane*>(GetPropW(window, owner_property));
    if (!pane) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    const WNDPROC original = pane->static_procedure_;
    switch (message) {
    case WM_PAINT:
        return activex::message_boundary(message, [pane] {
            pane->paint();
            return LRESULT{0};
        });
    case WM_NCDESTROY:
        RemovePropW(window, owner_property);
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
        pane->window_ = nullptr;
        return CallWindowProcW(original, window, message, wparam, lparam);
    default:
        return CallWindowProcW(original, window, message, wparam, lparam);
    }
}

void standby_pane::paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window_, &ps);
    if (dc && picture_) {
        RECT client{};
        GetClientRect(window_, &client);
        Gdiplus::Graphics graphics(dc);
        graphics.DrawImage(picture_.get(), 0, 0, client.right - client.left, client.bottom - client.top);
    }
    EndPaint(window_, &ps);
}

}  // namespace enroll_ocx
