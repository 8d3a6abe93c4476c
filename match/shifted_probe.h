// The probe side of the 1:N coarse pass. A 1:N request compares one probe print
// code with the print codes of every member; the displacements of the feature
// matcher are applied to the probe once per request (25 displaced copies, each
// with the mask of the bits both codes share), so that each gallery code costs
// one masked XOR and one population count per word and displacement. The
// distance is formed exactly as the feature matcher forms it at degree 2, so
// both give the same single-precision value for every pair of codes.
#pragma once

#include <cstdint>

#include "algorithm/palm_feature_define.h"

class shifted_probe {
public:
    static constexpr int DISPLACEMENTS = 25;
    static constexpr int WORDS = palm_feature::single_feature::CODE_WORDS;

    // Counting kernels, chosen at run time from what the processor has.
    enum class kernel { portable, popcnt, avx512 };

    explicit shifted_probe(const palm_feature::single_feature& probe);

    // match(probe, other, degree 2) of the feature matcher, bit for bit.
    float distance(const palm_feature::single_feature& other) const { return distance_with(active, other); }
    float distance_with(kernel k, const palm_feature::single_feature& other) const;

    static bool supported(kernel k);
    static kernel fastest();

private:
    alignas(64) std::uint32_t shifted[DISPLACEMENTS][WORDS];
    alignas(64) std::uint32_t mask[DISPLACEMENTS][WORDS];
    kernel active;
};
