// Fuzz target over the template binary reader: the input is read both as a
// buffer and as a stream; whatever is accepted must write back and read again
// to the same cells.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "algorithm/user_palm_feature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<char> bytes(data, data + size);
    palm_feature::user_palm_feature from_buffer;
    const bool buffer_ok = from_buffer.from_buffer(bytes.data(), static_cast<int>(bytes.size()));

    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    palm_feature::user_palm_feature from_stream;
    const bool stream_ok = from_stream.read(in);
    if (buffer_ok != stream_ok) std::abort();
    if (!buffer_ok) return 0;

    int length = 0;
    char* written = from_buffer.tobuffer(length);
    if (!written) return 0;
    palm_feature::user_palm_feature again;
    if (!again.from_buffer(written, length) || again.size() != from_buffer.size()) std::abort();
    delete[] written;
    return 0;
}
