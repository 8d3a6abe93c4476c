/* The matching library's C functions, for a native server program: templates
 * are kept in memory under user names, users are grouped into numbered
 * partitions, and template strings are verified (1:1) or identified (1:N).
 * Any number of threads may call them at once. An int result is 1 or 0; a
 * null user name or template string is answered like a failure. The name that
 * match_1vN_get_identify_user_name returns belongs to the library and is the
 * calling thread's result: read it on the thread that made the 1:N request and
 * copy it before that thread's next request on the partition.
 *
 * The template digest of a probe (the MD5 of its template string) is not
 * read: the text itself is decoded and compared. Only match_1v1 answers 0 for
 * a null digest; any other digest, the empty one included, changes nothing.
 *
 * The header needs nothing but a C or C++ compiler; link libfeature_matcher. */
#ifndef FEATURE_MATCHER_H
#define FEATURE_MATCHER_H

/* The Windows DLL names its exports in a module definition file instead. */
#if defined(__GNUC__) && !defined(_WIN32)
#define FEATURE_MATCHER_EXPORT __attribute__((visibility("default")))
#else
#define FEATURE_MATCHER_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A non-zero `parallel` gives the partition worker threads. */
FEATURE_MATCHER_EXPORT int create_partition(int partition, int parallel);
FEATURE_MATCHER_EXPORT int delete_partition(int partition);
FEATURE_MATCHER_EXPORT void clear_partitions(void);
/* The partition's acceptance policy, 0 to 4; a new partition has policy 1.
 * A comparison gives a palm-print distance d1 and a palm-vein distance d2
 * (0 to 1, lower is closer); it is accepted when d1 <= t1, d2 <= t2 and
 * d1 + d2 < tsum (a 1:N candidate also needs d1 < t1 and d2 < t2):
 *
 *   policy   t1      t2      tsum
 *   0        0.35    0.34    0.622
 *   1        0.36    0.35    0.592   the default
 *   2        0.342   0.324   0.562   the strictest: each limit the lowest
 *   3        0.352   0.346   0.644
 *   4        0.36    0.35    0.65    the loosest: each limit the highest
 *
 * Every pair policy 2 accepts, every other policy accepts too, and policy 4
 * accepts every pair any other one does; 0 accepts a subset of 3, while 1
 * (tighter sum, wider single limits) and 0 or 3 each accept pairs the other
 * refuses. Any other policy value answers 0 and changes nothing. */
FEATURE_MATCHER_EXPORT int set_match_policy(int partition, int policy);

/* 1 when the template string decodes; replaces the user's template (the
 * user keeps its partitions). */
FEATURE_MATCHER_EXPORT int push_template(const char* user, const char* template_string);
/* 1 when the user was known. Removes the template and the user's membership
 * of every partition: a user pushed again afterwards is assigned again. */
FEATURE_MATCHER_EXPORT int delete_template(const char* user);
/* Every template, and with them every partition's members. */
FEATURE_MATCHER_EXPORT void clear_templates(void);
FEATURE_MATCHER_EXPORT int assign_user_to_partition(int partition, const char* user);
FEATURE_MATCHER_EXPORT void remove_user_from_partition(int partition, const char* user);

/* A template string against another one, under the partition's policy. */
FEATURE_MATCHER_EXPORT int match_1v1(int partition, const char* template_string, const char* template_digest,
                                     const char* other_template_string);
/* A template string against a stored user's template. */
FEATURE_MATCHER_EXPORT int match_1v1_in_memory(int partition, const char* template_string,
                                               const char* template_digest, const char* user);
/* 1 when a member of the partition is identified; its name is then read with
 * match_1vN_get_identify_user_name on the same thread. */
FEATURE_MATCHER_EXPORT int match_1vN(int partition, const char* template_string, const char* template_digest);
FEATURE_MATCHER_EXPORT const char* match_1vN_get_identify_user_name(int partition);
FEATURE_MATCHER_EXPORT void match_1vN_reset_identify_process(int partition);

#ifdef __cplusplus
}
#endif

#endif
