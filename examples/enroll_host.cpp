// A native enrollment host: runs one three-stage enrollment on the default
// sensor, prints its prompts and progress, and on success prints the finished
// template's string and digest and, when given a file and a name, appends
// "<name> <template string> <digest>" to the file, the form the matching
// server example reads.
//
//   enroll_host <data path> [<file> <name>]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "bridges/palm_enroll_bridge.h"

namespace {

class enrollment : public i_palm_cpp_ui_callback {
public:
    bool init(int, int) override { return true; }
    void attach(frame_info_lumatex*, std::string, std::string) override {}  // the camera image, for a view

    // On the run's worker thread: prompts (3), progress (4), the end (5 or 6).
    int notify(int code, int a, int b, std::string fea, std::string md5) override {
        if (code == 3) {
            std::printf("stage %d, prompt %d\n", a >> 16, b);
        } else if (code == 4) {
            const int collected = b >> 16;
            if (collected != shown_) std::printf("collected %d of %d\n", collected, b & 0xFFFF);
            shown_ = collected;
        } else if (code == 5 || code == 6) {
            std::lock_guard<std::mutex> lock(mutex_);
            result_ = code;
            template_ = fea;
            digest_ = md5;
            ended_.notify_all();
        }
        std::fflush(stdout);
        return 0;
    }

    // 5 (finished) or 6 (failed); 0 when the limit passed first.
    int wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        ended_.wait_for(lock, limit, [this] { return result_ != 0; });
        return result_;
    }

    std::mutex mutex_;
    std::condition_variable ended_;
    int result_ = 0;
    int shown_ = -1;
    std::string template_, digest_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s <data path> [<file> <name>]\n", argv[0]);
        return 2;
    }
    enrollment host;
    if (!start_enroll("", argv[1], &host)) {
        std::fprintf(stderr, "enrollment did not start\n");
        return 1;
    }
    const int result = host.wait(std::chrono::seconds(180));
    stop_enroll();  // the run stays until it is stopped, also after code 5 or 6
    if (result != 5) {
        std::fprintf(stderr, result == 6 ? "the enrollment failed\n" : "the enrollment did not end\n");
        return 1;
    }
    std::printf("TEMPLATE: %s\nMD5: %s\n", host.template_.c_str(), host.digest_.c_str());
    if (argc == 4) {
        std::FILE* file = std::fopen(argv[2], "a");
        if (!file) return 1;
        std::fprintf(file, "%s %s %s\n", argv[3], host.template_.c_str(), host.digest_.c_str());
        if (std::fclose(file) != 0) return 1;
    }
    return 0;
}
