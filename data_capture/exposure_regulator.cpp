/*
 * Seeds an exposure ladder from both sensors' 16-bit exposure registers, then after each frame
 * steps it and writes back the exposure registers of each sensor whose level changed, as one
 * register set-up through the capture. Only the ladder sits under the lock: register reads and
 * writes run outside it, so a seed and a step from different threads never touch the ladder at
 * once, and a slow device request never holds the lock.
 */
#include "data_capture/exposure_regulator.h"

#include "data_capture/palm_data_capture.h"
#include "data_capture/sensor_registers.h"

namespace palm_data_capture {

bool exposure_regulator::seed(i_data_capture& capture) {
    unsigned char visible_high = 0, visible_low = 0, nir_high = 0, nir_low = 0;
    // The reads short-circuit at the first failure, so the ladder is seeded only when all four
    // registers were read.
    if (!capture.get_register(VISIBLE_BANK, EXPOSURE_HIGH_REG, visible_high) ||
        !capture.get_register(VISIBLE_BANK, EXPOSURE_LOW_REG, visible_low) ||
        !capture.get_register(NIR_BANK, EXPOSURE_HIGH_REG, nir_high) ||
        !capture.get_register(NIR_BANK, EXPOSURE_LOW_REG, nir_low)) {
        return false;
    }
    boost::mutex::scoped_lock guard(lock_);
    // The high byte goes above the low byte: high 0x01 and low 0x2C give 0x012C, that is 300.
    ladder_.init(static_cast<unsigned short>(visible_high << 8 | visible_low),
                 static_cast<unsigned short>(nir_high << 8 | nir_low));
    return true;
}

void exposure_regulator::step(i_data_capture& capture, const palm_share::palm_image& visible,
                              const palm_share::palm_image& near_infrared) {
    bool visible_changed = false, nir_changed = false;
    unsigned short visible_level = 0, nir_level = 0;
    {
        boost::mutex::scoped_lock guard(lock_);
        // The levels are read under the same lock as the judgement, so they match the flags it
        // set.
        ladder_.Cmos_Judge(near_infrared, visible, true, visible_changed, nir_changed);
        visible_level = ladder_.get_li_reg();
        nir_level = ladder_.get_ir_reg();
    }
    palm_struct::cmos_cfg_data cfg;
    if (visible_changed) {
        // The level is split back into its two bytes, 300 giving 0x01 and 0x2C; true addresses the
        // visible sensor and false the near-infrared one.
        cfg.set_cmos_reg(EXPOSURE_HIGH_REG, static_cast<unsigned char>(visible_level >> 8), true);
        cfg.set_cmos_reg(EXPOSURE_LOW_REG, static_cast<unsigned char>(visible_level & 0xFF), true);
    }
    if (nir_changed) {
        cfg.set_cmos_reg(EXPOSURE_HIGH_REG, static_cast<unsigned char>(nir_level >> 8), false);
        cfg.set_cmos_reg(EXPOSURE_LOW_REG, static_cast<unsigned char>(nir_level & 0xFF), false);
    }
    // Issued on every step, whether or not either level changed.
    capture.set_cmos_cfg_data(cfg, false);
}

}  // namespace palm_data_capture
