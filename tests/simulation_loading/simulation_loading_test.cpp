// The simulated sensor's library is taken only from the real folder of the
// core that a host loaded: not from a folder a relative LD_LIBRARY_PATH entry
// names after the host changed its working directory, nor from the folder of
// a link to the core. Where the library is missing, a start names it, the
// folder it was looked for in, the loader's reason and how to install it, for
// any non-empty value of VERMO_SIMULATED_SENSOR.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

struct run_result {
    int status;
    std::string out;
    std::string err;
};

class SimulationLoading : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(::testing::TempDir()) / ("simulation_loading_" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        root_ = fs::canonical(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // <folder>/lib with a copy of the core (and, when asked, of the simulated
    // sensor's library) and a link to the algorithm library it needs.
    fs::path core_folder(const std::string& folder, bool with_simulation) {
        const fs::path lib = root_ / folder / "lib";
        fs::create_directories(lib);
        fs::copy_file(CORE_FILE, lib / CORE_NAME);
        fs::create_symlink(ALGORITHM_FILE, lib / ALGORITHM_NAME);
        if (with_simulation) fs::copy_file(SIMULATION_FILE, lib / "libpalm_simulation.so");
        return lib;
    }
    // <folder>/lib/libpalm_simulation.so: the decoy.
    void decoy_in(const std::string& folder) {
        fs::create_directories(root_ / folder / "lib");
        fs::copy_file(DECOY_LIBRARY, root_ / folder / "lib" / "libpalm_simulation.so");
    }
    // Runs the host in `working` with the environment changed by `settings`
    // (env's words: options first).
    run_result host(const fs::path& working, const std::string& settings, const std::string& mode,
                    const fs::path& argument) {
        const fs::path out = root_ / "host.out", err = root_ / "host.err";
        const std::string command = "cd " + quoted(working.string()) + " && env " + settings + " DECOY_MARKER=" +
                                    quoted(marker().string()) + " " + quoted(LOADING_HOST) + " " +
                                    mode + " " + quoted(argument.string()) + " >" + quoted(out.string()) + " 2>" +
                                    quoted(err.string());
        const int status = std::system(command.c_str());
        return {status, read_text(out), read_text(err)};
    }
    fs::path marker() const { return root_ / "decoy_ran"; }

    fs::path root_;
};

TEST_F(SimulationLoading, ARelativeLibraryPathDoesNotFollowTheWorkingDirectory) {
    const fs::path lib = core_folder("start", true);
    decoy_in("elsewhere");
    const run_result run =
        host(root_ / "start", "LD_LIBRARY_PATH=lib VERMO_SIMULATED_SENSOR=1", "load", root_ / "elsewhere");
    EXPECT_FALSE(fs::exists(marker())) << "the decoy ran: " << read_text(marker());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, (lib / "libpalm_simulation.so").string() + "\n");
}

TEST_F(SimulationLoading, ALinkedCoreTakesTheLibraryFromItsRealFolder) {
    const fs::path real = core_folder("real", true);
    decoy_in("linked");
    const fs::path linked = root_ / "linked" / "lib";
    fs::create_symlink(real / CORE_NAME, linked / CORE_NAME);
    fs::create_symlink(ALGORITHM_FILE, linked / ALGORITHM_NAME);
    const run_result run = host(root_, "LD_LIBRARY_PATH=" + quoted(linked.string()) + " VERMO_SIMULATED_SENSOR=1",
                                "load", root_);
    EXPECT_FALSE(fs::exists(marker())) << "the decoy ran: " << read_text(marker());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, (real / "libpalm_simulation.so").string() + "\n");
}

TEST_F(SimulationLoading, AMissingLibraryIsNamedWithTheLoadersReason) {
    for (int node = 0; node < 10; ++node)
        if (access(("/dev/vermocam" + std::to_string(node)).c_str(), F_OK) == 0)
            GTEST_SKIP() << "this host has a sensor node";
    const fs::path lib = core_folder("bare", false);
    decoy_in("data");  // the working directory's lib/, which must not count
    const std::string missing = (lib / "libpalm_simulation.so").string();
    ASSERT_EQ(dlopen(missing.c_str(), RTLD_NOW), nullptr);
    const std::string reason = dlerror();
    const std::string no_nodes =
        "_init_camera: no sensor found: no /dev/vermocam0 to /dev/vermocam9 (No such file or directory)";
    const std::string not_loaded = "; VERMO_SIMULATED_SENSOR is set, but the simulated sensor's library "
                                   "libpalm_simulation.so was not loaded from " +
                                   lib.string() + "/: " + reason;
    struct variable_case {
        const char* setting;
        std::string note;
    };
    const variable_case cases[] = {
        {"VERMO_SIMULATED_SENSOR=1", not_loaded +
                                         "; cmake --install <build folder> --prefix <prefix> --component simulation "
                                         "installs it there, beside a core installed with the same prefix"},
        {"VERMO_SIMULATED_SENSOR=0", ""},  // any non-empty value asks for it: the same note
        {"-u VERMO_SIMULATED_SENSOR", "; VERMO_SIMULATED_SENSOR=1 runs the simulated sensor"},
    };
    for (const variable_case& c : cases) {
        const std::string note = c.note.empty() ? cases[0].note : c.note;
        const run_result run = host(root_ / "data", std::string(c.setting) + " LD_LIBRARY_PATH=" + quoted(lib.string()),
                                    "start", root_ / "data");
        EXPECT_NE(run.status, 0) << c.setting;
        EXPECT_EQ(run.err, no_nodes + note + "\n") << c.setting;
    }

    // A core in a build folder (beside its CMakeCache.txt): the build makes
    // the library there, no install does.
    std::ofstream(lib / "CMakeCache.txt") << "# a build folder\n";
    const run_result in_build = host(root_ / "data", "VERMO_SIMULATED_SENSOR=1 LD_LIBRARY_PATH=" + quoted(lib.string()),
                                     "start", root_ / "data");
    EXPECT_NE(in_build.status, 0);
    EXPECT_EQ(in_build.err, no_nodes + not_loaded + "; the build makes it beside the core: cmake --build " +
                                lib.string() + " --target palm_simulation\n");
    EXPECT_FALSE(fs::exists(marker())) << "the decoy ran: " << read_text(marker());
}

}  // namespace
