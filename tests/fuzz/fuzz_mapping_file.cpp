// Fuzz target over the calibration mapping file: the input is written to a
// file and loaded under a fixed chip id.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "algorithm/palm_crop.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/fuzz_mapping_" + std::to_string(getpid()) + ".bin";
    static const unsigned char chip_id[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    palm_algorithm::load_calib_mapping_file(path, chip_id);
    std::remove(path.c_str());
    return 0;
}
