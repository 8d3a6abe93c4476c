// Partitions of the matching library: the acceptance policies and rule, the
// members with their coarse codes, 1:1 verification through the login
// processor's cell-against-template comparison, and the three-pass 1:N search
// (coarse pass over the print codes of every member, match/parallel_scan.cpp;
// fine pass over the rest of the 50 best; decision on the vein codes) with the
// worker threads that share the coarse pass of a parallel partition. Every distance is that of the process-wide feature matcher at
// degree 2: the print distances of the 1:N passes come from the probe displaced
// once per request (shifted_probe), which gives the matcher's values bit for
// bit. The results are the same whichever threads compute them.
#include "match/rcg_partition_def.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <stdexcept>

#include "algorithm/template_string.h"
#include "algorithm/palm_feature_manager.h"

namespace {

constexpr auto MATCH_DEGREE = palm_algorithm::i_feature_match::MATCH_ALL;
// Templates of more than this many cells, in multiples of COARSE_STEP, are
// scanned at every COARSE_STEP-th cell in the coarse pass.
constexpr int COARSE_MIN_CELLS = 9;
constexpr int COARSE_STEP = 5;
// Holes left by removed members stay until they are more than half of the
// slots (or of the codes) and at least this many: compacting then costs a
// constant per removal.
constexpr std::size_t COMPACT_MIN_HOLES = 64;

std::atomic<std::uint64_t> next_partition_serial{1};

bool is_stepped(int cells)
{
    return cells > COARSE_MIN_CELLS && cells % COARSE_STEP == 0;
}

// The template cells between two coarse codes, and the number of coarse codes.
std::uint32_t coarse_step(int cells)
{
    return is_stepped(cells) ? COARSE_STEP : 1;
}

std::uint32_t coarse_code_count(int cells)
{
    return (static_cast<std::uint32_t>(cells) + coarse_step(cells) - 1) / coarse_step(cells);
}

}  // namespace

bool decode_template_string(const char* text, palm_feature::user_palm_feature& out)
{
    if (!text) return false;
    try {
        return unpack_feature(text, out);
    } catch (const std::exception&) {
        return false;
    }
}

const match_policy_row MATCH_DISTANCE_LOGIN[MATCH_POLICY_COUNT] = {
    {0.35f, 0.34f, 0.622f},
    {0.36f, 0.35f, 0.592f},
    {0.342f, 0.324f, 0.562f},
    {0.352f, 0.346f, 0.644f},
    {0.36f, 0.35f, 0.65f},
};

bool decision(const std::pair<float, float>& d, float t1, float t2, float tsum)
{
    const float d1 = d.first;
    const float d2 = d.second;
    const float s = (-d1 - d2) + tsum;
    if (!(s > 0.0f)) return false;
    if (!(d1 <= t1)) return false;
    if (!(d2 <= t2)) return false;
    return true;
}

// ---- partition -----------------------------------------------------------

rcg_partition_def::rcg_partition_def(const simple_feature_lib& store, bool parallel_)
    : rcg_partition_def(store, parallel_, parallel_ ? allowed_processors() : 0)
{
}

rcg_partition_def::rcg_partition_def(const simple_feature_lib& store, bool parallel_,
                                     unsigned workers)
    : lib(&store),
      t1(MATCH_DISTANCE_LOGIN[MATCH_DEFAULT_POLICY].t1),
      t2(MATCH_DISTANCE_LOGIN[MATCH_DEFAULT_POLICY].t2),
      tsum(MATCH_DISTANCE_LOGIN[MATCH_DEFAULT_POLICY].tsum),
      parallel(parallel_),
      serial(next_partition_serial.fetch_add(1))
{
    // The matcher is made on its first use, its bit-count table filled in
    // fresh pages: made here, so that the first 1:N request after loading
    // does not pay for it.
    palm_algorithm::get_feature_match_inst();
    if (parallel) start_workers(workers);
    try {
        login = palm_workflow::create_feature_login();
    } catch (...) {
        stop_workers();
        throw;
    }
}

rcg_partition_def::~rcg_partition_def()
{
    std::unique_lock<fair_shared_mutex> lock(mutex);
    stop_workers();
    palm_workflow::destroy_feature_process(login);
    login = nullptr;
}

void rcg_partition_def::start_workers(unsigned count)
{
    try {
        if (count > 0) library_hold.take();
        // Room for every worker first: once a thread runs, nothing may fail
        // before it is listed, or it would be left unjoined, waiting on a
        // record that is then destroyed.
        thread_datas.reserve(count);
        threads.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            auto data = std::make_unique<match_thread_data>();
            data->pass = &shared_pass;
            data->best.reserve(FINE_PASS_USERS);
            data->processor = worker_processor(i);
            match_thread_data* raw = data.get();
            thread_datas.push_back(std::move(data));
            threads.push_back(std::make_unique<boost::thread>(&rcg_partition_def::match_thread_func, raw));
        }
    } catch (...) {
        stop_workers();
        throw;
    }
    thread_count = count;
}

void rcg_partition_def::stop_workers()
{
    // A record may exist without its thread when starting the thread failed.
    const std::size_t started = threads.size();
    for (std::size_t i = 0; i < started; ++i) thread_datas[i]->stop();
    for (std::size_t i = 0; i < started; ++i) threads[i]->join();
    threads.clear();
    thread_datas.clear();
    thread_count = 0;
}

void rcg_partition_def::match_thread_func(match_thread_data* data)
{
    keep_to_processor(data->processor);
    for (;;) {
        data->start.take();
        if (!data->running.load()) break;
        if (search_chunks(*data->pass, data->best)) data->pass->finished.give();
    }
}

void rcg_partition_def::place_codes(member_slot& slot)
{
    const stored_template* stored = lib->find_template(slot.name);
    member_slot placed{slot.name, stored, nullptr, 0, 1};
    if (stored) {
        placed.step = coarse_step(stored->size());
        placed.code_count = coarse_code_count(stored->size());
        // The store's codes are far out of the cache on a large gallery: every
        // line is asked for at once, not one miss after another.
        for (std::uint32_t k = 0; k < placed.code_count; ++k)
            for (std::size_t line = 0; line < sizeof(code_words); line += 64)
                __builtin_prefetch(reinterpret_cast<const char*>(stored->print(static_cast<int>(k * placed.step))) + line);
        placed.codes = coarse_codes.allocate(placed.code_count);
        for (std::uint32_t k = 0; k < placed.code_count; ++k)
            copy_code_uncached(stored->print(static_cast<int>(k * placed.step)), placed.codes[k]);
        finish_uncached_copies();
    }
    forget_codes(slot);
    slot = placed;
}

void rcg_partition_def::forget_codes(member_slot& slot)
{
    removed_codes += slot.code_count;
    slot.stored = nullptr;
    slot.codes = nullptr;
    slot.code_count = 0;
}

void rcg_partition_def::compact_if_sparse()
{
    const bool sparse_slots = removed_slots >= COMPACT_MIN_HOLES && 2u * removed_slots > slots.size();
    const bool sparse_codes = removed_codes >= COMPACT_MIN_HOLES && 2u * removed_codes > coarse_codes.used();
    if (!sparse_slots && !sparse_codes) return;
    // Codes stored anew in another number lie after those of later members:
    // then the kept codes are copied, in order, into new blocks.
    if (!coarse_codes.compact_in_place(slots.data(), slots.size())) {
        code_arena kept_codes;
        try {
            std::vector<code_words*> moved(slots.size());
            for (std::size_t i = 0; i < slots.size(); ++i) {
                const member_slot& slot = slots[i];
                moved[i] = kept_codes.allocate(slot.code_count);
                std::copy(slot.codes, slot.codes + slot.code_count, moved[i]);
            }
            // The new places are written only when nothing more can fail.
            for (std::size_t i = 0; i < slots.size(); ++i) slots[i].codes = moved[i];
        } catch (const std::bad_alloc&) {
            return;  // the holes stay until a later write finds the memory
        }
        coarse_codes = std::move(kept_codes);
    }
    std::uint32_t kept = 0;
    for (const member_slot& slot : slots) {
        if (!slot.name) continue;
        *slot_number(slot.name) = kept;
        slots[kept++] = slot;
    }
    slots.resize(kept);
    // Most members gone: the slot array lets its room go too, if it can.
    if (slots.capacity() > 4 * static_cast<std::size_t>(kept) + 64) {
        try {
            decltype(slots)(slots.begin(), slots.end()).swap(slots);
        } catch (const std::bad_alloc&) {
        }
    }
    removed_slots = 0;
    removed_codes = 0;
}

void rcg_partition_def::grow_scratch(std::size_t slot_count)
{
    // Written once here, so that its pages are there before any request.
    if (best_cells_scratch.size() < slot_count) best_cells_scratch.resize(2 * slot_count);
    const std::size_t kept = FINE_PASS_USERS * (thread_datas.size() + 1);
    if (coarse_scratch.capacity() < kept) {
        coarse_scratch.resize(kept);
        coarse_scratch.clear();
    }
}

std::uint32_t* rcg_partition_def::slot_number(const std::string* name)
{
    auto* found = slot_of.find(address_hash(name), same_name(name));
    return found ? &found->second : nullptr;
}

bool rcg_partition_def::add_user(const std::string* name)
{
    std::unique_lock<fair_shared_mutex> lock(mutex);
    if (slot_number(name)) return false;
    // Everything that can fail comes first: a failure leaves the partition as it was.
    slot_of.make_room();
    if (slots.size() == slots.capacity()) slots.reserve(std::max<std::size_t>(16, 2 * slots.capacity()));
    grow_scratch(slots.size() + 1);
    member_slot slot{name, nullptr, 0, 0, 1};
    place_codes(slot);
    slots.push_back(slot);  // room was made above
    slot_of.insert(address_hash(name), {name, static_cast<std::uint32_t>(slots.size() - 1)});
    return true;
}

void rcg_partition_def::delete_user(const std::string* name)
{
    std::unique_lock<fair_shared_mutex> lock(mutex);
    const std::uint32_t* number = slot_number(name);
    if (!number) return;
    member_slot& slot = slots[*number];
    slot_of.erase(address_hash(name), same_name(name));
    forget_codes(slot);
    slot.name = nullptr;
    ++removed_slots;
    compact_if_sparse();
}

bool rcg_partition_def::codes_stay(const member_slot& slot, int cells)
{
    return slot.stored && coarse_code_count(cells) == slot.code_count;
}

void rcg_partition_def::make_room_for(const std::string* name, int cells)
{
    std::unique_lock<fair_shared_mutex> lock(mutex);
    const std::uint32_t* number = slot_number(name);
    if (number && !codes_stay(slots[*number], cells)) coarse_codes.make_room(coarse_code_count(cells));
}

void rcg_partition_def::template_stored(const std::string* name)
{
    std::unique_lock<fair_shared_mutex> lock(mutex);
    const std::uint32_t* number = slot_number(name);
    if (!number) return;
    member_slot& slot = slots[*number];
    const stored_template* stored = lib->find_template(name);
    if (stored && codes_stay(slot, stored->size())) {
        const std::uint32_t step = coarse_step(stored->size());
        slot.stored = stored;
        slot.step = step;
        for (std::uint32_t k = 0; k < slot.code_count; ++k)
            copy_code_uncached(stored->print(static_cast<int>(k * step)), slot.codes[k]);
        finish_uncached_copies();
        return;
    }
    // Another number of codes: the new ones go last, the old ones become a hole.
    place_codes(slot);
    compact_if_sparse();
}

void rcg_partition_def::clear_users()
{
    std::unique_lock<fair_shared_mutex> lock(mutex);
    slots.clear();
    coarse_codes.clear();
    slot_of.clear();
    removed_slots = 0;
    removed_codes = 0;
}

bool rcg_partition_def::set_match_policy(int new_policy)
{
    if (new_policy < 0 || new_policy >= MATCH_POLICY_COUNT) return false;
    std::unique_lock<fair_shared_mutex> lock(mutex);
    policy = new_policy;
    t1 = MATCH_DISTANCE_LOGIN[new_policy].t1;
    t2 = MATCH_DISTANCE_LOGIN[new_policy].t2;
    tsum = MATCH_DISTANCE_LOGIN[new_policy].tsum;
    return true;
}

bool rcg_partition_def::decision(const std::pair<float, float>& d) const
{
    return ::decision(d, t1, t2, tsum);
}

std::vector<const std::string*> rcg_partition_def::members() const
{
    std::shared_lock<fair_shared_mutex> lock(mutex);
    std::vector<const std::string*> names;
    names.reserve(member_count());
    for (const member_slot& slot : slots)
        if (slot.name) names.push_back(slot.name);
    return names;
}

int rcg_partition_def::policy_in_use() const
{
    std::shared_lock<fair_shared_mutex> lock(mutex);
    return policy;
}

// ---- 1:1 -----------------------------------------------------------------

bool rcg_partition_def::match_1v1(const palm_feature::user_palm_feature& probe,
                                  const palm_feature::user_palm_feature& other) const
{
    std::pair<float, float> best(1.0f, 1.0f);
    for (int c = 0; c < probe.size(); ++c) {
        for (const std::pair<float, float>& p : login->detect(probe[c], other)) {
            if (p.first < best.first) best = p;
        }
    }
    std::shared_lock<fair_shared_mutex> lock(mutex);
    return decision(best);
}

bool rcg_partition_def::match_1v1(const char* text, const char* digest, const char* other) const
{
    if (!text || !digest || !other) return false;
    palm_feature::user_palm_feature probe;
    palm_feature::user_palm_feature other_template;
    if (!decode_template_string(text, probe)) return false;
    if (!decode_template_string(other, other_template)) return false;
    return match_1v1(probe, other_template);
}

bool rcg_partition_def::match_1v1(const char* text, const char*, const std::string* user) const
{
    const stored_template* stored = user ? lib->find_template(user) : nullptr;
    if (!stored) return false;
    palm_feature::user_palm_feature probe;
    if (!decode_template_string(text, probe)) return false;
    return match_1v1(probe, stored->to_feature());
}

// ---- 1:N -----------------------------------------------------------------

std::string& rcg_partition_def::own_result() const
{
    identify_slot* slot = identify_result.get();
    if (!slot || slot->owner != serial) {
        // Owned here until the thread's slot holds it: the reset allocates the
        // thread's entry the first time and throws when it cannot.
        std::unique_ptr<identify_slot> fresh(new identify_slot{serial, std::string()});
        identify_result.reset(fresh.get());
        slot = fresh.release();
    }
    return slot->name;
}

void rcg_partition_def::clear_rcg_results() const
{
    own_result().clear();
}

const char* rcg_partition_def::get_identify_user_name() const
{
    std::shared_lock<fair_shared_mutex> lock(mutex);
    return own_result().c_str();
}

void rcg_partition_def::reset_identify_process()
{
    std::unique_lock<fair_shared_mutex> lock(mutex);
    clear_rcg_results();
}

bool rcg_partition_def::match_1vN(const char* text, const char*) const
{
    std::unique_lock<fair_shared_mutex> lock(mutex);
    std::string& result = own_result();
    result.clear();
    palm_feature::user_palm_feature probe;
    if (!decode_template_string(text, probe)) return false;
    for (int c = 0; c < probe.size(); ++c) {
        const palm_cell_feature cell = probe[c];
        const std::string* found = parallel ? parell_lib_match(cell) : normal_lib_match(cell);
        if (found) {
            result = *found;
            break;
        }
    }
    return !result.empty();
}

const std::string* rcg_partition_def::normal_lib_match(const palm_cell_feature& probe) const
{
    if (member_count() == 0) return nullptr;
    const unsigned n = static_cast<unsigned>(slots.size());
    const auto probe_print = std::make_unique<shifted_probe>(probe.first);
    std::vector<int>& best_cells = best_cells_scratch;
    best_cells.resize(n);
    coarse_list& coarse = coarse_scratch;
    coarse.clear();
    coarse.reserve(FINE_PASS_USERS);
    coarse_pass(*probe_print, slots.data(), 0, n, coarse, best_cells.data());
    return finish_search(probe, *probe_print, coarse, best_cells);
}

const std::string* rcg_partition_def::parell_lib_match(const palm_cell_feature& probe) const
{
    // One worker per slice of the members; alone, the calling thread searches.
    const unsigned workers = static_cast<unsigned>(match_slices(member_count(), thread_count).size());
    if (workers <= 1) return normal_lib_match(probe);
    const auto probe_print = std::make_unique<shifted_probe>(probe.first);
    std::vector<int>& best_cells = best_cells_scratch;
    best_cells.resize(slots.size());
    coarse_list& coarse = coarse_scratch;
    parallel_coarse(*probe_print, workers - 1, coarse, best_cells);
    return finish_search(probe, *probe_print, coarse, best_cells);
}

void rcg_partition_def::parallel_coarse(const shifted_probe& probe_print, unsigned helpers, coarse_list& best,
                                        std::vector<int>& best_cells) const
{
    const unsigned n = static_cast<unsigned>(slots.size());
    parallel_coarse_pass& pass = shared_pass;
    const unsigned chunks = std::max(helpers + 1, (n + COARSE_CHUNK_SLOTS - 1) / COARSE_CHUNK_SLOTS);
    pass.chunks = match_slices(n, chunks);
    pass.probe = &probe_print;
    pass.slots = slots.data();
    pass.best_cells = best_cells.data();
    pass.chunks_searched.store(0, std::memory_order_relaxed);
    pass.failed.store(false, std::memory_order_relaxed);
    // Every worker's list, since one woken for an earlier request may still
    // join this one.
    for (const auto& data : thread_datas) data->best.clear();
    best.clear();
    best.reserve(FINE_PASS_USERS * (thread_datas.size() + 1));
    pass.claim.store(std::uint64_t{pass.chunks.size()} << 32, std::memory_order_release);
    // The workers of other processors than this thread's first.
    const int here = current_processor();
    unsigned woken = 0;
    for (int pass_over = 0; pass_over < 2 && woken < helpers; ++pass_over)
        for (const auto& data : thread_datas) {
            if (woken == helpers) break;
            const bool elsewhere = here < 0 || data->processor != here;
            if (elsewhere != (pass_over == 0)) continue;
            data->start.give();
            ++woken;
        }
    // The workers read the probe and the slots until the last chunk is
    // searched, so nothing may leave before that.
    if (!search_chunks(pass, best)) pass.finished.take();
    if (pass.failed.load(std::memory_order_relaxed)) throw std::runtime_error("coarse pass failed on a worker");
    for (const auto& data : thread_datas) best.insert(best.end(), data->best.begin(), data->best.end());
}

const std::string* rcg_partition_def::finish_search(const palm_cell_feature& probe,
                                                    const shifted_probe& probe_print, coarse_list& coarse,
                                                    std::vector<int>& best_cells) const
{
    palm_algorithm::i_feature_match& matcher = *palm_algorithm::get_feature_match_inst();

    // Only the order of the best entries matters: (distance, slot) is a total
    // order, so selecting them gives what a full sort gives.
    const std::size_t m = std::min(coarse.size(), FINE_PASS_USERS);
    std::partial_sort(coarse.begin(), coarse.begin() + m, coarse.end(), entry_before);

    for (std::size_t k = 0; k < m; ++k) {
        auto& [d, u] = coarse[k];
        const stored_template& t = *slots[u].stored;
        if (!is_stepped(t.size())) continue;
        for (int j = 0; j < t.size(); j += COARSE_STEP) {
            for (int i = j + 1; i <= j + COARSE_STEP - 1; ++i) {
                const float e = probe_print.distance(t.print(i));
                if (static_cast<double>(e) < d) {
                    d = e;
                    best_cells[u] = i;
                }
            }
        }
    }

    std::vector<CANDINATE_INFO> candidates;
    palm_feature::single_feature vein;  // the matcher compares features
    for (std::size_t k = 0; k < m; ++k) {
        const auto [d, u] = coarse[k];
        if (!(d < static_cast<double>(t1))) continue;
        std::memcpy(vein.code, slots[u].stored->vein(best_cells[u]), palm_feature::single_feature::CODE_BYTES);
        const float d2 = matcher.match(probe.second, vein, MATCH_DEGREE);
        const std::pair<float, float> pair(static_cast<float>(d), d2);
        if (d2 < t2 && decision(pair)) candidates.push_back({pair.first, pair.second, u});
    }

    float best = 2.0f;
    int index = -1;
    for (const CANDINATE_INFO& c : candidates) {
        const float a = c.first * c.first;
        const float b = c.second * c.second;
        const float s = a + b;
        if (s < best) {
            best = s;
            index = c.user_index;
        }
    }
    return index < 0 ? nullptr : slots[index].name;
}
