// A native server's use of feature_matcher.dll, bound at run time as a Windows
// server binds it: LoadLibrary beside the program, every C entry point by its
// undecorated name through GetProcAddress. Reads the gallery file of rendered
// palms and the probe file, both of "<name> <template string> <digest>" lines
// (the probe's name is the user it belongs to), pushes the users into a
// parallel partition and
// identifies the probe, as the Linux matching host does with the shared
// library; then verifies the probe 1:1 against the identified user. Exits 0
// when every answer is the expected one.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

struct matcher {
    int (*create_partition)(int, int);
    int (*delete_partition)(int);
    void (*clear_partitions)();
    int (*set_match_policy)(int, int);
    int (*push_template)(const char*, const char*);
    int (*delete_template)(const char*);
    void (*clear_templates)();
    int (*assign_user_to_partition)(int, const char*);
    void (*remove_user_from_partition)(int, const char*);
    int (*match_1v1)(int, const char*, const char*, const char*);
    int (*match_1v1_in_memory)(int, const char*, const char*, const char*);
    int (*match_1vN)(int, const char*, const char*);
    const char* (*match_1vN_get_identify_user_name)(int);
    void (*match_1vN_reset_identify_process)(int);
};

template <typename F>
bool bind(HMODULE dll, const char* name, F& out)
{
    const FARPROC found = GetProcAddress(dll, name);
    check(found != nullptr, std::string("GetProcAddress ") + name);
    out = reinterpret_cast<F>(reinterpret_cast<void*>(found));
    return found != nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <gallery file> <probe file>\n", argv[0]);
        return 2;
    }
    const HMODULE dll = LoadLibraryW(L"feature_matcher.dll");
    check(dll != nullptr, "LoadLibrary feature_matcher.dll");
    if (!dll) return 1;
    matcher m{};
    bool bound = true;
    bound &= bind(dll, "create_partition", m.create_partition);
    bound &= bind(dll, "delete_partition", m.delete_partition);
    bound &= bind(dll, "clear_partitions", m.clear_partitions);
    bound &= bind(dll, "set_match_policy", m.set_match_policy);
    bound &= bind(dll, "push_template", m.push_template);
    bound &= bind(dll, "delete_template", m.delete_template);
    bound &= bind(dll, "clear_templates", m.clear_templates);
    bound &= bind(dll, "assign_user_to_partition", m.assign_user_to_partition);
    bound &= bind(dll, "remove_user_from_partition", m.remove_user_from_partition);
    bound &= bind(dll, "match_1v1", m.match_1v1);
    bound &= bind(dll, "match_1v1_in_memory", m.match_1v1_in_memory);
    bound &= bind(dll, "match_1vN", m.match_1vN);
    bound &= bind(dll, "match_1vN_get_identify_user_name", m.match_1vN_get_identify_user_name);
    bound &= bind(dll, "match_1vN_reset_identify_process", m.match_1vN_reset_identify_process);
    if (!bound) return 1;

    std::ifstream gallery(argv[1]);
    std::vector<std::pair<std::string, std::string>> users;
    std::string line, probe, digest, expected;
    while (std::getline(gallery, line)) {
        std::istringstream fields(line);
        std::string name, text;
        fields >> name >> text;
        if (!name.empty()) users.emplace_back(name, text);
    }
    std::ifstream probes(argv[2]);
    if (std::getline(probes, line)) {
        std::istringstream fields(line);
        fields >> expected >> probe >> digest;
    }
    check(users.size() == 5 && !probe.empty() && !expected.empty(), "gallery of 5 users and a probe");
    if (failures) return 1;

    check(m.create_partition(1, 1) == 1, "create_partition(1, parallel)");
    int stored = 0;
    for (const auto& [name, text] : users)
        stored += m.push_template(name.c_str(), text.c_str()) && m.assign_user_to_partition(1, name.c_str());
    check(stored == 5, "push_template and assign_user_to_partition for every user");

    const int identified = m.match_1vN(1, probe.c_str(), digest.c_str());
    const std::string who = identified ? m.match_1vN_get_identify_user_name(1) : "nobody";
    check(identified == 1 && who == expected, "match_1vN identifies " + who + ", expected " + expected);

    // The identified user's template also verifies the probe 1:1, stored or as text.
    std::string expected_text;
    for (const auto& [name, text] : users)
        if (name == expected) expected_text = text;
    check(m.match_1v1_in_memory(1, probe.c_str(), digest.c_str(), expected.c_str()) == 1,
          "match_1v1_in_memory against " + expected);
    check(m.match_1v1(1, probe.c_str(), digest.c_str(), expected_text.c_str()) == 1, "match_1v1 against the text of " + expected);

    // The digest must be there; a partition without members identifies nobody.
    check(m.match_1v1(1, probe.c_str(), nullptr, expected_text.c_str()) == 0, "match_1v1 without a digest");
    for (const auto& user : users) m.remove_user_from_partition(1, user.first.c_str());
    check(m.match_1vN(1, probe.c_str(), digest.c_str()) == 0, "match_1vN in a partition without members");

    check(m.delete_template(expected.c_str()) == 1, "delete_template " + expected);
    check(m.match_1v1_in_memory(1, probe.c_str(), digest.c_str(), expected.c_str()) == 0,
          "match_1v1_in_memory against a deleted user");
    check(m.delete_partition(1) == 1, "delete_partition(1)");
    m.clear_partitions();
    m.clear_templates();
    FreeLibrary(dll);
    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
