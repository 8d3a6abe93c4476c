// Writes material for the installed matching examples, in the form the
// collection and enrollment examples write: a gallery of a few rendered
// identities (a template of three jittered frames each) and a probe file with
// a later frame of one of them, each line "<name> <template string> <digest>".
#include <cstdio>
#include <random>
#include <string>

#include "algorithm/palm_crop.h"
#include "algorithm/palm_feature_manager.h"
#include "algorithm/template_string.h"
#include "simulation/simulated_sensor.h"
#include "simulation/synthetic_palm.h"

namespace {

palm_sim::palm_pose jittered(std::mt19937& random)
{
    std::uniform_real_distribution<double> shift(-3.0, 3.0), turn(-2.0, 2.0);
    palm_sim::palm_pose pose;
    pose.centre_x += shift(random);
    pose.centre_y += shift(random);
    pose.rotation_deg += turn(random);
    return pose;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <gallery file> <probe file>\n", argv[0]);
        return 2;
    }
    palm_algorithm::set_calib_para(palm_sim::neutral_calibration(), true);
    palm_workflow::feature_login login;
    std::mt19937 random(19);
    std::uint32_t noise = 1;

    // The template of `frames` frames of `identity`; false when one is not coded.
    const auto coded = [&](std::uint32_t identity, int frames, palm_feature::user_palm_feature& out) {
        for (int i = 0; i < frames; ++i) {
            palm_share::frame_info frame;
            palm_sim::render_palm(identity, jittered(random), noise++, palm_sim::render_settings{}, frame);
            palm_workflow::feature_cell cell;
            palm_algorithm::palm_position placement = palm_algorithm::PALM_POSITION_OK;
            if (!login.feature_extract(frame, cell, placement)) return false;
            out.add(cell);
        }
        return true;
    };

    std::FILE* file = std::fopen(argv[1], "w");
    std::FILE* probes = std::fopen(argv[2], "w");
    if (!file || !probes) return 1;
    const std::uint32_t identities[] = {1901, 1902, 1903, 1904, 1905};
    for (std::uint32_t identity : identities) {
        palm_feature::user_palm_feature templ;
        std::string text, digest;
        if (!coded(identity, 3, templ) || !crypt_feature(templ, text, digest)) return 1;
        std::fprintf(file, "user%u %s %s\n", identity, text.c_str(), digest.c_str());
    }
    palm_feature::user_palm_feature probe;
    std::string text, digest;
    if (!coded(identities[2], 1, probe) || !crypt_feature(probe, text, digest)) return 1;
    std::fprintf(probes, "user%u %s %s\n", identities[2], text.c_str(), digest.c_str());
    return std::fclose(file) == 0 && std::fclose(probes) == 0 ? 0 : 1;
}
