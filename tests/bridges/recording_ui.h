// A native host for the bridge tests: records every callback of a run (kind,
// thread, arguments, strings, frame sizes and crop results) and lets a test
// wait for a condition on the record and act on notifies as they arrive (to
// remove or place the simulated palm when an enrollment asks for it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridges/palm_ui_callback.h"
#include "simulation/simulated_sensor.h"

namespace palm_test {

struct ui_event {
    enum kind_t { init, attach, notify };
    kind_t kind = init;
    std::thread::id thread;
    int width = 0;  // init
    int height = 0;
    int code = 0;  // notify
    int a = 0;
    int b = 0;
    bool null_frame = false;  // attach
    int first_width = 0;
    int first_height = 0;
    int second_width = 0;
    int second_height = 0;
    unsigned long pixel_sum = 0;  // of the first image
    _crop_results_lumatex crops{};
    std::string fea;
    std::string md5;
};

class recording_ui : public i_palm_cpp_ui_callback {
public:
    using notify_hook = std::function<void(const ui_event&)>;

    bool init(int width, int height) override {
        ui_event e;
        e.kind = ui_event::init;
        e.width = width;
        e.height = height;
        record(e);
        return true;
    }

    void attach(frame_info_lumatex* frame, std::string fea, std::string md5) override {
        ui_event e;
        e.kind = ui_event::attach;
        e.null_frame = frame == nullptr;
        if (frame) {
            e.first_width = frame->first_width;
            e.first_height = frame->first_height;
            e.second_width = frame->second_width;
            e.second_height = frame->second_height;
            for (int i = 0; i < frame->first_width * frame->first_height; i += 97) e.pixel_sum += frame->first_image[i];
            e.crops = frame->crop_results;
        }
        e.fea = std::move(fea);
        e.md5 = std::move(md5);
        record(e);
        if (throw_in_attach) throw std::runtime_error("host attach failure (expected by the test)");
    }

    int notify(int code, int a, int b, std::string fea, std::string md5) override {
        ui_event e;
        e.kind = ui_event::notify;
        e.code = code;
        e.a = a;
        e.b = b;
        e.fea = std::move(fea);
        e.md5 = std::move(md5);
        notify_hook hook;
        {
            std::lock_guard<std::mutex> guard(lock_);
            hook = on_notify_;
        }
        record(e);
        if (hook) hook(e);
        return 0;
    }

    void set_notify_hook(notify_hook hook) {
        std::lock_guard<std::mutex> guard(lock_);
        on_notify_ = std::move(hook);
    }

    std::vector<ui_event> events() const {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }

    size_t count(ui_event::kind_t kind) const {
        std::lock_guard<std::mutex> guard(lock_);
        size_t n = 0;
        for (const ui_event& e : events_) n += e.kind == kind;
        return n;
    }

    // Waits until `done` holds for the record; false after `timeout`.
    bool wait_until(const std::function<bool(const std::vector<ui_event>&)>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return done(events_); });
    }

    bool wait_for_count(ui_event::kind_t kind, size_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        return wait_until(
            [&](const std::vector<ui_event>& events) {
                size_t seen = 0;
                for (const ui_event& e : events) seen += e.kind == kind;
                return seen >= n;
            },
            timeout);
    }

    bool throw_in_attach = false;

private:
    void record(ui_event& e) {
        e.thread = std::this_thread::get_id();
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(e);
        changed_.notify_all();
    }

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<ui_event> events_;
    notify_hook on_notify_;
};

// The bytes of a standard Base64 text (RFC 4648, "=" padding); false for a
// character outside the alphabet or a length that is not a multiple of 4.
inline bool decode_base64(const std::string& text, std::vector<unsigned char>& bytes) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    bytes.clear();
    if (text.size() % 4 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        unsigned value = 0;
        int padding = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            unsigned digit = 0;
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++padding;
            } else {
                const size_t at = alphabet.find(c);
                if (at == std::string::npos || padding) return false;
                digit = static_cast<unsigned>(at);
            }
            value = value << 6 | digit;
        }
        bytes.push_back(static_cast<unsigned char>(value >> 16));
        if (padding < 2) bytes.push_back(static_cast<unsigned char>(value >> 8));
        if (padding < 1) bytes.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

inline bool is_lower_hex_digest(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The simulated sensor's scene with the palm of `identity` on it.
inline palm_sim::palm_scene palm_on_sensor(std::uint32_t identity) {
    palm_sim::palm_scene scene;
    scene.palm_on = true;
    scene.identity = identity;
    return scene;
}

// Whether the run has notified its end (code 5 or 6).
inline bool run_ended(const std::vector<ui_event>& events) {
    for (const ui_event& e : events)
        if (e.kind == ui_event::notify && (e.code == 5 || e.code == 6)) return true;
    return false;
}

}  // namespace palm_test
