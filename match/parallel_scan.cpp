// The coarse pass, its slicing over threads and the parallel partitions'
// signals and claims. Every thread of a parallel request searches whole chunks
// and keeps its 50 best entries; since (distance, slot) is a total order, the
// best entries of the whole pass are among those kept, whichever threads
// searched which chunks.
#include "match/parallel_scan.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include <boost/thread/thread.hpp>

namespace {

constexpr unsigned MEMBERS_PER_WORKER = 10;
// The coarse pass asks for the codes of the member this far ahead: the
// processor's own prefetching leaves the first lines of each member late.
constexpr unsigned PREFETCH_AHEAD = 2;

// Keeps the first FINE_PASS_USERS entries in (distance, slot) order, in no
// particular order among themselves. Since that order is total, the first
// entries of a whole list are among the first entries kept of its parts.
void keep_best(coarse_list& entries)
{
    if (entries.size() <= FINE_PASS_USERS) return;
    std::nth_element(entries.begin(), entries.begin() + FINE_PASS_USERS, entries.end(), entry_before);
    entries.resize(FINE_PASS_USERS);
}

}  // namespace

bool search_chunks(parallel_coarse_pass& pass, coarse_list& best)
{
    unsigned searched = 0;
    unsigned chunk_count = 0;
    for (;;) {
        const std::uint64_t claimed = pass.claim.fetch_add(1, std::memory_order_acq_rel);
        chunk_count = static_cast<unsigned>(claimed >> 32);
        const unsigned chunk = static_cast<unsigned>(claimed);
        if (chunk >= chunk_count) break;
        const match_slice& slice = pass.chunks[chunk];
        try {
            coarse_pass(*pass.probe, pass.slots, slice.first_user, slice.user_count, best, *pass.best_cells);
            keep_best(best);
        } catch (...) {
            pass.failed.store(true, std::memory_order_relaxed);
        }
        ++searched;
    }
    // A thread that claimed nothing may belong to a request already answered.
    return searched > 0 &&
           pass.chunks_searched.fetch_add(searched, std::memory_order_acq_rel) + searched == chunk_count;
}

#if defined(_WIN32)

binary_signal::binary_signal() : event(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
    if (!event) throw std::runtime_error("no event for a signal");
}

binary_signal::~binary_signal()
{
    CloseHandle(event);
}

void binary_signal::give()
{
    SetEvent(event);
}

void binary_signal::take()
{
    WaitForSingleObject(event, INFINITE);
}

#else

binary_signal::binary_signal() = default;
binary_signal::~binary_signal() = default;

void binary_signal::give()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        given = true;
    }
    changed.notify_one();
}

void binary_signal::take()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return given; });
    given = false;
}

#endif

std::vector<match_slice> match_slices(unsigned member_count, unsigned thread_count)
{
    std::vector<match_slice> slices;
    const unsigned wanted = member_count / MEMBERS_PER_WORKER +
                            (member_count % MEMBERS_PER_WORKER != 0 ? 1u : 0u);
    const unsigned workers = std::min(wanted, thread_count);
    if (workers == 0) return slices;
    const unsigned share = member_count / workers;
    for (unsigned i = 0; i + 1 < workers; ++i) slices.push_back({i * share, share});
    const unsigned last_first = (workers - 1) * share;
    slices.push_back({last_first, member_count - last_first});
    return slices;
}

void coarse_pass(const shifted_probe& probe_print, const member_slot* slots, unsigned first, unsigned count,
                 coarse_list& coarse, std::vector<int>& best_cells)
{
    const unsigned end = first + count;
    for (unsigned u = first; u < end; ++u) {
        const member_slot& slot = slots[u];
        if (u + PREFETCH_AHEAD < end) {
            const member_slot& next = slots[u + PREFETCH_AHEAD];
            const char* bytes = reinterpret_cast<const char*>(next.codes);
            for (std::size_t line = 0; line < next.code_count * sizeof(code_words); line += 64)
                __builtin_prefetch(bytes + line);
        }
        if (!slot.stored) continue;  // a hole, or a member without a template
        const code_words* codes = slot.codes;
        float best = 1.0f;
        int best_cell = 0;
        for (std::uint32_t k = 0; k < slot.code_count; ++k) {
            const float e = probe_print.distance(codes[k].words);
            if (e < best) {
                best = e;
                best_cell = static_cast<int>(k * slot.step);
            }
        }
        best_cells[u] = best_cell;
        coarse.emplace_back(static_cast<double>(best), static_cast<int>(u));
    }
}

unsigned allowed_processors()
{
#if defined(_WIN32)
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
        unsigned count = 0;
        for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
        if (count > 0) return count;
    }
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    // A mask the call cannot give (more processors than it holds, say).
    return boost::thread::hardware_concurrency();
}
