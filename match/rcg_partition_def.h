// The template store and the partitions of the matching library. A server keeps
// its users' templates in one store (simple_feature_lib) under interned user
// names; a partition (rcg_partition_def) is a numbered list of those users with
// its own acceptance policy, answering 1:1 verification and 1:N identification
// of template strings. A partition made parallel keeps worker threads that share
// the coarse pass of every 1:N request. The matching environment (match/func.h)
// owns the store and the partitions and orders every request with its locks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/thread/thread.hpp>
#include <boost/thread/tss.hpp>

#include "algorithm/feature_match.h"
#include "algorithm/palm_feature_define.h"
#include "algorithm/user_palm_feature.h"
#include "match/fair_shared_mutex.h"
#include "match/hashed_index.h"
#include "match/shifted_probe.h"

namespace palm_workflow {
class feature_login;
}

// The acceptance policies: (t1 print limit, t2 vein limit, tsum sum limit) per row.
struct match_policy_row {
    float t1;
    float t2;
    float tsum;
};
constexpr int MATCH_POLICY_COUNT = 5;
constexpr int MATCH_DEFAULT_POLICY = 1;
extern const match_policy_row MATCH_DISTANCE_LOGIN[MATCH_POLICY_COUNT];

// The acceptance rule: (-d1 - d2) + tsum > 0, then d1 <= t1, then d2 <= t2, all
// in single precision and in that order; a NaN anywhere rejects.
bool decision(const std::pair<float, float>& d, float t1, float t2, float tsum);

// Decodes a template string into `out`; false for a null text, a text that does
// not decode, or a decoding that throws.
bool decode_template_string(const char* text, palm_feature::user_palm_feature& out);

// One code's 96 words on a cache-line boundary (384 bytes, six lines).
struct alignas(64) code_words {
    std::uint32_t words[palm_feature::single_feature::CODE_WORDS];
};

// A stored template: the codes of its cells in one block, cell i's print code
// at 2i and its vein code at 2i + 1, about the raw code bytes in memory.
class stored_template {
public:
    explicit stored_template(const palm_feature::user_palm_feature& feature);

    int size() const { return static_cast<int>(codes.size() / 2); }
    const std::uint32_t* print(int cell) const { return codes[2 * cell].words; }
    const std::uint32_t* vein(int cell) const { return codes[2 * cell + 1].words; }
    // The template as the login processor compares it (1:1).
    palm_feature::user_palm_feature to_feature() const;

private:
    std::vector<code_words> codes;
};

// The template store: every known user name once, interned, in the order the
// names became known, and the template of each name that has one.
class simple_feature_lib {
public:
    simple_feature_lib() = default;
    simple_feature_lib(const simple_feature_lib&) = delete;
    simple_feature_lib& operator=(const simple_feature_lib&) = delete;

    // The interned name equal to `name` byte for byte, or null.
    const std::string* find(std::string_view name) const;
    // The interned name for `name`, appended to the name list when new (a
    // failure appends nothing).
    const std::string* intern(std::string_view name);
    // The template stored under an interned name, or null. It stays at its
    // address until the name is erased; storing again changes its codes.
    const stored_template* find_template(const std::string* name) const;

    // Room to store a template under `name` (interned, or null for a name
    // not yet known), so that the store() after it cannot fail.
    void make_room(const std::string* name);
    // Replaces the cells stored under `name` (interned) by those of `stored`,
    // after make_room(name).
    void store(const std::string* name, std::unique_ptr<stored_template> stored) noexcept;
    // The same from a feature, making room first; a failure changes nothing.
    void store(const std::string* name, const palm_feature::user_palm_feature& feature);
    // Removes the name, its template and its place in the name list.
    void erase(const std::string* name);
    void clear();

    const std::vector<std::unique_ptr<std::string>>& name_list() const { return names; }
    std::size_t template_count() const { return features.size(); }

private:
    const std::string* find(std::string_view name, std::size_t hash) const;

    // Each template on its own, so that it stays at its address.
    hashed_index<std::pair<const std::string*, std::unique_ptr<stored_template>>> features;
    std::vector<std::unique_ptr<std::string>> names;
    // Beside the ordered name list, so that finding a name does not scan it.
    hashed_index<std::string*> name_index;
};

// A signal given by one thread and taken by another (a binary semaphore).
class binary_signal {
public:
    void give();
    void take();

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool given = false;
};

using palm_cell_feature = palm_feature::palm_cell<palm_feature::single_feature>;
// Coarse entries (distance, member slot). Slots keep the members' order, so
// ordering by slot orders by user index.
using coarse_list = std::vector<std::pair<double, int>>;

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
    std::vector<int>* best_cells = nullptr;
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
    // The worker's best coarse entries of the request under way (at most 50
    // after each chunk), with room for one more chunk.
    coarse_list best;
    binary_signal start;
    // Atomic: a worker woken late may still be looking for chunks when the
    // partition stops it.
    std::atomic<bool> running{true};
};

class rcg_partition_def {
public:
    struct CANDINATE_INFO {
        float first;
        float second;
        int user_index;
    };

    // A parallel partition starts one worker per processor this process may
    // run on (allowed_processors()). A request takes one worker per slice of
    // its members (match_slices); the calling thread is one of them, so it
    // wakes one thread fewer.
    rcg_partition_def(const simple_feature_lib& lib, bool parallel);
    // The same with a given worker count (0 or 1: the calling thread searches alone).
    rcg_partition_def(const simple_feature_lib& lib, bool parallel, unsigned worker_count);
    // Stops and joins every worker, then lets go of the login processor (and,
    // on Windows, of the library).
    ~rcg_partition_def();
    rcg_partition_def(const rcg_partition_def&) = delete;
    rcg_partition_def& operator=(const rcg_partition_def&) = delete;

    // Each in amortised constant time (and the member's coarse codes).
    bool add_user(const std::string* name);
    void delete_user(const std::string* name);
    void clear_users();
    // A template of `cells` cells is about to be stored under `name`: room for
    // its coarse codes, so that the template_stored(name) after the store
    // cannot fail. A failure changes nothing a request sees.
    void make_room_for(const std::string* name, int cells);
    // The store's template of `name` was stored anew: a member's coarse codes
    // are copied again, in place when their number is unchanged; after
    // make_room_for() it needs no memory.
    void template_stored(const std::string* name);
    bool set_match_policy(int policy);

    bool decision(const std::pair<float, float>& d) const;

    bool match_1v1(const palm_feature::user_palm_feature& probe,
                   const palm_feature::user_palm_feature& other) const;
    bool match_1v1(const char* text, const char* digest, const char* other) const;
    bool match_1v1(const char* text, const char* digest, const std::string* user) const;
    bool match_1vN(const char* text, const char* digest) const;

    const std::string* normal_lib_match(const palm_cell_feature& probe) const;
    const std::string* parell_lib_match(const palm_cell_feature& probe) const;

    const char* get_identify_user_name() const;
    void reset_identify_process();
    void clear_rcg_results() const;

    // Read-outs for the environment and its callers.
    std::vector<const std::string*> members() const;
    int policy_in_use() const;
    bool is_parallel() const { return parallel; }
    // The queue in which this partition's 1:N requests wait for their turn
    // before they take any lock; it outlives the partition for the requests
    // still waiting in it.
    const std::shared_ptr<fair_shared_mutex>& identify_queue() const { return request_queue; }
    unsigned worker_count() const { return thread_count; }

    static void match_thread_func(match_thread_data* data);

private:
    // The calling thread's result in this partition. Results are tagged with the
    // partition's serial number: a partition made later at the same address
    // never sees a result left by its predecessor.
    struct identify_slot {
        std::uint64_t owner;
        std::string name;
    };
    std::string& own_result() const;

    void start_workers(unsigned count);
    void stop_workers();
    // Points a slot at the store's template of its name and appends its coarse codes.
    void place_codes(member_slot& slot);
    void forget_codes(member_slot& slot);
    // Whether a member's coarse codes can take those of a template of `cells`
    // cells in place.
    static bool codes_stay(const member_slot& slot, int cells);
    // Drops the holes once they are more than half of the slots or the codes.
    void compact_if_sparse();
    // Grows the search scratch for `slot_count` slots, so that a request does
    // not meet fresh memory (the first request after loading is as fast as the second).
    void grow_scratch(std::size_t slot_count);
    // The slot number of a member, or null.
    std::uint32_t* slot_number(const std::string* name);
    // The coarse pass of a parallel request, shared by the calling thread and
    // `helpers` workers: `best` receives every thread's best entries (a superset
    // of the 50 best of the whole pass), `best_cells` the cell of every slot.
    void parallel_coarse(const shifted_probe& probe_print, unsigned helpers, coarse_list& best,
                         std::vector<int>& best_cells) const;
    unsigned member_count() const { return static_cast<unsigned>(slots.size()) - removed_slots; }
    const std::string* finish_search(const palm_cell_feature& probe, const shifted_probe& probe_print,
                                     coarse_list& coarse, std::vector<int>& best_cells) const;

    mutable fair_shared_mutex mutex;
    const std::shared_ptr<fair_shared_mutex> request_queue = std::make_shared<fair_shared_mutex>();
    const simple_feature_lib* lib;
    // The members in order of assignment, with holes where members were
    // removed, and their coarse print codes in one contiguous array; both are
    // kept up to date by every write, so that a request reads them as they are.
    std::vector<member_slot> slots;
    code_arena coarse_codes;
    // Each member's slot, by its interned name.
    hashed_index<std::pair<const std::string*, std::uint32_t>> slot_of;
    unsigned removed_slots = 0;
    std::size_t removed_codes = 0;
    int policy = MATCH_DEFAULT_POLICY;
    float t1;
    float t2;
    float tsum;
    mutable boost::thread_specific_ptr<identify_slot> identify_result;
    palm_workflow::feature_login* login = nullptr;
    bool parallel;
    unsigned int thread_count = 0;
    std::vector<std::unique_ptr<boost::thread>> threads;
    std::vector<std::unique_ptr<match_thread_data>> thread_datas;
    // Windows: a hold on the library's own module while the workers run, so
    // that a host's FreeLibrary does not unload it under them (they could not
    // be joined under the loader's lock, nor run on in unloaded code); the
    // library then stays until the partition is deleted or the process ends.
    std::shared_ptr<void> library_hold;

    const std::uint64_t serial;
    // Search state reused between 1:N requests (which run one at a time under
    // the partition's writer lock).
    mutable parallel_coarse_pass shared_pass;
    mutable coarse_list coarse_scratch;
    mutable std::vector<int> best_cells_scratch;
};

// The coarse pass over member slots [first, first + count): for each member
// with a template, the smallest print distance over its coarse cells (every
// fifth cell of templates of more than 9 cells whose count is divisible by 5,
// else all) and the cell that gave it.
void coarse_pass(const shifted_probe& probe_print, const member_slot* slots, unsigned first, unsigned count,
                 coarse_list& coarse, std::vector<int>& best_cells);

// The number of processors this process may run on (its affinity), at least 1
// where the system says; 0 when nothing is known.
unsigned allowed_processors();
