// Thin owners for the Win32 handles the controls draw with: device contexts,
// GDI objects (fonts, palettes, bitmaps, brushes, pens) and what is selected
// into a context, a child "STATIC" window, and BSTR strings. They stand where
// MFC's CDC, CFont, CPalette, CStatic and CString stood: each releases exactly
// what it acquired, once, and none can be copied.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <utility>

namespace activex {

// A device context of a window's client area (GetDC / ReleaseDC).
class window_dc {
public:
    explicit window_dc(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~window_dc() {
        if (dc_) {
            ReleaseDC(window_, dc_);
        }
    }
    window_dc(const window_dc&) = delete;
    window_dc& operator=(const window_dc&) = delete;

    HDC get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }

private:
    HWND window_;
    HDC dc_;
};

// A memory device context compatible with another (CreateCompatibleDC / DeleteDC).
class memory_dc {
public:
    explicit memory_dc(HDC compatible_with) : dc_(CreateCompatibleDC(compatible_with)) {}
    ~memory_dc() {
        if (dc_) {
            DeleteDC(dc_);
        }
    }
    memory_dc(const memory_dc&) = delete;
    memory_dc& operator=(const memory_dc&) = delete;

    HDC get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }

private:
    HDC dc_;
};

// A GDI object deleted with DeleteObject: HFONT, HPALETTE, HBITMAP, HBRUSH, HPEN.
template <typename Handle>
class gdi_object {
public:
    gdi_object() = default;
    explicit gdi_object(Handle handle) : handle_(handle) {}
    ~gdi_object() { reset(); }
    gdi_object(const gdi_object&) = delete;
    gdi_object& operator=(const gdi_object&) = delete;
    gdi_object(gdi_object&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    gdi_object& operator=(gdi_object&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.handle_, nullptr));
        }
        return *this;
    }

    void reset(Handle handle = nullptr) {
        if (handle_) {
            DeleteObject(handle_);
        }
        handle_ = handle;
    }
    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    Handle handle_ = nullptr;
};

using font = gdi_object<HFONT>;
using palette = gdi_object<HPALETTE>;
using bitmap = gdi_object<HBITMAP>;
using brush = gdi_object<HBRUSH>;
using pen = gdi_object<HPEN>;

// An object selected into a device context for the lifetime of this value; the
// previous selection comes back at the end.
class selection {
public:
    selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(dc && object ? SelectObject(dc, object) : nullptr) {}
    ~selection() {
        if (previous_) {
            SelectObject(dc_, previous_);
        }
    }
    selection(const selection&) = delete;
    selection& operator=(const selection&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// A child window of the system class "STATIC", destroyed with its owner.
class static_window {
public:
    static_window() = default;
    ~static_window() { destroy(); }
    static_window(const static_window&) = delete;
    static_window& operator=(const static_window&) = delete;

    bool create(HWND parent, const wchar_t* text, DWORD style, const RECT& rect, int id) {
        destroy();
        window_ = CreateWindowExW(0, L"STATIC", text, style, rect.left, rect.top, rect.right - rect.left,
                                  rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                  GetModuleHandleW(nullptr), nullptr);
        return window_ != nullptr;
    }
    void destroy() {
        if (window_ && IsWindow(window_)) {
            DestroyWindow(window_);
        }
        window_ = nullptr;
    }
    void move(const RECT& rect, bool repaint) const {
        if (window_) {
            MoveWindow(window_, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, repaint);
        }
    }
    void show(bool visible) const {
        if (window_) {
            ShowWindow(window_, visible ? SW_SHOW : SW_HIDE);
        }
    }
    HWND get() const { return window_; }

private:
    HWND window_ = nullptr;
};

// An owned BSTR. `detach` hands it to a caller (a VARIANT, an out parameter).
class bstr {
public:
    bstr() = default;
    explicit bstr(const std::wstring& text) : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~bstr() { SysFreeString(value_); }
    bstr(const bstr&) = delete;
    bstr& operator=(const bstr&) = delete;

    BSTR get() const { return value_; }
    BSTR detach() { return std::exchange(value_, nullptr); }

private:
    BSTR value_ = nullptr;
};

// The text of a BSTR argument; a null BSTR is the empty text, as scripts pass it.
inline std::wstring text_of(BSTR value) {
    return value ? std::wstring(value, SysStringLen(value)) : std::wstring();
}

}  // namespace activex
