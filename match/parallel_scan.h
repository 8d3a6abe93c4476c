// The coarse pass of the 1:N search and how a parallel partition shares it
// among threads. The coarse pass compares the probe's print code, displaced
// once per request (match/shifted_probe.h), with the coarse codes of every
// member slot (match/code_arena.h) and keeps each member's smallest distance.
// A parallel partition's request cuts its slots into chunks that the calling
// thread and the woken workers claim in turn (parallel_coarse_pass); each
// worker has its record (match_thread_data) and waits for its start signal
// between requests. The partition (match/rcg_partition_def.h) starts and
// stops its workers and takes the best entries on to the fine pass.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "match/code_arena.h"
#include "match/shifted_probe.h"

// At most this many coarse entries go on to the fine and decision passes.
constexpr std::size_t FINE_PASS_USERS = 50;
// The slots of a chunk of a parallel coarse pass: small enough that the threads
// finish within a fraction of a millisecond of each other, large enough that
// claiming a chunk and keeping its best entries cost little beside searching it.
constexpr unsigned COARSE_CHUNK_SLOTS = 512;

// A signal given by one thread and taken by another (a binary semaphore).
class binary_signal {
public:
    // Throws std::runtime_error when the system has no event left (Windows).
    binary_signal();
    ~binary_signal();
    binary_signal(const binary_signal&) = delete;
    binary_signal& operator=(const binary_signal&) = delete;

    void give();
    void take();

private:
#if defined(_WIN32)
    // An auto-reset event. The POSIX threads runtime's condition variable
    // would make a record of every worker that waits on it, and workers that
    // start or end together contend for the runtime's own list of records,
    // whose lock then keeps an event that no unload of the library gives back.
    void* event;
#else
    std::mutex mutex;
    std::condition_variable changed;
    bool given = false;
#endif
};

// Coarse entries (distance, member slot). Slots keep the members' order, so
// ordering by slot orders by user index.
using coarse_list = std::vector<std::pair<double, int>>;

// The order of coarse entries: by distance, then by slot (a total order). An
// object whose type is the order, defined here: a sort that takes it compares
// inline, where a function pointer costs a call per comparison.
struct coarse_entry_order {
    bool operator()(const std::pair<double, int>& a, const std::pair<double, int>& b) const
    {
        return a.first < b.first || (a.first == b.first && a.second < b.second);
    }
};
inline constexpr coarse_entry_order entry_before{};

// One slice of a parallel coarse pass: member slots [first_user, first_user + user_count).
struct match_slice {
    unsigned first_user;
    unsigned user_count;
};

// How a coarse pass over `member_count` members is split over `thread_count`
// workers: one worker per ten members or part of ten, at most all of them; the
// last slice takes the remainder. Empty when no worker takes part. A parallel
// request takes one worker per slice of its members, and cuts its slots into
// chunks by the same rule.
std::vector<match_slice> match_slices(unsigned member_count, unsigned thread_count);

// The coarse pass of one parallel request, shared by the calling thread and the
// workers it wakes. The member slots are cut into chunks that each thread claims
// in turn, so that a thread that starts late or shares its core does fewer of
// them and the others do the rest; each thread keeps only its 50 best entries.
// The request fills the plain fields before it publishes `claim`; a thread reads
// them only after claiming a chunk, and the request changes them only once every
// chunk is searched, so a worker that wakes late never sees another request's.
struct parallel_coarse_pass {
    const shifted_probe* probe = nullptr;
    const member_slot* slots = nullptr;
    int* best_cells = nullptr;
    // The chunks, in member order (match_slices over the slots).
    std::vector<match_slice> chunks;
    // The request's chunk count (high half) and the next chunk to claim (low
    // half) in one word: a claim can never pair one request's count with
    // another's chunk.
    alignas(64) std::atomic<std::uint64_t> claim{0};
    alignas(64) std::atomic<unsigned> chunks_searched{0};
    // Set when a chunk could not be searched; the request then fails.
    std::atomic<bool> failed{false};
    // Given by the worker that searches the last chunk, when it is not the
    // calling thread.
    binary_signal finished;
};

// The record of one worker of a parallel partition, on cache lines of its own.
struct alignas(64) match_thread_data {
    parallel_coarse_pass* pass = nullptr;
    // The worker's best coarse entries of the request under way (at most 50).
    coarse_list best;
    binary_signal start;
    // Atomic: a worker woken late may still be looking for chunks when the
    // partition stops it.
    std::atomic<bool> running{true};
    // The processor the worker keeps to, or -1 (worker_processor()).
    int processor = -1;

    // Makes the worker leave its loop once it wakes.
    void stop()
    {
        running.store(false);
        start.give();
    }
};

// Adds a coarse entry to `best`, a heap in (distance, slot) order of at most
// FINE_PASS_USERS entries whose top is the last of them. Since that order is
// total, the first entries of a whole pass are among those kept of its parts,
// however the parts are searched; most entries of a large partition fall
// behind the top and cost one comparison.
inline void keep_if_best(coarse_list& best, const std::pair<double, int>& entry)
{
    if (best.size() < FINE_PASS_USERS) {
        best.push_back(entry);
        std::push_heap(best.begin(), best.end(), entry_before);
    } else if (entry_before(entry, best.front())) {
        std::pop_heap(best.begin(), best.end(), entry_before);
        best.back() = entry;
        std::push_heap(best.begin(), best.end(), entry_before);
    }
}

// The coarse pass over member slots [first, first + count): for each member
// with a template, the smallest print distance over its coarse cells (every
// fifth cell of templates of more than 9 cells whose count is divisible by 5,
// else all) and the cell that gave it (into `best_cells`, by slot), the
// entries kept in `best` by keep_if_best. `best` has room for
// FINE_PASS_USERS entries.
void coarse_pass(const shifted_probe& probe_print, const member_slot* slots, unsigned first, unsigned count,
                 coarse_list& best, int* best_cells);

// Searches chunks of `pass` until none is left, keeping the best entries in
// `best`. True for the thread that searched the last chunk of the request.
bool search_chunks(parallel_coarse_pass& pass, coarse_list& best);

// The number of processors this process may run on (its affinity), at least 1
// where the system says; 0 when nothing is known.
unsigned allowed_processors();

// The workers of a parallel partition keep one processor each, the index-th
// of those this process may run on (-1 where that is not known, or on
// Windows). Woken by a request's thread, a worker free to run anywhere is
// often placed on the waking processor itself, whose thread searches too, and
// waits there while other processors idle: an idle virtual processor looks
// busy to the scheduler. A request wakes the workers of the other processors.
int worker_processor(unsigned index);
// Keeps the calling thread to `processor` where it can (-1: no change).
void keep_to_processor(int processor);
// The processor the calling thread runs on, or -1.
int current_processor();
