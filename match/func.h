// The matching environment and the entry points of the matching library. One
// process-wide rcg_environment, built when the library is loaded, owns the
// template store and the numbered partitions; the 14 exported C functions and
// the 14 Java natives of com.lumatex.palm.server.feature_match forward to it.
// The C functions are declared in match/feature_matcher.h, the header that
// servers include.
// The environment lock is always taken before a partition's lock; a 1:N
// request first waits in its partition's request queue, holding neither.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "match/feature_matcher.h"
#include "match/rcg_partition_def.h"

class rcg_environment {
public:
    rcg_environment() = default;
    // Deletes every partition, as clear_partitions() does.
    ~rcg_environment();
    rcg_environment(const rcg_environment&) = delete;
    rcg_environment& operator=(const rcg_environment&) = delete;

    bool create_partition(int number, bool parallel);
    bool delete_partition(int number);
    void clear_partitions();
    bool set_match_policy(int number, int policy);

    bool push_template(const char* user, const char* text);
    bool delete_template(const char* user);
    void clear_templates();
    bool assign_user_to_partition(int number, const char* user);
    void remove_user_from_partition(int number, const char* user);

    bool match_1v1(int number, const char* text, const char* digest, const char* other) const;
    bool match_1v1_in_lib(int number, const char* text, const char* digest, const char* user) const;
    bool match_1vN(int number, const char* text, const char* digest) const;
    const char* get_identify_user_name(int number) const;
    void reset_identify_process(int number);

    // Read-outs of the bookkeeping, each under the environment lock as reader.
    std::vector<std::string> user_names() const;
    bool has_template(const std::string& user) const;
    // The members of a partition by name; false when there is no such partition.
    bool partition_members(int number, std::vector<std::string>& names) const;
    std::vector<int> partition_numbers() const;
    int partition_policy(int number) const;  // -1 when there is no such partition

private:
    rcg_partition_def* find_partition(int number) const;

    simple_feature_lib lib;
    std::map<int, std::unique_ptr<rcg_partition_def>> partitions;
    mutable fair_shared_mutex mutex;
};
