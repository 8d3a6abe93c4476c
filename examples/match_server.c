/* A matching server in plain C: makes one template of every line of a gallery
 * file (a collected feature is a template of one cell, an enrollment's of 25
 * or 5), then verifies every probe against the user it names and identifies it
 * among all users. Both files hold lines "<user> <template string> <digest>",
 * as the collection and enrollment examples write them.
 *
 *   match_server <gallery file> <probe file>
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "match/feature_matcher.h"

enum { partition = 1 };

/* Calls `use(user, template string, digest)` for each line of `path`; the
 * number of lines, or -1 when the file cannot be read or `use` refuses one. */
static int each_line(const char* path, int (*use)(const char*, const char*, const char*)) {
    FILE* file = fopen(path, "r");
    if (!file) return -1;
    char* line = NULL;
    size_t capacity = 0;
    int count = 0;
    while (count >= 0 && getline(&line, &capacity, file) > 0) {
        const char* user = strtok(line, " \n");
        const char* text = strtok(NULL, " \n");
        const char* digest = strtok(NULL, " \n");
        if (!user) continue;
        count = text && digest && use(user, text, digest) ? count + 1 : -1;
    }
    free(line);
    fclose(file);
    return count;
}

static int enroll(const char* user, const char* text, const char* digest) {
    (void)digest;
    /* 0 when the text is no template string. */
    return push_template(user, text) && assign_user_to_partition(partition, user);
}

static int probe(const char* user, const char* text, const char* digest) {
    const int verified = match_1v1_in_memory(partition, text, digest, user);
    const char* who = match_1vN(partition, text, digest) ? match_1vN_get_identify_user_name(partition) : "nobody";
    printf("%s: %s, identified as %s\n", user, verified ? "verified" : "not verified", who);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <gallery file> <probe file>\n", argv[0]);
        return 2;
    }
    if (!create_partition(partition, 1)) return 1; /* 1: with worker threads */
    const int users = each_line(argv[1], enroll);
    if (users < 0) {
        fprintf(stderr, "%s: not a gallery\n", argv[1]);
        return 1;
    }
    printf("templates: %d\n", users);
    const int probes = each_line(argv[2], probe);
    clear_partitions();
    clear_templates();
    return probes < 0 ? 1 : 0;
}
