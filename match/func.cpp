// The process-wide matching environment and the library's entry points. The
// environment keeps the template store and the partitions by number; operations
// that change the partition map, the store or the name list hold its lock as
// writer, requests hold it as reader. The lock is first come, first served, so
// that writes keep going under a steady stream of requests. The exported C
// functions and the Java natives convert their arguments, forward to the
// environment and answer its result; no exception ever leaves them (a failure
// is the documented 0, false, nothing or "").
#include "match/func.h"

#include <jni.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "com_lumatex_palm_server_feature_match.h"
#include "match/library_lifetime.h"
#include "modules/common/jni_utilities.h"

namespace {

// The environment, built when the library is loaded and destroyed when it is
// unloaded (match/library_lifetime.h says when not).
library_lifetime::library_object<rcg_environment> storage;

// The environment, for an entry point: its calling thread is noted first.
rcg_environment& environment()
{
    library_lifetime::note_caller();
    return storage.get();
}

const char EMPTY_TEXT[] = "";

}  // namespace

// ---- environment ---------------------------------------------------------

rcg_environment::~rcg_environment()
{
    std::unique_lock<fair_shared_mutex> lock(mutex);
    partitions.clear();
}

rcg_partition_def* rcg_environment::find_partition(int number) const
{
    auto it = partitions.find(number);
    return it == partitions.end() ? nullptr : it->second.get();
}

bool rcg_environment::create_partition(int number, bool parallel)
{
    std::unique_lock<fair_shared_mutex> lock(mutex);
    if (partitions.count(number)) return false;
    auto partition = std::make_unique<rcg_partition_def>(lib, parallel);
    partitions.emplace(number, std::move(partition));
    return true;
}

bool rcg_environment::delete_partition(int number)
{
    std::unique_lock<fair_shared_mutex> lock(mutex);
    auto it = partitions.find(number);
    if (it == partitions.end()) return false;
    partitions.erase(it);
    return true;
}

void rcg_environment::clear_partitions()
{
    std::unique_lock<fair_shared_mutex> lock(mutex);
    partitions.clear();
}

bool rcg_environment::set_match_policy(int number, int policy)
{
    std::shared_lock<fair_shared_mutex> lock(mutex);
    rcg_partition_def* partition = find_partition(number);
    return partition && partition->set_match_policy(policy);
}

bool rcg_environment::push_template(const char* user, const char* text)
{
    if (!user || !text) return false;
    // Decoding reads nothing shared, so it runs before the writer lock is taken.
    palm_feature::user_palm_feature decoded;
    if (!decode_template_string(text, decoded)) return false;
    auto stored = std::make_unique<stored_template>(decoded);
    std::unique_lock<fair_shared_mutex> lock(mutex);
    // Everything that can fail comes first: a push that runs out of memory
    // leaves the store and every partition as they were. Only a known name can
    // be a member.
    const std::string* known = lib.find(user);
    lib.make_room(known);
    if (known)
        for (auto& [number, partition] : partitions) partition->make_room_for(known, stored->size());
    const std::string* name = known ? known : lib.intern(user);
    lib.store(name, std::move(stored));
    // The partitions that hold the user copy its new coarse codes now, so
    // that no request has to look its members up again.
    for (auto& [number, partition] : partitions) partition->template_stored(name);
    return true;
}

bool rcg_environment::delete_template(const char* user)
{
    if (!user) return false;
    std::unique_lock<fair_shared_mutex> lock(mutex);
    const std::string* name = lib.find(user);
    if (!name) return false;
    for (auto& [number, partition] : partitions) partition->delete_user(name);
    lib.erase(name);
    return true;
}

void rcg_environment::clear_templates()
{
    std::unique_lock<fair_shared_mutex> lock(mutex);
    for (auto& [number, partition] : partitions) partition->clear_users();
    lib.clear();
}

bool rcg_environment::assign_user_to_partition(int number, const char* user)
{
    if (!user) return false;
    std::unique_lock<fair_shared_mutex> lock(mutex);
    rcg_partition_def* partition = find_partition(number);
    if (!partition) return false;
    const std::string* known = lib.find(user);
    const std::string* name = known ? known : lib.intern(user);
    try {
        return partition->add_user(name);
    } catch (...) {
        // A failed assignment leaves the names as they were: a name it made
        // known goes again (nothing refers to it yet).
        if (!known) lib.erase(name);
        throw;
    }
}

void rcg_environment::remove_user_from_partition(int number, const char* user)
{
    if (!user) return;
    std::shared_lock<fair_shared_mutex> lock(mutex);
    rcg_partition_def* partition = find_partition(number);
    const std::string* name = lib.find(user);
    if (partition && name) partition->delete_user(name);
}

bool rcg_environment::match_1v1(int number, const char* text, const char* digest, const char* other) const
{
    std::shared_lock<fair_shared_mutex> lock(mutex);
    const rcg_partition_def* partition = find_partition(number);
    return partition && partition->match_1v1(text, digest, other);
}

bool rcg_environment::match_1v1_in_lib(int number, const char* text, const char* digest,
                                       const char* user) const
{
    if (!user) return false;
    std::shared_lock<fair_shared_mutex> lock(mutex);
    const rcg_partition_def* partition = find_partition(number);
    if (!partition) return false;
    const std::string* name = lib.find(user);
    return name && partition->match_1v1(text, digest, name);
}

bool rcg_environment::match_1vN(int number, const char* text, const char* digest) const
{
    // 1:N requests on one partition run one after another. Were they to queue
    // for the partition while holding the environment lock as readers, a write
    // would wait for every request queued before it, and under steady load for
    // ever. They queue first, holding no lock, and the one whose turn it is
    // takes the environment lock behind any write already waiting: a write
    // waits for the request under way at most.
    for (;;) {
        std::shared_ptr<fair_shared_mutex> queue;
        {
            std::shared_lock<fair_shared_mutex> lock(mutex);
            const rcg_partition_def* partition = find_partition(number);
            if (!partition) return false;
            queue = partition->identify_queue();
        }
        std::lock_guard<fair_shared_mutex> turn(*queue);
        std::shared_lock<fair_shared_mutex> lock(mutex);
        const rcg_partition_def* partition = find_partition(number);
        if (!partition) return false;
        if (partition->identify_queue() == queue) return partition->match_1vN(text, digest);
        // The partition was deleted and made again while this request waited.
    }
}

const char* rcg_environment::get_identify_user_name(int number) const
{
    std::shared_lock<fair_shared_mutex> lock(mutex);
    const rcg_partition_def* partition = find_partition(number);
    return partition ? partition->get_identify_user_name() : EMPTY_TEXT;
}

void rcg_environment::reset_identify_process(int number)
{
    std::shared_lock<fair_shared_mutex> lock(mutex);
    if (rcg_partition_def* partition = find_partition(number)) partition->reset_identify_process();
}

std::vector<std::string> rcg_environment::user_names() const
{
    std::shared_lock<fair_shared_mutex> lock(mutex);
    std::vector<std::string> names;
    for (const std::string& name : lib.name_list()) names.push_back(name);
    return names;
}

bool rcg_environment::has_template(const std::string& user) const
{
    std::shared_lock<fair_shared_mutex> lock(mutex);
    const std::string* name = lib.find(user);
    return name && lib.find_template(name);
}

bool rcg_environment::partition_members(int number, std::vector<std::string>& names) const
{
    std::shared_lock<fair_shared_mutex> lock(mutex);
    const rcg_partition_def* partition = find_partition(number);
    names.clear();
    if (!partition) return false;
    for (const std::string* name : partition->members()) names.push_back(*name);
    return true;
}

std::vector<int> rcg_environment::partition_numbers() const
{
    std::shared_lock<fair_shared_mutex> lock(mutex);
    std::vector<int> numbers;
    for (const auto& entry : partitions) numbers.push_back(entry.first);
    return numbers;
}

int rcg_environment::partition_policy(int number) const
{
    std::shared_lock<fair_shared_mutex> lock(mutex);
    const rcg_partition_def* partition = find_partition(number);
    return partition ? partition->policy_in_use() : -1;
}

// ---- exported C functions ------------------------------------------------
// Memory exhaustion, a failing lock or a worker that cannot be started end up
// here as exceptions; they are answered as failures and never reach the caller.

extern "C" {

int create_partition(int partition, int parallel)
{
    try {
        return environment().create_partition(partition, parallel != 0) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// In feature_matcher.dll these two are exported through thunks that hold the
// library for their caller and let it go only once the caller has left them
// (windows/feature_matcher_lifetime.cpp).
int delete_partition(int partition) {
    try {
        return environment().delete_partition(partition) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void clear_partitions() {
    try {
        environment().clear_partitions();
    } catch (...) {
    }
}

int set_match_policy(int partition, int policy)
{
    try {
        return environment().set_match_policy(partition, policy) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int push_template(const char* user, const char* template_string)
{
    try {
        return environment().push_template(user, template_string) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int delete_template(const char* user)
{
    try {
        return environment().delete_template(user) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void clear_templates()
{
    try {
        environment().clear_templates();
    } catch (...) {
    }
}

int assign_user_to_partition(int partition, const char* user)
{
    try {
        return environment().assign_user_to_partition(partition, user) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void remove_user_from_partition(int partition, const char* user)
{
    try {
        environment().remove_user_from_partition(partition, user);
    } catch (...) {
    }
}

int match_1v1(int partition, const char* template_string, const char* template_digest,
              const char* other_template_string)
{
    try {
        return environment().match_1v1(partition, template_string, template_digest,
                                            other_template_string)
                   ? 1
                   : 0;
    } catch (...) {
        return 0;
    }
}

int match_1v1_in_memory(int partition, const char* template_string, const char* template_digest,
                        const char* user)
{
    try {
        return environment().match_1v1_in_lib(partition, template_string, template_digest, user) ? 1
                                                                                                        : 0;
    } catch (...) {
        return 0;
    }
}

int match_1vN(int partition, const char* template_string, const char* template_digest)
{
    try {
        return environment().match_1vN(partition, template_string, template_digest) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

const char* match_1vN_get_identify_user_name(int partition)
{
    try {
        return environment().get_identify_user_name(partition);
    } catch (...) {
        return EMPTY_TEXT;
    }
}

void match_1vN_reset_identify_process(int partition)
{
    try {
        environment().reset_identify_process(partition);
    } catch (...) {
    }
}

}  // extern "C"

// ---- Java natives --------------------------------------------------------
// Each converts its strings to UTF-8 (a null String becomes ""), calls the C
// function of the same name and keeps no Java reference. A conversion that
// fails (a pending Java exception, memory exhaustion) answers false or nothing.

namespace {

jboolean to_jboolean(int value)
{
    return value ? JNI_TRUE : JNI_FALSE;
}

// Converts a Java String; false when the conversion left an exception pending.
bool java_text(JNIEnv* env, jstring text, std::string& out)
{
    out = cx_string::js2s(env, text);
    return !(env && env->ExceptionCheck());
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_lumatex_palm_server_feature_1match_create_1partition(JNIEnv*, jclass,
                                                                                         jint partition,
                                                                                         jboolean parallel)
{
    return to_jboolean(create_partition(partition, parallel ? 1 : 0));
}

JNIEXPORT jboolean JNICALL Java_com_lumatex_palm_server_feature_1match_delete_1partition(JNIEnv*, jclass,
                                                                                         jint partition)
{
    return to_jboolean(delete_partition(partition));
}

JNIEXPORT jboolean JNICALL Java_com_lumatex_palm_server_feature_1match_set_1match_1policy(JNIEnv*, jclass,
                                                                                          jint partition,
                                                                                          jint policy)
{
    return to_jboolean(set_match_policy(partition, policy));
}

JNIEXPORT jboolean JNICALL Java_com_lumatex_palm_server_feature_1match_push_1template(JNIEnv* env, jclass,
                                                                                      jstring user,
                                                                                      jstring template_string)
{
    try {
        std::string name, text;
        if (!java_text(env, user, name) || !java_text(env, template_string, text)) return JNI_FALSE;
        return to_jboolean(push_template(name.c_str(), text.c_str()));
    } catch (...) {
        return JNI_FALSE;
    }
}

JNIEXPORT void JNICALL Java_com_lumatex_palm_server_feature_1match_delete_1template(JNIEnv* env, jclass,
                                                                                    jstring user)
{
    try {
        std::string name;
        if (java_text(env, user, name)) delete_template(name.c_str());
    } catch (...) {
    }
}

JNIEXPORT void JNICALL Java_com_lumatex_palm_server_feature_1match_clear_1templates(JNIEnv*, jclass)
{
    clear_templates();
}

JNIEXPORT void JNICALL Java_com_lumatex_palm_server_feature_1match_clear_1partitions(JNIEnv*, jclass)
{
    clear_partitions();
}

JNIEXPORT jboolean JNICALL Java_com_lumatex_palm_server_feature_1match_assign_1user_1to_1partition(
    JNIEnv* env, jclass, jint partition, jstring user)
{
    try {
        std::string name;
        if (!java_text(env, user, name)) return JNI_FALSE;
        return to_jboolean(assign_user_to_partition(partition, name.c_str()));
    } catch (...) {
        return JNI_FALSE;
    }
}

JNIEXPORT void JNICALL Java_com_lumatex_palm_server_feature_1match_remove_1user_1from_1partition(
    JNIEnv* env, jclass, jint partition, jstring user)
{
    try {
        std::string name;
        if (java_text(env, user, name)) remove_user_from_partition(partition, name.c_str());
    } catch (...) {
    }
}

JNIEXPORT jboolean JNICALL Java_com_lumatex_palm_server_feature_1match_match_11v1(
    JNIEnv* env, jclass, jint partition, jstring template_string, jstring template_digest,
    jstring other_template_string)
{
    try {
        std::string text, digest, other;
        if (!java_text(env, template_string, text) || !java_text(env, template_digest, digest) ||
            !java_text(env, other_template_string, other))
            return JNI_FALSE;
        // Only this native refuses empty templates before anything is decoded.
        if (text.empty() || other.empty()) return JNI_FALSE;
        return to_jboolean(match_1v1(partition, text.c_str(), digest.c_str(), other.c_str()));
    } catch (...) {
        return JNI_FALSE;
    }
}

JNIEXPORT jboolean JNICALL Java_com_lumatex_palm_server_feature_1match_match_11v1_1in_1memory(
    JNIEnv* env, jclass, jint partition, jstring template_string, jstring template_digest, jstring user)
{
    try {
        std::string text, digest, name;
        if (!java_text(env, template_string, text) || !java_text(env, template_digest, digest) ||
            !java_text(env, user, name))
            return JNI_FALSE;
        return to_jboolean(match_1v1_in_memory(partition, text.c_str(), digest.c_str(), name.c_str()));
    } catch (...) {
        return JNI_FALSE;
    }
}

JNIEXPORT jboolean JNICALL Java_com_lumatex_palm_server_feature_1match_match_11vN(JNIEnv* env, jclass,
                                                                                  jint partition,
                                                                                  jstring template_string,
                                                                                  jstring template_digest)
{
    try {
        std::string text, digest;
        if (!java_text(env, template_string, text) || !java_text(env, template_digest, digest))
            return JNI_FALSE;
        return to_jboolean(match_1vN(partition, text.c_str(), digest.c_str()));
    } catch (...) {
        return JNI_FALSE;
    }
}

JNIEXPORT jstring JNICALL Java_com_lumatex_palm_server_feature_1match_match_11vN_1get_1identify_1user_1name(
    JNIEnv* env, jclass, jint partition)
{
    try {
        const std::string name(match_1vN_get_identify_user_name(partition));
        return cx_string::str2jstring(env, name);
    } catch (...) {
        return nullptr;
    }
}

JNIEXPORT void JNICALL Java_com_lumatex_palm_server_feature_1match_match_11vN_1reset_1identify_1process(
    JNIEnv*, jclass, jint partition)
{
    match_1vN_reset_identify_process(partition);
}

}  // extern "C"
