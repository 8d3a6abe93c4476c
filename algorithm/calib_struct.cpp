// The register set-up record and its wire form: a count byte and the pairs of the
// visible sensor, then a count byte and the pairs of the near-infrared sensor,
// zero to the end of 256 bytes. At most 127 pairs fit.
#include "algorithm/calib_struct.h"

#include <cstring>

namespace palm_struct {

namespace {

void set_pair(std::vector<cmos_cfg_data::reg_pair>& list, unsigned char reg, unsigned char value) {
    for (auto& pair : list) {
        if (pair.first == reg) {
            pair.second = value;
            return;
        }
    }
    list.emplace_back(reg, value);
}

}  // namespace

void cmos_cfg_data::set_cmos_reg(unsigned char reg, unsigned char value, bool first_list) {
    set_pair(first_list ? visible_regs : nir_regs, reg, value);
    dirty_ = true;
}

cmos_cfg_data::operator const unsigned char*() const {
    const size_t pairs = visible_regs.size() + nir_regs.size();
    if ((pairs + 1) * 2 > static_cast<size_t>(WIRE_SIZE)) return nullptr;
    if (dirty_) {
        std::memset(wire_, 0, sizeof wire_);
        size_t at = 0;
        for (const auto* list : {&visible_regs, &nir_regs}) {
            wire_[at++] = static_cast<unsigned char>(list->size());
            for (const auto& pair : *list) {
                wire_[at++] = pair.first;
                wire_[at++] = pair.second;
            }
        }
        dirty_ = false;
    }
    return wire_;
}

bool cmos_cfg_data::read_wire(const unsigned char* wire) {
    if (!wire) return false;
    const size_t first = wire[0];
    const size_t second_at = 1 + 2 * first;
    if (second_at >= static_cast<size_t>(WIRE_SIZE)) return false;
    const size_t second = wire[second_at];
    if (second_at + 1 + 2 * second > static_cast<size_t>(WIRE_SIZE)) return false;
    for (size_t i = 0; i < first; ++i) visible_regs.emplace_back(wire[1 + 2 * i], wire[2 + 2 * i]);
    for (size_t i = 0; i < second; ++i)
        nir_regs.emplace_back(wire[second_at + 1 + 2 * i], wire[second_at + 2 + 2 * i]);
    dirty_ = true;
    return true;
}

}  // namespace palm_struct
