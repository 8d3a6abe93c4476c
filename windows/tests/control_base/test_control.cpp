// A small control on the control base, for the base's tests only: methods with
// arguments, results and an out argument, an event fired from a method call and
// one fired from a window message, a child pane laid out on WM_CREATE and
// WM_SIZE, a "run" that is stopped by WM_DESTROY or by the final release, and
// a message and a drawing that throw, as code behind a window procedure or a
// COM method can.
#include "windows/activex_control.h"
#include "windows/gdi_wrappers.h"

#include <cwctype>
#include <deque>
#include <new>
#include <stdexcept>
#include <string>

namespace {

constexpr GUID libid = {0xD82E88AC, 0x87D5, 0x438C, {0x84, 0x5D, 0x09, 0x13, 0x0A, 0x1C, 0x15, 0x8C}};
constexpr GUID dispatch_iid = {0x92BBAC6D, 0xD549, 0x4C17, {0xA6, 0xE5, 0x8E, 0x0E, 0x12, 0x46, 0x01, 0x31}};
constexpr GUID events_iid = {0xC1A4A821, 0xC042, 0x460B, {0x8D, 0x01, 0xCB, 0xB8, 0xE5, 0xD8, 0xB3, 0x69}};
constexpr GUID control_clsid = {0x76EBC131, 0x6635, 0x487E, {0x8C, 0xD0, 0xF8, 0x9D, 0x36, 0xF0, 0x56, 0xED}};
constexpr GUID page_clsid = {0x73A00AFE, 0xAF14, 0x424F, {0xB9, 0xAA, 0x2B, 0x51, 0xA8, 0xBD, 0x1A, 0x6E}};

constexpr UINT echo_message = WM_USER + 300;
constexpr UINT throw_message = WM_USER + 301;  // wparam 0: bad_alloc, else runtime_error
constexpr DWORD pane_style = 0x50000100;  // child, visible, notify
constexpr int pane_id = 209;

// Runs stopped, by the window going (index 1) or by the final release (index 0).
long runs_stopped[2] = {0, 0};
// Set by the test: the next drawings throw bad_alloc.
bool throw_in_draw = false;

activex::control* create_test_control();

const activex::control_identity test_identity = {
    control_clsid,
    L"TEST_CONTROL.test_controlCtrl.1",
    1,        // type name string
    1,        // toolbox bitmap
    0x20191,  // activate when visible, set client site first, inside out, ...
    libid,
    1,
    0,
    0x409,
    dispatch_iid,
    events_iid,
    page_clsid,
    L"TEST_CONTROL.test_controlPropPage.1",
    2,    // page type name string
    201,  // page dialog
    200,  // page caption string
    &create_test_control,
};

class test_control final : public activex::control {
public:
    test_control() : control(test_identity) {}

private:
    HRESULT invoke(DISPID id, const activex::dispatch_call& call) override {
        switch (id) {
        case 1:
            return call.result_long(call.int32(0) * 100 + call.int32(1));
        case 2: {
            last_text_ = call.text(0);
            std::wstring upper = last_text_;
            for (wchar_t& c : upper) {
                c = static_cast<wchar_t>(std::towupper(c));
            }
            fire_event(1, {last_text_, upper});
            return call.result_text(last_text_);
        }
        case 3:
            if (!window()) {
                return call.result_bool(false);
            }
            posted_.push_back(call.text(0));
            return call.result_bool(PostMessageW(window(), echo_message, 0, 0) != FALSE);
        case 4:
            call.set_text_out(0, last_text_ + L"/" + std::to_wstring(language_));
            return call.result_bool(true);
        case 5:
            running_ = true;
            return call.result_bool(true);
        case 6:
            return call.result_byte(running_ ? 1 : 0);
        case 7:
            language_ = call.int16(0);
            return call.no_result();
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

    LRESULT on_create() override {
        RECT client{};
        GetClientRect(window(), &client);
        return pane_.create(window(), L"test pane", pane_style, client, pane_id) ? 0 : -1;
    }
    void on_size(int width, int height) override { pane_.move(RECT{0, 0, width, height}, true); }
    void on_destroy() override { stop(1); }
    bool on_message(UINT message, WPARAM wparam, LPARAM, LRESULT& result) override {
        if (message == throw_message) {
            if (wparam == 0) {
                throw std::bad_alloc();
            }
            throw std::runtime_error("thrown behind the window procedure");
        }
        if (message != echo_message || posted_.empty()) {
            return false;
        }
        const std::wstring text = posted_.front();
        posted_.pop_front();
        fire_event(2, {text});
        result = 0;
        return true;
    }
    void on_final_release() override { stop(0); }
    void draw(HDC dc, const RECT& bounds) override {
        if (throw_in_draw) {
            throw std::bad_alloc();
        }
        control::draw(dc, bounds);
    }

    void stop(int path) {
        if (running_) {
            running_ = false;
            ++runs_stopped[path];
        }
    }

    activex::static_window pane_;
    std::wstring last_text_;
    std::deque<std::wstring> posted_;
    short language_ = 0;
    bool running_ = false;
};

activex::control* create_test_control() { return new test_control(); }

}  // namespace

const activex::control_identity& activex::this_control() { return test_identity; }

// How many runs were stopped by the window going (1) or by the final release (0).
extern "C" long test_control_runs_stopped(int path) { return path == 0 || path == 1 ? runs_stopped[path] : -1; }
// Makes the control's drawings throw (1) or draw (0).
extern "C" void test_control_throw_in_draw(int on) { throw_in_draw = on != 0; }
