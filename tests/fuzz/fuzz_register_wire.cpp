// Fuzz target over the register set-up wire form: any 256 bytes are read;
// a refused form leaves the lists as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "algorithm/calib_struct.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    unsigned char wire[palm_struct::cmos_cfg_data::WIRE_SIZE] = {};
    std::memcpy(wire, data, size < sizeof wire ? size : sizeof wire);
    palm_struct::cmos_cfg_data cfg;
    cfg.visible_regs.push_back({1, 2});
    if (!cfg.read_wire(wire) && (cfg.visible_regs.size() != 1 || !cfg.nir_regs.empty())) std::abort();
    return 0;
}
