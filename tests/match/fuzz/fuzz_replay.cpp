// Stands in for libFuzzer where the compiler has none: feeds the fuzz target a
// seeded series of inputs made from well-formed template buffers and texts with
// the damage a fuzzer would try (cut, extended, bytes and characters replaced,
// the cell count changed, "=" in odd places).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/match/match_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    const long count = argc > 1 ? std::atol(argv[1]) : 10000;
    std::mt19937 rng(20240601);
    for (long i = 0; i < count; ++i) {
        const int cells = 1 + static_cast<int>(rng() % 3);
        std::vector<std::uint8_t> buffer(4 + 768 * cells);
        for (auto& b : buffer) b = static_cast<std::uint8_t>(rng());
        std::uint32_t n = cells;
        switch (rng() % 6) {
        case 0: n = 0; break;
        case 1: n = 1025; break;
        case 2: n = 0x80000000u + cells; break;
        case 3: n = cells + 1; break;  // one cell short
        default: break;
        }
        for (int s = 0; s < 4; ++s) buffer[s] = static_cast<std::uint8_t>(n >> (8 * s));
        if (rng() % 3 == 0) buffer.resize(rng() % buffer.size());

        std::vector<std::uint8_t> input;
        if (rng() % 2) {
            input.push_back(static_cast<std::uint8_t>((rng() & 0xFE) | 1));
            input.insert(input.end(), buffer.begin(), buffer.end());
        } else {
            std::string text = match_fixture::base64(buffer);
            const int damage = static_cast<int>(rng() % 4);
            for (int d = 0; d < damage && !text.empty(); ++d) {
                const std::size_t at = rng() % text.size();
                switch (rng() % 4) {
                case 0: text[at] = '='; break;
                case 1: text[at] = static_cast<char>(rng() % 255 + 1); break;
                case 2: text.resize(at); break;
                default: text.insert(at, 4, 'A'); break;
                }
            }
            input.push_back(static_cast<std::uint8_t>(rng() & 0xFE));
            input.insert(input.end(), text.begin(), text.end());
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("fuzz replay: %ld inputs\n", count);
    return 0;
}
