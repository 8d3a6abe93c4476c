// Calibration records and the register set-up wire form.
#include "algorithm/calib_struct.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using palm_struct::cmos_cfg_data;

namespace {

// Reads the record through its conversion to a byte pointer; a null pointer (no wire form) gives
// an empty vector, anything else the full WIRE_SIZE bytes.
std::vector<unsigned char> wire_of(const cmos_cfg_data& cfg) {
    const unsigned char* wire = cfg;
    return wire ? std::vector<unsigned char>(wire, wire + cmos_cfg_data::WIRE_SIZE) : std::vector<unsigned char>();
}

TEST(cmos_cfg_data, SetReplacesAnExistingRegister) {
    cmos_cfg_data cfg;
    cfg.set_cmos_reg(8, 0x12, true);
    cfg.set_cmos_reg(8, 0x34, true);
    ASSERT_EQ(cfg.visible_regs.size(), 1u);
    EXPECT_EQ(cfg.visible_regs[0], cmos_cfg_data::reg_pair(8, 0x34));
    EXPECT_TRUE(cfg.nir_regs.empty());
}

// The wire form is the visible count, its (register, value) pairs, the near-infrared count and its
// pairs, then zeros to 256 bytes: here 2, (8,1), (16,2), 1, (8,3).
TEST(cmos_cfg_data, WireFormMatchesTheExampleAndReadsBack) {
    cmos_cfg_data cfg;
    cfg.set_cmos_reg(8, 0x01, true);
    cfg.set_cmos_reg(16, 0x02, true);
    cfg.set_cmos_reg(8, 0x03, false);
    std::vector<unsigned char> expected(256, 0);
    const unsigned char head[8] = {0x02, 0x08, 0x01, 0x10, 0x02, 0x01, 0x08, 0x03};
    std::memcpy(expected.data(), head, sizeof head);
    EXPECT_EQ(wire_of(cfg), expected);

    cmos_cfg_data back;
    ASSERT_TRUE(back.read_wire(expected.data()));
    EXPECT_EQ(back.visible_regs, cfg.visible_regs);
    EXPECT_EQ(back.nir_regs, cfg.nir_regs);
}

// With one near-infrared pair the visible count at byte 0 is 0; after one visible pair, bytes 1
// and 2 hold it and byte 3 becomes the near-infrared count.
TEST(cmos_cfg_data, WireFormIsRebuiltAfterAChange) {
    cmos_cfg_data cfg;
    cfg.set_cmos_reg(1, 1, false);
    EXPECT_EQ(wire_of(cfg)[0], 0);
    cfg.set_cmos_reg(2, 2, true);
    const auto wire = wire_of(cfg);
    EXPECT_EQ(wire[0], 1);
    EXPECT_EQ(wire[3], 1);
}

// 100 visible and 27 near-infrared pairs take 1 + 200 + 1 + 54 = 256 bytes, exactly the wire size;
// a 128th pair would need 258.
TEST(cmos_cfg_data, At127PairsFitsAt128HasNoWireForm) {
    cmos_cfg_data cfg;
    for (int r = 0; r < 100; ++r) cfg.set_cmos_reg(static_cast<unsigned char>(r), 1, true);
    for (int r = 0; r < 27; ++r) cfg.set_cmos_reg(static_cast<unsigned char>(r), 2, false);
    const auto wire = wire_of(cfg);
    ASSERT_EQ(wire.size(), 256u);
    cmos_cfg_data back;
    ASSERT_TRUE(back.read_wire(wire.data()));
    EXPECT_EQ(back.visible_regs.size(), 100u);
    EXPECT_EQ(back.nir_regs.size(), 27u);
    cfg.set_cmos_reg(200, 1, false);
    EXPECT_EQ(static_cast<const unsigned char*>(cfg), nullptr);
}

// Counts are checked against the 256 bytes: a first count of 128 needs 257 bytes, and 100 pairs
// put the second count at byte 201, where 28 pairs would end at byte 258.
TEST(cmos_cfg_data, ReadingCountsThatRunPastTheBufferFails) {
    struct bad_wire {
        const char* name;
        unsigned char first;
        int second_at;
        unsigned char second;
    };
    for (const bad_wire& c : {bad_wire{"first_count_too_big", 128, -1, 0},
                              bad_wire{"second_count_too_big", 100, 201, 28},
                              bad_wire{"first_255", 255, -1, 0}}) {
        std::vector<unsigned char> wire(256, 0);
        wire[0] = c.first;
        if (c.second_at >= 0) wire[c.second_at] = c.second;
        cmos_cfg_data cfg;
        EXPECT_FALSE(cfg.read_wire(wire.data())) << c.name;
        EXPECT_TRUE(cfg.visible_regs.empty()) << c.name;
        EXPECT_TRUE(cfg.nir_regs.empty()) << c.name;
    }
    // A null buffer is refused too.
    cmos_cfg_data cfg;
    EXPECT_FALSE(cfg.read_wire(nullptr));
}

// The record is read and written here as twelve consecutive doubles.
TEST(cp_single, DefaultIsTwelveZerosAndAssignmentCopiesAll) {
    palm_struct::cp_single zero;
    const double* values = reinterpret_cast<const double*>(&zero);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(values[i], 0.0);
    palm_struct::cp_single a;
    double* fill = reinterpret_cast<double*>(&a);
    for (int i = 0; i < 12; ++i) fill[i] = i + 1.5;
    zero = a;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(values[i], i + 1.5);
}

}  // namespace
