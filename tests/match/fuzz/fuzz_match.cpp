// Fuzz target over the template text decoder and the store: every input is
// pushed as a template string, searched 1:N and compared 1:1 in a long-lived
// environment. The first byte chooses how the rest is read: as the text itself,
// or as a template buffer that is Base64-encoded first (which lets the fuzzer
// reach the cell count and the cell bytes behind a well-formed text).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "match/func.h"
#include "tests/match/match_fixture.h"

namespace {

rcg_environment& environment()
{
    static rcg_environment env;
    static const bool ready = env.create_partition(1, false) && env.create_partition(2, true);
    (void)ready;
    return env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    static unsigned pushes = 0;
    rcg_environment& env = environment();
    const std::uint8_t mode = data[0];
    std::string text;
    if (mode & 1) {
        text = match_fixture::base64(std::vector<std::uint8_t>(data + 1, data + size));
    } else {
        text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    }
    const std::string user = "user" + std::to_string(mode >> 4);
    if (env.push_template(user.c_str(), text.c_str())) {
        env.assign_user_to_partition(1 + (mode >> 1 & 1), user.c_str());
        ++pushes;
    }
    env.match_1vN(1 + (mode >> 2 & 1), text.c_str(), nullptr);
    (void)env.get_identify_user_name(1);
    env.match_1v1(1, text.c_str(), "", text.c_str());
    env.match_1v1_in_lib(2, text.c_str(), nullptr, user.c_str());
    if (mode & 8) env.delete_template(user.c_str());
    if (pushes % 64 == 63) env.clear_templates();
    return 0;
}
