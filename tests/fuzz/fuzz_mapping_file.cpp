// Fuzz target over the calibration mapping file: the input is written to a
// file and loaded, then installed with the built-in record (which checks the
// tables against it), under a fixed chip id. Blind mutation never finds the
// chip id or a whole 2,457,608-byte file, so the run starts from a file the
// store writes at start-up: the built-in default tables under that chip id.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "algorithm/camera_model.h"
#include "algorithm/palm_crop.h"

namespace {

const unsigned char CHIP_ID[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
constexpr const char* WHOLE_FILE_LEN = "-max_len=2457608";

bool is_regular_file(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Adds a seed folder (and room for a whole file) to the fuzzing run's
// arguments; a run over given input files is left as it is.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    bool has_max_len = false;
    for (int i = 1; i < *argc; ++i) {
        const char* arg = (*argv)[i];
        if (std::strncmp(arg, "-max_len=", 9) == 0) has_max_len = true;
        if (arg[0] != '-' && is_regular_file(arg)) return 0;
    }
    static const std::string seed_dir = "/tmp/fuzz_mapping_seed_" + std::to_string(getpid());
    if (::mkdir(seed_dir.c_str(), 0700) != 0) return 0;
    const std::string seed = seed_dir + "/default_tables.bin";
    if (!palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), true) ||
        !palm_algorithm::store_calib_mapping_file(seed, CHIP_ID))
        return 0;
    // The folder is the run's own (without a corpus folder, new inputs land
    // there too), so it goes as a whole.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(seed_dir, ignored);
    });
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    if (!has_max_len) args.push_back(const_cast<char*>(WHOLE_FILE_LEN));
    args.push_back(const_cast<char*>(seed_dir.c_str()));
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/fuzz_mapping_" + std::to_string(getpid()) + ".bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    palm_algorithm::load_calib_mapping_file(path, CHIP_ID);
    // The start-up path too, which checks the tables against the record.
    static const palm_struct::calib_data calib = palm_algorithm::builtin_default_calib();
    palm_algorithm::install_calib_with_mapping_file(calib, path, CHIP_ID);
    std::remove(path.c_str());
    return 0;
}
