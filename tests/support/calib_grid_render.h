// Synthetic frames of the calibration grid target for the calibration tests:
// a near-infrared and a visible image of 8 x 8 grid lines drawn through a known
// camera pair (each camera's record and the homography between them), with the
// true crossings and the true near-infrared-to-visible pixel transfer.
#pragma once

#include <vector>

#include "algorithm/calib_struct.h"
#include "algorithm/matrix.h"
#include "algorithm/palm_image.h"

namespace calib_test {

struct grid_scene {
    // The truth: both cameras and the homography (normalised near-infrared to
    // normalised visible). Defaults: the built-in camera records with the
    // homography's four small terms zeroed, so visible lines stay exact circles.
    palm_struct::calib_data truth;
    // Grid lines in near-infrared normalised coordinates (undistorted offset / f).
    std::vector<double> vertical_xi;
    std::vector<double> horizontal_eta;
    // Extents: horizontal lines run over xi in [xi_min, xi_max], vertical lines
    // over eta in [eta_min, eta_max] (near-infrared normalised; carried to the
    // visible camera through the homography).
    double xi_min = -1.25, xi_max = 1.35, eta_min = -0.82, eta_max = 0.82;
    double nir_line_width = 2.0;
    double vis_line_width = 2.0;
    bool draw_nir = true;
    bool draw_vis = true;
    double noise_sigma = 0.0;
    unsigned seed = 1;
    int width = 640;
    int height = 480;

    grid_scene();
};

// The fixture's truth record (default cameras, diagonal homography).
palm_struct::calib_data fixture_truth();

// A camera with its scales and vanishing points multiplied by `scale`.
palm_struct::cp_single scaled_camera(const palm_struct::cp_single& camera, double scale);

struct grid_pair {
    palm_share::palm_image nir;
    palm_share::palm_image vis;
    matrix<double> nir_crossings;  // 64 x 2, row 8 i + j, raw pixels
    matrix<double> vis_crossings;
};

grid_pair render_grid_pair(const grid_scene& scene);

// A raw near-infrared pixel carried to the raw visible image through a
// calibration record (undistort, normalise, homography, distort).
palm_struct::_point<double> transfer_nir_to_vis(const palm_struct::calib_data& calib, palm_struct::_point<double> p);

// The circle of a grid line in raw pixels: horizontal lines (eta) through the
// horizontal vanishing points, vertical lines (xi) through the vertical ones.
palm_struct::SCircle horizontal_line_circle(const palm_struct::cp_single& camera, double eta);
palm_struct::SCircle vertical_line_circle(const palm_struct::cp_single& camera, double xi);

}  // namespace calib_test
