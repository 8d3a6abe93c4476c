// The partitions of the matching library. A server keeps its users' templates
// in one store (simple_feature_lib, match/simple_feature_lib.h) under interned
// user names; a partition (rcg_partition_def) is a numbered list of those
// users with its own acceptance policy, answering 1:1 verification and 1:N
// identification of template strings. It keeps its members' coarse codes in a
// code arena (match/code_arena.h); a partition made parallel keeps worker
// threads that share the coarse pass of every 1:N request
// (match/parallel_scan.h). The matching environment (match/func.h) owns the
// store and the partitions and orders every request with its locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/thread/thread.hpp>
#include <boost/thread/tss.hpp>

#include "algorithm/feature_match.h"
#include "algorithm/palm_feature_define.h"
#include "algorithm/user_palm_feature.h"
#include "match/code_arena.h"
#include "match/fair_shared_mutex.h"
#include "match/hashed_index.h"
#include "match/library_lifetime.h"
#include "match/parallel_scan.h"
#include "match/shifted_probe.h"
#include "match/simple_feature_lib.h"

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

using palm_cell_feature = palm_feature::palm_cell<palm_feature::single_feature>;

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
    std::vector<member_slot, large_array_allocator<member_slot>> slots;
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
    // Held while the workers run; dropped once they are joined.
    library_lifetime::library_hold library_hold;

    const std::uint64_t serial;
    // Search state reused between 1:N requests (which run one at a time under
    // the partition's writer lock).
    mutable parallel_coarse_pass shared_pass;
    mutable coarse_list coarse_scratch;
    mutable std::vector<int> best_cells_scratch;
};

