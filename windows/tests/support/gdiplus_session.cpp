// GDI+ for the test programs that draw or decode pictures; an object file of
// its own, so that only those programs import gdiplus.dll.
#include "windows/tests/support/com_test_support.h"

#include <gdiplus.h>

namespace palm_test {

gdiplus_session::gdiplus_session() {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token_, &input, nullptr);
}

gdiplus_session::~gdiplus_session() { Gdiplus::GdiplusShutdown(token_); }

}  // namespace palm_test
