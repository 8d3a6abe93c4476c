// Grid target renderer. A horizontal grid line of normalised height eta is, in
// the camera model, the circle through the two horizontal vanishing points and
// the point fy * atan(eta) along the vertical vanishing line; a vertical line
// likewise. Each pixel takes the anti-aliased coverage of the nearest line
// (line width w: clamp(w / 2 + 0.5 - | |p - C| - R |, 0, 1)), clipped to the
// span of the other family, grey 200 for the ground and 50 for the lines, plus
// optional seeded Gaussian noise.
#include "tests/support/calib_grid_render.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "algorithm/Geometry.h"
#include "algorithm/camera_model.h"

namespace calib_test {

using palm_struct::_point;
using palm_struct::cp_single;
using palm_struct::SCircle;

namespace {

constexpr double GROUND = 200.0;
constexpr double LINE = 50.0;

_point<double> unit(_point<double> from, _point<double> to) {
    const double d = palm_algorithm::Dist(from, to);
    return {(to.x - from.x) / d, (to.y - from.y) / d};
}

SCircle through(const _point<double>& a, const _point<double>& b, const _point<double>& c, const cp_single& cam) {
    SCircle circle{};
    palm_algorithm::CalcCircle(a, b, c, circle);
    circle.centre.x += cam.cx;
    circle.centre.y += cam.cy;
    return circle;
}

// Normalised near-infrared to normalised visible through the homography.
_point<double> apply_homography(const double* H, _point<double> p) {
    const double w = H[6] * p.x + H[7] * p.y + H[8];
    return {(H[0] * p.x + H[1] * p.y + H[2]) / w, (H[3] * p.x + H[4] * p.y + H[5]) / w};
}

_point<double> normalised_to_raw(const cp_single& cam, _point<double> n) {
    _point<double> raw{};
    MappingForward({n.x * cam.fx, n.y * cam.fy}, raw, cam);
    return {raw.x + cam.cx, raw.y + cam.cy};
}

_point<double> raw_to_normalised(const cp_single& cam, _point<double> p) {
    _point<double> u{};
    MappingBackward({p.x - cam.cx, p.y - cam.cy}, u, cam);
    return {u.x / cam.fx, u.y / cam.fy};
}

// Signed power of a point with respect to a circle: negative inside.
double power(const _point<double>& p, const SCircle& c) {
    const double dx = p.x - c.centre.x, dy = p.y - c.centre.y;
    return dx * dx + dy * dy - c.radius * c.radius;
}

// The band between two circles of the other family (the lines' extent), as the
// side of each circle on which the principal point lies.
struct extent {
    SCircle low, high;
    bool low_inside, high_inside;

    extent(const SCircle& lo, const SCircle& hi, const _point<double>& centre)
        : low(lo), high(hi), low_inside(power(centre, lo) < 0), high_inside(power(centre, hi) < 0) {}
    bool contains(const _point<double>& p) const {
        return (power(p, low) < 0) == low_inside && (power(p, high) < 0) == high_inside;
    }
};

struct camera_lines {
    std::vector<SCircle> horizontal, vertical;
    extent horizontal_extent, vertical_extent;
};

// Coverage of the nearest of `circles` at p; squared distances rule out the
// far lines before any square root.
double coverage(const std::vector<SCircle>& circles, const _point<double>& p, double line_width) {
    const double reach = line_width / 2 + 0.5;
    double best = 0.0;
    for (const SCircle& c : circles) {
        const double dx = p.x - c.centre.x, dy = p.y - c.centre.y;
        const double d2 = dx * dx + dy * dy;
        const double inner = std::max(0.0, c.radius - reach);
        const double outer = c.radius + reach;
        if (d2 <= inner * inner || d2 >= outer * outer) continue;
        const double off = std::fabs(std::sqrt(d2) - c.radius);
        best = std::max(best, std::clamp(reach - off, 0.0, 1.0));
    }
    return best;
}

void draw(palm_share::palm_image& img, const camera_lines& lines, double line_width, double noise, unsigned seed) {
    const int w = img.GetWidth(), h = img.GetHeight();
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, noise > 0 ? noise : 1.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const _point<double> p{double(x), double(y)};
            double best = coverage(lines.horizontal, p, line_width);
            if (best > 0 && !lines.horizontal_extent.contains(p)) best = 0;
            const double vertical = coverage(lines.vertical, p, line_width);
            if (vertical > best && lines.vertical_extent.contains(p)) best = vertical;
            double v = GROUND - (GROUND - LINE) * best;
            if (noise > 0) v += normal(rng);
            img[y][x] = static_cast<unsigned char>(std::clamp(std::round(v), 0.0, 255.0));
        }
}

}  // namespace

palm_struct::calib_data fixture_truth() {
    palm_struct::calib_data truth = palm_algorithm::builtin_default_calib();
    const double H[9] = {0.566984591687591, 0, 0.13566385610597, 0, 0.568117174722875, -0.002496170855649,
                         0, 0, 0.580822024241732};
    for (int k = 0; k < 9; ++k) truth.homography[k] = H[k];
    return truth;
}

grid_scene::grid_scene() : truth(fixture_truth()) {
    for (int j = 0; j < 8; ++j) vertical_xi.push_back(-1.0 + 0.3 * j);
    for (int i = 0; i < 8; ++i) horizontal_eta.push_back(-0.7 + 0.2 * i);
}

cp_single scaled_camera(const cp_single& camera, double scale) {
    cp_single c = camera;
    c.fx *= scale;
    c.fy *= scale;
    for (auto& v : c.vanishing_points) {
        v.x *= scale;
        v.y *= scale;
    }
    return c;
}

SCircle horizontal_line_circle(const cp_single& cam, double eta) {
    const auto& vp = cam.vanishing_points;
    const _point<double> dir = unit(vp[2], vp[3]);
    const double along = cam.fy * std::atan(eta);
    return through(vp[0], vp[1], {along * dir.x, along * dir.y}, cam);
}

SCircle vertical_line_circle(const cp_single& cam, double xi) {
    const auto& vp = cam.vanishing_points;
    const _point<double> dir = unit(vp[0], vp[1]);
    const double along = cam.fx * std::atan(xi);
    return through(vp[2], vp[3], {along * dir.x, along * dir.y}, cam);
}

_point<double> transfer_nir_to_vis(const palm_struct::calib_data& calib, _point<double> p) {
    return normalised_to_raw(calib.vl, apply_homography(calib.homography, raw_to_normalised(calib.nir, p)));
}

grid_pair render_grid_pair(const grid_scene& scene) {
    const double* H = scene.truth.homography;
    // The homography is diagonal in the scenes drawn here, so grid lines and
    // extents carry over to the visible camera axis by axis.
    auto vis_xi = [&](double xi) { return apply_homography(H, {xi, 0}).x; };
    auto vis_eta = [&](double eta) { return apply_homography(H, {0, eta}).y; };

    auto lines_of = [&](const cp_single& cam, double xi_lo, double xi_hi, double eta_lo, double eta_hi) {
        const _point<double> centre{cam.cx, cam.cy};
        return camera_lines{{},
                            {},
                            extent(vertical_line_circle(cam, xi_lo), vertical_line_circle(cam, xi_hi), centre),
                            extent(horizontal_line_circle(cam, eta_lo), horizontal_line_circle(cam, eta_hi), centre)};
    };
    camera_lines nir = lines_of(scene.truth.nir, scene.xi_min, scene.xi_max, scene.eta_min, scene.eta_max);
    camera_lines vis = lines_of(scene.truth.vl, vis_xi(scene.xi_min), vis_xi(scene.xi_max), vis_eta(scene.eta_min),
                                vis_eta(scene.eta_max));
    for (double eta : scene.horizontal_eta) {
        nir.horizontal.push_back(horizontal_line_circle(scene.truth.nir, eta));
        vis.horizontal.push_back(horizontal_line_circle(scene.truth.vl, vis_eta(eta)));
    }
    for (double xi : scene.vertical_xi) {
        nir.vertical.push_back(vertical_line_circle(scene.truth.nir, xi));
        vis.vertical.push_back(vertical_line_circle(scene.truth.vl, vis_xi(xi)));
    }

    grid_pair pair;
    pair.nir.Create(scene.width, scene.height, static_cast<unsigned char>(GROUND));
    pair.vis.Create(scene.width, scene.height, static_cast<unsigned char>(GROUND));
    if (scene.draw_nir) draw(pair.nir, nir, scene.nir_line_width, scene.noise_sigma, scene.seed);
    if (scene.draw_vis)
        draw(pair.vis, vis, scene.vis_line_width, scene.noise_sigma, scene.seed + 7919);

    const int rows = static_cast<int>(scene.horizontal_eta.size() * scene.vertical_xi.size());
    pair.nir_crossings = matrix<double>(rows, 2);
    pair.vis_crossings = matrix<double>(rows, 2);
    int k = 0;
    for (double eta : scene.horizontal_eta)
        for (double xi : scene.vertical_xi) {
            const _point<double> n = normalised_to_raw(scene.truth.nir, {xi, eta});
            const _point<double> v = normalised_to_raw(scene.truth.vl, apply_homography(H, {xi, eta}));
            pair.nir_crossings[k][0] = n.x;
            pair.nir_crossings[k][1] = n.y;
            pair.vis_crossings[k][0] = v.x;
            pair.vis_crossings[k][1] = v.y;
            ++k;
        }
    return pair;
}

}  // namespace calib_test
