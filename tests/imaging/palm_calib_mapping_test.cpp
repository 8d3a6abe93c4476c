// Coordinate correction: conversions under the default calibration, the neutral
// tables, refused records, the calibration mapping file and its path name, and
// the rectification samplers and tilt transforms that read the tables.
#include "algorithm/palm_crop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "algorithm/camera_model.h"

using palm_algorithm::CPalmCrop;
using palm_struct::_crop_results;
using palm_struct::_point;
using palm_struct::calib_data;

namespace {

const unsigned char CHIP_ID[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};

// Installs a calibration for the test and the built-in default afterwards.
class CalibTest : public ::testing::Test {
protected:
    void TearDown() override {
        ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), true));
        for (const std::string& f : files_) std::remove(f.c_str());
    }
    std::string temp_file(const char* name) {
        files_.push_back(std::string(::testing::TempDir()) + "calib_" + std::to_string(getpid()) + "_" + name);
        return files_.back();
    }
    static _point<int> lookup(int x, int y, bool nir) {
        _point<int> raw{};
        CPalmCrop::MappingForward(_point<int>{x, y}, raw, nir);
        return raw;
    }
    std::vector<std::string> files_;
};

TEST(MappingFile, StoreBeforeAnyTableExistsFailsAndCreatesNoFile) {
    // A fresh process: nothing has built or loaded tables there yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = std::string(::testing::TempDir()) + "never_written_" + std::to_string(getpid()) + ".bin";
    EXPECT_EXIT(
        {
            const bool stored = palm_algorithm::store_calib_mapping_file(path, CHIP_ID);
            std::FILE* f = std::fopen(path.c_str(), "rb");
            std::exit(!stored && !f ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CalibTest, DefaultCalibrationCarriesNearInfraredPointsIntoTheVisibleCamera) {
    const int cases[][4] = {{304, 243, 373, 248}, {320, 240, 389, 245}};
    for (const auto& c : cases) {
        _point<int> out{};
        CPalmCrop::NIR2VL_Normal({c[0], c[1]}, out);
        EXPECT_EQ(out.x, c[2]);
        EXPECT_EQ(out.y, c[3]);
    }
    // The principal point is a fixed point of the camera model both ways.
    const calib_data d = palm_algorithm::builtin_default_calib();
    _point<int> p{}, q{};
    CPalmCrop::Normal2Distort({304, 243}, p, true);
    CPalmCrop::Distort2Normal({304, 243}, q, true);
    EXPECT_EQ(p.x, 304);
    EXPECT_EQ(q.y, 243);
    EXPECT_EQ(static_cast<int>(std::lround(d.nir.cx)), 304);
}

TEST_F(CalibTest, DefaultTablesWithoutAnyInstallAreBuiltOnFirstUse) {
    // Raw positions in 1/64 pixel agree with the model evaluated directly.
    const int points[][2] = {{0, 0}, {304, 243}, {639, 479}, {100, 400}};
    for (bool nir : {true, false})
        for (const auto& p : points) {
            _point<int> direct{};
            const calib_data d = CPalmCrop::get_calib_para();
            CPalmCrop::MappingForward(_point<int>{p[0], p[1]}, direct, nir ? d.nir : d.vl, 6);
            const _point<int> table = lookup(p[0], p[1], nir);
            EXPECT_EQ(table.x, direct.x & 0xFFFF) << p[0] << "," << p[1];
            EXPECT_EQ(table.y, direct.y & 0xFFFF) << p[0] << "," << p[1];
        }
}

TEST_F(CalibTest, NeutralCalibrationGivesTablesOf64xAnd64y) {
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    int mismatches = 0;
    for (bool nir : {true, false})
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                const _point<int> raw = lookup(x, y, nir);
                mismatches += raw.x != 64 * x || raw.y != 64 * y;
            }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(CalibTest, LookupOutsideTheTablesReturnsThePointUnchanged) {
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    const int outside[][2] = {{640, 0}, {0, 480}, {-1, 5}};
    for (const auto& p : outside) {
        const _point<int> raw = lookup(p[0], p[1], true);
        EXPECT_EQ(raw.x, p[0]);
        EXPECT_EQ(raw.y, p[1]);
    }
    const _point<int> last = lookup(639, 479, false);
    EXPECT_EQ(last.x, 639 * 64);
    EXPECT_EQ(last.y, 479 * 64);
}

struct bad_record {
    const char* name;
    void (*spoil)(calib_data&);
};

class SetCalibParaRefuses : public CalibTest, public ::testing::WithParamInterface<bad_record> {};

TEST_P(SetCalibParaRefuses, KeepsThePreviousCalibrationAndTables) {
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    calib_data bad = palm_algorithm::builtin_default_calib();
    GetParam().spoil(bad);
    EXPECT_FALSE(palm_algorithm::set_calib_para(bad, true));
    EXPECT_FALSE(palm_algorithm::set_calib_para(bad, false));
    EXPECT_EQ(CPalmCrop::get_calib_para().nir.cx, 320.0);
    EXPECT_EQ(lookup(100, 200, true).x, 6400);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetCalibParaRefuses,
    ::testing::Values(
        bad_record{"nan_principal_point", [](calib_data& d) { d.nir.cx = std::nan(""); }},
        bad_record{"infinite_homography", [](calib_data& d) { d.homography[4] = HUGE_VAL; }},
        bad_record{"zero_scale", [](calib_data& d) { d.vl.fx = 0; }},
        bad_record{"negative_scale", [](calib_data& d) { d.nir.fy = -296.5; }},
        bad_record{"one_point_horizontal_pair",
                   [](calib_data& d) { d.vl.vanishing_points[1] = d.vl.vanishing_points[0]; }},
        bad_record{"one_point_vertical_pair",
                   [](calib_data& d) { d.nir.vanishing_points[3] = d.nir.vanishing_points[2]; }},
        bad_record{"parallel_vanishing_lines",
                   [](calib_data& d) {
                       d.nir.vanishing_points[0] = {-400, 0};
                       d.nir.vanishing_points[1] = {400, 0};
                       d.nir.vanishing_points[2] = {-300, 5};
                       d.nir.vanishing_points[3] = {300, 5};
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalibTest, InstallWithoutRegenerateKeepsTheTables) {
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), false));
    EXPECT_EQ(lookup(100, 200, true).x, 6400);
    EXPECT_EQ(CPalmCrop::get_calib_para().nir.cx, 303.84606067996);
}

TEST_F(CalibTest, MappingFileRoundTripAndRefusals) {
    const std::string path = temp_file("sensor.bin");
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    ASSERT_TRUE(palm_algorithm::store_calib_mapping_file(path, CHIP_ID));
    {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        EXPECT_EQ(static_cast<long>(in.tellg()), palm_algorithm::CALIB_MAPPING_FILE_SIZE);
        in.seekg(8 + 2 * (1 + 640 * 2));  // piMapNIRx entry (1, 2): 64, little-endian
        unsigned char entry[2] = {};
        in.read(reinterpret_cast<char*>(entry), 2);
        EXPECT_EQ(entry[0], 64);
        EXPECT_EQ(entry[1], 0);
    }

    // Rebuild other tables, then load the neutral ones back.
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), true));
    ASSERT_NE(lookup(100, 200, true).x, 6400);
    unsigned char other_id[8];
    std::copy(CHIP_ID, CHIP_ID + 8, other_id);
    other_id[7] ^= 1;
    EXPECT_FALSE(palm_algorithm::load_calib_mapping_file(path, other_id));
    EXPECT_NE(lookup(100, 200, true).x, 6400);  // untouched
    EXPECT_FALSE(palm_algorithm::load_calib_mapping_file(temp_file("missing.bin"), CHIP_ID));
    EXPECT_FALSE(palm_algorithm::load_calib_mapping_file(path, nullptr));
    EXPECT_FALSE(palm_algorithm::store_calib_mapping_file(path, nullptr));
    ASSERT_TRUE(palm_algorithm::load_calib_mapping_file(path, CHIP_ID));
    EXPECT_EQ(lookup(100, 200, true).x, 6400);
    EXPECT_EQ(lookup(100, 200, false).y, 12800);
}

TEST_F(CalibTest, ShortMappingFileIsRefusedAndChangesNothing) {
    const std::string path = temp_file("short.bin");
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    ASSERT_TRUE(palm_algorithm::store_calib_mapping_file(path, CHIP_ID));
    ASSERT_EQ(truncate(path.c_str(), palm_algorithm::CALIB_MAPPING_FILE_SIZE - 1), 0);
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), true));
    const _point<int> before = lookup(5, 5, true);
    EXPECT_FALSE(palm_algorithm::load_calib_mapping_file(path, CHIP_ID));
    const _point<int> after = lookup(5, 5, true);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
}

TEST(MappingFilePath, OnlySixteenHexDigitsNameAFile) {
    struct path_case {
        const char* name;
        std::string data_path;
        std::string id;
        const char* expected;  // null: refused
    };
    const path_case cases[] = {
        {"default_sensor", "./", "", ".//0000000000000000.bin"},
        {"upper_case_id", "/var/palm", "0123456789ABCDEF", "/var/palm/0123456789ABCDEF.bin"},
        {"no_data_path", "", "00000000000000ff", "00000000000000ff.bin"},
        {"climbs_out", "/var/palm", "../../etc/passwd", nullptr},
        {"fifteen_digits", "/var/palm", "0123456789ABCDE", nullptr},
        {"seventeen_digits", "/var/palm", "0123456789ABCDEF0", nullptr},
        {"slash_inside", "/var/palm", "0123456789ABCD/F", nullptr},
        {"nul_inside", "/var/palm", std::string("0123456789ABCD\0F", 16), nullptr},
    };
    for (const path_case& c : cases) {
        std::string path = "unchanged";
        EXPECT_EQ(palm_algorithm::calib_mapping_file_path(c.data_path, c.id, path), c.expected != nullptr) << c.name;
        EXPECT_EQ(path, c.expected ? c.expected : "unchanged") << c.name;
    }
}

TEST(CropStep, StepAlongA126PixelSide) {
    EXPECT_EQ(CPalmCrop::GetCropSize({87 * 1024, 181 * 1024}, {213 * 1024, 181 * 1024}), 129024);
    int sc = 0, ss = 0;
    CPalmCrop::GetCropStep(129024, 0.0, sc, ss);
    EXPECT_EQ(sc, 1183);
    EXPECT_EQ(ss, 0);
}

TEST_F(CalibTest, CropRectifySamplesTheSquareRowByRow) {
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    // P(x, y) = x + y (mod 256): the sampled value names the grid position.
    palm_share::palm_image image;
    image.Create(640, 480, static_cast<unsigned char>(0));
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) image.GetBuffer()[y * 640 + x] = static_cast<unsigned char>(x + 3 * y);
    _crop_results results{};
    const _point<int> corners[4] = {{87, 181}, {213, 181}, {87, 55}, {213, 55}};
    for (int i = 0; i < 4; ++i) results.vl.normal.corners[i] = corners[i];
    palm_share::CYImage region;
    CPalmCrop::CropRectify(image, region, false, results);
    ASSERT_EQ(region.GetWidth(), 110);
    int wrong = 0;
    for (int i = 0; i < 110; ++i)
        for (int j = 0; j < 110; ++j) {
            const int x = (87 * 1024 + 1183 * j) >> 10;
            const int y = (181 * 1024 - 1183 * i) >> 10;
            wrong += region.GetBuffer()[i * 110 + j] != static_cast<unsigned char>(x + 3 * y);
        }
    EXPECT_EQ(wrong, 0);

    // The same square through the general sampler, and a square partly outside
    // the tables: outside samples are 0.
    palm_share::palm_image general;
    CPalmCrop::CropRectify_General(image, general, corners, false);
    EXPECT_EQ(general.GetBuffer()[0], static_cast<unsigned char>(87 + 3 * 181));
    EXPECT_EQ(general.GetBuffer()[109], static_cast<unsigned char>(213 + 3 * 181));
    EXPECT_EQ(general.GetBuffer()[109 * 110], static_cast<unsigned char>(87 + 3 * 55));
    // Right of the tables the lookup hands back whole pixels (645, 100), which
    // read as 1/64 pixel would land inside the image at (10.1, 1.6).
    const _point<int> off_table[4] = {{645, 100}, {700, 100}, {645, 50}, {700, 50}};
    CPalmCrop::CropRectify_General(image, general, off_table, false);
    EXPECT_EQ(general.Mean(), 0);
}

TEST(TiltTransforms, ForwardAndBackAreNotExactInverses) {
    palm_struct::cp_single camera;
    camera.cx = 303.8;
    camera.cy = 243.0;
    camera.fx = 285.3;
    camera.fy = 296.6;
    _point<int> tilted{}, back{};
    CPalmCrop::Incline2Standard_X({400, 300}, tilted, 1, camera);
    EXPECT_EQ(tilted.x, 397);
    EXPECT_EQ(tilted.y, 297);
    CPalmCrop::Standard2Incline_X(tilted, back, 1, camera);
    EXPECT_EQ(back.x, 400);
    EXPECT_EQ(back.y, 299);

    // On the principal row the X pair is the identity, on the column the Y pair.
    camera.cy = 200;
    camera.cx = 150;
    using transform = void (*)(const _point<int>&, _point<int>&, int, const palm_struct::cp_single&);
    const struct {
        transform f;
        _point<int> p;
    } fixed[] = {{CPalmCrop::Incline2Standard_X, {17, 200}},
                 {CPalmCrop::Standard2Incline_X, {517, 200}},
                 {CPalmCrop::Incline2Standard_Y, {150, 3}},
                 {CPalmCrop::Standard2Incline_Y, {150, 450}}};
    for (const auto& c : fixed)
        for (int sign : {1, -1}) {
            _point<int> out{};
            c.f(c.p, out, sign, camera);
            EXPECT_EQ(out.x, c.p.x);
            EXPECT_EQ(out.y, c.p.y);
        }
}

// Plain forms of the tilts: a palm plane turned by 10 degrees about the
// horizontal (X) or vertical (Y) axis through the principal point, seen by a
// pinhole camera; `to_standard` undoes the tilt, the other form applies it.
_point<int> tilt_reference(_point<int> p, bool about_x, int sign, bool to_standard, const palm_struct::cp_single& c) {
    const double sin10 = 0.17364817766693, cos10 = 0.984807753012208;
    const double along = about_x ? p.y - c.cy : p.x - c.cx;  // distance from the axis
    if (along == 0) return p;
    const double depth = along * sin10 * sign;
    double x, y;
    if (about_x) {
        x = to_standard ? (p.x - c.cx) * c.fx / (depth + c.fx) : (p.x - c.cx) * (c.fx * cos10) / (c.fx * cos10 - depth);
        y = to_standard ? c.fy * cos10 * along / (depth + c.fy) : along * (c.fy * cos10) / (c.fy * cos10 - depth);
        x += c.cx;
        y += c.cy;
    } else {
        x = to_standard ? c.fx * cos10 * along / (depth + c.fx) : along * (c.fx * cos10) / (c.fx * cos10 - depth);
        y = to_standard ? (p.y - c.cy) * c.fy / (depth + c.fy) : (p.y - c.cy) * (c.fy * cos10) / (c.fy * cos10 - depth);
        x += c.cx;
        y += c.cy;
    }
    return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

TEST_F(CalibTest, AffineTransformAppendsTheFourTiltsInOrder) {
    // The installed default calibration (real focal lengths, so the sign of a
    // tilt shows) and a textured image, so every region tells where it was read.
    const calib_data calib = palm_algorithm::builtin_default_calib();
    ASSERT_TRUE(palm_algorithm::set_calib_para(calib, true));
    palm_share::palm_image image;
    image.Create(640, 480, static_cast<unsigned char>(0));
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) image.GetBuffer()[y * 640 + x] = static_cast<unsigned char>((x * 7 + y * 3) % 251);
    _crop_results results{};
    results.nir.normal.key_points[0] = {264, 312};
    results.nir.normal.key_points[1] = {380, 308};
    results.vl.normal.key_points[0] = {250, 180};
    results.vl.normal.key_points[1] = {372, 190};

    const struct {
        bool about_x;
        int sign;
    } variants[4] = {{true, 1}, {true, -1}, {false, 1}, {false, -1}};
    for (bool nir : {true, false}) {
        SCOPED_TRACE(nir ? "near-infrared" : "visible");
        const palm_struct::cp_single& camera = nir ? calib.nir : calib.vl;
        const _point<int>* keys = nir ? results.nir.normal.key_points : results.vl.normal.key_points;
        std::vector<palm_share::palm_image> regions(3);
        palm_algorithm::get_crop_inst()->AffineTransform(image, regions, nir, results);
        ASSERT_EQ(regions.size(), 7u);
        EXPECT_FALSE(regions[0].IsValid()) << "earlier entries stay as they were";
        for (int v = 0; v < 4; ++v) {
            SCOPED_TRACE(v);
            // Tilt the key points back, square them there, tilt the corners again.
            _point<int> standard[2], corners[4];
            for (int k = 0; k < 2; ++k)
                standard[k] = tilt_reference(keys[k], variants[v].about_x, variants[v].sign, true, camera);
            CPalmCrop::FindROICorner(standard, corners);
            for (_point<int>& corner : corners)
                corner = tilt_reference(corner, variants[v].about_x, variants[v].sign, false, camera);
            palm_share::palm_image expected;
            CPalmCrop::CropRectify_General(image, expected, corners, nir);
            const palm_share::palm_image& got = regions[3 + v];
            ASSERT_EQ(got.GetWidth(), 110);
            ASSERT_EQ(got.GetHeight(), 110);
            EXPECT_EQ(std::memcmp(got.GetBuffer(), expected.GetBuffer(), 110 * 110), 0);
            for (int w = 3; w < 3 + v; ++w)
                EXPECT_NE(std::memcmp(got.GetBuffer(), regions[w].GetBuffer(), 110 * 110), 0)
                    << "variants " << w - 3 << " and " << v << " read the same pixels";
        }
    }
}

}  // namespace
