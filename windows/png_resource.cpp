// The PNG loader: resource bytes -> movable global memory -> COM stream ->
// GDI+ bitmap. GDI+ may read from the stream for as long as the bitmap lives,
// so the stream is kept with the bitmap and released after it; every other
// reference is dropped before the loader returns, and every failure frees what
// was allocated up to it.
#include "windows/png_resource.h"

#include <cstring>

namespace cx_share {

std::shared_ptr<Gdiplus::Bitmap> load_png_resource(int id, HMODULE module) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"PNG");
    if (!found) {
        return {};
    }
    const DWORD size = SizeofResource(module, found);
    if (size == 0) {
        return {};
    }
    HGLOBAL resource = LoadResource(module, found);
    const void* bytes = resource ? LockResource(resource) : nullptr;
    if (!bytes) {
        return {};
    }

    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) {
        return {};
    }
    void* copy = GlobalLock(block);
    if (!copy) {
        GlobalFree(block);
        return {};
    }
    std::memcpy(copy, bytes, size);
    GlobalUnlock(block);

    // From here the stream owns the block and frees it when it is released.
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream)) || !stream) {
        GlobalFree(block);
        return {};
    }
    Gdiplus::Bitmap* bitmap = Gdiplus::Bitmap::FromStream(stream);
    if (!bitmap || bitmap->GetLastStatus() != Gdiplus::Ok) {
        delete bitmap;
        stream->Release();
        return {};
    }
    return std::shared_ptr<Gdiplus::Bitmap>(bitmap, [stream](Gdiplus::Bitmap* b) {
        delete b;
        stream->Release();
    });
}

}  // namespace cx_share
