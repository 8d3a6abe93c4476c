// The exposure ladder of the sensor's two image sensors. Exposure is not
// regulated continuously: each sensor sits on one of three fixed exposure
// values and, after every frame handed to a workflow, moves at most one rung up
// when the centre of its image is too dark or one rung down when it is too
// bright. The capture seeds the ladder from the sensors' registers and writes
// the registers of every sensor the ladder reports as changed.
#pragma once

#include "algorithm/debug_interface.h"
#include "algorithm/palm_image.h"

namespace palm_algorithm {

class i_cmos_judge : public i_debug_interface {
public:
    // Sets the ladders and snaps both sensors to the nearest rung.
    virtual void init(unsigned short li_value, unsigned short ir_value) = 0;
    // One regulation step; the two flags say which sensor's level changed.
    virtual int Cmos_Judge(const palm_share::palm_image& nir, const palm_share::palm_image& visible, bool use_max,
                           bool& li_changed, bool& ir_changed) = 0;
    virtual unsigned short get_ir_reg() const = 0;
    virtual unsigned short get_li_reg() const = 0;
};

class cmos_judge : public i_cmos_judge {
public:
    static constexpr int RUNGS = 3;

    void init(unsigned short li_value, unsigned short ir_value) override;
    int Cmos_Judge(const palm_share::palm_image& nir, const palm_share::palm_image& visible, bool use_max,
                   bool& li_changed, bool& ir_changed) override;
    unsigned short get_ir_reg() const override { return ir_reg; }
    unsigned short get_li_reg() const override { return li_reg; }

    // The instance's state, starting with `li_reg`.
    virtual const unsigned short* get_status() const { return &li_reg; }
    virtual unsigned short get_cur_ir_value() const { return ir_reg; }
    virtual unsigned short get_cur_li_value() const { return li_reg; }

    // Brightness of the 29 x 29 centre window: `a` in the high byte, `b` in the
    // low byte; the window maximum with `use_max`, else its mean.
    virtual unsigned short Get_Image_Brightness(const palm_share::palm_image& a, const palm_share::palm_image& b,
                                                bool use_max) const;

private:
    unsigned short li_reg = 0;
    unsigned short ir_reg = 0;
    unsigned short ir_levels[RUNGS] = {};
    unsigned char ir_thresholds[2 * RUNGS] = {};
    unsigned short li_levels[RUNGS] = {};
    unsigned char li_thresholds[2 * RUNGS] = {};
    bool ir_changed = false;
    bool li_changed = false;
};

// The process-wide ladder; the releaser does nothing.
i_cmos_judge* get_cmos_judge_inst();
void release_cmos_judge_inst();

}  // namespace palm_algorithm
