// The code arena of a partition: the coarse print codes of its members, the
// codes the coarse pass of every 1:N request reads, held one member after
// another in large blocks so that the pass reads memory in order. Each member
// has a slot (member_slot) that points at its codes and at its template in
// the store (match/simple_feature_lib.h); the partition (match/rcg_partition_def.h)
// keeps the slots and the arena up to date with every write, and compacts
// both when removed members have left too many holes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "match/large_array.h"
#include "match/simple_feature_lib.h"

// A member's place in a partition's scan: its name (null once removed: a hole
// until the next compaction), its template (null: none, the member takes no
// part) and its coarse print codes, one after another in the partition's code
// arena.
struct member_slot {
    const std::string* name;
    const stored_template* stored;
    code_words* codes;
    std::uint32_t code_count;
    std::uint32_t step;  // the template cells between two coarse codes
};

// Copies a coarse code into an arena past the caches. An arena is filled once
// and then only read by requests: copied through the caches, a large gallery
// left them full of its lines, which the first request after loading then
// wrote back to memory while it streamed the codes. The copies must be
// finished (finish_uncached_copies) before a request may read them: the
// locks do not order these stores.
void copy_code_uncached(const std::uint32_t* from, code_words& to);
void finish_uncached_copies();

// The coarse codes of a partition: large cache-line-aligned blocks that never
// move once made (growing copies nothing), each member's codes contiguous in
// one of them. Blocks grow from 64 KB to 2 MB; the 2 MB blocks are aligned to
// and marked for huge pages where the system has them, which saves the page
// faults of filling them and the TLB misses of scanning them.
class code_arena {
public:
    code_arena() = default;
    code_arena(code_arena&&) noexcept = default;
    code_arena& operator=(code_arena&&) noexcept = default;
    code_arena(const code_arena&) = delete;
    code_arena& operator=(const code_arena&) = delete;

    // Room for `count` contiguous codes; it stays put until clear().
    code_words* allocate(std::size_t count);
    // Makes sure that the allocate(count) after it needs no memory; a failure
    // leaves the codes handed out as they were.
    void make_room(std::size_t count);
    void clear()
    {
        blocks.clear();
        used_codes = 0;
    }
    // Codes handed out or skipped at the ends of blocks.
    std::size_t used() const { return used_codes; }
    // Moves the codes of `slots` down over the holes between them, keeping
    // their order, points the slots at their new places and frees the blocks
    // left empty. It needs no memory, but only codes that lie in the order of
    // their slots can move so; false, and nothing changed, when they do not.
    bool compact_in_place(member_slot* slots, std::size_t count);

private:
    struct block_free {
        void operator()(code_words* p) const;
    };
    struct block {
        std::unique_ptr<code_words, block_free> codes;
        std::size_t capacity;
        std::size_t filled;
    };
    std::vector<block> blocks;
    std::size_t used_codes = 0;
};
