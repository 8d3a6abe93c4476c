/* A native server over the installed matching library, in plain C: pushes the
 * gallery's users into a parallel partition and identifies the probe. Exits 0
 * when the probe is identified as the expected user. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "match/feature_matcher.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <gallery file>\n", argv[0]);
        return 2;
    }
    FILE* gallery = fopen(argv[1], "r");
    if (!gallery || !create_partition(1, 1)) return 1;
    char* line = NULL;
    size_t capacity = 0;
    int users = 0, result = 1;
    while (getline(&line, &capacity, gallery) > 0) {
        char* name = strtok(line, " \n");
        char* text = strtok(NULL, " \n");
        if (!name || !text) break;
        if (strcmp(name, "probe") == 0) {
            const char* digest = strtok(NULL, " \n");
            const char* expected = strtok(NULL, " \n");
            if (!digest || !expected) break;
            if (!match_1vN(1, text, digest)) {
                printf("not identified among %d users\n", users);
                break;
            }
            const char* who = match_1vN_get_identify_user_name(1);
            printf("identified %s among %d users\n", who, users);
            result = strcmp(who, expected) == 0 ? 0 : 1;
            break;
        }
        if (!push_template(name, text) || !assign_user_to_partition(1, name)) {
            fprintf(stderr, "could not store %s\n", name);
            break;
        }
        ++users;
    }
    free(line);
    fclose(gallery);
    clear_partitions();
    clear_templates();
    return result;
}
