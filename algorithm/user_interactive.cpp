// Placement guide rendering. Angles, scales and positions are fixed point:
// sine, cosine and inverse scale in Q10 tables, source positions with 20
// fractional bits, so a guide frame costs one table-driven pass over the
// covered rectangle.
#include "algorithm/user_interactive.h"
#include "algorithm/thread_storage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace palm_algorithm {

namespace {

// Truncated value of pi, used only to turn whole degrees into radians for the tables.
constexpr double PI = 3.14159265359;
constexpr double DEGREES_PER_RADIAN = 57.29577951307855;
// Accepted guide angles in whole degrees; the tables hold 181 entries, index a - MIN_ANGLE.
constexpr int MIN_ANGLE = -90;
constexpr int MAX_ANGLE = 90;
// Accepted scales in percent; piScale holds 151 entries, index s - MIN_SCALE.
constexpr int MIN_SCALE = 50;
constexpr int MAX_SCALE = 200;
// Key points closer than 50 pixels (squared distance 2499 or less) mean that
// no palm was found.
constexpr long long MIN_KEY_DISTANCE_SQUARED = 2500;
// Source positions are in units of 1/2^20 pixel, and Interpolation is told the same shift.
constexpr int SOURCE_SHIFT = 20;
// At 2048 pixels the largest position, (2048 - 1) << 20 = 2146435072, still fits below INT_MAX
// (2147483647).
constexpr int MAX_PICTURE_SIDE = 2048;

// The cast truncates toward zero, so shifting by 0.5 first rounds halves away from zero: 2.5 gives
// 3, -2.5 gives -3.
int round_half_away(double v) { return v >= 0 ? static_cast<int>(v + 0.5) : static_cast<int>(v - 0.5); }

// A value to the nearest integer, or one outside every accepted range when it
// is not a finite number of sensible size.
int rounded_or_refused(double v) {
    constexpr double LIMIT = 1e6;
    // NaN, infinities and huge values become 1e6, which lies outside both the angle and the scale
    // range, so Transform refuses them.
    if (!std::isfinite(v) || std::fabs(v) > LIMIT) return static_cast<int>(LIMIT);
    return round_half_away(v);
}

int clamp_to_int(long long v) {
    // Clamped before narrowing so an out-of-range long long saturates instead of wrapping.
    return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

struct q10_tables {
    int piSin[MAX_ANGLE - MIN_ANGLE + 1];
    int piCos[MAX_ANGLE - MIN_ANGLE + 1];
    int piScale[MAX_SCALE - MIN_SCALE + 1];

    q10_tables() {
        for (int a = MIN_ANGLE; a <= MAX_ANGLE; ++a) {
            piSin[a - MIN_ANGLE] = round_half_away(1024 * std::sin(a * PI / 180));
            piCos[a - MIN_ANGLE] = round_half_away(1024 * std::cos(a * PI / 180));
        }
        // Inverse scale in Q10: 1024 * 100 / s, e.g. s = 200 gives 512, s = 100 gives 1024, s = 50
        // gives 2048.
        for (int s = MIN_SCALE; s <= MAX_SCALE; ++s) piScale[s - MIN_SCALE] = round_half_away(102400.0 / s);
    }
};

const q10_tables& tables() {
    // Built once on first call; C++ makes that initialisation thread-safe.
    static const q10_tables t;
    return t;
}

std::uint64_t next_serial() {
    // Atomic so guides made on different threads get distinct serials, starting at 1.
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
}

// Per-thread outputs of every guide instance, by instance serial number. The
// process-wide guide outlives the main thread's store, so the store says when
// it is gone.
struct output_store {
    // Keyed by serial so several guides used on one thread keep separate outputs.
    std::unordered_map<std::uint64_t, palm_share::palm_image> images;
#if !defined(_WIN32)
    // The flag is true only while this thread's store exists, so a guide destroyed during thread
    // exit after the store does not touch a destroyed map.
    output_store() { alive = true; }
    ~output_store() { alive = false; }
    static thread_local bool alive;
#endif
};

#if defined(_WIN32)
// See thread_storage.h for why Windows keeps these in a storage slot.
palm_algorithm::thread_storage<output_store> output_stores;
output_store& thread_outputs() { return output_stores.get(); }
output_store* existing_thread_outputs() { return output_stores.find(); }
#else
thread_local bool output_store::alive = false;
thread_local output_store thread_output_store;
output_store& thread_outputs() { return thread_output_store; }
output_store* existing_thread_outputs() { return output_store::alive ? &thread_output_store : nullptr; }
#endif

user_interactive g_user_interactive;

}  // namespace

user_interactive::user_interactive() : serial_(next_serial()) {}

user_interactive::~user_interactive() {
    // Only the calling thread's entry is erased; nothing is done when this thread's store is
    // already gone or was never made.
    if (output_store* store = existing_thread_outputs()) store->images.erase(serial_);
}

palm_share::palm_image& user_interactive::output() {
    // operator[] makes an empty image on this thread's first call for this guide.
    palm_share::palm_image& image = thread_outputs().images[serial_];
    int width = 0, height = 0;
    {
        // The size is copied under a shared lock so the Create below runs without holding it.
        std::shared_lock<std::shared_mutex> guard(lock_);
        width = output_width_;
        height = output_height_;
    }
    // Rebuilt only when init changed the size; before any init (0 x 0) the image is left as it is.
    if (width > 0 && height > 0 && (image.GetWidth() != width || image.GetHeight() != height))
        image.Create(width, height, static_cast<unsigned char>(0));
    return image;
}

int user_interactive::init(const palm_share::palm_image& picture, int width, int height) {
    {
        std::unique_lock<std::shared_mutex> guard(lock_);
        // The picture is copied before the validity test, so an invalid picture still replaces the
        // old one while the output size stays unchanged.
        source = picture;
        if (!source.IsValid()) return 0;
        output_width_ = width;
        output_height_ = height;
    }
    // Only the calling thread's output is made here; other threads resize theirs lazily in
    // output().
    return thread_outputs().images[serial_].Create(width, height, static_cast<unsigned char>(0));
}

unsigned char* user_interactive::gen_interactive(const palm_struct::_crop_results& results,
                                                 palm_struct::_card_rect& rect) {
    const auto& keys = results.nir.raw.key_points;
    // Differences in long long so the squared distance cannot overflow int.
    const long long dx = static_cast<long long>(keys[0].x) - keys[1].x;
    const long long dy = static_cast<long long>(keys[0].y) - keys[1].y;
    if (dx * dx + dy * dy < MIN_KEY_DISTANCE_SQUARED) return nullptr;

    // Reset first so a refused transform returns an all-zero rect.
    rect = {0, 0, 0, 0};
    palm_share::palm_image& out = output();
    // Cleared each frame because Transform writes only pixels that land inside the picture.
    out.SetData(0);
    // rotate_angle is in radians: 0.1 rad is 5.73 degrees, rounded to 6.
    const int angle = rounded_or_refused(results.rotate_angle * DEGREES_PER_RADIAN);
    const int scale = rounded_or_refused(results.white_ratio);
    if (!Transform(angle, scale, results.center_offset.x, results.center_offset.y, rect)) return nullptr;
    return out.GetBuffer();
}

int user_interactive::Transform(int angle, int scale, int dx, int dy, palm_struct::_card_rect& rect) {
    // Checked before any table lookup, so the table indices below stay in range.
    if (angle < MIN_ANGLE || angle > MAX_ANGLE || scale < MIN_SCALE || scale > MAX_SCALE) return 0;
    palm_share::palm_image& out = output();
    // Held for the whole pass so a concurrent init cannot replace the picture mid-render.
    std::shared_lock<std::shared_mutex> guard(lock_);
    // Source positions carry 20 fractional bits in an int: larger pictures
    // cannot be addressed.
    if (source.GetWidth() > MAX_PICTURE_SIDE || source.GetHeight() > MAX_PICTURE_SIDE) return 0;

    const q10_tables& t = tables();
    // Q10 values, e.g. angle 30 gives S = 512 and C = 887; C is never negative within -90 to 90
    // degrees.
    const long long S = t.piSin[angle - MIN_ANGLE], C = t.piCos[angle - MIN_ANGLE];
    const long long K = t.piScale[scale - MIN_SCALE];
    const int W = source.GetWidth(), H = source.GetHeight();
    const int OW = out.GetWidth(), OH = out.GetHeight();
    // Scaled picture size in whole pixels: W = 400 at scale 150 gives 600.
    const long long fW = static_cast<long long>(W * scale * 0.01), fH = static_cast<long long>(H * scale * 0.01);

    // Width and height of the turned rectangle's bounding box, back from Q10 by >> 10, capped to
    // the output.
    const long long box_w = std::min<long long>((C * fW + std::llabs(S) * fH) >> 10, OW);
    const long long box_h = std::min<long long>((std::llabs(S) * fW + C * fH) >> 10, OH);
    // The box is centred in the output, moved right by dx and up by dy.
    const long long left = dx + (OW - box_w) / 2;
    const long long top = (OH - box_h) / 2 - dy;
    rect.left = clamp_to_int(std::max(left, 0LL));
    rect.top = clamp_to_int(std::max(top, 0LL));
    rect.right = clamp_to_int(std::min<long long>(left + box_w, OW));
    rect.bottom = clamp_to_int(std::min<long long>(top + box_h, OH));

    // Half of (W - 1) in source units; u and v are measured from the picture centre, so adding
    // these gives positions from its top-left pixel.
    const long long half_w = static_cast<long long>(W - 1) * (1LL << (SOURCE_SHIFT - 1));
    const long long half_h = static_cast<long long>(H - 1) * (1LL << (SOURCE_SHIFT - 1));
    for (int i = rect.top; i < rect.bottom; ++i) {
        unsigned char* row = out.GetRowBuffer(i);
        const long long r = static_cast<long long>(i) - OH / 2 + dy;
        for (int j = rect.left; j < rect.right; ++j) {
            const long long c = static_cast<long long>(j) - OW / 2 - dx;
            // Turns the output offset back by the angle and multiplies by K; C, S and K are each
            // Q10, so u and v carry 20 fractional bits. At angle 0, scale 100: u = 1024 * 1024 * c
            // = c << 20, one source pixel per output pixel.
            const long long u = K * (C * c - S * r), v = K * (S * c + C * r);
            // Upper bounds are strict, so u + half_w stays below (W - 1) << 20.
            if (u >= -half_w && u < half_w && v >= -half_h && v < half_h)
                row[j] = source.Interpolation(static_cast<int>(u + half_w), static_cast<int>(v + half_h), SOURCE_SHIFT);
        }
    }
    return 1;
}

// The namespace-scope guide, shared by every caller.
i_user_interactive_interface* get_interactive_inst() { return &g_user_interactive; }

}  // namespace palm_algorithm
