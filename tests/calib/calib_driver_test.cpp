// The calibration driver end to end on rendered grid pairs: recovery of the
// true camera pair within the calibration's tolerances for several camera
// models and noise levels, the failure codes of the failure fixtures with the
// result left untouched, the input checks, the grey stretch and the focus
// measures.
#include "algorithm/Calib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "algorithm/camera_model.h"
#include "tests/support/calib_grid_render.h"

using namespace calib_test;
using palm_algorithm::get_calib_inst;
using palm_struct::_point;
using palm_struct::calib_data;
using palm_struct::cp_single;

namespace {

// A record filled with a recognisable pattern, to see that failures leave it alone.
calib_data sentinel_record() {
    // Every field the failure tests compare gets a value a real run would not leave: raw holds k *
    // 7 cut to a byte and raw_valid is false, so a success that sets it true shows.
    calib_data r;
    r.nir.cx = 1.5;
    r.vl.fy = -2.5;
    for (int k = 0; k < 9; ++k) r.homography[k] = k + 0.25;
    for (int k = 0; k < palm_struct::CALIB_BLOCK_SIZE; ++k) r.raw[k] = static_cast<unsigned char>(k * 7);
    r.raw_valid = false;
    return r;
}

// Compares the camera blocks, the homography and the raw block byte for byte, plus raw_valid, so
// any write to them, even a value written back unchanged in another form such as -0.0, counts as a
// change.
bool same_record(const calib_data& a, const calib_data& b) {
    return std::memcmp(&a.nir, &b.nir, sizeof a.nir) == 0 && std::memcmp(&a.vl, &b.vl, sizeof a.vl) == 0 &&
           std::memcmp(a.homography, b.homography, sizeof a.homography) == 0 &&
           std::memcmp(a.raw, b.raw, sizeof a.raw) == 0 && a.raw_valid == b.raw_valid;
}

// Principal points may be off by 3 px and focal lengths by 2 px; adding each camera's own cx and
// cy turns both vanishing points into image positions, so an error in cx is not counted twice.
void expect_camera_near(const cp_single& got, const cp_single& want) {
    EXPECT_NEAR(got.cx, want.cx, 3.0);
    EXPECT_NEAR(got.cy, want.cy, 3.0);
    EXPECT_NEAR(got.fx, want.fx, 2.0);
    EXPECT_NEAR(got.fy, want.fy, 2.0);
    for (int k = 0; k < 4; ++k) {
        // Vanishing points relative to the principal point, compared as raw positions.
        EXPECT_NEAR(got.vanishing_points[k].x + got.cx, want.vanishing_points[k].x + want.cx, 3.5) << "vp " << k;
        EXPECT_NEAR(got.vanishing_points[k].y + got.cy, want.vanishing_points[k].y + want.cy, 3.5) << "vp " << k;
    }
}

// The two scales go to scaled_camera for each camera, the shift moves both principal points alike,
// noise becomes the scene's noise sigma, and what names the instantiation.
struct camera_model {
    const char* what;
    double nir_scale, vis_scale;
    double shift_x, shift_y;
    double noise;
};

class calib_recovery : public ::testing::TestWithParam<camera_model> {};

TEST_P(calib_recovery, RecoversTheCameraPairAndThePixelTransfer) {
    const camera_model& model = GetParam();
    grid_scene scene;
    scene.truth.nir = scaled_camera(scene.truth.nir, model.nir_scale);
    scene.truth.vl = scaled_camera(scene.truth.vl, model.vis_scale);
    scene.truth.nir.cx += model.shift_x;
    scene.truth.nir.cy += model.shift_y;
    scene.truth.vl.cx += model.shift_x;
    scene.truth.vl.cy += model.shift_y;
    scene.noise_sigma = model.noise;
    scene.seed = 41;
    // One seeded render (seed 41) per model; the copies taken next let the test see any write into
    // the inputs.
    const grid_pair pair = render_grid_pair(scene);
    const palm_share::palm_image nir_before(pair.nir), vis_before(pair.vis);

    calib_data result = sentinel_record();
    // 0 is the success code; the failure fixtures below expect 1 to 4.
    ASSERT_EQ(get_calib_inst()->calib_calc(pair.nir, pair.vis, result), 0);

    // The inputs are read only; the record's raw block is left for the sensor
    // write to rebuild.
    EXPECT_EQ(std::memcmp(pair.nir.GetBuffer(), nir_before.GetBuffer(), pair.nir.GetSize()), 0);
    EXPECT_EQ(std::memcmp(pair.vis.GetBuffer(), vis_before.GetBuffer(), pair.vis.GetSize()), 0);
    // raw_valid turns true while the raw bytes still equal the sentinel's, so success marks the
    // block without filling it.
    EXPECT_TRUE(result.raw_valid);
    EXPECT_EQ(std::memcmp(result.raw, sentinel_record().raw, sizeof result.raw), 0);

    {
        SCOPED_TRACE("near-infrared camera");
        expect_camera_near(result.nir, scene.truth.nir);
    }
    {
        SCOPED_TRACE("visible camera");
        expect_camera_near(result.vl, scene.truth.vl);
    }
    // The nine elements' squares must sum to 1 within 1e-9.
    double norm = 0;
    for (double v : result.homography) norm += v * v;
    EXPECT_NEAR(norm, 1.0, 1e-9) << "unit length, not scaled to h8 = 1";
    const double* h = result.homography;
    const double* t = scene.truth.homography;
    // Dividing by h[8] removes the overall scale and sign before comparing; elements 1, 3, 6 and 7
    // get the tighter 0.003 bound.
    const double loose[9] = {0.01, 0.003, 0.01, 0.003, 0.01, 0.01, 0.003, 0.003, 0.01};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(h[k] / h[8], t[k] / t[8], loose[k]) << "homography element " << k;

    // The strongest single check: near-infrared raw pixels carried to the
    // visible image through the recovered calibration land where the true
    // chain puts them.
    double sum = 0, worst = 0;
    int n = 0;
    // x from 120 to 520 and y from 120 to 360 in steps of 20 give 21 * 13 = 273 points; the mean
    // error must stay at or below 0.3 px and the worst at or below 1 px.
    for (int y = 120; y <= 360; y += 20)
        for (int x = 120; x <= 520; x += 20) {
            const _point<double> want = transfer_nir_to_vis(scene.truth, {double(x), double(y)});
            const _point<double> got = transfer_nir_to_vis(result, {double(x), double(y)});
            const double err = std::hypot(got.x - want.x, got.y - want.y);
            sum += err;
            worst = std::max(worst, err);
            ++n;
        }
    EXPECT_LE(sum / n, 0.3);
    EXPECT_LE(worst, 1.0);

    // The instance keeps the labelled, widened curves of the run.
    auto* calc = static_cast<palm_algorithm::single_frame_calib_calc*>(get_calib_inst());
    for (const palm_share::palm_image* curves :
         {&calc->nir_hori_curves, &calc->nir_vert_curves, &calc->vl_hori_curves, &calc->vl_vert_curves}) {
        bool seen[9] = {};
        int max_label = 0;
        // Labels above 8 are clamped into seen[8] so the index stays in range, while max_label
        // still takes the true value; a maximum of exactly 8 with each of 1..8 present means eight
        // labelled curves per image.
        for (int i = 0; i < curves->GetSize(); ++i) {
            seen[std::min<int>(curves->GetBuffer()[i], 8)] = true;
            max_label = std::max<int>(max_label, curves->GetBuffer()[i]);
        }
        EXPECT_EQ(max_label, 8);
        for (int l = 1; l <= 8; ++l) EXPECT_TRUE(seen[l]) << "label " << l;
    }
}

// The generator uses what as the test name, so each what must be unique and a valid test name.
INSTANTIATE_TEST_SUITE_P(
    camera_models, calib_recovery,
    ::testing::Values(camera_model{"defaults_noise0", 1.0, 1.0, 0, 0, 0.0},
                      camera_model{"defaults_noise6", 1.0, 1.0, 0, 0, 6.0},
                      camera_model{"focal_lengths_scaled_down_noise3", 0.92, 0.92, 0, 0, 3.0},
                      camera_model{"focal_lengths_scaled_up_differently_noise3", 1.08, 1.05, 0, 0, 3.0},
                      camera_model{"principal_points_shifted_noise6", 1.0, 1.0, 14, -9, 6.0}),
    [](const ::testing::TestParamInfo<camera_model>& info) { return std::string(info.param.what); });

// setup changes a default grid_scene before rendering; code is the value calib_calc must return
// for it.
struct failure_fixture {
    const char* what;
    void (*setup)(grid_scene&);
    int code;
};

class calib_failure : public ::testing::TestWithParam<failure_fixture> {};

// A failure must both return its fixture's code and leave every compared field of the sentinel
// record as it was.
TEST_P(calib_failure, AnswersItsStepAndLeavesTheRecord) {
    grid_scene scene;
    GetParam().setup(scene);
    const grid_pair pair = render_grid_pair(scene);
    calib_data result = sentinel_record();
    EXPECT_EQ(get_calib_inst()->calib_calc(pair.nir, pair.vis, result), GetParam().code);
    EXPECT_TRUE(same_record(result, sentinel_record()));
}

INSTANTIATE_TEST_SUITE_P(
    failure_fixtures, calib_failure,
    ::testing::Values(
        failure_fixture{"uniform_near_infrared", [](grid_scene& s) { s.draw_nir = false; }, 1},
        failure_fixture{"uniform_visible", [](grid_scene& s) { s.draw_vis = false; }, 2},
        failure_fixture{"nine_horizontal_lines",
                        [](grid_scene& s) {
                            // Nine lines from eta -0.75 to -0.75 + 0.18 * 8 = 0.69 replace the
                            // default set; the fixture expects code 1.
                            s.horizontal_eta.clear();
                            for (int i = 0; i < 9; ++i) s.horizontal_eta.push_back(-0.75 + 0.18 * i);
                        },
                        1},
        failure_fixture{"seven_vertical_lines", [](grid_scene& s) { s.vertical_xi.pop_back(); }, 1},
        failure_fixture{"near_infrared_lines_5px_wide", [](grid_scene& s) { s.nir_line_width = 5; }, 3},
        failure_fixture{"visible_lines_5px_wide", [](grid_scene& s) { s.vis_line_width = 5; }, 4}),
    [](const ::testing::TestParamInfo<failure_fixture>& info) { return std::string(info.param.what); });

// The expected code 3 is the same one the 5 px near-infrared lines give, not 0 with an empty
// record.
TEST(calib_calc, StraightLinesAreAFailureNotAnEmptyRecord) {
    // An undistorting camera: every grid line is straight and axis-aligned, so
    // no circle can be fitted to any curve.
    grid_scene scene;
    scene.truth = palm_algorithm::neutral_calib();
    // Converts pixel offsets to normalised units so lines can be placed in pixels.
    const double per_pixel = 1.0 / scene.truth.nir.fx;  // normalised units per pixel
    // Vertical lines fall at -240, -172, ..., 236 px and horizontal ones at -175, -125, ..., 175
    // px, inside a grid extent of plus or minus 290 by 210 px.
    for (int j = 0; j < 8; ++j) scene.vertical_xi[j] = (-240 + 68 * j) * per_pixel;
    for (int i = 0; i < 8; ++i) scene.horizontal_eta[i] = (-175 + 50 * i) * per_pixel;
    scene.xi_min = -290 * per_pixel;
    scene.xi_max = 290 * per_pixel;
    scene.eta_min = -210 * per_pixel;
    scene.eta_max = 210 * per_pixel;
    const grid_pair pair = render_grid_pair(scene);
    calib_data result = sentinel_record();
    EXPECT_EQ(get_calib_inst()->calib_calc(pair.nir, pair.vis, result), 3);
    EXPECT_TRUE(same_record(result, sentinel_record()));
}

// Each case must return 1 with the record untouched; the 15 x 15 pair is the same size and
// constructed like good, so only its size below 16 x 16 sets it apart.
TEST(calib_calc, UnusableInputsAnswerOne) {
    const palm_share::palm_image good(640, 480, nullptr);
    const palm_share::palm_image other_size(320, 240, nullptr);
    const palm_share::palm_image tiny(15, 15, nullptr), tiny_other(15, 15, nullptr);
    const palm_share::palm_image invalid;
    struct {
        const char* what;
        const palm_share::palm_image *nir, *vis;
    } const cases[] = {{"different sizes", &good, &other_size},
                       {"invalid near-infrared", &invalid, &good},
                       {"invalid visible", &good, &invalid},
                       {"smaller than 16 x 16", &tiny, &tiny_other}};
    for (const auto& c : cases) {
        calib_data result = sentinel_record();
        EXPECT_EQ(get_calib_inst()->calib_calc(*c.nir, *c.vis, result), 1) << c.what;
        EXPECT_TRUE(same_record(result, sentinel_record())) << c.what;
    }
}

// Two calls give one pointer; after release_calib_inst a later call still yields a non-null
// instance.
TEST(calib_calc, InstanceIsProcessWide) {
    EXPECT_EQ(get_calib_inst(), get_calib_inst());
    palm_algorithm::release_calib_inst();
    EXPECT_NE(get_calib_inst(), nullptr);
}

palm_share::palm_image image_of(int w, int h, const std::vector<unsigned char>& px) {
    return palm_share::palm_image(w, h, px.data());
}

// A flat image has no range to stretch, and its pixels must stay at 77.
TEST(GrayStretch, StretchesToTheFullRange) {
    palm_share::palm_image flat(8, 4, nullptr);
    flat.SetData(77);
    palm_algorithm::GrayStretch(flat);
    for (int i = 0; i < flat.GetSize(); ++i) ASSERT_EQ(flat.GetBuffer()[i], 77);

    // The ramp 10..20 maps by (v - 10) * 255 / 10 in integers: 11 goes to 25 (25.5 truncated) and
    // 20 to 255.
    std::vector<unsigned char> px;
    for (int v = 10; v <= 20; ++v) px.push_back(static_cast<unsigned char>(v));
    palm_share::palm_image ramp = image_of(11, 1, px);
    palm_algorithm::GrayStretch(ramp);
    EXPECT_EQ(ramp[0][0], 0);
    EXPECT_EQ(ramp[0][5], 127);  // 15: 5 * 255 / 10, truncated
    EXPECT_EQ(ramp[0][10], 255);
    EXPECT_EQ(ramp[0][1], 25);

    // An empty image must stay invalid after the call.
    palm_share::palm_image empty;
    palm_algorithm::GrayStretch(empty);
    EXPECT_FALSE(empty.IsValid());
}

// With rows top..bottom-1 and columns left..right-1, the window 1..19 spans 18 x 18 = 324 pixels
// and each row adds 800, so 18 * 800 / 324 = 44.444443f; the free function and the instance method
// must agree exactly.
TEST(img_definition_Tenengrad, StepImageAndGuards) {
    // 20 x 20, columns 0..9 at 50 and 10..19 at 150: a vertical step of 100.
    std::vector<unsigned char> px(400);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) px[y * 20 + x] = x < 10 ? 50 : 150;
    const palm_share::palm_image step = image_of(20, 20, px);
    EXPECT_EQ(palm_algorithm::img_definition_Tenengrad(step, 1, 19, 1, 19), 44.444443f);
    EXPECT_EQ(get_calib_inst()->calib_img_definition(step, 1, 19, 1, 19), 44.444443f);

    // Each of these windows must give 0: top or left at 0, bottom not past top, bottom or right
    // beyond 20, right before left.
    struct {
        const char* what;
        int top, bottom, left, right;
    } const guarded[] = {{"top 0", 0, 19, 1, 19},     {"left 0", 1, 19, 0, 19},     {"bottom = top", 5, 5, 1, 19},
                         {"bottom past the image", 1, 21, 1, 19}, {"right past the image", 1, 19, 1, 21},
                         {"right before left", 1, 19, 10, 5}};
    for (const auto& g : guarded)
        EXPECT_EQ(palm_algorithm::img_definition_Tenengrad(step, g.top, g.bottom, g.left, g.right), 0.0f) << g.what;

    // A uniform image has no gradient, so the measure is 0.
    palm_share::palm_image uniform(20, 20, nullptr);
    uniform.SetData(90);
    EXPECT_EQ(palm_algorithm::img_definition_Tenengrad(uniform, 1, 19, 1, 19), 0.0f);
    // The last row and column may be included: their outer neighbours repeat
    // the edge, so the step still counts and nothing outside is read.
    const float to_edge = palm_algorithm::img_definition_Tenengrad(step, 1, 20, 1, 20);
    // Widening to 20 gives 19 rows of 800 over 19 * 19 pixels, about 42.1.
    EXPECT_FLOAT_EQ(to_edge, 19 * 800.0f / (19 * 19));
}

// Half the pixels at 100 and half at 200 give (200 - 100) / (200 + 100) = 1/3; flat and empty
// images both give 0.
TEST(img_definition1, ContrastOfBrightAndDarkMeans) {
    std::vector<unsigned char> px(100);
    for (int i = 0; i < 100; ++i) px[i] = i < 50 ? 100 : 200;
    EXPECT_FLOAT_EQ(palm_algorithm::img_definition1(image_of(10, 10, px)), 100.0f / 300.0f);
    palm_share::palm_image flat(10, 10, nullptr);
    flat.SetData(120);
    EXPECT_EQ(palm_algorithm::img_definition1(flat), 0.0f);
    EXPECT_EQ(palm_algorithm::img_definition1(palm_share::palm_image()), 0.0f);
}

}  // namespace
