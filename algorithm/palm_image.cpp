// Storage, ownership and sampling of grey images. The interpreting image
// operations live with the filters; this file only owns pixels and copies them.
#include "algorithm/palm_image.h"

#include <cstring>
#include <new>

namespace palm_share {

namespace {

// Returns null both for a non-positive size and for a failed allocation (nothrow), and every
// caller treats null as "leave the image empty".
unsigned char* allocate_pixels(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    return new (std::nothrow) unsigned char[static_cast<size_t>(width) * static_cast<size_t>(height)];
}

}  // namespace

CYImage::CYImage() : data(nullptr), width(0), height(0), external(false) {}

// Width and height are set only after allocation succeeds, so a failed allocation leaves the empty
// image made by the delegated constructor.
CYImage::CYImage(int w, int h, const unsigned char* pixels) : CYImage() {
    data = allocate_pixels(w, h);
    if (!data) return;
    width = w;
    height = h;
    if (pixels)
        std::memcpy(data, pixels, GetSize());
    else
        std::memset(data, 0, GetSize());
}

// Delegating first gives operator= an empty, owning image to work from; copying an attached image
// therefore shares its buffer.
CYImage::CYImage(const CYImage& other) : CYImage() { *this = other; }

CYImage::~CYImage() { release(); }

void CYImage::release() {
    if (!external) delete[] data;
    data = nullptr;
    width = 0;
    height = 0;
    external = false;
}

CYImage& CYImage::operator=(const CYImage& source) {
    // An invalid source leaves this image unchanged rather than emptying it; the same buffer
    // covers both self-assignment and two images attached to one buffer.
    if (!source.IsValid() || source.data == data) return *this;
    // Attached source: the copy points at the same pixels and, being external too, never frees
    // them.
    if (source.external) {
        release();
        data = source.data;
        width = source.width;
        height = source.height;
        external = true;
        return *this;
    }
    // An image that shares someone else's buffer never writes into it or
    // frees it: it takes a buffer of its own.
    if (external || !data || GetSize() != source.GetSize()) {
        release();
        data = allocate_pixels(source.width, source.height);
        if (!data) return *this;
    }
    // An owned buffer is reused whenever the byte count matches, so 640 x 480 into 480 x 640 keeps
    // the 307200 bytes and only the shape changes.
    std::memcpy(data, source.data, source.GetSize());
    width = source.width;
    height = source.height;
    external = false;
    return *this;
}

// A null buffer is ignored and the current image kept.
void CYImage::attach(unsigned w, int h, unsigned char* buffer) {
    if (!buffer) return;
    release();
    data = buffer;
    width = static_cast<int>(w);
    height = h;
    external = true;
}

// Unlike GetRowBuffer, an out-of-range row gives null.
unsigned char* CYImage::operator[](int row) {
    return (IsValid() && row >= 0 && row < height) ? data + row * width : nullptr;
}

const unsigned char* CYImage::operator[](int row) const {
    return (IsValid() && row >= 0 && row < height) ? data + row * width : nullptr;
}

unsigned char CYImage::Mean() const {
    if (!IsValid()) return 0;
    const unsigned long long n = static_cast<unsigned long long>(GetSize());
    unsigned long long sum = 0;
    for (unsigned long long i = 0; i < n; ++i) sum += data[i];
    // Rounds to nearest: a sum of 5 over 2 pixels gives (5 + 1) / 2 = 3.
    return static_cast<unsigned char>((sum + n / 2) / n);
}

double CYImage::GetWhiteRatio() const {
    if (!IsValid()) return 0.0;
    const int n = GetSize();
    int white = 0;
    for (int i = 0; i < n; ++i) white += (data[i] == 255);
    return static_cast<double>(white) / n;
}

unsigned char CYImage::Interpolation(int x, int y, int shift) const {
    if (!IsValid()) return 0;
    const int scale = 1 << shift;
    // The exact last column or row is allowed because on grid lines (fx or fy 0) the branches
    // below never read ix + 1 or the next row.
    if (x < 0 || y < 0 || x > (width - 1) * scale || y > (height - 1) * scale) return 0;
    // With shift 2, x = 6 gives column 1 and fraction 2 of 4: an even blend of columns 1 and 2.
    const int ix = x >> shift, fx = x & (scale - 1);
    const int iy = y >> shift, fy = y & (scale - 1);
    const unsigned char* row = data + iy * width;
    if (fx == 0 && fy == 0) return row[ix];
    if (fy == 0) return static_cast<unsigned char>((fx * row[ix + 1] + (scale - fx) * row[ix]) >> shift);
    const unsigned char* below = row + width;
    if (fx == 0) return static_cast<unsigned char>((fy * below[ix] + (scale - fy) * row[ix]) >> shift);
    // Each column is blended vertically first, truncated by the shift, then the two results
    // horizontally.
    const int left = (fy * below[ix] + (scale - fy) * row[ix]) >> shift;
    const int right = (fy * below[ix + 1] + (scale - fy) * row[ix + 1]) >> shift;
    return static_cast<unsigned char>((fx * right + (scale - fx) * left) >> shift);
}

int CYImage::Create(int w, int h, const unsigned char* pixels) {
    // Reallocates unless the current owned buffer has the same byte count; an attached buffer is
    // never written. Returns 0 with an empty image on failure.
    if (external || !data || w <= 0 || h <= 0 || static_cast<long long>(w) * h != GetSize()) {
        release();
        data = allocate_pixels(w, h);
        if (!data) return 0;
    }
    width = w;
    height = h;
    if (pixels)
        std::memcpy(data, pixels, GetSize());
    else
        std::memset(data, 0, GetSize());
    return 1;
}

int CYImage::Create(int w, int h, unsigned char value) {
    release();
    data = allocate_pixels(w, h);
    if (!data) return 0;
    width = w;
    height = h;
    std::memset(data, value, GetSize());
    return 1;
}

// Writes into an attached buffer too, unlike SetData.
void CYImage::Set_Buffer(const unsigned char* pixels) {
    if (!pixels || !IsValid()) return;
    std::memcpy(data, pixels, GetSize());
}

void CYImage::SetData(unsigned char value) {
    if (!IsValid() || external) return;
    std::memset(data, value, GetSize());
}

void CYImage::FillRow(int row, const unsigned char& value) {
    if (!IsValid() || row < 0 || row >= height) return;
    std::memset(data + row * width, value, width);
}

void CYImage::FillColumn(int column, const unsigned char& value) {
    if (!IsValid() || column < 0 || column >= width) return;
    for (int y = 0; y < height; ++y) data[y * width + column] = value;
}

void CYImage::Threshold(unsigned char t) {
    if (!IsValid()) return;
    const int n = GetSize();
    // Only values strictly above t turn white; a pixel equal to t goes black.
    for (int i = 0; i < n; ++i) data[i] = data[i] > t ? 255 : 0;
}

// Starts with two black 640 x 480 images and value-initialised results, then a white ratio of
// 100.0.
frame_info::frame_info() : results() {
    first.Create(FRAME_WIDTH, FRAME_HEIGHT, static_cast<unsigned char>(0));
    second.Create(FRAME_WIDTH, FRAME_HEIGHT, static_cast<unsigned char>(0));
    results.white_ratio = 100.0;
}

}  // namespace palm_share
