// A host of the core for the loading test.
//   loading_host load <folder>   changes to <folder>, asks for the
//                                environment's sensor and prints the path of
//                                every simulated sensor's library loaded
//   loading_host start <folder>  starts a workflow environment with data in
//                                <folder> (its failure line goes to stderr)
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "data_capture/device_io.h"
#include "data_capture/sensor_factories.h"
#include "modules/workflow/workflow_environment.h"

namespace {

int print_simulation_library(dl_phdr_info* info, size_t, void*) {
    if (info->dlpi_name && std::strstr(info->dlpi_name, "palm_simulation")) std::printf("%s\n", info->dlpi_name);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[1];
    if (mode == "load") {
        if (chdir(argv[2]) != 0) return 3;
        const bool made = palm_data_capture::make_environment_device_io() != nullptr;
        dl_iterate_phdr(print_simulation_library, nullptr);
        return made ? 0 : 1;
    }
    if (mode == "start") return palm_workflow::get_workflow_environment("", argv[2])->start_up(0) ? 0 : 1;
    return 2;
}
