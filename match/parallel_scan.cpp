// The coarse pass, its slicing over threads and the parallel partitions'
// signals and claims. Every thread of a parallel request searches whole chunks
// and keeps its 50 best entries; since (distance, slot) is a total order, the
// best entries of the whole pass are among those kept, whichever threads
// searched which chunks.
#include "match/parallel_scan.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>

#include <boost/thread/thread.hpp>

namespace {

constexpr unsigned MEMBERS_PER_WORKER = 10;
#if !defined(_WIN32)
// How often a thread waiting for a signal wakes while none comes.
constexpr std::chrono::milliseconds IDLE_WAKE{20};
#endif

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
            coarse_pass(*pass.probe, pass.slots, slice.first_user, slice.user_count, best, pass.best_cells);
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
    // Woken now and then while no signal comes: a virtual processor left idle
    // for seconds took up to tens of milliseconds to run a worker again, and
    // the first request after loading then waited for its workers.
    std::unique_lock<std::mutex> lock(mutex);
    while (!given) changed.wait_for(lock, IDLE_WAKE);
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
                 coarse_list& best, int* best_cells)
{
    // Nothing but the codes is read or written per member beside the kept
    // entries: the processor's own prefetching then streams the codes, which
    // lie in member order, and a request's threads share no line but at the
    // ends of their chunks.
    const unsigned end = first + count;
    for (unsigned u = first; u < end; ++u) {
        const member_slot& slot = slots[u];
        if (!slot.stored) continue;  // a hole, or a member without a template
        const code_words* codes = slot.codes;
        float nearest = 1.0f;
        int nearest_cell = 0;
        for (std::uint32_t k = 0; k < slot.code_count; ++k) {
            const float e = probe_print.distance(codes[k].words);
            if (e < nearest) {
                nearest = e;
                nearest_cell = static_cast<int>(k * slot.step);
            }
        }
        best_cells[u] = nearest_cell;
        keep_if_best(best, {static_cast<double>(nearest), static_cast<int>(u)});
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

int worker_processor(unsigned index)
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
    unsigned seen = 0;
    for (int processor = 0; processor < CPU_SETSIZE; ++processor)
        if (CPU_ISSET(processor, &set) && seen++ == index) return processor;
#else
    (void)index;
#endif
    return -1;
}

void keep_to_processor(int processor)
{
#if defined(__linux__)
    if (processor < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    // A hint: a worker that cannot be kept to its processor searches anywhere.
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
#else
    (void)processor;
#endif
}

int current_processor()
{
#if defined(__linux__)
    return sched_getcpu();
#else
    return -1;
#endif
}
