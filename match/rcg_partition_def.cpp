// Partitions of the matching library: the acceptance policies and rule, the
// template store, 1:1 verification through the login processor's cell-against-
// template comparison, and the three-pass 1:N search (coarse pass over the print
// codes of every member, fine pass over the rest of the 50 best, decision on the
// vein codes) with the worker threads that share the coarse pass of a parallel
// partition. Every distance is that of the process-wide feature matcher at
// degree 2: the print distances of the 1:N passes come from the probe displaced
// once per request (shifted_probe), which gives the matcher's values bit for
// bit. The results are the same whichever threads compute them.
#include "match/rcg_partition_def.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "algorithm/template_string.h"
#include "algorithm/palm_feature_manager.h"

namespace {

constexpr auto MATCH_DEGREE = palm_algorithm::i_feature_match::MATCH_ALL;
// At most this many coarse entries go on to the fine and decision passes.
constexpr std::size_t FINE_PASS_USERS = 50;
// Templates of more than this many cells, in multiples of COARSE_STEP, are
// scanned at every COARSE_STEP-th cell in the coarse pass.
constexpr int COARSE_MIN_CELLS = 9;
constexpr int COARSE_STEP = 5;
constexpr unsigned MEMBERS_PER_WORKER = 10;
constexpr unsigned PREFETCH_AHEAD = 2;
constexpr int CACHE_LINE = 64;

std::atomic<std::uint64_t> next_partition_serial{1};

bool is_stepped(const palm_feature::user_palm_feature& t)
{
    const int cells = t.size();
    return cells > COARSE_MIN_CELLS && cells % COARSE_STEP == 0;
}

bool entry_before(const std::pair<double, int>& a, const std::pair<double, int>& b)
{
    return a.first < b.first || (a.first == b.first && a.second < b.second);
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

// ---- template store ------------------------------------------------------

const std::string* simple_feature_lib::find(std::string_view name) const
{
    auto it = name_index.find(name);
    return it == name_index.end() ? nullptr : it->second;
}

const std::string* simple_feature_lib::intern(std::string_view name)
{
    if (const std::string* known = find(name)) return known;
    auto owned = std::make_unique<std::string>(name);
    std::string* interned = owned.get();
    names.push_back(std::move(owned));
    try {
        name_index.emplace(std::string_view(*interned), interned);
    } catch (...) {
        names.pop_back();
        throw;
    }
    return interned;
}

const palm_feature::user_palm_feature* simple_feature_lib::find_template(const std::string* name) const
{
    auto it = features.find(name);
    return it == features.end() ? nullptr : &it->second;
}

void simple_feature_lib::store(const std::string* name, palm_feature::user_palm_feature&& feature)
{
    ++store_version;
    auto it = features.find(name);
    if (it == features.end()) {
        features.emplace(name, std::move(feature));
    } else {
        it->second.cells = std::move(feature.cells);
    }
}

void simple_feature_lib::erase(const std::string* name)
{
    ++store_version;
    features.erase(name);
    name_index.erase(std::string_view(*name));
    auto it = std::find_if(names.begin(), names.end(),
                           [&](const std::unique_ptr<std::string>& n) { return n.get() == name; });
    if (it != names.end()) names.erase(it);
}

void simple_feature_lib::clear()
{
    ++store_version;
    features.clear();
    name_index.clear();
    names.clear();
}

// ---- signals and slices --------------------------------------------------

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

// ---- search passes -------------------------------------------------------

void coarse_pass(const shifted_probe& probe_print,
                 const std::vector<const palm_feature::user_palm_feature*>& templates, unsigned first,
                 unsigned count, coarse_list& coarse, std::vector<int>& best_cells)
{
    const unsigned end = first + count;
    for (unsigned u = first; u < end; ++u) {
        // The codes live wherever their templates were decoded: ask for the
        // codes of a member a few places ahead while this one is compared.
        if (u + PREFETCH_AHEAD < end) {
            if (const palm_feature::user_palm_feature* ahead = templates[u + PREFETCH_AHEAD]) {
                const int step = is_stepped(*ahead) ? COARSE_STEP : 1;
                for (int i = 0; i < ahead->size(); i += step)
                    for (int line = 0; line < palm_feature::single_feature::CODE_BYTES; line += CACHE_LINE)
                        __builtin_prefetch(reinterpret_cast<const char*>((*ahead)[i].first.code) + line);
            }
        }
        const palm_feature::user_palm_feature* t = templates[u];
        if (!t) continue;  // a member without a template takes no part
        const int cells = t->size();
        const int step = is_stepped(*t) ? COARSE_STEP : 1;
        float best = 1.0f;
        for (int i = 0; i < cells; i += step) {
            const float e = probe_print.distance((*t)[i].first);
            if (e < best) {
                best = e;
                best_cells[u] = i;
            }
        }
        coarse.emplace_back(static_cast<double>(best), static_cast<int>(u));
    }
}

// ---- partition -----------------------------------------------------------

rcg_partition_def::rcg_partition_def(const simple_feature_lib& store, bool parallel_)
    : rcg_partition_def(store, parallel_, parallel_ ? boost::thread::hardware_concurrency() : 0)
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
        for (unsigned i = 0; i < count; ++i) {
            auto data = std::make_unique<match_thread_data>();
            match_thread_data* raw = data.get();
            thread_datas.push_back(std::move(data));
            threads.push_back(std::make_unique<boost::thread>(&rcg_partition_def::match_thread_func, raw));
            thread_count = static_cast<unsigned>(threads.size());
        }
    } catch (...) {
        stop_workers();
        throw;
    }
    thread_count = static_cast<unsigned>(threads.size());
}

void rcg_partition_def::stop_workers()
{
    // A record may exist without its thread when starting the thread failed.
    for (std::size_t i = 0; i < threads.size(); ++i) {
        thread_datas[i]->running = false;
        thread_datas[i]->start.give();
    }
    for (auto& t : threads) t->join();
    threads.clear();
    thread_datas.clear();
    thread_count = 0;
}

void rcg_partition_def::match_thread_func(match_thread_data* data)
{
    for (;;) {
        data->start.take();
        if (!data->running) return;
        try {
            coarse_pass(*data->shifted, *data->templates, data->first_user, data->user_count, *data->coarse,
                        *data->best_cells);
        } catch (...) {
            data->failed = true;
        }
        data->done.give();
    }
}

bool rcg_partition_def::add_user(const std::string* name)
{
    std::unique_lock<fair_shared_mutex> lock(mutex);
    if (std::find(users.begin(), users.end(), name) != users.end()) return false;
    users.push_back(name);
    gallery_stale = true;
    return true;
}

void rcg_partition_def::delete_user(const std::string* name)
{
    std::unique_lock<fair_shared_mutex> lock(mutex);
    auto it = std::find(users.begin(), users.end(), name);
    if (it != users.end()) {
        users.erase(it);
        gallery_stale = true;
    }
}

void rcg_partition_def::clear_users()
{
    std::unique_lock<fair_shared_mutex> lock(mutex);
    users.clear();
    gallery_stale = true;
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
    return users;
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
    const palm_feature::user_palm_feature* stored = user ? lib->find_template(user) : nullptr;
    if (!stored) return false;
    palm_feature::user_palm_feature probe;
    if (!decode_template_string(text, probe)) return false;
    return match_1v1(probe, *stored);
}

// ---- 1:N -----------------------------------------------------------------

std::string& rcg_partition_def::own_result() const
{
    identify_slot* slot = identify_result.get();
    if (!slot || slot->owner != serial) {
        identify_result.reset(new identify_slot{serial, std::string()});
        slot = identify_result.get();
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

const std::vector<const palm_feature::user_palm_feature*>& rcg_partition_def::member_templates() const
{
    if (gallery_stale || gallery_store_version != lib->version()) {
        gallery.resize(users.size());
        for (std::size_t i = 0; i < users.size(); ++i) gallery[i] = lib->find_template(users[i]);
        gallery_store_version = lib->version();
        gallery_stale = false;
    }
    return gallery;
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
    const auto& templates = member_templates();
    const unsigned n = static_cast<unsigned>(users.size());
    if (n == 0) return nullptr;
    const auto probe_print = std::make_unique<shifted_probe>(probe.first);
    std::vector<int>& best_cells = best_cells_scratch;
    best_cells.assign(n, 0);
    coarse_list& coarse = coarse_scratch;
    coarse.clear();
    coarse.reserve(n);
    coarse_pass(*probe_print, templates, 0, n, coarse, best_cells);
    return finish_search(probe, *probe_print, coarse, best_cells);
}

const std::string* rcg_partition_def::parell_lib_match(const palm_cell_feature& probe) const
{
    const unsigned n = static_cast<unsigned>(users.size());
    const std::vector<match_slice> slices = match_slices(n, thread_count);
    // Without workers (a processor count of 0) the calling thread searches.
    if (slices.empty()) return normal_lib_match(probe);

    const auto& templates = member_templates();
    palm_algorithm::i_feature_match* matcher = palm_algorithm::get_feature_match_inst();
    const auto probe_print = std::make_unique<shifted_probe>(probe.first);
    std::vector<int>& best_cells = best_cells_scratch;
    best_cells.assign(n, 0);
    slice_coarse.resize(slices.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
        match_thread_data& data = *thread_datas[i];
        slice_coarse[i].clear();
        slice_coarse[i].reserve(slices[i].user_count);
        data.matcher = matcher;
        data.lib = lib;
        data.probe = &probe;
        data.users = &users;
        data.first_user = slices[i].first_user;
        data.user_count = slices[i].user_count;
        data.coarse = &slice_coarse[i];
        data.best_cells = &best_cells;
        data.templates = &templates;
        data.shifted = probe_print.get();
        data.failed = false;
        data.start.give();
    }
    bool failed = false;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        thread_datas[i]->done.take();
        failed = failed || thread_datas[i]->failed;
    }
    if (failed) throw std::runtime_error("coarse pass failed on a worker");

    // The slices are in member order, so the joined list is the sequential one.
    coarse_list& coarse = coarse_scratch;
    coarse.clear();
    coarse.reserve(n);
    for (std::size_t i = 0; i < slices.size(); ++i)
        coarse.insert(coarse.end(), slice_coarse[i].begin(), slice_coarse[i].end());
    return finish_search(probe, *probe_print, coarse, best_cells);
}

const std::string* rcg_partition_def::finish_search(const palm_cell_feature& probe,
                                                    const shifted_probe& probe_print, coarse_list& coarse,
                                                    std::vector<int>& best_cells) const
{
    palm_algorithm::i_feature_match& matcher = *palm_algorithm::get_feature_match_inst();
    const auto& templates = member_templates();

    // Only the order of the best entries matters: (distance, user index) is a
    // total order, so selecting them gives what a full sort gives.
    const std::size_t m = std::min(coarse.size(), FINE_PASS_USERS);
    std::partial_sort(coarse.begin(), coarse.begin() + m, coarse.end(), entry_before);

    for (std::size_t k = 0; k < m; ++k) {
        auto& [d, u] = coarse[k];
        const palm_feature::user_palm_feature& t = *templates[u];
        if (!is_stepped(t)) continue;
        for (int j = 0; j < t.size(); j += COARSE_STEP) {
            for (int i = j + 1; i <= j + COARSE_STEP - 1; ++i) {
                const float e = probe_print.distance(t[i].first);
                if (static_cast<double>(e) < d) {
                    d = e;
                    best_cells[u] = i;
                }
            }
        }
    }

    std::vector<CANDINATE_INFO> candidates;
    for (std::size_t k = 0; k < m; ++k) {
        const auto [d, u] = coarse[k];
        if (!(d < static_cast<double>(t1))) continue;
        const palm_feature::user_palm_feature& t = *templates[u];
        const float d2 = matcher.match(probe.second, t[best_cells[u]].second, MATCH_DEGREE);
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
    return index < 0 ? nullptr : users[index];
}
