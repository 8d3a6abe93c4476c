// A native collection host: runs collection on the default sensor, stops it
// from its own callback on the first frame that carries a feature, prints that
// feature's template string and digest and, when given a file and a name,
// appends "<name> <template string> <digest>" to the file, the form the
// matching server example reads.
//
//   collect_host <data path> [<file> <name>]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "bridges/palm_collect_bridge.h"

namespace {

class first_feature : public i_palm_cpp_ui_callback {
public:
    bool init(int, int) override { return true; }

    // On the run's worker thread, once a frame (a null frame: none came).
    void attach(frame_info_lumatex* frame, std::string fea, std::string md5) override {
        if (!frame || fea.empty()) return;  // no frame, or no palm in it
        // Stopped from its own callback: no callback of this run follows this one.
        stop_collect();
        std::lock_guard<std::mutex> lock(mutex_);
        feature_ = fea;
        digest_ = md5;
        width_ = frame->first_width;
        height_ = frame->first_height;
        arrived_.notify_all();
    }

    int notify(int, int, int, std::string, std::string) override { return 0; }  // enrollment only

    bool wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, limit, [this] { return !feature_.empty(); });
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string feature_, digest_;
    int width_ = 0, height_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s <data path> [<file> <name>]\n", argv[0]);
        return 2;
    }
    first_feature host;
    if (!start_collect("", argv[1], &host)) {
        std::fprintf(stderr, "collection did not start\n");
        return 1;
    }
    if (!host.wait(std::chrono::seconds(60))) {
        stop_collect();
        std::fprintf(stderr, "no feature arrived\n");
        return 1;
    }
    std::printf("FRAME: %dx%d\nFEATURE: %s\nMD5: %s\n", host.width_, host.height_, host.feature_.c_str(),
                host.digest_.c_str());
    // The callback's stop ended the run: nothing is left to stop here.
    std::printf("STOPPED: %s\n", is_collect_stopped() ? "yes" : "no");
    if (argc == 4) {
        std::FILE* file = std::fopen(argv[2], "a");
        if (!file) return 1;
        std::fprintf(file, "%s %s %s\n", argv[3], host.feature_.c_str(), host.digest_.c_str());
        if (std::fclose(file) != 0) return 1;
    }
    return 0;
}
