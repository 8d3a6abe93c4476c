// Feature matcher: the distance between two coded palm features, a normalised
// Hamming distance over the three bit planes minimised over small relative
// displacements (up to three samples along each axis and diagonal), so that a
// region cut a few samples away from before still matches. Every comparison of
// the system goes through the one process-wide instance, from any number of
// threads at once; a call keeps no state.
//
// The bit counting is done by the fastest kernel the processor offers (AVX-512
// VPOPCNTDQ, AVX2, scalar popcount), chosen at run time; every kernel gives
// exactly the counts of the 64 KB table form, which stays available as the
// reference. Distances are then formed in one shared single-precision step.
#pragma once

#include "algorithm/debug_interface.h"
#include "algorithm/palm_feature_define.h"

namespace palm_algorithm {

class i_feature_match : public i_debug_interface {
public:
    // The set of displacements searched. Any other value yields 1.0.
    enum Match_Degree : int { MATCH_LIGHT = 0, MATCH_HEAVY = 1, MATCH_ALL = 2 };

    ~i_feature_match() override = default;
    virtual float match(const palm_feature::single_feature& a, const palm_feature::single_feature& b,
                        Match_Degree degree) const = 0;
};

// Bit-counting kernels, in increasing speed.
enum class match_kernel { table, scalar, avx2, avx512 };

class CPalmMatch : public i_feature_match {
public:
    CPalmMatch();

    float match(const palm_feature::single_feature& a, const palm_feature::single_feature& b,
                Match_Degree degree) const override;

    // Unshifted and the four diagonal displacements of distance 3.
    float Match_Light(const palm_feature::single_feature& a, const palm_feature::single_feature& b) const;
    // The sixteen displacements of distances 1 and 2 and the four axial ones of 3.
    float Match_Heavy(const palm_feature::single_feature& a, const palm_feature::single_feature& b) const;
    // All 25 displacements.
    float Match_All(const palm_feature::single_feature& a, const palm_feature::single_feature& b) const;

    // `match` through a chosen kernel (the table kernel is the reference form).
    // A kernel the processor cannot run answers as the table kernel.
    float match_with(match_kernel kernel, const palm_feature::single_feature& a,
                     const palm_feature::single_feature& b, Match_Degree degree) const;
    static bool kernel_supported(match_kernel kernel);
    // The kernel `match` uses on this processor.
    static match_kernel active_kernel();

    // Number of set bits of every 16-bit value; filled by the constructor.
    unsigned char bit_count[65536];
};

i_feature_match* get_feature_match_inst();
void release_feature_match_inst();

}  // namespace palm_algorithm
