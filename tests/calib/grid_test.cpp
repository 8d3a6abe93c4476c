// Grid target extraction: the stage operations on small hand-made images with
// known answers, and the whole extraction on a rendered grid against its true
// crossings.
#include "algorithm/Calib_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "tests/support/calib_grid_render.h"

using namespace palm_algorithm;
using palm_share::palm_image;

namespace {

// Builds a w x h image with each pixel set from value(x, y), truncated to a byte. Later tests rely
// on a freshly constructed image reading as zero everywhere.
palm_image make(int w, int h, const std::function<int(int, int)>& value) {
    palm_image img(w, h, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[y][x] = static_cast<unsigned char>(value(x, y));
    return img;
}

// Counts set bytes over the whole GetSize() buffer, including border pixels.
int count_nonzero(const palm_image& img) {
    int n = 0;
    for (int i = 0; i < img.GetSize(); ++i) n += img.GetBuffer()[i] != 0;
    return n;
}

// The difference is taken over three-pixel sums, so a step of 27 gives 81 and is marked, while 26
// gives 78 and is not. The threshold therefore lies between 78 and 81. A pure row step marks only
// the horizontal-edge map, on both rows next to the step, and a column step marks only the
// vertical map.
TEST(HoriVertEdge, ThresholdIsAboveSeventyNine) {
    struct {
        const char* what;
        int step;
        bool edge;
    } const cases[] = {{"step 27: row sums differ by 81", 27, true}, {"step 26: row sums differ by 78", 26, false}};
    for (const auto& c : cases) {
        const palm_image rows = make(12, 12, [&](int, int y) { return y < 6 ? 100 : 100 + c.step; });
        const palm_image cols = make(12, 12, [&](int x, int) { return x < 6 ? 100 : 100 + c.step; });
        palm_image he(12, 12, nullptr), ve(12, 12, nullptr);
        HoriVertEdge(rows, he, ve);
        EXPECT_EQ(he[5][6] == 255, c.edge) << c.what;
        EXPECT_EQ(he[6][6] == 255, c.edge) << c.what;
        EXPECT_EQ(count_nonzero(ve), 0) << c.what;
        palm_image he2(12, 12, nullptr), ve2(12, 12, nullptr);
        HoriVertEdge(cols, he2, ve2);
        EXPECT_EQ(ve2[6][5] == 255, c.edge) << c.what;
        EXPECT_EQ(count_nonzero(he2), 0) << c.what;
    }
}

// A diagonal step marks both maps. The prefill of 7 shows that the first and last rows of the
// horizontal map and the first and last columns of the vertical map are never written.
TEST(HoriVertEdge, DiagonalEdgeIsBothAndBordersAreNotWritten) {
    const palm_image diag = make(12, 12, [](int x, int y) { return x + y > 10 ? 200 : 100; });
    palm_image he(12, 12, nullptr), ve(12, 12, nullptr);
    he.SetData(7);
    ve.SetData(7);
    HoriVertEdge(diag, he, ve);
    EXPECT_EQ(he[5][5], 255);
    EXPECT_EQ(ve[5][5], 255);
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(he[0][k], 7);
        EXPECT_EQ(he[11][k], 7);
        EXPECT_EQ(ve[k][0], 7);
        EXPECT_EQ(ve[k][11], 7);
    }
}

// Regions are 8-connected. The row-7 run ends at (9, 7) and the row-8 run starts at (10, 8), so
// they join into one 20-pixel region and survive. The total left is 20 + 20 + 25 = 65.
TEST(RemoveSmallRegion, ClearsRegionsBelowTwentyPixels) {
    palm_image img(40, 12, nullptr);
    for (int x = 0; x < 19; ++x) img[1][x] = 255;            // 19 in a row: cleared
    for (int x = 0; x < 20; ++x) img[4][x] = 255;            // 20: kept
    for (int k = 0; k < 10; ++k) img[7][k] = img[8][10 + k] = 255;  // 10 + 10 touching diagonally: kept
    for (int y = 0; y < 5; ++y)
        for (int x = 30; x < 35; ++x) img[y + 6][x] = 255;    // 25-pixel block: kept
    img[10][25] = 255;                                        // a speck: cleared
    RemoveSmallRegion(img);
    EXPECT_EQ(img[1][0], 0);
    EXPECT_EQ(img[1][18], 0);
    EXPECT_EQ(img[4][0], 255);
    EXPECT_EQ(img[4][19], 255);
    EXPECT_EQ(img[7][0], 255);
    EXPECT_EQ(img[8][19], 255);
    EXPECT_EQ(img[10][34], 255);
    EXPECT_EQ(img[10][25], 0);
    EXPECT_EQ(count_nonzero(img), 20 + 20 + 25);
}

// A 7 x 3 window spreads (10, 10) over x 7..13 and y 9..11. Pixels within half a window of the
// edge (3 columns, 1 row) are never written, so the pixel at (2, 0) reaches only (3..5, 1) and
// itself stays.
TEST(Dilate, GrowsIntoTheWindowAwayFromTheBorder) {
    palm_image img(30, 20, nullptr);
    img[10][10] = 9;
    img[0][2] = 4;
    Dilate(img, 7, 3);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool block = x >= 7 && x <= 13 && y >= 9 && y <= 11;
            const bool border_block = x >= 3 && x <= 5 && y == 1;  // the rest lies in the border bands
            const int want = block ? 9 : (border_block || (x == 2 && y == 0)) ? 4 : 0;
            ASSERT_EQ(img[y][x], want) << x << "," << y;
        }
    // Labels: a pixel takes the first label of its window in scan order.
    palm_image labels(30, 20, nullptr);
    labels[10][10] = 3;
    labels[9][14] = 5;
    Dilate(labels, 3, 3);
    EXPECT_EQ(labels[9][13], 5);   // row 8 empty; row 9 finds column 14 first
    EXPECT_EQ(labels[10][13], 5);  // row 9 (column 14) comes before row 10
    EXPECT_EQ(labels[11][11], 3);
}

// Specks sit 3 pixels apart, so none touch even diagonally. Up to 49 regions are counted, but 50
// makes the call return 0, as does a single region covering the whole image.
TEST(LabelRegion, CountsRegionsUpToFortyNine) {
    struct {
        const char* what;
        int specks;
        int want;
    } const cases[] = {{"no regions", 0, 0}, {"49 specks", 49, 49}, {"50 specks", 50, 0}};
    for (const auto& c : cases) {
        palm_image in(40, 40, nullptr), labels(40, 40, nullptr);
        for (int k = 0; k < c.specks; ++k) in[(k / 10) * 3][(k % 10) * 3] = 255;
        EXPECT_EQ(LabelRegion(in, labels), c.want) << c.what;
    }
    palm_image full(4, 4, nullptr), labels(4, 4, nullptr);
    full.SetData(1);
    EXPECT_EQ(LabelRegion(full, labels), 0) << "a region covering the whole image";

    // Labels are numbered in the raster order of each region's first pixel. Row 1 comes before row
    // 5, so the lone pixel at (8, 1) gets label 1.
    palm_image in(10, 10, nullptr), lab(10, 10, nullptr);
    in[5][1] = in[6][2] = 255;  // one region, 8-connected, found second
    in[1][8] = 255;
    EXPECT_EQ(LabelRegion(in, lab), 2);
    EXPECT_EQ(lab[1][8], 1);
    EXPECT_EQ(lab[5][1], 2);
    EXPECT_EQ(lab[6][2], 2);
}

// Only the middle of the bar, x 15..44, is checked, away from its ends. Rows 6..14 extend past
// both faces of the bar, so any stray pixel left beside the skeleton is counted too.
TEST(Thinning, KeepsIsolatedPixelsAndLineEndsAndThinsBars) {
    palm_image img(60, 20, nullptr);
    img[3][3] = 255;                                 // isolated: B = 0
    for (int x = 10; x < 20; ++x) img[3][x] = 255;  // one-pixel line: its ends have B = 1
    for (int y = 8; y < 13; ++y)
        for (int x = 5; x < 55; ++x) img[y][x] = 255;  // a 5-pixel-thick bar
    Thinning(img);
    EXPECT_EQ(img[3][3], 255);
    EXPECT_EQ(img[3][10], 255);
    EXPECT_EQ(img[3][19], 255);
    for (int x = 15; x < 45; ++x) {
        int n = 0;
        for (int y = 6; y < 15; ++y) n += img[y][x] == 255;
        ASSERT_EQ(n, 1) << "column " << x << " of the bar";
    }
}

// PN counts set 8-neighbours. PT counts off-to-on changes going once around the neighbour ring (N,
// NE, E, SE, S, SW, W, NW, back to N).
TEST(PT_PN, NeighbourCountsAndTransitions) {
    // Neighbourhood of (1, 1): N and E set, and SW.
    palm_image img(3, 3, nullptr);
    img[0][1] = 255;
    img[1][2] = 255;
    img[2][0] = 255;
    EXPECT_EQ(PN(img, 1, 1), 3);
    EXPECT_EQ(PT(img, 1, 1), 3);  // NE -> E, S -> SW and NW -> N
    img[0][2] = 255;              // NE joins N and E into one run
    EXPECT_EQ(PT(img, 1, 1), 2);
    img[2][0] = 0;
    EXPECT_EQ(PT(img, 1, 1), 1);
    EXPECT_EQ(PN(img, 0, 0), 1) << "neighbours outside the image count as 0";
}

// Straight 8 x 8 grid of labelled bands for the grouping stages.
struct band_grid {
    // h carries the horizontal bands and v the vertical ones, both 100 x 100 by default.
    palm_image h, v;
    band_grid(int w = 100, int hgt = 100) : h(w, hgt, nullptr), v(w, hgt, nullptr) {}
};

// Bands are two pixels thick: a horizontal band fills rows y and y + 1 over x0..x1 inclusive, and
// a vertical band fills columns x and x + 1.
void horizontal_band(palm_image& img, int label, int y, int x0, int x1) {
    for (int x = x0; x <= x1; ++x) img[y][x] = img[y + 1][x] = static_cast<unsigned char>(label);
}
void vertical_band(palm_image& img, int label, int x, int y0, int y1) {
    for (int y = y0; y <= y1; ++y) img[y][x] = img[y][x + 1] = static_cast<unsigned char>(label);
}

// Each overlap of horizontal label i + 1 with vertical label j + 1 is a 2 x 2 square. Its centroid
// is stored at row 8i + j as (x, y). For i = j = 0, columns 12..13 and rows 10..11 give (12.5,
// 10.5).
TEST(GetCrossPoint, CentroidsOfTheOverlaps) {
    band_grid g;
    for (int i = 0; i < 8; ++i) horizontal_band(g.h, i + 1, 10 + 10 * i, 5, 94);
    for (int j = 0; j < 8; ++j) vertical_band(g.v, j + 1, 12 + 10 * j, 5, 94);
    matrix<double> cm(64, 2);
    ASSERT_EQ(GetCrossPoint(g.h, g.v, cm), 1);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            EXPECT_EQ(cm[8 * i + j][0], 12.5 + 10 * j);
            EXPECT_EQ(cm[8 * i + j][1], 10.5 + 10 * i);
        }
    // A pair without a common pixel fails.
    for (int y = 60; y < 70; ++y) g.v[y][82] = g.v[y][83] = 0;
    // Clearing rows 60..69 of the last vertical band removes its overlap with the sixth horizontal
    // band at rows 60..61, and one missing overlap makes the whole call return 0.
    EXPECT_EQ(GetCrossPoint(g.h, g.v, cm), 0);
}

TEST(ReorderLabels, RenumbersKeptLinesByMeanPosition) {
    palm_image h(20, 40, nullptr);
    const int rows[4] = {30, 5, 20, 12};  // labels 1..4 at these rows; label 3 dropped
    for (int k = 0; k < 4; ++k) horizontal_band(h, k + 1, rows[k], 2, 17);
    for (int x = 2; x <= 17; ++x) h[20][x] = h[21][x] = 0;
    // The flags are indexed by old label minus one, and 0 drops that label. Kept labels are
    // renumbered 1.. by ascending mean row, so rows 5, 12 and 30 become 1, 2 and 3.
    ReorderHoriLabel(h, {1, 1, 0, 1});
    EXPECT_EQ(h[5][3], 1);   // old 2
    EXPECT_EQ(h[12][3], 2);  // old 4
    EXPECT_EQ(h[30][3], 3);  // old 1

    palm_image v(40, 20, nullptr);
    const int cols[3] = {25, 3, 14};
    for (int k = 0; k < 3; ++k) vertical_band(v, k + 1, cols[k], 2, 17);
    ReorderVertLabel(v, {1, 1, 1});
    EXPECT_EQ(v[5][3], 1);
    EXPECT_EQ(v[5][14], 2);
    EXPECT_EQ(v[5][25], 3);
}

// Returns 1 only when exactly eight lines remain in each direction, labelled 1..8 from top to
// bottom and from left to right, with no label above 8.
TEST(CurveGrouping, KeepsExactlyEightLinesPerDirection) {
    struct {
        const char* what;
        std::function<void(band_grid&)> extra;
        int want;
    } const cases[] = {
        {"plain grid", [](band_grid&) {}, 1},
        {"a speck crossing only two vertical lines is dropped",
         [](band_grid& g) { horizontal_band(g.h, 255, 15, 10, 25); }, 1},
        {"a ninth line reaching below the vertical lines is dropped",
         [](band_grid& g) {
             // This ninth line, at rows 93..94, is joined by a tail in columns 95..96 that runs to
             // row 99, past where the vertical bands end at row 94.
             horizontal_band(g.h, 255, 93, 5, 94);
             vertical_band(g.h, 255, 95, 93, 99);
         },
         1},
        {"a ninth line inside the grid is kept, so the grouping fails",
         [](band_grid& g) { horizontal_band(g.h, 255, 15, 5, 94); }, 0},
        {"seven vertical lines fail", [](band_grid& g) { for (int y = 5; y <= 94; ++y) g.v[y][82] = g.v[y][83] = 0; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        band_grid g;  // dilated edge images: 255 foreground
        for (int i = 0; i < 8; ++i) horizontal_band(g.h, 255, 10 + 10 * i, 5, 94);
        for (int j = 0; j < 8; ++j) vertical_band(g.v, 255, 12 + 10 * j, 5, 94);
        c.extra(g);
        palm_image dh(g.h), dv(g.v);
        palm_image H(100, 100, nullptr), V(100, 100, nullptr);
        ASSERT_EQ(CurveGrouping(dh, dv, H, V), c.want);
        if (c.want == 0) continue;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(H[10 + 10 * i][50], i + 1);
        for (int j = 0; j < 8; ++j) EXPECT_EQ(V[50][12 + 10 * j], j + 1);
        int max_h = 0;
        for (int i = 0; i < H.GetSize(); ++i) max_h = std::max<int>(max_h, H.GetBuffer()[i]);
        EXPECT_EQ(max_h, 8);
    }
}

// A horizontal line whose pixels all lie above every vertical pixel is dropped. Its flag is
// cleared, the count drops by one, its pixels are zeroed and true is returned. A second call finds
// nothing more and returns false. The vertical check works the same way, on lines lying right of
// every horizontal pixel.
TEST(DeleteExtraLines, DropLinesReachingBeyondTheOtherFamily) {
    palm_image H(50, 50, nullptr), V(50, 50, nullptr);
    horizontal_band(H, 1, 5, 10, 40);   // above every vertical pixel
    horizontal_band(H, 2, 20, 10, 40);
    vertical_band(V, 1, 20, 10, 45);
    vertical_band(V, 2, 45, 10, 30);    // right of every horizontal pixel
    std::vector<int> hf = {1, 1}, vf = {1, 1};
    int hc = 2, vc = 2;
    EXPECT_TRUE(DeleteExtraHoriLine(H, V, hc, hf));
    EXPECT_EQ(hc, 1);
    EXPECT_EQ(hf, (std::vector<int>{0, 1}));
    EXPECT_EQ(H[5][20], 0);
    EXPECT_FALSE(DeleteExtraHoriLine(H, V, hc, hf));
    EXPECT_TRUE(DeleteExtraVertLine(H, V, vc, vf));
    EXPECT_EQ(vf, (std::vector<int>{1, 0}));
    EXPECT_EQ(V[15][45], 0);
    // Without vertical pixels every horizontal line is dropped.
    palm_image none(50, 50, nullptr);
    hf = {0, 1};
    hc = 1;
    EXPECT_TRUE(DeleteExtraHoriLine(H, none, hc, hf));
    EXPECT_EQ(hc, 0);
}

// Only the near-infrared target is drawn, with a fixed seed of 5. Both with and without noise, all
// 64 crossings must come out in the rendered order and within half a pixel of the true positions.
TEST(ExtractCurveAndPoints, FindsTheRenderedGridCrossings) {
    for (double noise : {0.0, 6.0}) {
        SCOPED_TRACE(noise);
        calib_test::grid_scene scene;
        scene.noise_sigma = noise;
        scene.draw_vis = false;
        scene.seed = 5;
        const calib_test::grid_pair pair = calib_test::render_grid_pair(scene);
        palm_image target(pair.nir);
        palm_image H(640, 480, nullptr), V(640, 480, nullptr);
        matrix<double> cm(64, 2);
        ASSERT_EQ(ExtractCurveAndPoints(target, H, V, cm), 1);
        for (int k = 0; k < 64; ++k) {
            EXPECT_NEAR(cm[k][0], pair.nir_crossings[k][0], 0.5) << "crossing " << k;
            EXPECT_NEAR(cm[k][1], pair.nir_crossings[k][1], 0.5) << "crossing " << k;
        }
        // The curves are one-pixel skeletons: along a middle column each
        // horizontal line holds its label on one or two adjacent rows.
        for (int label = 1; label <= 8; ++label) {
            int n = 0;
            for (int y = 0; y < 480; ++y) n += H[y][320] == label;
            EXPECT_GE(n, 1) << "label " << label;
            EXPECT_LE(n, 2) << "label " << label;
        }
    }
    // A flat image of 128 has no edges, so the extraction must report failure.
    palm_image flat(64, 64, nullptr), H(64, 64, nullptr), V(64, 64, nullptr);
    flat.SetData(128);
    matrix<double> cm(64, 2);
    EXPECT_EQ(ExtractCurveAndPoints(flat, H, V, cm), 0);
}

}  // namespace
