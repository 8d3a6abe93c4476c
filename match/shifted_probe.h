// The probe side of the 1:N coarse pass. A 1:N request compares one probe print
// code with the print codes of every member; the displacements of the feature
// matcher are applied to the probe once per request (25 displaced copies, each
// with the mask of the bits both codes share), so that each gallery code costs
// one masked XOR and one population count per word and displacement. The
// distance is formed exactly as the feature matcher forms it at degree 2, so
// both give the same single-precision value for every pair of codes. Gallery
// codes are read through a pointer to their 96 words, wherever they are held.
#pragma once

#include <cstdint>

#include "algorithm/palm_feature_define.h"

class shifted_probe {
public:
    static constexpr int DISPLACEMENTS = 25;
    static constexpr int WORDS = palm_feature::single_feature::CODE_WORDS;

    static constexpr int BYTES = palm_feature::single_feature::CODE_BYTES;

    // Counting kernels, chosen at run time from what the processor has. The
    // portable one is the reference and serves processors without POPCNT.
    enum class kernel { portable, popcnt, avx2, avx512 };

    explicit shifted_probe(const palm_feature::single_feature& probe) : shifted_probe(probe.code) {}
    explicit shifted_probe(const std::uint32_t* probe_code);

    // match(probe, other, degree 2) of the feature matcher, bit for bit.
    float distance(const palm_feature::single_feature& other) const { return active_distance(*this, other.code); }
    float distance(const std::uint32_t* other_code) const { return active_distance(*this, other_code); }
    float distance_with(kernel k, const palm_feature::single_feature& other) const
    {
        return distance_with(k, other.code);
    }
    // A kernel the processor cannot run answers as the portable kernel.
    float distance_with(kernel k, const std::uint32_t* other_code) const;
    kernel kernel_in_use() const { return active; }

    static bool supported(kernel k);
    static kernel fastest();
    // The kernel of the probes made from now on: the fastest unless a test or a
    // benchmark chose another one (false, and no change, when it cannot run).
    static bool use_kernel(kernel k);
    static kernel kernel_for_new_probes();

private:
    using distance_function = float (*)(const shifted_probe&, const std::uint32_t*);
    // The kernel's function, or the portable one where it cannot run.
    static distance_function function_of(kernel k);
    static float portable_distance(const shifted_probe& probe, const std::uint32_t* other);
    static float popcnt_distance(const shifted_probe& probe, const std::uint32_t* other);
    static float avx2_distance(const shifted_probe& probe, const std::uint32_t* other);
    static float avx512_distance(const shifted_probe& probe, const std::uint32_t* other);

    alignas(64) std::uint32_t shifted[DISPLACEMENTS][WORDS];
    // The bits both codes share, for the portable and POPCNT kernels (the
    // AVX-512 kernel masks with constants and lane masks instead).
    alignas(64) std::uint32_t mask[DISPLACEMENTS][WORDS];
    // The nibble form of the AVX2 kernel: each byte of `shifted` split into its
    // low and high four bits, with bit 7 set on the rows that the displacement
    // leaves out (a table look-up of such a byte gives 0).
    alignas(64) std::uint8_t low_nibbles[DISPLACEMENTS][BYTES];
    alignas(64) std::uint8_t high_nibbles[DISPLACEMENTS][BYTES];
    kernel active;
    // Chosen once per probe: a request compares it with every member.
    distance_function active_distance;
};
