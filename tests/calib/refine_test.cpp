// Sub-pixel crossing refinement and its matrix helpers, on area-averaged
// synthetic crossings and edges whose true positions are known exactly.
#include "algorithm/Calib_refine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace palm_algorithm;

namespace {

matrix<double> rows_of(unsigned r, unsigned c, std::vector<double> v) {
    matrix<double> m(static_cast<int>(r), static_cast<int>(c));
    for (size_t i = 0; i < v.size(); ++i) m.data[i] = v[i];
    return m;
}

std::vector<double> values_of(const matrix<double>& m) {
    return std::vector<double>(m.data, m.data + size_t(m.rows) * m.cols);
}

// Each pixel (centre at integer coordinates) is the area average of `dark(x, y)`
// (true: grey 50, false: grey 200), taken on a 16 x 16 sub-grid.
palm_share::palm_image render(int w, int h, const std::function<bool(double, double)>& dark) {
    palm_share::palm_image img(w, h, nullptr);
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px) {
            int n = 0;
            for (int sy = 0; sy < 16; ++sy)
                for (int sx = 0; sx < 16; ++sx)
                    n += dark(px - 0.5 + (sx + 0.5) / 16, py - 0.5 + (sy + 0.5) / 16);
            const double v = 200.0 - 150.0 * n / 256.0;
            img[py][px] = static_cast<unsigned char>(v + 0.5);
        }
    return img;
}

palm_share::palm_image checker(int w, int h, double cx, double cy) {
    return render(w, h, [=](double x, double y) { return (x < cx) != (y < cy); });
}

matrix<double> point(double x, double y) { return rows_of(1, 2, {x, y}); }

TEST(conv2, InteriorConvolution) {
    struct {
        const char* what;
        matrix<double> kernel;
        std::vector<double> want;
    } const cases[] = {
        {"even kernel leaves the matrix", matrix<double>(2, 3), {1, 2, 3, 4}},
        {"identity kernel", rows_of(1, 3, {0, 1, 0}), {1, 2, 3, 4}},
        {"flipped half-step kernel", rows_of(1, 3, {0.5, 0.5, 0}), {1, 2.5, 3.5, 4}},
        {"reversed half-step kernel", rows_of(1, 3, {0, 0.5, 0.5}), {1, 1.5, 2.5, 4}},
    };
    for (const auto& c : cases) {
        matrix<double> m = rows_of(1, 4, {1, 2, 3, 4});
        conv2(m, c.kernel);
        EXPECT_EQ(values_of(m), c.want) << c.what;
    }
    // Columns: a 3 x 1 kernel works down the rows.
    matrix<double> col = rows_of(4, 1, {1, 2, 3, 4});
    conv2(col, rows_of(3, 1, {0.5, 0.5, 0}));
    EXPECT_EQ(values_of(col), (std::vector<double>{1, 2.5, 3.5, 4}));
}

TEST(gradient, CentralDifferencesOneSidedAtTheEnds) {
    const matrix<double> m = rows_of(2, 3, {1, 4, 9, 1, 4, 9});
    matrix<double> gx(2, 3), gy(2, 3);
    gradient(m, gx, gy);
    EXPECT_EQ(values_of(gx), (std::vector<double>{3, 4, 5, 3, 4, 5}));
    EXPECT_EQ(values_of(gy), (std::vector<double>(6, 0.0)));
    const matrix<double> t = rows_of(3, 2, {0, 1, 2, 5, 6, 3});
    gradient(t, gx, gy);
    EXPECT_EQ(values_of(gy), (std::vector<double>{2, 4, 3, 1, 4, -2}));
}

// How close a refined crossing comes to the true one on these rendered
// targets: the gradient window weighs the pixels of a square patch evenly and
// the rendered edges are area-sampled, which pulls the answer up to about
// 0.08 px off an off-grid crossing (30.3, 33.7) here, and about 0.1 px in a
// second, separately written refinement. A twentieth of a pixel is out of
// reach; a tenth is met with a little room.
constexpr double REFINE_TOLERANCE = 0.1;

TEST(RefineCrossPoint, FindsCheckerboardCrossings) {
    struct {
        const char* what;
        double cx, cy, sx, sy;
    } const cases[] = {
        {"interior crossing", 30.3, 33.7, 31, 33},
        {"start off by more than a pixel", 22.6, 40.4, 24, 39},
        {"integer crossing", 40.0, 20.0, 40.6, 19.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto img = checker(64, 64, c.cx, c.cy);
        matrix<double> out(1, 2);
        EXPECT_EQ(RefineCrossPoint(img, point(c.sx, c.sy), out), 1);
        EXPECT_NEAR(out[0][0], c.cx, REFINE_TOLERANCE);
        EXPECT_NEAR(out[0][1], c.cy, REFINE_TOLERANCE);
    }
}

TEST(RefineCrossPoint, OnAStraightEdgeMovesOnlyAcrossIt) {
    // A slightly tilted dark/bright edge x = 30.4 + 0.05 (y - 32): the normal
    // matrix is ill-conditioned, so along the edge the point keeps its place and
    // ends at the foot of the start point on the edge line.
    const auto img = render(64, 64, [](double x, double y) { return x < 30.4 + 0.05 * (y - 32); });
    const double dn = std::sqrt(1 + 0.05 * 0.05);
    const double ux = 0.05 / dn, uy = 1 / dn;
    struct {
        double sx, sy;
    } const starts[] = {{31, 30}, {29.5, 34}, {32, 36.5}};
    for (const auto& s : starts) {
        const double t = (s.sx - 30.4) * ux + (s.sy - 32) * uy;
        const double fx = 30.4 + t * ux, fy = 32 + t * uy;
        matrix<double> out(1, 2);
        RefineCrossPoint(img, point(s.sx, s.sy), out);
        EXPECT_NEAR(out[0][0], fx, REFINE_TOLERANCE) << s.sx << "," << s.sy;
        EXPECT_NEAR(out[0][1], fy, REFINE_TOLERANCE) << s.sx << "," << s.sy;
    }
}

TEST(RefineCrossPoint, MovesOfMoreThanFivePixelsKeepTheStart) {
    struct {
        const char* what;
        double cy;
        bool refined;
    } const cases[] = {{"moves 4.5 px: refined", 37.5, true}, {"moves 5.5 px: start kept", 38.5, false}};
    for (const auto& c : cases) {
        const auto img = checker(64, 64, 30.0, c.cy);
        matrix<double> out(1, 2);
        RefineCrossPoint(img, point(30.0, 33.0), out);
        EXPECT_NEAR(out[0][0], 30.0, REFINE_TOLERANCE) << c.what;
        EXPECT_NEAR(out[0][1], c.refined ? c.cy : 33.0, REFINE_TOLERANCE) << c.what;
    }
    // A flat neighbourhood has no gradient: the point falls to (0, 0), far from
    // its start, which is therefore kept.
    palm_share::palm_image flat(64, 64, nullptr);
    flat.SetData(120);
    matrix<double> out(1, 2);
    RefineCrossPoint(flat, point(30, 30), out);
    EXPECT_EQ(values_of(out), (std::vector<double>{30, 30}));
}

TEST(RefineCrossPoint, EveryRowIsRefinedAndOddInputIsSafe) {
    const auto img = checker(64, 64, 30.3, 33.7);
    matrix<double> starts = rows_of(3, 2, {31, 33, 29.5, 34.5, 1e300, std::nan("")});
    matrix<double> out(0, 0);
    RefineCrossPoint(img, starts, out);
    ASSERT_EQ(out.rows, 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(out[i][0], 30.3, REFINE_TOLERANCE);
        EXPECT_NEAR(out[i][1], 33.7, REFINE_TOLERANCE);
    }
    EXPECT_EQ(out[2][0], 1e300);
    // Windows at the borders and an empty image read no pixel outside it.
    palm_share::palm_image empty;
    RefineCrossPoint(empty, point(3, 3), out);
    EXPECT_LE(std::fabs(out[0][0] - 3), 5.0);
    RefineCrossPoint(img, rows_of(2, 2, {2, 62, 63, 1}), out);
    EXPECT_LE(std::fabs(out[1][0] - 63), 5.0);
}

}  // namespace
