// Start-up cost of the calibration mapping file: installing a sensor's record
// with its file, which reads the tables and checks a spread of them against
// the camera model, against the plain load of the same file without the check
// and against rebuilding the tables, all measured in the same run. The check's
// cost is the first less the second; the rebuild is what the file saves.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "algorithm/camera_model.h"
#include "algorithm/palm_crop.h"

namespace {

const unsigned char CHIP_ID[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// A stored file of the built-in calibration, for the life of the program.
const std::string& stored_file() {
    static const std::string path = [] {
        const std::string p = "/tmp/bench_calib_mapping_" + std::to_string(getpid()) + ".bin";
        palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), true);
        palm_algorithm::store_calib_mapping_file(p, CHIP_ID);
        return p;
    }();
    return path;
}

template <typename F>
double seconds_per_call(F call, int calls) {
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / calls;
}

void load_unchecked() {
    if (!palm_algorithm::load_calib_mapping_file(stored_file(), CHIP_ID)) std::abort();
}

void rebuild_tables() { palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), true); }

// Counters: x_unchecked_load, the checked install over the plain load of the
// same file (the check's share is that less 1), and x_rebuild, the checked
// install over a rebuild of the tables.
void BM_InstallWithCheckedFile(benchmark::State& state) {
    const palm_struct::calib_data calib = palm_algorithm::builtin_default_calib();
    const std::string& path = stored_file();
    const double unchecked = seconds_per_call(load_unchecked, 20);
    const double rebuild = seconds_per_call(rebuild_tables, 3);
    const auto begin = std::chrono::steady_clock::now();
    std::int64_t calls = 0;
    for (auto _ : state) {
        if (palm_algorithm::install_calib_with_mapping_file(calib, path, CHIP_ID) !=
            palm_algorithm::calib_install::installed)
            state.SkipWithError("the intact file was refused");
        benchmark::ClobberMemory();
        ++calls;
    }
    const double checked =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / double(calls ? calls : 1);
    state.counters["x_unchecked_load"] = checked / unchecked;
    state.counters["x_rebuild"] = checked / rebuild;
}
BENCHMARK(BM_InstallWithCheckedFile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(stored_file().c_str());
    return 0;
}
