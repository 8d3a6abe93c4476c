// Synthetic palm renderer: makes the visible / near-infrared frame pairs that
// the simulated sensor serves and that the tests feed to the localisation and
// the feature coding. A hand (four spread fingers pointing toward +y) is a
// bright silhouette on a dark ground in near-infrared with faint veins, and
// carries principal lines and creases in visible light. A whole hand also has
// its thumb beside the index finger and its forearm running from the wrist out
// of the image, as a sensor sees a hand; the bare palm and fingers are the
// plain geometry whose key points and codes the tests record. Each identity seed
// draws its own line and vein layout, so one identity codes close to itself
// under small pose, light and noise changes and far from other identities.
// Under the built-in default calibration the visible image is rendered through
// the project's camera model, as the real second camera would see the hand.
// The renderer also makes the failure frames that drive each result code of the
// pre-check and the localisation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "algorithm/palm_image.h"
#include "algorithm/palm_struct.h"

namespace palm_sim {

// Where the hand lies in the raw near-infrared image. The hand's own frame has
// its palm centre at the origin and its fingers along +y; the image point of a
// hand point (u, v) is centre + scale * R(rotation) * (mirrored ? -u : u, v),
// with R turning +x toward +y (clockwise on screen, whose rows grow downwards).
// At scale 1.2 the palm is 268.8 x 240 pixels. The unmirrored hand is a right
// hand, its thumb on the side of -u; a mirrored hand is a left hand.
struct palm_pose {
    double centre_x = 320;
    double centre_y = 190;
    double scale = 1.2;
    double rotation_deg = 0;
    bool mirrored = false;
    // Angle between the thumb and the fingers (whole hands only).
    double thumb_spread_deg = 30;
};

// The hand's own geometry, in hand units (at scale 1.2 one unit is 1.2
// pixels), in its own frame: palm centre at the origin, fingers toward +v, the
// thumb on the side of -u. Fingers and gaps are numbered from the index
// finger's side. A default-constructed shape is the recipe hand (a straight
// row of gap bottoms, even spacing, parallel fingers); varied_hand draws human
// ones. Neighbouring fingers must leave a gap between them at its bottom
// (gap_closed may then fill it in).
struct hand_shape {
    // Palm: a rounded rectangle, u within +-palm_half_width, v within
    // +-palm_half_length (the finger side at +v, the wrist at -v).
    double palm_half_width = 112;
    double palm_half_length = 100;
    double palm_corner = 30;
    // Fingers (index, middle, ring, little): capsules of radius
    // finger_radius from their base point (finger_u, finger_base), running
    // finger_length to the tip along their axis, which leans from +v toward
    // +u by finger_tilt_deg (fingers spread apart: the index finger leans
    // toward -u, the little finger toward +u).
    std::array<double, 4> finger_u{{-81, -27, 27, 81}};
    std::array<double, 4> finger_base{{60, 60, 60, 60}};
    std::array<double, 4> finger_length{{165, 180, 170, 140}};
    std::array<double, 4> finger_radius{{23, 23, 23, 23}};
    std::array<double, 4> finger_tilt_deg{{0, 0, 0, 0}};
    // A curled little finger (0 straight, 1 curled as far as a flat hand
    // shows it): seen from the palm it is shorter and ends in the wider
    // knuckle.
    double little_curl = 0;
    // The deepest point of each gap between neighbouring fingers (index-
    // middle, middle-ring, ring-little) lies at this v, on the line halfway
    // between the two fingers' sides. On real hands the middle-ring gap is
    // the apex of an arc: each outer gap lies toward the palm centre of the
    // line through the other two.
    std::array<double, 3> gap_bottom{{100, 100, 100}};
    // Two neighbouring fingers held together: each gap is filled in from its
    // bottom for this far along it (hand units; 0 open), where the fingers part
    // in a narrow notch that opens into the gap. Touching fingers always part
    // near their tips: the fill stops short of the shorter finger's tip
    // however large this is, and a gap whose shorter finger ends within about
    // 35 units of its bottom stays open.
    std::array<double, 3> gap_closed{{0, 0, 0}};
    // Thumb of a whole hand: a tapered capsule from its base on the thenar
    // pad out to its tip, spread from the fingers by the pose's angle.
    double thumb_base_u = -72;
    double thumb_base_v = -70;
    double thumb_length = 190;
    double thumb_base_radius = 40;
    double thumb_tip_radius = 25;
};

// A human-like hand drawn from `seed` (equal seeds give equal hands), each
// setting on its own:
// - palm width and length each 0.8-1.2 of the recipe's, its corner with them;
// - finger widths 0.8-1.2 of the recipe's, following the palm's width
//   loosely; the gaps between fingers 3-13 units wide at their bottoms; the
//   row of fingers starts 2-12 units in from the palm's index side, and one
//   much narrower than the palm moves toward its middle;
// - gap bottoms on an arc: the middle-ring gap within 6 units of the palm's
//   top edge, the outer two lower, each 15-55 px off the line through the
//   other two at scale 1.2 (median about 30) and at most 0.72 of the distance
//   between those two;
// - each finger's reach beyond its gap bottoms 0.8-1.2 of the recipe's; a
//   quarter of the hands have a little finger 15-30 units shorter still, and
//   a quarter a curled one (curl 0.3-1);
// - fingers spread apart in a fan, 1.5-22 degrees between index and little
//   finger, every gap opening toward the tips;
// - the thumb 0.8-1.2 of the recipe's length, its base on the palm's corner;
// - on about one hand in six two neighbouring fingers touch (any of the three
//   pairs, drawn on a fifth of the hands; a short little finger, which ends
//   about where its gap does, touches nothing): on two of three such hands
//   the gap is closed 20-100 units up from its bottom, on the others up to
//   the tips. The rest of the hand is the one the seed gives without it.
// Whether the thumb is in view (render_settings::thumb) and how far it is
// spread (palm_pose::thumb_spread_deg) stay with the settings and the pose.
// Some varied hands are smaller than the recipe hand: bare ones need a scale
// of about 1.4 to pass the pre-check, whole hands pass from 1.2.
hand_shape varied_hand(std::uint32_t seed);

enum class calibration_kind { neutral, builtin_default };

struct render_settings {
    // The calibration the sensor is assumed to carry: it decides where the
    // visible camera sees the hand.
    calibration_kind calibration = calibration_kind::neutral;
    double nir_noise = 2;  // Gaussian noise sigma, grey levels
    double vl_noise = 2;
    double light = 1.0;    // illumination: scales every grey level
    // Parts of a whole hand beyond the palm and the four fingers.
    bool thumb = false;
    bool forearm = false;
    // The hand's own geometry (default: the recipe hand).
    hand_shape hand;
};

// The settings of a whole hand (thumb and forearm) under sensor noise.
render_settings whole_hand();

// Renders the frame pair of `identity` at `pose` into `out` (first visible,
// second near-infrared, each 640 x 480). Equal arguments give equal frames.
void render_palm(std::uint32_t identity, const palm_pose& pose, std::uint32_t noise_seed,
                 const render_settings& settings, palm_share::image_pair& out);

// The bottoms of the three gaps between the fingers of the hand at `pose`, in
// raw near-infrared pixels, left to right in the image. The bottom of a gap
// whose fingers touch is where they part, at the foot of its notch.
// The forms without a shape are those of the recipe hand.
std::array<palm_struct::_point<double>, 3> rendered_valleys(const palm_pose& pose, const hand_shape& hand);
std::array<palm_struct::_point<double>, 3> rendered_valleys(const palm_pose& pose);
// The bottom of the web between the thumb and the index finger of a whole
// hand at `pose`, in raw near-infrared pixels: the web point nearest the palm
// centre.
palm_struct::_point<double> rendered_thumb_valley(const palm_pose& pose, const hand_shape& hand);
palm_struct::_point<double> rendered_thumb_valley(const palm_pose& pose);
// Where the localisation places its two key points on this hand: at the outer
// two gaps (index-middle and ring-little), each a few pixels from the gap
// bottom where the cleaned, smoothed outline has its radius minimum.
std::array<palm_struct::_point<double>, 2> expected_key_points(const palm_pose& pose, const hand_shape& hand);
std::array<palm_struct::_point<double>, 2> expected_key_points(const palm_pose& pose);

// The frame pair of an empty sensor: the dark ground of both cameras under the
// settings' light and noise.
void render_no_palm(std::uint32_t noise_seed, const render_settings& settings, palm_share::image_pair& out);

// Adds seeded Gaussian noise of `sigma` grey levels to `count` pixels of
// `clean`, writing each result to every `stride`-th byte of `out`: the
// per-frame noise of a sensor over one rendered frame. Cheap enough to run for
// every frame read; equal arguments give equal pixels.
void add_frame_noise(const unsigned char* clean, std::size_t count, double sigma, std::uint64_t seed,
                     unsigned char* out, std::size_t stride);

// Frames that are not a usable palm, each named by what it shows; every result
// code of the pre-check and the localisation is reached by one of them.
enum class failure_fixture {
    black_frame,        // both images exactly black
    small_hand,         // hand at scale 1.05: too little white
    large_hand,         // hand at scale 1.9: too much white
    handless,           // no hand on a non-zero background
    bright_background,  // background 100 under a hand of 160
    empty_visible,      // the visible image is empty
    size_mismatch,      // near-infrared image of 320 x 240
    black_nir,          // near-infrared image exactly black
    small_disc,         // a lone bright disc of radius 25
    heavy_noise,        // the recipe hand under near-infrared noise sigma 12
    top_band_10_rows,   // black except a bright band in rows 0-9
    ring,               // a ring centred on the image, its centroid in the hole
    short_outline,      // the central region's outline starts on a small blob
    top_band_13_rows,   // a bright band in rows 0-12
    ellipse,            // a bright ellipse with semi-axes 200 x 140
    palm_too_high,      // scale 1.4 with the palm centre at y 45
    palm_far_corner,    // scale 1.0 with the palm centre at (120, 100)
    dark_visible,       // the recipe hand, its visible image flat at 12
    bright_visible,     // the recipe hand, its visible image flat at 240
};

void render_failure(failure_fixture fixture, std::uint32_t noise_seed, palm_share::image_pair& out);

// The pose of the hand a failure frame shows, for the frames that show one.
std::optional<palm_pose> failure_hand_pose(failure_fixture fixture);

}  // namespace palm_sim
