// The code arena: blocks of coarse codes handed out in order, each member's
// codes contiguous in one block, and compaction in place that moves the codes
// of the members kept down over the holes left by those removed, without new
// memory.
#include "match/code_arena.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

namespace {

constexpr std::size_t FIRST_BLOCK_BYTES = std::size_t{64} << 10;
constexpr std::size_t HUGE_BLOCK_BYTES = std::size_t{2} << 20;

}  // namespace

void* allocate_large(std::size_t bytes)
{
    if (bytes < HUGE_BLOCK_BYTES) return ::operator new(bytes);
    bytes = (bytes + HUGE_BLOCK_BYTES - 1) / HUGE_BLOCK_BYTES * HUGE_BLOCK_BYTES;
    void* memory = ::operator new(bytes, std::align_val_t{HUGE_BLOCK_BYTES});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(memory, bytes, MADV_HUGEPAGE);  // a hint: failing is fine
#endif
    return memory;
}

void free_large(void* memory, std::size_t bytes) noexcept
{
    // The unsized forms: clang does not declare sized deallocation by default.
    if (bytes < HUGE_BLOCK_BYTES)
        ::operator delete(memory);
    else
        ::operator delete(memory, std::align_val_t{HUGE_BLOCK_BYTES});
}

void copy_code_uncached(const std::uint32_t* from, code_words& to)
{
#if defined(__SSE2__)
    auto* out = reinterpret_cast<__m128i*>(to.words);
    const auto* in = reinterpret_cast<const __m128i*>(from);
    for (std::size_t i = 0; i < sizeof(code_words) / sizeof(__m128i); ++i) _mm_stream_si128(out + i, _mm_loadu_si128(in + i));
#else
    copy_code(from, to);
#endif
}

void finish_uncached_copies()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

void code_arena::block_free::operator()(code_words* p) const
{
    ::operator delete(p, std::align_val_t{HUGE_BLOCK_BYTES});
}

void code_arena::make_room(std::size_t count)
{
    if (count == 0) return;
    if (!blocks.empty() && blocks.back().capacity - blocks.back().filled >= count) return;
    const std::size_t last = blocks.empty() ? FIRST_BLOCK_BYTES / 2 : blocks.back().capacity * sizeof(code_words);
    std::size_t bytes = std::min(2 * last, HUGE_BLOCK_BYTES);
    // A member with more codes than a block holds gets a block of its own.
    if (count * sizeof(code_words) > bytes)
        bytes = (count * sizeof(code_words) + HUGE_BLOCK_BYTES - 1) / HUGE_BLOCK_BYTES * HUGE_BLOCK_BYTES;
    if (blocks.size() == blocks.capacity()) blocks.reserve(std::max<std::size_t>(8, 2 * blocks.capacity()));
    // Every block on a huge page boundary (block_free frees them alike); the
    // whole ones are marked for huge pages.
    auto* memory = static_cast<code_words*>(bytes % HUGE_BLOCK_BYTES == 0
                                                ? allocate_large(bytes)
                                                : ::operator new(bytes, std::align_val_t{HUGE_BLOCK_BYTES}));
    if (!blocks.empty()) used_codes += blocks.back().capacity - blocks.back().filled;
    blocks.push_back({std::unique_ptr<code_words, block_free>(memory, block_free{}), bytes / sizeof(code_words), 0});
}

code_words* code_arena::allocate(std::size_t count)
{
    if (count == 0) return nullptr;
    make_room(count);
    block& b = blocks.back();
    code_words* room = b.codes.get() + b.filled;
    b.filled += count;
    used_codes += count;
    return room;
}

bool code_arena::compact_in_place(member_slot* slots, std::size_t count)
{
    // First a look only: each member's codes at or after the end of those before.
    const std::less<const code_words*> before;  // blocks are separate allocations
    std::size_t block_at = 0;
    const code_words* end_before = blocks.empty() ? nullptr : blocks[0].codes.get();
    for (std::size_t i = 0; i < count; ++i) {
        const code_words* codes = slots[i].codes;
        if (!codes) continue;
        while (block_at < blocks.size() && (before(codes, blocks[block_at].codes.get()) ||
                                            !before(codes, blocks[block_at].codes.get() + blocks[block_at].filled))) {
            ++block_at;
            if (block_at < blocks.size()) end_before = blocks[block_at].codes.get();
        }
        if (block_at == blocks.size() || before(codes, end_before)) return false;
        end_before = codes + slots[i].code_count;
    }
    // Then every member's codes go to the first place after the last one kept
    // that holds them whole: never after where they are, so that nothing is
    // overwritten before it has moved.
    std::size_t to_block = 0;
    std::size_t to_code = 0;
    std::size_t skipped = 0;
    for (std::size_t i = 0; i < count; ++i) {
        member_slot& slot = slots[i];
        if (!slot.codes) continue;
        while (blocks[to_block].capacity - to_code < slot.code_count) {
            skipped += blocks[to_block].capacity;
            blocks[to_block].filled = to_code;
            ++to_block;
            to_code = 0;
        }
        code_words* to = blocks[to_block].codes.get() + to_code;
        if (to != slot.codes) std::memmove(to, slot.codes, slot.code_count * sizeof(code_words));
        slot.codes = to;
        to_code += slot.code_count;
    }
    if (!blocks.empty()) {
        blocks[to_block].filled = to_code;
        blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(to_block) + 1, blocks.end());
    }
    used_codes = skipped + to_code;
    return true;
}
