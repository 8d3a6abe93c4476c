// Localisation of frames recorded from the documented steps: for a table of
// rendered frames, the code, the crop record, the regions and their feature
// codes must be byte for byte those recorded from the localisation as it stood
// before any key-point check refused a pair (commit 00c71dc). The frames are those where such checks acted: recipe and
// varied hands, with and without the thumb in view, cut on the outer gaps, on
// the thumb web or elsewhere, hands with two fingers touching (part way and to
// the tips), frames that fail with codes 7 to 11, under the neutral and the
// default calibration. Rows named "was_refused" are frames that a check
// refused with 8 although the steps cut them. The digests were recorded by a
// program of its own, linking that build and digesting with OpenSSL's MD5,
// from these frames as rendered here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "algorithm/camera_model.h"
#include "algorithm/feature_extract.h"
#include "algorithm/palm_crop.h"
#include "algorithm/palm_feature_define.h"
#include "modules/common/md5.h"
#include "simulation/synthetic_palm.h"

namespace {

using palm_share::image_pair;
using palm_share::palm_image;

struct recorded_frame {
    const char* name;
    std::uint32_t identity, noise_seed;
    palm_sim::palm_pose pose;
    bool thumb, forearm;
    std::uint32_t varied;  // seed of varied_hand; 0: the recipe hand
    int calibration;       // 0 neutral, 1 the built-in default
    int fixture;           // a failure frame (palm_sim::failure_fixture), or -1
    int code;
    const char* md5;
};

// clang-format off
const recorded_frame RECORDED_FRAMES[] = {
    {"recipe_forearm_right_cut_default_calibration", 600166, 28, {281.878, 157.466, 1.1675, -6.207, false, 38.251}, false, true, 0, 1, -1, 0, "46c2ac56580dc83451e882b8e319630d"},
    {"recipe_bare_right_cut", 600005, 61, {292.967, 178.904, 1.2261, -18.910, false, 45.030}, false, false, 0, 0, -1, 0, "1b2d09457991fe579a9da6b803965f24"},
    {"recipe_whole_right_cut", 600002, 58, {350.964, 219.344, 1.1363, -20.157, false, 87.357}, true, true, 0, 0, -1, 0, "fd529cc35a5eb48416cfb3170d744655"},
    {"recipe_whole_web_cut", 600310, 75, {342.238, 155.162, 1.4044, 14.312, true, 27.174}, true, true, 0, 0, -1, 0, "eb2c737fb8d42ab6dc3f900bd2c5de9b"},
    {"recipe_whole_web_cut_was_refused_1", 600498, 69, {272.445, 241.734, 1.3589, -7.113, false, 20.922}, true, true, 0, 0, -1, 0, "702123b0114e04b6000542508349c554"},
    {"recipe_whole_web_cut_was_refused_2", 600951, 37, {270.415, 197.826, 1.4207, -7.485, false, 20.928}, true, true, 0, 0, -1, 0, "ea10cedebc53d0b8b1251d686dfe2dae"},
    {"recipe_whole_right_cut_was_refused", 600841, 24, {330.032, 152.635, 1.2490, -14.517, false, 42.322}, true, true, 0, 0, -1, 0, "8bee8888bf572a2e0df513443b205488"},
    {"recipe_bare_code_8", 602205, 30, {284.237, 174.052, 1.3920, -17.636, false, 43.449}, false, false, 0, 0, -1, 8, "0fd946a593432d7cb3e4a28e3adccf7b"},
    {"recipe_whole_code_9", 600058, 17, {319.552, 211.117, 1.1676, -19.424, false, 46.553}, true, true, 0, 0, -1, 9, "4de6c05626c0f63b78431defd4ae43ec"},
    {"varied_forearm_right_cut_default_calibration", 600028, 84, {332.918, 194.648, 1.1188, 5.718, false, 75.554}, false, true, 600028, 1, -1, 0, "d13a5a8f23493f85c0e1e1fe33fa1187"},
    {"varied_forearm_right_cut", 600010, 66, {334.184, 160.033, 1.4418, 21.529, true, 34.371}, false, true, 600010, 0, -1, 0, "340ff9d583e4b989bffb0ce8c3908bb1"},
    {"varied_forearm_elsewhere_cut", 600755, 35, {287.835, 240.765, 1.4515, -9.989, true, 21.285}, false, true, 600755, 0, -1, 0, "c9af52e26b740f242f555b35fcef06d8"},
    {"varied_forearm_elsewhere_cut_was_refused", 600305, 70, {293.993, 177.889, 1.4873, 18.371, false, 19.942}, false, true, 600305, 0, -1, 0, "9634c3c43858775978e2d0f0ca328508"},
    {"varied_whole_right_cut", 600001, 57, {320.784, 208.738, 1.2863, -13.875, false, 62.241}, true, true, 600001, 0, -1, 0, "22cb7c10f1ef71f39f95fb22853eec93"},
    {"varied_whole_web_cut_was_refused_default_calibration", 600126, 85, {313.464, 194.167, 1.2984, -10.430, false, 20.440}, true, true, 600126, 1, -1, 0, "ae6298c86a448c9d84df20f33a6f12b5"},
    {"varied_whole_web_cut_was_refused", 600237, 2, {322.276, 175.493, 1.2041, 16.588, true, 32.416}, true, true, 600237, 0, -1, 0, "af3a2f4693bb79d479bb9b0a6977d90c"},
    {"varied_whole_web_cut", 600034, 90, {272.841, 230.914, 1.2950, -19.181, false, 27.967}, true, true, 600034, 0, -1, 0, "fbfc069f265a097a15972ad5e483d9a2"},
    {"varied_whole_elsewhere_cut_was_refused", 602762, 5, {274.721, 215.240, 1.4875, 20.799, false, 15.752}, true, true, 602762, 0, -1, 0, "7e63aeaf10ff1157d444e7cd4e2f50b8"},
    {"varied_whole_code_9_1", 600934, 20, {277.438, 185.422, 1.4935, -18.555, true, 52.643}, true, true, 600934, 0, -1, 9, "f5914162a4f26d4f5a535f3f9a2cac45"},
    {"varied_whole_code_9_2", 601698, 8, {321.480, 172.379, 1.4298, -1.144, false, 50.367}, true, true, 601698, 0, -1, 9, "2f031e8f8354715938571a7dd20d22e5"},
    {"touching_whole_right_cut_was_refused_default_calibration", 601589, 93, {271.654, 156.677, 1.3599, -3.705, false, 82.064}, true, true, 601589, 1, -1, 0, "b6a5adbfea53849643663720ee3b7415"},
    {"touching_whole_right_cut_was_refused", 600037, 93, {360.053, 170.824, 1.4381, 15.434, false, 54.317}, true, true, 600037, 0, -1, 0, "aee2e8f955f44120f4e45c54ea345420"},
    {"touching_bare_right_cut_was_refused", 600443, 14, {340.273, 233.819, 1.3153, 12.568, true, 73.506}, false, false, 600443, 0, -1, 0, "49be54595d2010e8c94141468797062d"},
    {"touching_whole_web_cut_was_refused", 600844, 27, {281.872, 171.686, 1.2954, -7.130, true, 19.754}, true, true, 600844, 0, -1, 0, "8e41921c4d1575ea539891e7ea57de48"},
    {"touching_whole_elsewhere_cut_was_refused_default_calibration", 603352, 13, {310.140, 216.202, 1.3741, -5.609, false, 39.875}, true, true, 603352, 1, -1, 0, "f5e8a329e28c9b958a967d5eb4e49240"},
    {"touching_bare_code_9", 600408, 76, {291.600, 184.537, 1.4224, -19.523, false, 50.507}, false, false, 600408, 0, -1, 9, "c9c9d9c0a53a9d33f498d436d295ee03"},
    {"touching_whole_code_10", 600932, 18, {357.209, 174.338, 1.2178, -12.705, true, 69.545}, true, true, 600932, 0, -1, 10, "f49d298ac7674a85eea135b0a714f0fa"},
    {"touching_full_whole_right_cut_was_refused_default_calibration", 602845, 88, {304.911, 203.833, 1.2510, -4.806, false, 45.474}, true, true, 602845, 1, -1, 0, "634e9957446bd20b60bef89cea85fd26"},
    {"touching_full_whole_right_cut_was_refused", 600113, 72, {294.393, 179.927, 1.1002, -7.710, true, 82.134}, true, true, 600113, 0, -1, 0, "922f2c3d28e9d8bfc881a24d3bcb22f6"},
    {"touching_full_forearm_right_cut_was_refused", 600190, 52, {359.537, 175.166, 1.1529, -3.492, true, 76.539}, false, true, 600190, 0, -1, 0, "64aee5bfadf0ce4c12bae18f0d251df3"},
    {"touching_full_whole_web_cut_was_refused", 603848, 24, {332.133, 226.993, 1.1028, -11.109, true, 43.195}, true, true, 603848, 0, -1, 0, "c20f9d47ce82f6db92a60cf2bedca42e"},
    {"touching_full_bare_elsewhere_cut_was_refused", 602192, 17, {335.400, 231.319, 1.4547, -8.777, false, 15.141}, false, false, 602192, 0, -1, 0, "c9107821881950430de2128a42bf9a47"},
    {"touching_full_whole_code_9", 601561, 65, {278.578, 213.420, 1.4596, -6.150, true, 71.074}, true, true, 601561, 0, -1, 9, "a954beaad49985e39779500b41454008"},
    {"touching_full_whole_code_10", 601956, 72, {279.896, 168.136, 1.3749, 18.774, false, 23.834}, true, true, 601956, 0, -1, 10, "526b1894df4fb9056be5d04ee92e800b"},
    {"palm_too_high", 1, 1, {320, 190, 1.2, 0, false, 30}, false, false, 0, 0, 15, 9, "dbd08428bb0fc045f59e5bce1bf44e64"},
    // Under the default calibration the same frame is cut (code 0).
    {"palm_too_high_default_calibration", 1, 1, {320, 190, 1.2, 0, false, 30}, false, false, 0, 1, 15, 0, "9f944412718d584029e5196dc5ec4570"},
    {"palm_far_corner", 1, 1, {320, 190, 1.2, 0, false, 30}, false, false, 0, 0, 16, 10, "434548a73e44cf50f3be6fc080a07a42"},
    {"dark_visible", 1, 1, {320, 190, 1.2, 0, false, 30}, false, false, 0, 0, 17, 11, "da7f0d94707f86e6df303ed26488040a"},
    {"bright_visible", 1, 1, {320, 190, 1.2, 0, false, 30}, false, false, 0, 0, 18, 11, "6c97d2cf885fb8375b1a77b97d3fe022"},
    {"ellipse", 1, 1, {320, 190, 1.2, 0, false, 30}, false, false, 0, 0, 14, 8, "0fd946a593432d7cb3e4a28e3adccf7b"},
    {"top_band_13_rows", 1, 1, {320, 190, 1.2, 0, false, 30}, false, false, 0, 0, 13, 7, "79c599d79f92d5fc167679848d55f1fb"},
};
// clang-format on

class digest {
public:
    void add(const void* bytes, size_t size) {
        sum_.Update(static_cast<const unsigned char*>(bytes), static_cast<unsigned>(size));
    }
    void add(int value) {
        const unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
        add(b, sizeof b);
    }
    std::string text() {
        sum_.Finalize();
        char t[33];
        for (int i = 0; i < 16; ++i) std::snprintf(t + 2 * i, 3, "%02x", sum_.digest[i]);
        return t;
    }

private:
    md5 sum_;
};

// The code; the whole crop record, which starts filled with 0x5A as a
// caller's holds the previous frame's; how many region pairs; of each region
// image whether it is valid, its size, its pixels and its feature code (or
// that none was made).
std::string localisation_digest(const image_pair& frame, int& code) {
    palm_struct::_crop_results results;
    std::memset(&results, 0x5A, sizeof results);
    std::vector<image_pair> regions;
    code = palm_algorithm::get_crop_inst()->Crop(frame, regions, results);
    digest d;
    d.add(code);
    d.add(&results, sizeof results);
    d.add(static_cast<int>(regions.size()));
    for (const image_pair& pair : regions) {
        for (const palm_image* image : {&pair.first, &pair.second}) {
            d.add(image->IsValid() ? 1 : 0);
            d.add(image->GetWidth());
            d.add(image->GetHeight());
            if (image->IsValid())
                d.add(image->GetBuffer(), static_cast<size_t>(image->GetWidth()) * image->GetHeight());
            palm_feature::single_feature feature;
            const int made = palm_algorithm::get_extractor_inst()->extract(*image, feature);
            d.add(made);
            if (made) d.add(feature.code, palm_feature::single_feature::CODE_BYTES);
        }
    }
    return d.text();
}

bool touching(const palm_sim::hand_shape& hand) {
    for (double closed : hand.gap_closed)
        if (closed > 0) return true;
    return false;
}

TEST(RecordedLocalisation, FramesGiveTheRecordedCodesRecordsRegionsAndFeatures) {
    int touching_rows = 0;
    // The frames of one calibration after the other: installing one rebuilds
    // its tables.
    for (const int calibration : {0, 1}) {
        ASSERT_TRUE(palm_algorithm::set_calib_para(
            calibration ? palm_algorithm::builtin_default_calib() : palm_algorithm::neutral_calib(), true));
        for (const recorded_frame& f : RECORDED_FRAMES) {
            if (f.calibration != calibration) continue;
            SCOPED_TRACE(f.name);
            palm_sim::render_settings settings;
            settings.thumb = f.thumb;
            settings.forearm = f.forearm;
            settings.calibration =
                f.calibration ? palm_sim::calibration_kind::builtin_default : palm_sim::calibration_kind::neutral;
            if (f.varied) settings.hand = palm_sim::varied_hand(f.varied);
            // The rows name the hands they were chosen for.
            EXPECT_EQ(touching(settings.hand), std::strncmp(f.name, "touching", 8) == 0);
            touching_rows += touching(settings.hand);
            image_pair frame;
            if (f.fixture >= 0)
                palm_sim::render_failure(static_cast<palm_sim::failure_fixture>(f.fixture), f.noise_seed, frame);
            else
                palm_sim::render_palm(f.identity, f.pose, f.noise_seed, settings, frame);
            int code = -1;
            const std::string got = localisation_digest(frame, code);
            EXPECT_EQ(code, f.code);
            EXPECT_EQ(got, f.md5);
        }
    }
    EXPECT_GE(touching_rows, 10);
    palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), true);
}

}  // namespace
