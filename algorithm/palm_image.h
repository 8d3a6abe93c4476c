// The 8-bit grey image every algorithm works on, the visible/near-infrared pair
// one sensor frame delivers, and the frame record that carries the pair with its
// localisation results through the workflows. Pixels are stored row by row with
// no padding; 255 is white (foreground) and 0 black in two-level images.
#pragma once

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
// regions, contours, down-sampling). Adds no fields.
class palm_image : public CYImage {
public:
    using CYImage::CYImage;
    palm_image() = default;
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
