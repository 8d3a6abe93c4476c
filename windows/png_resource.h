// Pictures from a module's "PNG" resources as GDI+ bitmaps: the ring and
// standby pictures of the feature-extraction control, the prompt pictures and
// dials of the enrollment control.
#pragma once

#include <windows.h>
// GDI+ needs the COM storage types, which WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <gdiplus.h>

#include <memory>

namespace cx_share {

// The "PNG" resource `id` of `module` decoded by GDI+ (which must be started),
// or an empty pointer when it is missing, empty or not a picture. The bitmap
// reads from a stream over its own copy of the resource; the stream is
// released with the bitmap.
std::shared_ptr<Gdiplus::Bitmap> load_png_resource(int id, HMODULE module);

}  // namespace cx_share
