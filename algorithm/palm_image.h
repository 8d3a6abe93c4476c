// The 8-bit grey image every algorithm works on, the visible/near-infrared pair
// one sensor frame delivers, and the frame record that carries the pair with its
// localisation results through the workflows. Pixels are stored row by row with
// no padding; 255 is white (foreground) and 0 black in two-level images.
#pragma once

#include <vector>

#include "algorithm/palm_struct.h"

namespace palm_share {

class CYImage {
public:
    CYImage();
    // Allocates width x height owned bytes, copied from `pixels` or zero-filled.
    // A non-positive size gives the empty image.
    CYImage(int width, int height, const unsigned char* pixels);
    CYImage(const CYImage& other);
    // No virtual destructor, as the record is laid out: images are never
    // deleted through a base pointer.
    ~CYImage();

    CYImage& operator=(const CYImage& source);

    // Adopts `buffer` without copying; the image never frees it.
    virtual void attach(unsigned width, int height, unsigned char* buffer);

    bool IsValid() const { return width >= 1 && height >= 1 && data != nullptr; }
    unsigned char* GetBuffer() const { return data; }
    int GetWidth() const { return width; }
    int GetHeight() const { return height; }
    int GetSize() const { return width * height; }
    bool IsExternal() const { return external; }

    // The row is not range-tested (callers guarantee it).
    unsigned char* GetRowBuffer(int row) { return IsValid() ? data + row * width : nullptr; }
    unsigned char* operator[](int row);
    const unsigned char* operator[](int row) const;

    unsigned char Mean() const;
    double GetWhiteRatio() const;
    // Grey value at (x, y) given in fixed point with `shift` fractional bits.
    unsigned char Interpolation(int x, int y, int shift) const;

    int Create(int width, int height, const unsigned char* pixels);
    int Create(int width, int height, unsigned char value);
    void Set_Buffer(const unsigned char* pixels);
    void SetData(unsigned char value);
    void FillRow(int row, const unsigned char& value);
    void FillColumn(int column, const unsigned char& value);
    void Threshold(unsigned char t);

protected:
    void release();

    unsigned char* data;
    int width;
    int height;
    bool external;
};

// CYImage with the interpreting operations (thresholds, smoothing, morphology,
// regions, contours, down-sampling). Adds no fields. Final, so that no image
// can be destroyed through a base it does not know (there is no virtual
// destructor).
class palm_image final : public CYImage {
public:
    using CYImage::CYImage;
    palm_image() = default;

    // Binarises at a level found by iterative intermeans with a biased update
    // (the new level is 10/28 of the sum of the two class means).
    void AdaptiveThreshold();
    // Called on the grey image: clears the white pixels of the equally sized
    // two-level `mask` that lie on grey-level edges (SUSAN area test).
    void SusanSmooth(palm_image& mask) const;
    // Morphology on two-level images; results are written in the interior only,
    // the border comes out black. The 3 x 3 operations keep a per-thread work
    // image, re-created when an image of another size arrives.
    void OpenImage_3_3();
    void CloseImage_3_3();
    void CloseImage_3_1();
    // Keeps the largest 8-connected group of non-black pixels (the last found
    // among equals) and returns its size; 0, image unchanged, when one region
    // covers the whole image or nothing could be labelled.
    int RetainLargestRegion();
    // Mean position of the white pixels, or (-1, -1) when there is none.
    palm_struct::_point<int> GetCentroid() const;
    // Marks in `out` (not cleared here) the pixels of this image visible from
    // (x, y) along straight rays in eight octants.
    void FindCentralRegion(int x, int y, palm_image& out) const;
    // Keeps only the boundary pixels of white regions; `type` is 4 or 8.
    void Contour(int type);
    // Moore neighbour tracing of the outline that starts at the first white
    // pixel (row by row); the start pixel itself is not listed.
    void Trace(std::vector<palm_struct::_position>& contour) const;
    // out(x, y) = P(2x, 2y); `out` must be exactly (W / 2) x (H / 2).
    void DownSampling2(palm_image& out) const;
    // Removes white pixels whose eight neighbours are all black.
    void FilterDot();
};

// Two images of one frame: `first` visible light (print), `second` near-infrared
// (veins). Members are destroyed in reverse order: second, then first.
struct image_pair {
    palm_image first;
    palm_image second;
};

constexpr int FRAME_WIDTH = 640;
constexpr int FRAME_HEIGHT = 480;

// One captured frame: the image pair, then the localisation results.
struct frame_info : image_pair {
    frame_info();
    frame_info(const frame_info& other) = default;
    frame_info& operator=(const frame_info& other) = default;

    palm_struct::_crop_results results;
};

}  // namespace palm_share
