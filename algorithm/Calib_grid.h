// Grid target extraction for the camera calibration. The target is a grid of 8
// horizontal and 8 vertical lines, which a raw camera image shows as slightly
// curved strokes crossing in 64 points. One grey-stretched image becomes a
// horizontal curve image (lines labelled 1..8 from top to bottom), a vertical
// curve image (1..8 from left to right), both one pixel wide, and the 64
// crossings with sub-pixel precision (row 8 i + j: horizontal line i, vertical
// line j, 0-based). Stages: edges by direction, removal of specks, directional
// dilation, region labelling, grouping into exactly eight lines per direction
// by their mutual crossings, ordering, crossing centroids, sub-pixel
// refinement and thinning. Images hold one byte per pixel.
#pragma once

#include <vector>

#include "algorithm/matrix.h"
#include "algorithm/palm_image.h"

namespace palm_algorithm {

using palm_share::palm_image;

// Curve images H and V (target size, all 0 on entry) and the 64 x 2 crossing
// matrix from a target image; 1 on success, 0 when the grouping or the
// crossing extraction fails.
int ExtractCurveAndPoints(const palm_image& image, palm_image& H, palm_image& V, matrix<double>& crossings);

// Edge images by direction (0 or 255); border rows and columns are not written.
void HoriVertEdge(const palm_image& image, palm_image& He, palm_image& Ve);

// Clears 8-connected regions of fewer than 20 non-zero pixels.
void RemoveSmallRegion(palm_image& image);

// Fills each zero pixel with the first non-zero value (row by row) of its
// width x height window in the unchanged image; border bands stay.
void Dilate(palm_image& image, int width, int height);

// Labels the 8-connected regions of `in` into `labels` (all 0 on entry); the
// number of regions, or 0 when there are 50 or more or one fills the image.
int LabelRegion(const palm_image& in, palm_image& labels);

// Labels and groups the dilated edges into exactly eight horizontal and eight
// vertical lines, ordered; 1 or 0.
int CurveGrouping(const palm_image& Dh, const palm_image& Dv, palm_image& H, palm_image& V);

// Drops horizontal lines reaching above or below every vertical-line pixel.
bool DeleteExtraHoriLine(palm_image& H, const palm_image& V, int& count, std::vector<int>& flags);

// Drops vertical lines reaching left or right of every horizontal-line pixel.
bool DeleteExtraVertLine(const palm_image& H, palm_image& V, int& count, std::vector<int>& flags);

// Renumbers the kept lines 1.. by mean row (horizontal) or mean column (vertical).
void ReorderHoriLabel(palm_image& labels, std::vector<int> flags);
void ReorderVertLabel(palm_image& labels, std::vector<int> flags);

// Crossing centroids of the label overlaps; 0 when a line pair has no common pixel.
int GetCrossPoint(const palm_image& H, const palm_image& V, matrix<double>& crossings);

// Thins the 255-valued strokes of an edge image to one-pixel skeletons.
void Thinning(palm_image& image);

// Number of 0-to-255 changes in the cyclic neighbourhood N, NE, E, SE, S, SW, W, NW.
int PT(const palm_image& image, int x, int y);

// Number of 255-valued neighbours.
int PN(const palm_image& image, int x, int y);

}  // namespace palm_algorithm
