// The PNG loader on the pictures the generator drew, embedded in this program
// as the enrollment control embeds them: sizes, formats and pixels as GDI+
// decodes them, and an empty result for every kind of bad resource.
#include "windows/png_resource.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class png_resource : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
    }
    static void TearDownTestSuite() { Gdiplus::GdiplusShutdown(token); }
    static ULONG_PTR token;
    HMODULE self = GetModuleHandleW(nullptr);
};
ULONG_PTR png_resource::token = 0;

TEST_F(png_resource, EverySizeAndPixelFormat) {
    struct row {
        int id;
        UINT width;
        UINT height;
        bool alpha;
    };
    const row pictures[] = {
        {207, 640, 480, true}, {208, 640, 41, true},  {209, 156, 156, true}, {210, 96, 96, true},
        {211, 146, 146, true}, {214, 640, 480, false},
    };
    for (const row& r : pictures) {
        const std::shared_ptr<Gdiplus::Bitmap> bitmap = cx_share::load_png_resource(r.id, self);
        ASSERT_TRUE(bitmap) << r.id;
        EXPECT_EQ(bitmap->GetWidth(), r.width) << r.id;
        EXPECT_EQ(bitmap->GetHeight(), r.height) << r.id;
        EXPECT_EQ(Gdiplus::IsAlphaPixelFormat(bitmap->GetPixelFormat()) != FALSE, r.alpha) << r.id;
    }
    for (int id = 219; id <= 228; ++id) {
        const std::shared_ptr<Gdiplus::Bitmap> dial = cx_share::load_png_resource(id, self);
        ASSERT_TRUE(dial) << id;
        EXPECT_EQ(dial->GetWidth(), 354u);
        EXPECT_EQ(dial->GetHeight(), 354u);
        EXPECT_TRUE(Gdiplus::IsAlphaPixelFormat(dial->GetPixelFormat()));
    }
}

// The dials count down clockwise from the top, as read back through GDI+: the
// tenth just after dial k's needle is orange, the tenth just before it is gone.
TEST_F(png_resource, DialsCountDownClockwiseFromTheTop) {
    const double pi = 3.14159265358979;
    for (int k = 0; k < 10; ++k) {
        const std::shared_ptr<Gdiplus::Bitmap> dial = cx_share::load_png_resource(219 + k, self);
        ASSERT_TRUE(dial);
        const auto alpha_at = [&](double degrees) {
            const double a = degrees * pi / 180.0;
            Gdiplus::Color c;
            dial->GetPixel(static_cast<INT>(177 + 120 * std::sin(a)), static_cast<INT>(177 - 120 * std::cos(a)), &c);
            return c.GetA();
        };
        EXPECT_GT(alpha_at(36.0 * k + 18.0), 200) << "kept tenth of dial " << k;
        if (k > 0) {
            EXPECT_EQ(alpha_at(36.0 * k - 18.0), 0) << "removed tenth of dial " << k;
        }
    }
}

TEST_F(png_resource, EmptyForAnyBadResource) {
    EXPECT_FALSE(cx_share::load_png_resource(999, self)) << "missing id";
    EXPECT_FALSE(cx_share::load_png_resource(300, self)) << "bytes that are no picture";
    EXPECT_FALSE(cx_share::load_png_resource(301, self)) << "resource without bytes";
}

}  // namespace
