// Synthetic palm renderer. A frame is made in two passes per image: the scene
// (hand silhouette with its texture, or a failure shape) is evaluated into a
// grey level per pixel, then seeded Gaussian noise is added and the level is
// rounded into the image. The hand is a signed distance field in its own frame
// (palm rectangle, finger capsules, rounded gaps) evaluated only on tiles that
// straddle its outline; the texture of each identity (principal lines and
// creases for the visible image, veins for the near-infrared image) is drawn
// once into a small grid in the hand's frame and cached, so a frame pair costs
// a few milliseconds.
#include "simulation/synthetic_palm.h"
#include "algorithm/thread_storage.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "algorithm/camera_model.h"

namespace palm_sim {

namespace {

using palm_struct::_point;

constexpr int RENDER_WIDTH = palm_share::FRAME_WIDTH;
constexpr int RENDER_HEIGHT = palm_share::FRAME_HEIGHT;
constexpr double PI = 3.14159265359;

// Grey levels of the two cameras.
constexpr double NIR_BACKGROUND = 25;
constexpr double NIR_HAND = 170;
constexpr double VL_BACKGROUND = 40;
constexpr double VL_HAND = 150;

// The recipe hand at scale 1 (hand_shape's defaults), in its own frame: palm
// centre at the origin, fingers toward +v. At the recipe scale 1.2 its palm is
// 185.6-454.4 x 70-310 and its finger tips lie at y 460, 478, 466 and 430
// around the centre (320, 190). The identity textures are laid out over this
// palm whatever the shape of the hand.
constexpr double PALM_HALF_WIDTH = 112;
constexpr double PALM_HALF_HEIGHT = 100;

// ---------------------------------------------------------------------------
// Random numbers: splitmix64, the same sequence on every platform.

class random_stream {
public:
    explicit random_stream(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }

private:
    std::uint64_t state_;
};

std::uint64_t mix_seed(std::uint64_t a, std::uint64_t b) {
    random_stream stream(a * 0x100000001B3ull ^ (b + 0x632BE59BD9B4E019ull));
    return stream.next();
}

// Standard normal quantiles of 4096 equal-probability cells: one table read
// per noisy pixel instead of a transcendental function.
constexpr int NOISE_TABLE_BITS = 12;

const std::vector<float>& normal_quantiles() {
    static const std::vector<float> table = [] {
        std::vector<float> t(1u << NOISE_TABLE_BITS);
        for (size_t i = 0; i < t.size(); ++i) {
            const double p = (static_cast<double>(i) + 0.5) / static_cast<double>(t.size());
            double lo = -8, hi = 8;
            for (int k = 0; k < 60; ++k) {
                const double mid = 0.5 * (lo + hi);
                (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
            }
            t[i] = static_cast<float>(0.5 * (lo + hi));
        }
        return t;
    }();
    return table;
}

// ---------------------------------------------------------------------------
// Scene levels to image: light, noise and rounding.

void finish_image(const std::vector<float>& level, int width, int height, double light, double sigma,
                  std::uint64_t seed, palm_share::palm_image& image) {
    image.Create(width, height, static_cast<const unsigned char*>(nullptr));
    unsigned char* out = image.GetBuffer();
    const int n = width * height;
    const float gain = static_cast<float>(light);
    if (sigma <= 0) {
        for (int i = 0; i < n; ++i) {
            const float v = level[i] * gain + 0.5f;
            out[i] = static_cast<unsigned char>(v <= 0 ? 0 : v >= 255 ? 255 : static_cast<int>(v));
        }
        return;
    }
    const std::vector<float>& quantiles = normal_quantiles();
    const float spread = static_cast<float>(sigma);
    random_stream stream(seed);
    std::uint64_t bits = 0;
    int left = 0;
    for (int i = 0; i < n; ++i) {
        if (left == 0) {
            bits = stream.next();
            left = 5;
        }
        const float noise = quantiles[bits & ((1u << NOISE_TABLE_BITS) - 1)] * spread;
        bits >>= NOISE_TABLE_BITS;
        --left;
        const float v = level[i] * gain + noise + 0.5f;
        out[i] = static_cast<unsigned char>(v <= 0 ? 0 : v >= 255 ? 255 : static_cast<int>(v));
    }
}

// ---------------------------------------------------------------------------
// The hand's signed distance, in hand units (negative inside).

double box_distance(double qx, double qy) {
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0);
}

// Distance from the convex hull of two discs (a, ra) and (b, rb).
double tapered_capsule(double u, double v, _point<double> a, _point<double> b, double ra, double rb) {
    const double px = u - a.x, py = v - a.y, bx = b.x - a.x, by = b.y - a.y;
    const double h = bx * bx + by * by;
    const double qx = std::fabs(px * by - py * bx) / h, qy = (px * bx + py * by) / h;
    const double taper = ra - rb, cx = std::sqrt(h - taper * taper), cy = taper;
    const double side = cx * qy - cy * qx;
    const double q2 = qx * qx + qy * qy;
    if (side < 0) return std::sqrt(h * q2) - ra;
    if (side > cx) return std::sqrt(h * (q2 + 1 - 2 * qy)) - rb;
    return cx * qx + cy * qy - ra;
}

// A hand shape laid out for its distance field. A finger or a gap that stands
// straight along +v keeps the plain capsule and slot of the recipe hand, whose
// frames the tests record; leaning ones are general capsules and wedges.
struct finger_layout {
    bool straight;
    _point<double> base, axis;  // base point and unit axis toward the tip
    double reach;               // base to the centre of the tip disc
    double end_v;               // straight: v of the tip disc's centre
    double radius, tip_radius;
};

struct gap_layout {
    bool slot;
    // Slot: straight walls at u +- half_width, a half disc centred at
    // (u, disc_v) at the bottom.
    double u, disc_v, half_width;
    // Wedge between two leaning fingers: the hull of the bottom disc (c, rc)
    // and a far disc (f, rf), its sides on the two fingers' sides.
    _point<double> c, f;
    double rc, rf;
    _point<double> deepest;  // bottom of the gap
    // Fingers touching: the gap is filled from its bottom up to notch_end
    // and open beyond it, but for a notch from deepest (now where the fingers
    // part) to notch_end, where it is as wide as the gap.
    bool touching;
    _point<double> axis;  // along the gap toward the tips
    _point<double> notch_end;
    double notch_radius;
};

struct hand_layout {
    double palm_inner_u, palm_inner_v, palm_corner;
    double finger_zone_v;  // nothing but the palm lies at or below this v
    finger_layout fingers[4];
    double web_u, web_half_width, web_mid_v, web_half_height;
    gap_layout gaps[3];
};

constexpr double DEGREES = PI / 180;
// Smallest half width of a gap bottom, so that touching fingers still part.
constexpr double MIN_GAP_HALF_WIDTH = 0.5;
// The far disc of a wedge lies beyond any image.
constexpr double GAP_REACH = 600;
// Where touching fingers part: a notch that opens from a point to the gap's
// width over this length at least, and the fill between the fingers reaching
// this far into each so that no seam shows.
constexpr double NOTCH_LENGTH = 30;
constexpr double NOTCH_TIP_RADIUS = 0.5;
constexpr double FILL_OVERLAP = 1.5;

// Where the fingers of gap g part when they touch for `closed` units from
// its bottom: never beyond the centre of the shorter finger's tip disc less
// the notch, so the notch ends in the straight part of both fingers.
void close_gap(gap_layout& g, const finger_layout& a, const finger_layout& b, double closed) {
    const _point<double> bottom = g.deepest;
    auto along = [&](const _point<double>& p) { return (p.x - bottom.x) * g.axis.x + (p.y - bottom.y) * g.axis.y; };
    auto tip_centre = [](const finger_layout& f) -> _point<double> {
        if (f.straight) return {f.base.x, f.end_v};
        return {f.base.x + f.reach * f.axis.x, f.base.y + f.reach * f.axis.y};
    };
    // The gap's own half width at s units along it from its bottom.
    const double widening = (g.rf - g.rc) / std::hypot(g.f.x - g.c.x, g.f.y - g.c.y);
    auto half_width = [&](double s) { return std::max(g.rc + (s - g.rc) * widening, NOTCH_TIP_RADIUS); };
    const double shorter_tip = std::min(along(tip_centre(a)), along(tip_centre(b)));
    // A finger that ends about where the gap does (a short little finger) has
    // nothing to touch its neighbour with.
    if (shorter_tip < NOTCH_LENGTH + 5) return;
    double length = NOTCH_LENGTH, start = 0;
    for (int k = 0; k < 3; ++k) {
        start = std::clamp(closed, 0.0, std::max(shorter_tip - length, 0.0));
        // A notch must be longer than its end disc is wide.
        length = std::max(NOTCH_LENGTH, 1.25 * half_width(start + length));
    }
    length = std::min(length, shorter_tip);
    start = std::clamp(closed, 0.0, shorter_tip - length);
    g.touching = true;
    g.deepest = {bottom.x + start * g.axis.x, bottom.y + start * g.axis.y};
    g.notch_end = {g.deepest.x + length * g.axis.x, g.deepest.y + length * g.axis.y};
    g.notch_radius = std::min(half_width(start + length), 0.75 * length);
}

hand_layout lay_out_hand(const hand_shape& shape) {
    hand_layout h{};
    h.palm_inner_u = shape.palm_half_width - shape.palm_corner;
    h.palm_inner_v = shape.palm_half_length - shape.palm_corner;
    h.palm_corner = shape.palm_corner;
    double lowest = 1e9, web_top = 1e9, web_bottom = -1e9;
    for (int f = 0; f < 4; ++f) {
        finger_layout& g = h.fingers[f];
        double tilt = shape.finger_tilt_deg[f], length = shape.finger_length[f];
        g.radius = shape.finger_radius[f];
        g.tip_radius = g.radius;
        if (f == 3 && shape.little_curl > 0) {
            const double curl = std::clamp(shape.little_curl, 0.0, 1.0);
            length *= 1 - 0.45 * curl;
            g.tip_radius = g.radius * (1 + 0.15 * curl);
        }
        g.straight = tilt == 0 && g.tip_radius == g.radius;
        g.base = {shape.finger_u[f], shape.finger_base[f]};
        g.axis = {std::sin(tilt * DEGREES), std::cos(tilt * DEGREES)};
        g.reach = std::max(length - g.tip_radius, 1.0);
        g.end_v = shape.finger_base[f] + (length - g.radius);
        lowest = std::min(lowest, shape.finger_base[f] - std::max(g.radius, g.tip_radius));
        web_top = std::min(web_top, shape.finger_base[f]);
    }
    for (double b : shape.gap_bottom) web_bottom = std::max(web_bottom, b);
    web_bottom += 10;
    h.web_u = 0.5 * (shape.finger_u[0] + shape.finger_u[3]);
    h.web_half_width = 0.5 * (shape.finger_u[3] - shape.finger_u[0]);
    h.web_mid_v = 0.5 * (web_top + web_bottom);
    h.web_half_height = 0.5 * (web_bottom - web_top);
    lowest = std::min(lowest, web_top);
    for (int i = 0; i < 3; ++i) {
        const finger_layout& a = h.fingers[i];
        const finger_layout& b = h.fingers[i + 1];
        gap_layout& g = h.gaps[i];
        const double bottom = shape.gap_bottom[i];
        lowest = std::min(lowest, bottom);
        g.slot = a.straight && b.straight;
        if (g.slot) {
            const double left = a.base.x + a.radius, right = b.base.x - b.radius;
            g.u = 0.5 * (left + right);
            g.half_width = std::max(0.5 * (right - left), MIN_GAP_HALF_WIDTH);
            g.disc_v = bottom + g.half_width;
            g.deepest = {g.u, bottom};
            g.axis = {0, 1};
            g.c = {g.u, g.disc_v};
            g.f = {g.u, g.disc_v + GAP_REACH};
            g.rc = g.rf = g.half_width;
            if (shape.gap_closed[i] > 0) close_gap(g, a, b, shape.gap_closed[i]);
            continue;
        }
        // The sides of the two fingers facing the gap: na . p = ka for the
        // side of finger a, nb . p = kb for that of b, each normal pointing
        // into the gap. The bottom disc touches both sides and its lowest
        // point along the gap's axis lies at v = bottom.
        const _point<double> na{a.axis.y, -a.axis.x}, nb{-b.axis.y, b.axis.x};
        const double ka = na.x * a.base.x + na.y * a.base.y + a.radius;
        const double kb = nb.x * b.base.x + nb.y * b.base.y + b.radius;
        _point<double> axis{a.axis.x + b.axis.x, a.axis.y + b.axis.y};
        const double norm = std::hypot(axis.x, axis.y);
        axis = {axis.x / norm, axis.y / norm};
        // Unknowns x, y, r: na.(x, y) - r = ka, nb.(x, y) - r = kb, y - axis.y r = bottom.
        const double m[3][4] = {{na.x, na.y, -1, ka}, {nb.x, nb.y, -1, kb}, {0, 1, -axis.y, bottom}};
        auto det3 = [](double a00, double a01, double a02, double a10, double a11, double a12, double a20,
                       double a21, double a22) {
            return a00 * (a11 * a22 - a12 * a21) - a01 * (a10 * a22 - a12 * a20) + a02 * (a10 * a21 - a11 * a20);
        };
        const double det = det3(m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
        const double x = det3(m[0][3], m[0][1], m[0][2], m[1][3], m[1][1], m[1][2], m[2][3], m[2][1], m[2][2]) / det;
        const double y = det3(m[0][0], m[0][3], m[0][2], m[1][0], m[1][3], m[1][2], m[2][0], m[2][3], m[2][2]) / det;
        const double r = det3(m[0][0], m[0][1], m[0][3], m[1][0], m[1][1], m[1][3], m[2][0], m[2][1], m[2][3]) / det;
        g.rc = std::max(r, MIN_GAP_HALF_WIDTH);
        g.c = {x, y};
        // The sides part (or close in) by this much per unit along the axis.
        const double widening = na.x * axis.x + na.y * axis.y;
        double reach = GAP_REACH;
        if (widening < 0) reach = std::min(reach, (g.rc - MIN_GAP_HALF_WIDTH) / -widening);
        reach = std::max(reach, 1.0);
        g.f = {x + reach * axis.x, y + reach * axis.y};
        g.rf = std::max(g.rc + reach * widening, MIN_GAP_HALF_WIDTH);
        g.deepest = {x - g.rc * axis.x, y - g.rc * axis.y};
        g.u = g.deepest.x;
        g.axis = axis;
        if (shape.gap_closed[i] > 0) close_gap(g, a, b, shape.gap_closed[i]);
    }
    h.finger_zone_v = lowest;
    return h;
}

double hand_distance(const hand_layout& h, double u, double v) {
    double d = box_distance(std::fabs(u) - h.palm_inner_u, std::fabs(v) - h.palm_inner_v) - h.palm_corner;
    if (v > h.finger_zone_v) {
        for (const finger_layout& f : h.fingers) {
            if (f.straight) {
                const double along = std::clamp(v, f.base.y, f.end_v);
                const double du = u - f.base.x, dv = v - along;
                d = std::min(d, std::sqrt(du * du + dv * dv) - f.radius);
            } else {
                const _point<double> tip{f.base.x + f.reach * f.axis.x, f.base.y + f.reach * f.axis.y};
                d = std::min(d, tapered_capsule(u, v, f.base, tip, f.radius, f.tip_radius));
            }
        }
        d = std::min(d, box_distance(std::fabs(u - h.web_u) - h.web_half_width,
                                     std::fabs(v - h.web_mid_v) - h.web_half_height));
        for (const gap_layout& g : h.gaps) {
            if (!g.touching) continue;
            const double beyond = (u - g.notch_end.x) * g.axis.x + (v - g.notch_end.y) * g.axis.y;
            d = std::min(d, std::max(tapered_capsule(u, v, g.c, g.f, g.rc, g.rf) - FILL_OVERLAP, beyond));
        }
        for (const gap_layout& g : h.gaps) {
            if (g.touching) {
                const double beyond = (u - g.notch_end.x) * g.axis.x + (v - g.notch_end.y) * g.axis.y;
                const double open = std::max(tapered_capsule(u, v, g.c, g.f, g.rc, g.rf), -beyond);
                const double notch =
                    tapered_capsule(u, v, g.deepest, g.notch_end, NOTCH_TIP_RADIUS, g.notch_radius);
                d = std::max(d, -std::min(open, notch));
            } else if (g.slot) {
                const double du = u - g.u, dv = std::min(v - g.disc_v, 0.0);
                d = std::max(d, g.half_width - std::sqrt(du * du + dv * dv));
            } else {
                d = std::max(d, -tapered_capsule(u, v, g.c, g.f, g.rc, g.rf));
            }
        }
    }
    return d;
}

// ---------------------------------------------------------------------------
// Identity texture: depth grids over the palm in the hand's frame.

// A grid of texels over a rectangle of some frame (the hand's, or a limb's
// own): texel (tx, ty) lies at (u0 + tx * step, v0 + ty * step).
struct texture_grid {
    double u0, v0, step;
    int width, height;
};

constexpr texture_grid PALM_GRID{-120, -110, 0.5, 481, 441};  // u -120 ... 120, v -110 ... 110
// Depths are stored in fixed point to keep a cached identity small.
constexpr float PRINT_DEPTH_UNIT = 0.25f;
constexpr float VEIN_DEPTH_UNIT = 1.0f / 16;

// A recipe pixel at scale 1.2 is 1 / 1.2 hand units.
constexpr double RECIPE_PIXEL = 1 / 1.2;

struct identity_texture {
    std::vector<unsigned char> print;  // visible darkening, PRINT_DEPTH_UNIT
    std::vector<unsigned char> veins;  // near-infrared darkening, VEIN_DEPTH_UNIT
};

using polyline = std::vector<_point<double>>;

polyline bezier(const _point<double>& p0, const _point<double>& p1, const _point<double>& p2,
                const _point<double>& p3, int segments) {
    polyline line;
    for (int i = 0; i <= segments; ++i) {
        const double t = static_cast<double>(i) / segments, s = 1 - t;
        const double a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
        line.push_back({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
    }
    return line;
}

// Smallest squared distance, in hand units, of every texel near `line` from
// it, over the texel box it returns (x0, y0, x1, y1 inclusive).
struct texel_box {
    int x0, y0, x1, y1;
};

texel_box line_distances(const texture_grid& grid, const polyline& line, double reach, std::vector<float>& d2) {
    double u_lo = 1e9, u_hi = -1e9, v_lo = 1e9, v_hi = -1e9;
    for (const auto& p : line) {
        u_lo = std::min(u_lo, p.x);
        u_hi = std::max(u_hi, p.x);
        v_lo = std::min(v_lo, p.y);
        v_hi = std::max(v_hi, p.y);
    }
    auto col = [&grid](double u) { return static_cast<int>(std::floor((u - grid.u0) / grid.step)); };
    auto row = [&grid](double v) { return static_cast<int>(std::floor((v - grid.v0) / grid.step)); };
    texel_box box{std::max(col(u_lo - reach), 0), std::max(row(v_lo - reach), 0),
                  std::min(col(u_hi + reach) + 1, grid.width - 1), std::min(row(v_hi + reach) + 1, grid.height - 1)};
    if (box.x0 > box.x1 || box.y0 > box.y1) return box;
    const int bw = box.x1 - box.x0 + 1;
    d2.assign(static_cast<size_t>(bw) * (box.y1 - box.y0 + 1), 1e30f);
    for (size_t k = 0; k + 1 < line.size(); ++k) {
        const _point<double> a = line[k], b = line[k + 1];
        const double ex = b.x - a.x, ey = b.y - a.y, len2 = std::max(ex * ex + ey * ey, 1e-12);
        const int sx0 = std::max(col(std::min(a.x, b.x) - reach), box.x0);
        const int sx1 = std::min(col(std::max(a.x, b.x) + reach) + 1, box.x1);
        const int sy0 = std::max(row(std::min(a.y, b.y) - reach), box.y0);
        const int sy1 = std::min(row(std::max(a.y, b.y) + reach) + 1, box.y1);
        for (int ty = sy0; ty <= sy1; ++ty) {
            const double v = grid.v0 + ty * grid.step;
            float* out = &d2[static_cast<size_t>(ty - box.y0) * bw - box.x0];
            for (int tx = sx0; tx <= sx1; ++tx) {
                const double u = grid.u0 + tx * grid.step;
                const double t = std::clamp(((u - a.x) * ex + (v - a.y) * ey) / len2, 0.0, 1.0);
                const double dx = u - a.x - t * ex, dy = v - a.y - t * ey;
                const float d = static_cast<float>(dx * dx + dy * dy);
                if (d < out[tx]) out[tx] = d;
            }
        }
    }
    return box;
}

// Darkens `depth` along `line` with a Gaussian cross-section; lines keep the
// darker of two values where they cross.
void draw_print_line(const texture_grid& grid, const polyline& line, double sigma, double darkness,
                     std::vector<float>& depth, std::vector<float>& scratch) {
    const double reach = 3 * sigma;
    const texel_box box = line_distances(grid, line, reach, scratch);
    const int bw = box.x1 - box.x0 + 1;
    const float limit = static_cast<float>(reach * reach), k = static_cast<float>(-0.5 / (sigma * sigma));
    for (int ty = box.y0; ty <= box.y1; ++ty) {
        for (int tx = box.x0; tx <= box.x1; ++tx) {
            const float d = scratch[static_cast<size_t>(ty - box.y0) * bw + (tx - box.x0)];
            if (d >= limit) continue;
            float& cell = depth[static_cast<size_t>(ty) * grid.width + tx];
            cell = std::max(cell, static_cast<float>(darkness) * std::exp(k * d));
        }
    }
}

// Veins overlap softly: one vein darkens by `VEIN_DEPTH`, two crossing by 12.
constexpr double VEIN_DEPTH = 8;
constexpr double VEIN_SATURATION = 16;

void draw_vein(const texture_grid& grid, const polyline& line, double sigma, std::vector<float>& coverage,
               std::vector<float>& scratch) {
    const double reach = 3 * sigma;
    const texel_box box = line_distances(grid, line, reach, scratch);
    const int bw = box.x1 - box.x0 + 1;
    const float limit = static_cast<float>(reach * reach), k = static_cast<float>(-0.5 / (sigma * sigma));
    const float share = static_cast<float>(VEIN_DEPTH / VEIN_SATURATION);
    for (int ty = box.y0; ty <= box.y1; ++ty) {
        for (int tx = box.x0; tx <= box.x1; ++tx) {
            const float d = scratch[static_cast<size_t>(ty - box.y0) * bw + (tx - box.x0)];
            if (d >= limit) continue;
            float& cell = coverage[static_cast<size_t>(ty) * grid.width + tx];
            cell = 1 - (1 - cell) * (1 - share * std::exp(k * d));
        }
    }
}

_point<double> random_palm_point(random_stream& rng, double margin) {
    return {rng.range(-PALM_HALF_WIDTH + margin, PALM_HALF_WIDTH - margin),
            rng.range(-PALM_HALF_HEIGHT + margin, PALM_HALF_HEIGHT - margin)};
}

// A smooth curve from `from` to `to` that bends by up to `bend` of its length.
polyline random_curve(random_stream& rng, _point<double> from, _point<double> to, double bend, int segments) {
    const double dx = to.x - from.x, dy = to.y - from.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    const double nx = -dy / std::max(len, 1e-9), ny = dx / std::max(len, 1e-9);
    const double b1 = rng.range(-bend, bend) * len, b2 = rng.range(-bend, bend) * len;
    const _point<double> c1{from.x + dx / 3 + nx * b1, from.y + dy / 3 + ny * b1};
    const _point<double> c2{from.x + 2 * dx / 3 + nx * b2, from.y + 2 * dy / 3 + ny * b2};
    return bezier(from, c1, c2, to, segments);
}

// A point on the palm's outline (side 0 top, 1 right, 2 bottom, 3 left),
// pulled in by `inset`.
_point<double> palm_edge_point(random_stream& rng, int side, double inset) {
    const double hw = PALM_HALF_WIDTH - inset, hh = PALM_HALF_HEIGHT - inset;
    switch (side & 3) {
        case 0: return {rng.range(-hw, hw), -hh};
        case 1: return {hw, rng.range(-hh, hh)};
        case 2: return {rng.range(-hw, hw), hh};
        default: return {-hw, rng.range(-hh, hh)};
    }
}

constexpr int PRINCIPAL_LINES = 3;
constexpr int CREASES = 25;
constexpr double CREASES_IN_REGION = 0.7;
constexpr int VEINS = 12;

// Where the localisation cuts the palm region of a hand in the robust poses,
// in hand units: the lower middle of the palm, next to the finger valleys.
_point<double> random_region_point(random_stream& rng) { return {rng.range(-70, 65), rng.range(-45, 85)}; }

std::shared_ptr<identity_texture> make_texture(std::uint32_t identity) {
    random_stream rng(mix_seed(identity, 0x7A11));
    std::vector<float> print(static_cast<size_t>(PALM_GRID.width) * PALM_GRID.height, 0.0f);
    std::vector<float> veins(print.size(), 0.0f);
    std::vector<float> scratch;

    // Principal lines: long curves between two random points of the palm far
    // apart, so that no two identities share a layout.
    for (int i = 0; i < PRINCIPAL_LINES; ++i) {
        _point<double> a{}, b{};
        do {
            a = random_palm_point(rng, 8);
            b = random_palm_point(rng, 8);
        } while (std::hypot(a.x - b.x, a.y - b.y) < 130);
        draw_print_line(PALM_GRID, random_curve(rng, a, b, 0.25, 24), 3 * RECIPE_PIXEL, 45, print, scratch);
    }
    // Minor creases: short, slightly bent strokes of random direction, most of
    // them where the palm region is cut, so that every region carries enough
    // texture to code the same way twice.
    for (int i = 0; i < CREASES; ++i) {
        _point<double> mid = random_palm_point(rng, 4);
        if (rng.uniform() < CREASES_IN_REGION) mid = random_region_point(rng);
        const double length = rng.range(20, 60) * RECIPE_PIXEL, angle = rng.range(0, PI);
        const double hx = 0.5 * length * std::cos(angle), hy = 0.5 * length * std::sin(angle);
        const double sigma = rng.range(1.2, 2.2) * RECIPE_PIXEL, darkness = rng.range(13, 31);
        draw_print_line(PALM_GRID, random_curve(rng, {mid.x - hx, mid.y - hy}, {mid.x + hx, mid.y + hy}, 0.2, 8),
                        sigma, darkness, print, scratch);
    }
    // Veins: smooth curves from one side of the palm to another, bent through
    // the palm region.
    for (int i = 0; i < VEINS; ++i) {
        const int side = static_cast<int>(rng.next() % 4);
        const int other = side + 1 + static_cast<int>(rng.next() % 3);
        const _point<double> a = palm_edge_point(rng, side, 4), b = palm_edge_point(rng, other, 4);
        if (std::hypot(a.x - b.x, a.y - b.y) < 60) {
            --i;
            continue;
        }
        const double sigma = rng.range(4, 7) * RECIPE_PIXEL;
        const _point<double> c1 = random_region_point(rng), c2 = random_region_point(rng);
        draw_vein(PALM_GRID, bezier(a, c1, c2, b, 24), sigma, veins, scratch);
    }

    auto texture = std::make_shared<identity_texture>();
    texture->print.resize(print.size());
    texture->veins.resize(print.size());
    for (size_t i = 0; i < print.size(); ++i) {
        texture->print[i] = static_cast<unsigned char>(std::min(print[i] / PRINT_DEPTH_UNIT + 0.5f, 255.0f));
        const float vein = static_cast<float>(veins[i] * VEIN_SATURATION);
        texture->veins[i] = static_cast<unsigned char>(std::min(vein / VEIN_DEPTH_UNIT + 0.5f, 255.0f));
    }
    return texture;
}

// The most recently used textures of each kind, by identity: made outside the
// lock (making one takes milliseconds), so two threads may make the same one.
template <typename Texture, typename Make>
std::shared_ptr<const Texture> cached_texture(std::uint32_t identity, size_t capacity, Make make) {
    static std::mutex lock;
    static std::list<std::pair<std::uint32_t, std::shared_ptr<const Texture>>> cache;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->first == identity) {
                cache.splice(cache.begin(), cache, it);
                return cache.front().second;
            }
        }
    }
    std::shared_ptr<const Texture> made = make(identity);
    std::lock_guard<std::mutex> guard(lock);
    cache.emplace_front(identity, made);
    if (cache.size() > capacity) cache.pop_back();
    return made;
}

// Recently used identities; the simulated sensor renders one identity for many
// frames and the tests loop over a few dozen.
std::shared_ptr<const identity_texture> texture_of(std::uint32_t identity) {
    return cached_texture<identity_texture>(identity, 64, make_texture);
}

float sample_depth(const texture_grid& grid, const std::vector<unsigned char>& texels, double u, double v) {
    const double fx = (u - grid.u0) * (1 / grid.step), fy = (v - grid.v0) * (1 / grid.step);
    if (!(fx >= 0 && fy >= 0 && fx < grid.width - 1 && fy < grid.height - 1)) return 0;
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    const float ax = static_cast<float>(fx - ix), ay = static_cast<float>(fy - iy);
    const int w = grid.width;
    const unsigned char* p = &texels[static_cast<size_t>(iy) * w + ix];
    const float top = p[0] + ax * (p[1] - p[0]);
    const float bottom = p[w] + ax * (p[w + 1] - p[w]);
    return top + ay * (bottom - top);
}

// ---------------------------------------------------------------------------
// The rest of a whole hand: the thumb and the forearm, each a tapered capsule
// joined to the palm with a rounded web, in hand units.

// Thumb: from the thenar pad near the wrist on the index finger's side out to
// its tip, spread from the fingers by the pose's angle. Its web with the
// index finger ends on the palm's side some way below the finger gaps.
constexpr _point<double> THUMB_BASE{-72, -70};
constexpr double THUMB_BASE_RADIUS = 40;
constexpr double THUMB_TIP_RADIUS = 25;
constexpr double THUMB_LENGTH = 190;
constexpr double THUMB_WEB_ROUNDING = 16;
// Forearm: the wrist 0.7 of the palm wide, widening toward the elbow and
// leaving the image; it slopes away from the sensor, so it dims with distance.
constexpr _point<double> FOREARM_NEAR{0, -60};
constexpr double FOREARM_NEAR_RADIUS = 76;
constexpr _point<double> FOREARM_FAR{0, -600};
constexpr double FOREARM_FAR_RADIUS = 122;
constexpr double FOREARM_END = -5000;
constexpr double WRIST_ROUNDING = 24;
constexpr double WRIST = -100;
constexpr double FOREARM_DIMMING = 0.2;  // at FOREARM_DIMMING_LENGTH past the wrist and beyond
constexpr double FOREARM_DIMMING_LENGTH = 300;

// Union that rounds the inner corner where the two shapes meet over `k`.
double smooth_union(double a, double b, double k) {
    const double h = std::max(k - std::fabs(a - b), 0.0) / k;
    return std::min(a, b) - h * h * k * 0.25;
}

// Where the thumb of a whole hand lies: its axis and the normal toward the
// index finger.
// The forearm follows the palm: it leaves the palm's wrist edge and is as
// much wider or narrower as the palm.
struct limb_layout {
    const hand_layout* hand = nullptr;
    bool thumb = false, forearm = false;
    _point<double> thumb_axis{0, 1}, thumb_normal{1, 0}, thumb_tip{}, thumb_base{};
    double thumb_base_radius = 0, thumb_tip_radius = 0;
    double thumb_texture_stretch = 1;  // thumb texture units per hand unit along the thumb
    double wrist_shift = 0;            // v of the forearm's own frame = v - wrist_shift
    double forearm_width = 1;          // relative to the recipe forearm
};

limb_layout lay_out_limbs(const render_settings& settings, const palm_pose& pose, const hand_layout& hand) {
    limb_layout limbs;
    const hand_shape& shape = settings.hand;
    limbs.hand = &hand;
    limbs.thumb = settings.thumb;
    limbs.forearm = settings.forearm;
    const double spread = pose.thumb_spread_deg * PI / 180;
    limbs.thumb_axis = {-std::sin(spread), std::cos(spread)};
    limbs.thumb_normal = {std::cos(spread), std::sin(spread)};
    limbs.thumb_base = {shape.thumb_base_u, shape.thumb_base_v};
    limbs.thumb_tip = {limbs.thumb_base.x + shape.thumb_length * limbs.thumb_axis.x,
                       limbs.thumb_base.y + shape.thumb_length * limbs.thumb_axis.y};
    limbs.thumb_base_radius = shape.thumb_base_radius;
    limbs.thumb_tip_radius = shape.thumb_tip_radius;
    limbs.thumb_texture_stretch = THUMB_LENGTH / shape.thumb_length;
    limbs.wrist_shift = PALM_HALF_HEIGHT - shape.palm_half_length;
    limbs.forearm_width = shape.palm_half_width / PALM_HALF_WIDTH;
    return limbs;
}

double thumb_distance(const limb_layout& limbs, double u, double v) {
    return tapered_capsule(u, v, limbs.thumb_base, limbs.thumb_tip, limbs.thumb_base_radius, limbs.thumb_tip_radius);
}

double forearm_distance(const limb_layout& limbs, double u, double v) {
    const double w = v - limbs.wrist_shift;
    const double near_radius = FOREARM_NEAR_RADIUS * limbs.forearm_width;
    const double far_radius = FOREARM_FAR_RADIUS * limbs.forearm_width;
    const double near = tapered_capsule(u, w, FOREARM_NEAR, FOREARM_FAR, near_radius, far_radius);
    const double along = std::clamp(w, FOREARM_END, FOREARM_FAR.y);
    return std::min(near, std::hypot(u, w - along) - far_radius);
}

double whole_hand_distance(const limb_layout& limbs, double u, double v) {
    double d = hand_distance(*limbs.hand, u, v);
    if (limbs.thumb) d = smooth_union(d, thumb_distance(limbs, u, v), THUMB_WEB_ROUNDING);
    if (limbs.forearm) d = smooth_union(d, forearm_distance(limbs, u, v), WRIST_ROUNDING);
    return d;
}

// Texture of the thumb (in its own frame: along the axis from the base, and
// across toward the index finger) and of the forearm (in the hand's frame):
// joint creases and wrist creases in visible light, veins in near-infrared.
constexpr texture_grid THUMB_GRID{-40, -50, 1.0, 271, 101};      // along -40 ... 230, across -50 ... 50
constexpr texture_grid FOREARM_GRID{-150, -580, 1.0, 301, 482};  // u -150 ... 150, v -580 ... -99

struct limb_texture {
    std::vector<unsigned char> thumb_print, thumb_veins, forearm_print, forearm_veins;
};

double thumb_radius_at(double along) {
    const double t = std::clamp(along / THUMB_LENGTH, 0.0, 1.0);
    return THUMB_BASE_RADIUS + t * (THUMB_TIP_RADIUS - THUMB_BASE_RADIUS);
}

double forearm_half_width_at(double v) {
    const double t = std::clamp((FOREARM_NEAR.y - v) / (FOREARM_NEAR.y - FOREARM_FAR.y), 0.0, 1.0);
    return FOREARM_NEAR_RADIUS + t * (FOREARM_FAR_RADIUS - FOREARM_NEAR_RADIUS);
}

std::vector<unsigned char> quantised(const std::vector<float>& depth, float scale, float unit) {
    std::vector<unsigned char> out(depth.size());
    for (size_t i = 0; i < depth.size(); ++i)
        out[i] = static_cast<unsigned char>(std::min(depth[i] * scale / unit + 0.5f, 255.0f));
    return out;
}

std::shared_ptr<limb_texture> make_limb_texture(std::uint32_t identity) {
    random_stream rng(mix_seed(identity, 0x11B5));
    std::vector<float> scratch;
    const size_t thumb_size = static_cast<size_t>(THUMB_GRID.width) * THUMB_GRID.height;
    const size_t forearm_size = static_cast<size_t>(FOREARM_GRID.width) * FOREARM_GRID.height;
    std::vector<float> thumb_print(thumb_size, 0.0f), thumb_veins(thumb_size, 0.0f);
    std::vector<float> forearm_print(forearm_size, 0.0f), forearm_veins(forearm_size, 0.0f);

    // Thumb: the creases of its two joints across its width, a few faint
    // folds, and one vein along it.
    const double joints[2] = {0.55 * THUMB_LENGTH, 0.82 * THUMB_LENGTH};
    for (double joint : joints) {
        const double along = joint + rng.range(-5, 5), reach = 0.8 * thumb_radius_at(along);
        const double tilt = rng.range(-6, 6);
        draw_print_line(THUMB_GRID, random_curve(rng, {along - tilt, -reach}, {along + tilt, reach}, 0.15, 8),
                        rng.range(1.2, 1.8), rng.range(18, 30), thumb_print, scratch);
    }
    for (int i = 0; i < 4; ++i) {
        const double along = rng.range(0.45, 0.95) * THUMB_LENGTH, reach = 0.6 * thumb_radius_at(along);
        const double across = rng.range(-0.5, 0.5) * reach, half = rng.range(6, 14), angle = rng.range(0, PI);
        const double hx = half * std::cos(angle), hy = half * std::sin(angle);
        draw_print_line(THUMB_GRID,
                        random_curve(rng, {along - hx, across - hy}, {along + hx, across + hy}, 0.2, 6),
                        rng.range(1.0, 1.6), rng.range(8, 14), thumb_print, scratch);
    }
    const double vein_across = rng.range(-0.4, 0.1) * THUMB_TIP_RADIUS;
    draw_vein(THUMB_GRID,
              random_curve(rng, {0.35 * THUMB_LENGTH, vein_across}, {0.9 * THUMB_LENGTH, vein_across * 0.5}, 0.1, 12),
              rng.range(3.5, 5), thumb_veins, scratch);

    // Forearm: two or three wrist creases right below the palm, a few faint
    // folds, and veins running up the arm.
    const int creases = 2 + static_cast<int>(rng.next() % 2);
    for (int i = 0; i < creases; ++i) {
        const double v = WRIST - 5 - 9 * i + rng.range(-2, 2), reach = 0.85 * forearm_half_width_at(v);
        draw_print_line(FOREARM_GRID, random_curve(rng, {-reach, v + rng.range(-3, 3)}, {reach, v + rng.range(-3, 3)}, 0.06, 16),
                        rng.range(1.2, 1.8), rng.range(14, 26), forearm_print, scratch);
    }
    for (int i = 0; i < 8; ++i) {
        const double v = rng.range(-520, -140), reach = 0.7 * forearm_half_width_at(v);
        const double u = rng.range(-reach, reach), half = rng.range(8, 20), angle = rng.range(0, PI);
        const double hx = half * std::cos(angle), hy = half * std::sin(angle);
        draw_print_line(FOREARM_GRID, random_curve(rng, {u - hx, v - hy}, {u + hx, v + hy}, 0.2, 6),
                        rng.range(1.0, 1.8), rng.range(6, 11), forearm_print, scratch);
    }
    const int veins = 2 + static_cast<int>(rng.next() % 2);
    for (int i = 0; i < veins; ++i) {
        const _point<double> a{rng.range(-50, 50), WRIST + 5}, b{rng.range(-80, 80), -575};
        const _point<double> c1{rng.range(-60, 60), rng.range(-250, -150)}, c2{rng.range(-70, 70), rng.range(-450, -330)};
        draw_vein(FOREARM_GRID, bezier(a, c1, c2, b, 24), rng.range(5, 7), forearm_veins, scratch);
    }

    auto texture = std::make_shared<limb_texture>();
    texture->thumb_print = quantised(thumb_print, 1, PRINT_DEPTH_UNIT);
    texture->forearm_print = quantised(forearm_print, 1, PRINT_DEPTH_UNIT);
    texture->thumb_veins = quantised(thumb_veins, static_cast<float>(VEIN_SATURATION), VEIN_DEPTH_UNIT);
    texture->forearm_veins = quantised(forearm_veins, static_cast<float>(VEIN_SATURATION), VEIN_DEPTH_UNIT);
    return texture;
}

// Recently used identities' limb textures, made only for whole hands.
std::shared_ptr<const limb_texture> limb_texture_of(std::uint32_t identity) {
    return cached_texture<limb_texture>(identity, 16, make_limb_texture);
}

// ---------------------------------------------------------------------------
// Where each visible pixel looks under the default calibration: the raw
// near-infrared position of the same palm point, through the camera model and
// the inverse homography. Built once per process.

constexpr float OUTSIDE = -1e4f;

const std::vector<float>& visible_to_nir_table() {
    static const std::vector<float> table = [] {
        const palm_struct::calib_data calib = palm_algorithm::builtin_default_calib();
        const double* h = calib.homography;
        // Inverse of the homography by its adjugate (the scale cancels).
        const double inv[9] = {h[4] * h[8] - h[5] * h[7], h[2] * h[7] - h[1] * h[8], h[1] * h[5] - h[2] * h[4],
                               h[5] * h[6] - h[3] * h[8], h[0] * h[8] - h[2] * h[6], h[2] * h[3] - h[0] * h[5],
                               h[3] * h[7] - h[4] * h[6], h[1] * h[6] - h[0] * h[7], h[0] * h[4] - h[1] * h[3]};
        std::vector<float> t(static_cast<size_t>(RENDER_WIDTH) * RENDER_HEIGHT * 2);
        for (int y = 0; y < RENDER_HEIGHT; ++y) {
            for (int x = 0; x < RENDER_WIDTH; ++x) {
                _point<double> d{x - calib.vl.cx, y - calib.vl.cy};
                palm_algorithm::MappingBackward(d, d, calib.vl);
                const double a = d.x / calib.vl.fx, b = d.y / calib.vl.fy;
                const double w = inv[6] * a + inv[7] * b + inv[8];
                _point<double> n{(inv[0] * a + inv[1] * b + inv[2]) / w * calib.nir.fx,
                                 (inv[3] * a + inv[4] * b + inv[5]) / w * calib.nir.fy};
                palm_algorithm::MappingForward(n, n, calib.nir);
                const size_t i = 2 * (static_cast<size_t>(y) * RENDER_WIDTH + x);
                const double rx = n.x + calib.nir.cx, ry = n.y + calib.nir.cy;
                const bool ok = std::isfinite(rx) && std::isfinite(ry);
                t[i] = ok ? static_cast<float>(rx) : OUTSIDE;
                t[i + 1] = ok ? static_cast<float>(ry) : OUTSIDE;
            }
        }
        return t;
    }();
    return table;
}

// ---------------------------------------------------------------------------
// Hand scene.

struct hand_placement {
    double cx, cy;          // palm centre, raw near-infrared pixels
    double m00, m01, m10, m11;  // raw offset -> hand units
    double scale;
};

hand_placement place(const palm_pose& pose) {
    const double angle = pose.rotation_deg * PI / 180;
    const double c = std::cos(angle) / pose.scale, s = std::sin(angle) / pose.scale;
    const double flip = pose.mirrored ? -1 : 1;
    return {pose.centre_x, pose.centre_y, flip * c, flip * s, -s, c, pose.scale};
}

_point<double> to_image(const palm_pose& pose, double u, double v) {
    const double angle = pose.rotation_deg * PI / 180;
    const double mu = pose.mirrored ? -u : u;
    return {pose.centre_x + pose.scale * (std::cos(angle) * mu - std::sin(angle) * v),
            pose.centre_y + pose.scale * (std::sin(angle) * mu + std::cos(angle) * v)};
}

struct hand_shading {
    double background;
    double hand;
    const std::vector<unsigned char>* depth;  // may be null
    float depth_unit;
};

// The bare palm and fingers: the outline and texture whose key points and
// codes the tests record.
struct plain_hand {
    const hand_shading& shade;
    const hand_layout& layout;

    double distance(double u, double v) const { return hand_distance(layout, u, v); }
    float textured(const _point<double>& h) const {
        float value = static_cast<float>(shade.hand);
        if (shade.depth) value -= sample_depth(PALM_GRID, *shade.depth, h.x, h.y) * shade.depth_unit;
        return value;
    }
};

// A whole hand: the plain hand with its thumb and forearm and their texture
// for one camera.
struct whole_hand_scene {
    const hand_shading& shade;
    const limb_layout& limbs;
    const std::vector<unsigned char>* thumb_depth;
    const std::vector<unsigned char>* forearm_depth;

    double distance(double u, double v) const { return whole_hand_distance(limbs, u, v); }
    float textured(const _point<double>& h) const {
        double hand = shade.hand;
        const double arm_v = h.y - limbs.wrist_shift;
        if (limbs.forearm && arm_v < WRIST)
            hand *= 1 - FOREARM_DIMMING * std::min((WRIST - arm_v) / FOREARM_DIMMING_LENGTH, 1.0);
        float value = static_cast<float>(hand);
        float depth = sample_depth(PALM_GRID, *shade.depth, h.x, h.y);
        if (limbs.thumb) {
            const double du = h.x - limbs.thumb_base.x, dv = h.y - limbs.thumb_base.y;
            const double along = (du * limbs.thumb_axis.x + dv * limbs.thumb_axis.y) * limbs.thumb_texture_stretch;
            const double across = du * limbs.thumb_normal.x + dv * limbs.thumb_normal.y;
            depth += sample_depth(THUMB_GRID, *thumb_depth, along, across);
        }
        if (limbs.forearm) depth += sample_depth(FOREARM_GRID, *forearm_depth, h.x / limbs.forearm_width, arm_v);
        return value - depth * shade.depth_unit;
    }
};

constexpr int TILE = 16;

// Evaluates the hand into `level` for one camera. `lookup` (may be null) gives
// the raw near-infrared position each pixel sees; without it a pixel sees its
// own position.
template <typename Hand>
void shade_hand(const hand_placement& hp, const Hand& hand, double background_level,
                const std::vector<float>* lookup, std::vector<float>& level) {
    level.resize(static_cast<size_t>(RENDER_WIDTH) * RENDER_HEIGHT);
    const float background = static_cast<float>(background_level);
    auto scene_at = [&](int x, int y) -> _point<double> {
        if (!lookup) return {static_cast<double>(x), static_cast<double>(y)};
        const size_t i = 2 * (static_cast<size_t>(y) * RENDER_WIDTH + x);
        return {(*lookup)[i], (*lookup)[i + 1]};
    };
    auto hand_units = [&](const _point<double>& q) -> _point<double> {
        const double dx = q.x - hp.cx, dy = q.y - hp.cy;
        return {hp.m00 * dx + hp.m01 * dy, hp.m10 * dx + hp.m11 * dy};
    };
    auto textured = [&](const _point<double>& h) -> float { return hand.textured(h); };

    for (int ty = 0; ty < RENDER_HEIGHT; ty += TILE) {
        for (int tx = 0; tx < RENDER_WIDTH; tx += TILE) {
            const int x1 = std::min(tx + TILE, RENDER_WIDTH) - 1, y1 = std::min(ty + TILE, RENDER_HEIGHT) - 1;
            const _point<double> centre = scene_at((tx + x1) / 2, (ty + y1) / 2);
            double reach = 0;
            for (const auto& corner : {scene_at(tx, ty), scene_at(x1, ty), scene_at(tx, y1), scene_at(x1, y1)})
                reach = std::max(reach, std::hypot(corner.x - centre.x, corner.y - centre.y));
            reach += 2;
            const _point<double> hc = hand_units(centre);
            const double distance = hand.distance(hc.x, hc.y) * hp.scale;

            for (int y = ty; y <= y1; ++y) {
                float* row = &level[static_cast<size_t>(y) * RENDER_WIDTH];
                for (int x = tx; x <= x1; ++x) {
                    if (distance > reach) {
                        row[x] = background;
                        continue;
                    }
                    const _point<double> h = hand_units(scene_at(x, y));
                    if (distance < -reach) {
                        row[x] = textured(h);
                        continue;
                    }
                    const double cover = std::clamp(0.5 - hand.distance(h.x, h.y) * hp.scale, 0.0, 1.0);
                    row[x] = cover > 0 ? background + static_cast<float>(cover) * (textured(h) - background)
                                       : background;
                }
            }
        }
    }
}

struct hand_levels {
    double nir_background = NIR_BACKGROUND;
    double nir_hand = NIR_HAND;
    double vl_background = VL_BACKGROUND;
    double vl_hand = VL_HAND;
};

void render_hand(std::uint32_t identity, const palm_pose& pose, std::uint32_t noise_seed,
                 const render_settings& settings, const hand_levels& levels, palm_share::image_pair& out) {
    PALM_THREAD_LOCAL(std::vector<float>, level);
    const std::shared_ptr<const identity_texture> texture = texture_of(identity);
    const hand_placement hp = place(pose);
    const std::uint64_t seed = mix_seed(noise_seed, identity);
    const hand_shading nir{levels.nir_background, levels.nir_hand, &texture->veins, VEIN_DEPTH_UNIT};
    const hand_shading vl{levels.vl_background, levels.vl_hand, &texture->print, PRINT_DEPTH_UNIT};
    const std::vector<float>* lookup =
        settings.calibration == calibration_kind::builtin_default ? &visible_to_nir_table() : nullptr;

    const hand_layout layout = lay_out_hand(settings.hand);
    if (settings.thumb || settings.forearm) {
        const limb_layout limbs = lay_out_limbs(settings, pose, layout);
        const std::shared_ptr<const limb_texture> limb = limb_texture_of(identity);
        shade_hand(hp, whole_hand_scene{nir, limbs, &limb->thumb_veins, &limb->forearm_veins}, nir.background,
                   nullptr, level);
        finish_image(level, RENDER_WIDTH, RENDER_HEIGHT, settings.light, settings.nir_noise, mix_seed(seed, 1), out.second);
        shade_hand(hp, whole_hand_scene{vl, limbs, &limb->thumb_print, &limb->forearm_print}, vl.background, lookup,
                   level);
        finish_image(level, RENDER_WIDTH, RENDER_HEIGHT, settings.light, settings.vl_noise, mix_seed(seed, 2), out.first);
        return;
    }
    shade_hand(hp, plain_hand{nir, layout}, nir.background, nullptr, level);
    finish_image(level, RENDER_WIDTH, RENDER_HEIGHT, settings.light, settings.nir_noise, mix_seed(seed, 1), out.second);
    shade_hand(hp, plain_hand{vl, layout}, vl.background, lookup, level);
    finish_image(level, RENDER_WIDTH, RENDER_HEIGHT, settings.light, settings.vl_noise, mix_seed(seed, 2), out.first);
}

// ---------------------------------------------------------------------------
// Failure shapes: a signed distance in pixels (negative inside) rendered
// bright on a dark ground.

using shape_distance = std::function<double(double x, double y)>;

void shade_shape(const shape_distance& shape, double background, double foreground, std::vector<float>& level) {
    level.resize(static_cast<size_t>(RENDER_WIDTH) * RENDER_HEIGHT);
    for (int y = 0; y < RENDER_HEIGHT; ++y) {
        for (int x = 0; x < RENDER_WIDTH; ++x) {
            const double cover = std::clamp(0.5 - shape(x, y), 0.0, 1.0);
            level[static_cast<size_t>(y) * RENDER_WIDTH + x] = static_cast<float>(background + cover * (foreground - background));
        }
    }
}

void flat_image(double value, double sigma, std::uint64_t seed, palm_share::palm_image& image) {
    std::vector<float> level(static_cast<size_t>(RENDER_WIDTH) * RENDER_HEIGHT, static_cast<float>(value));
    finish_image(level, RENDER_WIDTH, RENDER_HEIGHT, 1.0, sigma, seed, image);
}

void render_shape(const shape_distance& shape, double nir_background, double nir_noise, std::uint64_t seed,
                  palm_share::image_pair& out) {
    std::vector<float> level;
    shade_shape(shape, nir_background, NIR_HAND, level);
    finish_image(level, RENDER_WIDTH, RENDER_HEIGHT, 1.0, nir_noise, mix_seed(seed, 1), out.second);
    shade_shape(shape, VL_BACKGROUND, VL_HAND, level);
    finish_image(level, RENDER_WIDTH, RENDER_HEIGHT, 1.0, 2, mix_seed(seed, 2), out.first);
}

shape_distance disc(double cx, double cy, double radius) {
    return [=](double x, double y) { return std::hypot(x - cx, y - cy) - radius; };
}

shape_distance band(double x0, double y0, double x1, double y1) {
    return [=](double x, double y) {
        const double hx = 0.5 * (x1 - x0), hy = 0.5 * (y1 - y0);
        return box_distance(std::fabs(x - 0.5 * (x0 + x1)) - hx, std::fabs(y - 0.5 * (y0 + y1)) - hy);
    };
}

constexpr std::uint32_t FIXTURE_IDENTITY = 1;

}  // namespace

void render_palm(std::uint32_t identity, const palm_pose& pose, std::uint32_t noise_seed,
                 const render_settings& settings, palm_share::image_pair& out) {
    render_hand(identity, pose, noise_seed, settings, hand_levels{}, out);
}

namespace {

// How far each outer gap bottom lies toward the palm centre from the line
// through the other two (negative: away from it): in pixels at scale 1.2, and
// in the distance between those two.
struct gap_arc {
    double pixels[2], share[2];
};

gap_arc outer_gap_offsets(const hand_layout& layout) {
    const _point<double> p[3] = {layout.gaps[0].deepest, layout.gaps[1].deepest, layout.gaps[2].deepest};
    gap_arc arc{};
    auto off = [&arc](int end, const _point<double>& e, const _point<double>& a, const _point<double>& b) {
        const double ex = b.x - a.x, ey = b.y - a.y, length = std::hypot(ex, ey);
        double nx = -ey / length, ny = ex / length;
        if (-a.x * nx - a.y * ny < 0) nx = -nx, ny = -ny;  // toward the palm centre (the origin)
        const double units = (e.x - a.x) * nx + (e.y - a.y) * ny;
        arc.pixels[end] = 1.2 * units;
        arc.share[end] = units / length;
    };
    off(0, p[0], p[1], p[2]);
    off(1, p[2], p[1], p[0]);
    return arc;
}

}  // namespace

constexpr double MAX_ARC_SHARE = 0.72;
constexpr double TOUCHING_SHARE = 0.2;
constexpr double CLOSED_TO_THE_TIPS = 1e4;
constexpr double MAX_LITTLE_INSET = 16;

hand_shape varied_hand(std::uint32_t seed) {
    random_stream rng(mix_seed(seed, 0x4A4D));
    hand_shape h;
    const double width = rng.range(0.8, 1.2), length = rng.range(0.8, 1.2);
    h.palm_half_width = PALM_HALF_WIDTH * width;
    h.palm_half_length = PALM_HALF_HEIGHT * length;
    h.palm_corner = 30 * rng.range(0.8, 1.2) * std::min(width, length);

    // Fingers follow the palm's width loosely, each its own a little; the row
    // starts a little in from the palm's side on the index finger's side and
    // must end inside the palm on the other.
    const double finger_width = std::clamp(width * rng.range(0.88, 1.12), 0.8, 1.2);
    std::array<double, 4> radius{};
    for (double& r : radius) r = 23 * std::clamp(finger_width * rng.range(0.93, 1.07), 0.8, 1.2);
    std::array<double, 3> gap_width{};
    for (double& g : gap_width) g = rng.range(3, 13);
    double index_inset = rng.range(2, 12);
    // Too wide a row gives up gap width first, then the inset, then finger
    // width (never below the range).
    const double room = 2 * h.palm_half_width - 2;
    auto row = [&] {
        double w = index_inset;
        for (int f = 0; f < 4; ++f) w += 2 * radius[f] + (f < 3 ? gap_width[f] : 0);
        return w;
    };
    for (double& g : gap_width) g = std::max(3.0, g - std::max(row() - room, 0.0) / 3);
    index_inset = std::max(2.0, index_inset - std::max(row() - room, 0.0));
    if (row() > room) {
        const double fingers = row() - index_inset - (gap_width[0] + gap_width[1] + gap_width[2]);
        const double shrink = (fingers - (row() - room)) / fingers;
        for (double& r : radius) r = std::max(r * shrink, 0.8 * 23);
    }
    // A row much narrower than the palm sits nearer its middle: the little
    // finger stands in from the palm's side, but not far.
    index_inset += std::max(2 * h.palm_half_width - row() - MAX_LITTLE_INSET, 0.0) / 2;
    double u = -h.palm_half_width + index_inset;
    for (int f = 0; f < 4; ++f) {
        h.finger_radius[f] = radius[f];
        h.finger_u[f] = u + radius[f];
        u += 2 * radius[f] + (f < 3 ? gap_width[f] : 0);
    }

    // Spread: the fingers fan out from the middle of the row; each gap opens
    // by its own share.
    const double spread = rng.range(0, 1);
    const double lean[4] = {-9, -2, 3, 10};
    for (int f = 0; f < 4; ++f) h.finger_tilt_deg[f] = spread * lean[f] + rng.range(-1.5, 1.5);
    for (int f = 1; f < 4; ++f) h.finger_tilt_deg[f] = std::max(h.finger_tilt_deg[f], h.finger_tilt_deg[f - 1] + 0.5);

    // Some little fingers are short, some curled: a curled one leans toward
    // the ring finger.
    const double little = rng.uniform();
    if (little >= 0.25 && little < 0.5) {
        h.little_curl = rng.range(0.3, 1.0);
        h.finger_tilt_deg[3] = std::max(h.finger_tilt_deg[3] - 6 * h.little_curl, h.finger_tilt_deg[2] + 0.5);
    }

    // Gap bottoms on an arc: the middle-ring gap near the palm's top edge, the
    // outer two lower by their own amounts; redrawn until both outer gaps lie
    // 15-55 px off the line through the other two, and at most 0.72 of the
    // distance between those two (as far as real hands go).
    const double apex = h.palm_half_length + rng.range(-6, 6);
    for (int attempt = 0;; ++attempt) {
        const double sag = attempt < 40 ? 4 + 20 * std::pow(rng.uniform(), 1.3) : 14;
        const double tilt = attempt < 40 ? rng.range(-0.35, 0.35) : 0;
        h.gap_bottom = {apex - sag * (1 + tilt), apex, apex - sag * (1 - tilt)};
        for (int f = 0; f < 4; ++f) {
            const double lower = std::min(h.gap_bottom[std::max(f - 1, 0)], h.gap_bottom[std::min(f, 2)]);
            h.finger_base[f] = lower - 40;
        }
        const gap_arc arc = outer_gap_offsets(lay_out_hand(h));
        bool within = true;
        for (int end = 0; end < 2; ++end)
            within = within && arc.pixels[end] >= 15 && arc.pixels[end] <= 55 && arc.share[end] <= MAX_ARC_SHARE;
        if (within || attempt >= 40) break;
    }

    // Lengths from the gap level to the tip, each within +-20 %.
    const double visible[4] = {125, 140, 130, 100};
    for (int f = 0; f < 4; ++f) {
        const double level = 0.5 * (h.gap_bottom[std::max(f - 1, 0)] + h.gap_bottom[std::min(f, 2)]);
        double reach = visible[f] * rng.range(0.8, 1.2);
        h.finger_length[f] = level - h.finger_base[f] + reach;
    }
    if (little < 0.25) h.finger_length[3] -= 100 * rng.range(0.15, 0.3);

    // Thumb: its base follows the palm's corner, its size the palm's.
    h.thumb_base_u = -(h.palm_half_width - 40);
    h.thumb_base_v = -(h.palm_half_length - 30);
    h.thumb_length = 190 * rng.range(0.8, 1.2);
    h.thumb_base_radius = 40 * width * rng.range(0.92, 1.08);
    h.thumb_tip_radius = 25 * finger_width * rng.range(0.92, 1.08);

    // Two neighbouring fingers held together, drawn on a stream of their own
    // so that the rest of the hand is the one the seed gave before.
    random_stream touch(mix_seed(seed, 0x70C4));
    if (touch.uniform() < TOUCHING_SHARE) {
        const int gap = static_cast<int>(touch.next() % 3);
        h.gap_closed[gap] = touch.uniform() < 2.0 / 3 ? touch.range(20, 100) : CLOSED_TO_THE_TIPS;
        // A short little finger ends about where its gap does: nothing to touch.
        if (!lay_out_hand(h).gaps[gap].touching) h.gap_closed[gap] = 0;
    }
    return h;
}

render_settings whole_hand() {
    render_settings settings;
    settings.thumb = true;
    settings.forearm = true;
    return settings;
}

_point<double> rendered_thumb_valley(const palm_pose& pose) { return rendered_thumb_valley(pose, hand_shape{}); }

_point<double> rendered_thumb_valley(const palm_pose& pose, const hand_shape& hand) {
    render_settings settings = whole_hand();
    settings.hand = hand;
    const hand_layout layout = lay_out_hand(hand);
    const limb_layout limbs = lay_out_limbs(settings, pose, layout);
    // Along rays from the palm centre between the index finger and the thumb
    // tip (angles from +v toward -u), the first way out of the hand; the
    // shortest one ends in the web.
    const finger_layout& index = layout.fingers[0];
    const double half = 0.5 * hand.finger_length[0];
    const double from = std::atan2(-(index.base.x + half * index.axis.x), index.base.y + half * index.axis.y);
    const double to = std::atan2(-limbs.thumb_tip.x, limbs.thumb_tip.y);
    double best = 1e9, best_angle = 0;
    for (double a = from; a <= to; a += 0.002) {
        const double du = -std::sin(a), dv = std::cos(a);
        double r = 0;
        while (r < 400 && whole_hand_distance(limbs, r * du, r * dv) < 0) r += 1;
        double lo = r - 1, hi = r;
        for (int k = 0; k < 30; ++k) {
            const double mid = 0.5 * (lo + hi);
            (whole_hand_distance(limbs, mid * du, mid * dv) < 0 ? lo : hi) = mid;
        }
        // A ray that leaves between the index and middle fingers (it can, on a
        // hand whose gaps reach deep into the palm) does not end in the web.
        const double side = (hi * du - index.base.x) * index.axis.y - (hi * dv - index.base.y) * index.axis.x;
        if (hi < best && side < 0) {
            best = hi;
            best_angle = a;
        }
    }
    return to_image(pose, -best * std::sin(best_angle), best * std::cos(best_angle));
}

void render_no_palm(std::uint32_t noise_seed, const render_settings& settings, palm_share::image_pair& out) {
    const std::uint64_t seed = mix_seed(noise_seed, 0xE3);
    std::vector<float> level(static_cast<size_t>(RENDER_WIDTH) * RENDER_HEIGHT, static_cast<float>(NIR_BACKGROUND));
    finish_image(level, RENDER_WIDTH, RENDER_HEIGHT, settings.light, settings.nir_noise, mix_seed(seed, 1), out.second);
    std::fill(level.begin(), level.end(), static_cast<float>(VL_BACKGROUND));
    finish_image(level, RENDER_WIDTH, RENDER_HEIGHT, settings.light, settings.vl_noise, mix_seed(seed, 2), out.first);
}

void add_frame_noise(const unsigned char* clean, std::size_t count, double sigma, std::uint64_t seed,
                     unsigned char* out, std::size_t stride) {
    // One random byte per pixel picks one of 256 equal-probability cells of
    // the normal distribution, rounded to whole grey levels.
    static const std::vector<double> cells = [] {
        std::vector<double> t(256);
        for (size_t i = 0; i < t.size(); ++i) {
            const double p = (static_cast<double>(i) + 0.5) / static_cast<double>(t.size());
            double lo = -8, hi = 8;
            for (int k = 0; k < 60; ++k) {
                const double mid = 0.5 * (lo + hi);
                (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
            }
            t[i] = 0.5 * (lo + hi);
        }
        return t;
    }();
    int noise[256];
    for (int i = 0; i < 256; ++i) noise[i] = static_cast<int>(std::lround(cells[static_cast<size_t>(i)] * sigma));
    random_stream stream(seed);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t bits = stream.next();
        for (int k = 0; k < 8; ++k, bits >>= 8)
            out[(i + k) * stride] = static_cast<unsigned char>(std::clamp(clean[i + k] + noise[bits & 0xFF], 0, 255));
    }
    for (std::uint64_t bits = stream.next(); i < count; ++i, bits >>= 8)
        out[i * stride] = static_cast<unsigned char>(std::clamp(clean[i] + noise[bits & 0xFF], 0, 255));
}

std::array<_point<double>, 3> rendered_valleys(const palm_pose& pose) { return rendered_valleys(pose, hand_shape{}); }

std::array<_point<double>, 3> rendered_valleys(const palm_pose& pose, const hand_shape& hand) {
    const hand_layout layout = lay_out_hand(hand);
    std::array<_point<double>, 3> valleys{};
    for (int i = 0; i < 3; ++i) valleys[i] = to_image(pose, layout.gaps[i].deepest.x, layout.gaps[i].deepest.y);
    std::sort(valleys.begin(), valleys.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    return valleys;
}

std::array<_point<double>, 2> expected_key_points(const palm_pose& pose) {
    return expected_key_points(pose, hand_shape{});
}

std::array<_point<double>, 2> expected_key_points(const palm_pose& pose, const hand_shape& hand) {
    const auto valleys = rendered_valleys(pose, hand);
    // The localisation meets the outer gaps on an outline cleaned at half size
    // and smoothed with a window that trails its centre: the left key point
    // settles on the gap's right wall, the right one just above its bottom.
    // Offsets measured in pixels along the hand's rotated axes.
    constexpr double LEFT_SHIFT[2] = {7.5, 2.0};
    constexpr double RIGHT_SHIFT[2] = {-4.5, -1.3};
    const double angle = pose.rotation_deg * PI / 180, c = std::cos(angle), s = std::sin(angle);
    auto shifted = [&](const _point<double>& p, const double* d) -> _point<double> {
        return {p.x + c * d[0] - s * d[1], p.y + s * d[0] + c * d[1]};
    };
    return {shifted(valleys[0], LEFT_SHIFT), shifted(valleys[2], RIGHT_SHIFT)};
}

std::optional<palm_pose> failure_hand_pose(failure_fixture fixture) {
    palm_pose pose;
    switch (fixture) {
        case failure_fixture::small_hand:
            pose.scale = 1.0;
            return pose;
        case failure_fixture::large_hand:
            pose.scale = 1.9;
            return pose;
        case failure_fixture::palm_too_high:
            pose.scale = 1.4;
            pose.centre_y = 45;
            return pose;
        case failure_fixture::palm_far_corner:
            pose.scale = 1.0;
            pose.centre_x = 120;
            pose.centre_y = 100;
            return pose;
        case failure_fixture::bright_background:
        case failure_fixture::empty_visible:
        case failure_fixture::size_mismatch:
        case failure_fixture::heavy_noise:
        case failure_fixture::dark_visible:
        case failure_fixture::bright_visible:
            return pose;
        default:
            return std::nullopt;
    }
}

void render_failure(failure_fixture fixture, std::uint32_t noise_seed, palm_share::image_pair& out) {
    const std::uint64_t seed = mix_seed(noise_seed, 0xF1C7);
    const render_settings plain;
    const palm_pose pose = failure_hand_pose(fixture).value_or(palm_pose{});
    switch (fixture) {
        case failure_fixture::black_frame:
            out.first.Create(RENDER_WIDTH, RENDER_HEIGHT, static_cast<unsigned char>(0));
            out.second.Create(RENDER_WIDTH, RENDER_HEIGHT, static_cast<unsigned char>(0));
            return;
        // The hand pose alone makes these fail.
        case failure_fixture::small_hand:
        case failure_fixture::large_hand:
        case failure_fixture::palm_too_high:
        case failure_fixture::palm_far_corner:
            render_palm(FIXTURE_IDENTITY, pose, noise_seed, plain, out);
            return;
        case failure_fixture::handless:
            flat_image(VL_BACKGROUND, 2, mix_seed(seed, 2), out.first);
            flat_image(NIR_BACKGROUND, 2, mix_seed(seed, 1), out.second);
            return;
        case failure_fixture::bright_background: {
            hand_levels levels;
            levels.nir_background = 100;
            levels.nir_hand = 160;
            render_hand(FIXTURE_IDENTITY, pose, noise_seed, plain, levels, out);
            return;
        }
        case failure_fixture::empty_visible:
            render_palm(FIXTURE_IDENTITY, pose, noise_seed, plain, out);
            out.first.Create(0, 0, static_cast<const unsigned char*>(nullptr));
            return;
        case failure_fixture::size_mismatch: {
            render_palm(FIXTURE_IDENTITY, pose, noise_seed, plain, out);
            palm_share::palm_image half(RENDER_WIDTH / 2, RENDER_HEIGHT / 2, nullptr);
            for (int y = 0; y < RENDER_HEIGHT / 2; ++y)
                for (int x = 0; x < RENDER_WIDTH / 2; ++x) half[y][x] = out.second[2 * y][2 * x];
            out.second = half;
            return;
        }
        case failure_fixture::black_nir:
            render_palm(FIXTURE_IDENTITY, pose, noise_seed, plain, out);
            out.second.SetData(0);
            return;
        case failure_fixture::small_disc:
            render_shape(disc(320, 240, 25), NIR_BACKGROUND, 2, seed, out);
            return;
        case failure_fixture::heavy_noise: {
            render_settings noisy;
            noisy.nir_noise = 12;
            render_palm(FIXTURE_IDENTITY, pose, noise_seed, noisy, out);
            return;
        }
        case failure_fixture::top_band_10_rows:
            render_shape(band(39.5, -0.5, 599.5, 9.5), 0, 0, seed, out);
            return;
        case failure_fixture::ring:
            render_shape([](double x, double y) { return std::fabs(std::hypot(x - 320, y - 240) - 110) - 35; },
                         NIR_BACKGROUND, 2, seed, out);
            return;
        case failure_fixture::short_outline:
            // A wide ring holding a small square at its centre, joined to it by
            // an arm and a bar that bends: the ring's mass puts the centroid in
            // the square, and from there the bend hides everything but the
            // square and the arm, whose outline is short.
            render_shape(
                [](double x, double y) {
                    constexpr double half = 10, arm_end = 320 + half + 2, arm_half = 8, bar_half = 12;
                    const double ring = std::fabs(std::hypot(x - 320, y - 240) - 170) - 40;
                    const double square = box_distance(std::fabs(x - 320) - half, std::fabs(y - 240) - half);
                    const double bar_x = arm_end + bar_half;
                    const double arm = box_distance(std::fabs(x - 0.5 * (320 + bar_x)) - 0.5 * (bar_x - 320),
                                                    std::fabs(y - 240) - arm_half);
                    const double bar = box_distance(std::fabs(x - bar_x) - bar_half,
                                                    std::fabs(y - 0.5 * (280 + arm_half)) - 0.5 * (200 + arm_half));
                    return std::min({ring, square, arm, bar});
                },
                NIR_BACKGROUND, 2, seed, out);
            return;
        case failure_fixture::top_band_13_rows:
            render_shape(band(39.5, -0.5, 599.5, 12.5), 0, 0, seed, out);
            return;
        case failure_fixture::ellipse:
            render_shape(
                [](double x, double y) {
                    const double dx = (x - 320) / 200, dy = (y - 240) / 140;
                    return (std::sqrt(dx * dx + dy * dy) - 1) * 140;
                },
                NIR_BACKGROUND, 2, seed, out);
            return;
        case failure_fixture::dark_visible:
            render_palm(FIXTURE_IDENTITY, pose, noise_seed, plain, out);
            flat_image(12, 2, mix_seed(seed, 2), out.first);
            return;
        case failure_fixture::bright_visible:
            render_palm(FIXTURE_IDENTITY, pose, noise_seed, plain, out);
            flat_image(240, 2, mix_seed(seed, 2), out.first);
            return;
    }
}

}  // namespace palm_sim
