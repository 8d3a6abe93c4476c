// A native host of the installed collection library: runs collection on the
// default sensor until the first frame with a feature, then prints its
// template string and digest.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "bridges/palm_collect_bridge.h"

namespace {

// Keeps only the first feature that arrives. Calls with a null frame or an empty feature are
// ignored, and once a feature is stored, later ones are dropped under the mutex.
class first_feature : public i_palm_cpp_ui_callback {
public:
    bool init(int, int) override { return true; }
    void attach(frame_info_lumatex* frame, std::string fea, std::string md5) override
    {
        if (!frame || fea.empty()) return;
        std::lock_guard<std::mutex> lock(mutex);
        if (!feature.empty()) return;
        feature = fea;
        digest = md5;
        width = frame->first_width;
        height = frame->first_height;
        // Wakes main, which is blocked in wait.
        arrived.notify_all();
    }
    int notify(int, int, int, std::string, std::string) override { return 0; }

    bool wait(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also catches a feature stored before the wait began. It returns false if
        // none has arrived by the time limit.
        return arrived.wait_for(lock, limit, [this] { return !feature.empty(); });
    }

    std::mutex mutex;
    std::condition_variable arrived;
    std::string feature, digest;
    int width = 0, height = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <data path>\n", argv[0]);
        // A wrong argument count exits with 2, while collection failures exit with 1.
        return 2;
    }
    first_feature host;
    // The data path is the only argument; the first argument is passed as an empty string.
    if (!start_collect("", argv[1], &host)) {
        std::fprintf(stderr, "collection did not start\n");
        return 1;
    }
    const bool got = host.wait(std::chrono::seconds(60));
    // Collection is stopped whether or not a feature arrived, before anything is printed.
    stop_collect();
    if (!got) {
        std::fprintf(stderr, "no feature arrived\n");
        return 1;
    }
    std::printf("FRAME: %dx%d\nFEATURE: %s\nMD5: %s\n", host.width, host.height, host.feature.c_str(),
                host.digest.c_str());
    return 0;
}
