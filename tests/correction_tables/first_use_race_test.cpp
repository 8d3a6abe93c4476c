// The first table lookup of a process racing the first install of a
// calibration. The lookup builds the tables from the record installed when it
// starts (the built-in default); an install of the neutral calibration that
// begins meanwhile must end with the neutral record and the neutral tables,
// whichever finishes first. The neutral tables are known exactly: every entry
// is 64 x and 64 y. Each trial forks a child from this single-threaded test
// process, which never touches the tables itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "algorithm/camera_model.h"
#include "algorithm/palm_crop.h"

using palm_algorithm::CPalmCrop;
using palm_struct::_point;
using palm_struct::calib_data;

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr int TRIALS = 4;
const unsigned char CHIP_ID[8] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71};

enum child_result { CONSISTENT = 0, MIXED = 1, NOT_FRESH = 2, REFUSED = 3 };

enum class install_path { rebuild, mapping_file };

struct race_case {
    const char* name;
    install_path path;
};

std::string temp_path(const char* name)
{
    return std::string(::testing::TempDir()) + "tables_" + std::to_string(getpid()) + "_" + name;
}

// The mapping file of the neutral tables, written byte by byte.
void write_neutral_mapping_file(const std::string& path)
{
    std::vector<unsigned char> bytes(CHIP_ID, CHIP_ID + 8);
    auto put = [&](unsigned v) {
        bytes.push_back(static_cast<unsigned char>(v & 0xFF));
        bytes.push_back(static_cast<unsigned char>(v >> 8));
    };
    for (int camera = 0; camera < 2; ++camera) {
        for (int i = 0; i < WIDTH * HEIGHT; ++i) put(64u * (i % WIDTH));
        for (int i = 0; i < WIDTH * HEIGHT; ++i) put(64u * (i / WIDTH));
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

bool same_record(const calib_data& a, const calib_data& b)
{
    return std::memcmp(&a.nir, &b.nir, sizeof a.nir) == 0 && std::memcmp(&a.vl, &b.vl, sizeof a.vl) == 0 &&
           std::memcmp(a.homography, b.homography, sizeof a.homography) == 0;
}

bool neutral_tables()
{
    for (bool nir : {true, false})
        for (int y = 0; y < HEIGHT; y += 7)
            for (int x = 0; x < WIDTH; x += 7) {
                _point<int> raw{};
                CPalmCrop::MappingForward(_point<int>{x, y}, raw, nir);
                if (raw.x != 64 * x || raw.y != 64 * y) return false;
            }
    return true;
}

// Runs in the child: the race, then what the process was left with.
child_result race(install_path path, const std::string& mapping_file, const std::string& probe_file)
{
    // No tables yet: storing them fails.
    if (palm_algorithm::store_calib_mapping_file(probe_file, CHIP_ID)) return NOT_FRESH;
    const calib_data neutral = palm_algorithm::neutral_calib();
    std::atomic<bool> looking_up{false};
    std::thread first_use([&] {
        looking_up = true;
        _point<int> raw{};
        CPalmCrop::MappingForward(_point<int>{320, 240}, raw, true);
    });
    while (!looking_up) std::this_thread::yield();
    const bool installed =
        path == install_path::rebuild
            ? palm_algorithm::set_calib_para(neutral, true)
            : palm_algorithm::install_calib_with_mapping_file(neutral, mapping_file, CHIP_ID) ==
                  palm_algorithm::calib_install::installed;
    first_use.join();
    if (!installed) return REFUSED;
    return same_record(CPalmCrop::get_calib_para(), neutral) && neutral_tables() ? CONSISTENT : MIXED;
}

class FirstUseRacesAnInstall : public ::testing::TestWithParam<race_case> {};

TEST_P(FirstUseRacesAnInstall, LeavesTheInstalledRecordWithItsOwnTables)
{
    const std::string mapping_file = temp_path("neutral.bin");
    const std::string probe_file = temp_path("probe.bin");
    write_neutral_mapping_file(mapping_file);
    std::vector<int> results;
    for (int trial = 0; trial < TRIALS; ++trial) {
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) _exit(race(GetParam().path, mapping_file, probe_file));
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended with status " << status;
        results.push_back(WEXITSTATUS(status));
    }
    std::remove(mapping_file.c_str());
    std::remove(probe_file.c_str());
    EXPECT_EQ(results, std::vector<int>(TRIALS, CONSISTENT))
        << "1: the neutral record with other tables, 2: the process had tables, 3: install refused";
}

INSTANTIATE_TEST_SUITE_P(Table, FirstUseRacesAnInstall,
                         ::testing::Values(race_case{"rebuild", install_path::rebuild},
                                           race_case{"mapping_file", install_path::mapping_file}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
