// Workflow environments on the simulated sensor: the registry, the mapping
// file name, start-up with its failures (each leaving no capture behind), the
// calibration mapping file written once and reused, rebuilt when its tables
// are damaged (and a refused record that leaves the calibration in use
// untouched), the lines that name a missing sensor, an unopenable node or an
// unwritable data folder, the firmware version retries, the identify
// workflow, and shut-down that leaves other devices' captures alone.
#include "modules/workflow/workflow_environment.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <vector>

#include "algorithm/camera_model.h"
#include "algorithm/palm_crop.h"
#include "data_capture/device_io.h"
#include "data_capture/palm_data_capture.h"
#include "tests/support/recording_callback.h"
#include "tests/support/simulated_sensor_scope.h"
#include "tests/support/test_support.h"

using namespace palm_workflow;
using palm_sim::sim_event;
using palm_test::recording_callback;
namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t MAPPING_FILE_SIZE = 2457608;

// Reads the first 8 bytes of `file` as a chip id and returns its text form. The buffer starts
// zeroed, so a file shorter than 8 bytes leaves the missing bytes as zeros.
std::string read_header(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char id[8] = {};
    in.read(id, 8);
    palm_data_capture::camera_esam_id chip;
    std::copy(id, id + 8, reinterpret_cast<char*>(chip.id));
    return palm_data_capture::device_id_text(chip);
}

std::vector<char> file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file through stream iterators. A file that cannot be opened gives an empty
    // vector.
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put_file_bytes(const fs::path& file, const std::vector<char>& bytes) {
    // Truncates the file first, so the file ends up holding exactly `bytes`, even where it was
    // longer before.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sets the file's modification time a day back and returns it: a write at any
// later moment leaves another time.
fs::file_time_type age_file(const fs::path& file) {
    // The new time is taken from the file's own current time rather than the clock. A later
    // rewrite stamps the file with the present, which is about 24 hours after `long_ago`, so
    // comparing against the returned value tells a reuse from a rewrite.
    const fs::file_time_type long_ago = fs::last_write_time(file) - std::chrono::hours(24);
    fs::last_write_time(file, long_ago);
    return long_ago;
}

// The system's own text for what opening `path` as the call named does.
std::string open_error_text(const std::function<bool()>& attempt) {
    // errno is cleared first, so the text describes only this attempt and not an error left over
    // from an earlier call.
    errno = 0;
    if (attempt()) return "opened";
    return std::strerror(errno);
}

class WorkflowEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a writable
        // array and not a string literal. Each test gets its own fresh folder.
        char pattern[] = "/tmp/palm_env_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        data_path = pattern;
    }
    void TearDown() override {
        // Both the default key and the simulated chip's key are destroyed, so every test starts
        // from an empty registry. Tests that register other ids destroy those themselves.
        destroy_workflow_environment("");
        destroy_workflow_environment(palm_test::SIM_CHIP_ID);
        std::error_code ignored;
        // Passing the error_code overload means a failed removal reports into `ignored` and does
        // not throw inside TearDown.
        fs::remove_all(data_path, ignored);
    }
    // The file name the default sensor uses, as the registry test shows: sixteen zeros followed by
    // .bin, placed in the test's folder.
    fs::path mapping_file() const { return fs::path(data_path) / "0000000000000000.bin"; }
    // Counts the simulated sensor's ioctl events that carry request `number` and whose sequence is
    // greater than `after`. Passing the sequence read before a call restricts the count to
    // requests made by that call.
    int requests(unsigned number, std::uint64_t after = 0) {
        int count = 0;
        for (const auto& e : sensor->events())
            if (e.sequence > after && e.kind == sim_event::ioctl && e.number == number) ++count;
        return count;
    }

    palm_test::simulated_sensor_scope sensor;
    std::string data_path;
};

TEST_F(WorkflowEnvironment, RegistryKeepsTheFirstDataPathAndNamesTheMappingFile) {
    // The first lookup for a key creates the environment and fixes its data path. Later lookups
    // return the same object whatever path they pass.
    const std::shared_ptr<workflow_environment> first = get_workflow_environment("", "./");
    EXPECT_EQ(first->get_calib_filename(), ".//0000000000000000.bin");
    EXPECT_EQ(get_workflow_environment("", "/elsewhere"), first);
    // The empty id and sixteen zeros resolve to one registry entry, so the data path stays "./".
    EXPECT_EQ(get_workflow_environment("0000000000000000", "/elsewhere"), first) << "same key";
    EXPECT_EQ(first->data_path(), "./");
    // With an empty data path, the file name is the bare chip id plus .bin, with no folder in
    // front.
    EXPECT_EQ(get_workflow_environment(palm_test::SIM_CHIP_ID, "")->get_calib_filename(),
              std::string(palm_test::SIM_CHIP_ID) + ".bin");
    // An id from outside never names a file elsewhere.
    const std::shared_ptr<workflow_environment> hostile = get_workflow_environment("../../etc/cron.d/x", "/data");
    // The id contains path separators, so no file name is formed. The start then fails at once.
    EXPECT_EQ(hostile->get_calib_filename(), "");
    EXPECT_FALSE(hostile->start_up(0));
    destroy_workflow_environment("../../etc/cron.d/x");
    // Destroying an id that was never registered must have no effect.
    destroy_workflow_environment("never-registered");  // nothing happens
    destroy_workflow_environment("");
    EXPECT_NE(get_workflow_environment("", "/elsewhere"), nullptr);
    // Destroying at 121 emptied the slot, so 122 registered a new environment with "/elsewhere".
    // This lookup with "x" returns that environment.
    EXPECT_EQ(get_workflow_environment("", "x")->data_path(), "/elsewhere") << "a new environment after destroy";
}

TEST_F(WorkflowEnvironment, StartUpReadsTheSensorAndWritesTheMappingFileOnce) {
    const std::shared_ptr<workflow_environment> env = get_workflow_environment("", data_path);
    // The first start reads the chip id, the IC password and the version, and writes the mapping
    // file, which is absent at this point.
    ASSERT_TRUE(env->start_up(0));
    palm_data_capture::camera_esam_id id;
    env->get_esam_id(id);
    EXPECT_EQ(palm_data_capture::device_id_text(id), palm_test::SIM_CHIP_ID);
    unsigned char password[8];
    env->get_ic_pwd(password);
    const palm_sim::sensor_node node = palm_sim::make_sensor_node(palm_test::SIM_CHIP_ID);
    EXPECT_TRUE(std::equal(password, password + 8, node.ic_password));
    EXPECT_EQ(env->get_firmware_version(), node.firmware_version);
    // For this environment the camera version and the firmware version report the same value.
    EXPECT_EQ(env->get_cam_version(), node.firmware_version);
    ASSERT_TRUE(fs::exists(mapping_file()));
    // 2457608 bytes is an 8-byte chip id header followed by four tables of 640 by 480 two-byte
    // entries: 8 + 4 × 614400. The damage offsets below use the same layout.
    EXPECT_EQ(fs::file_size(mapping_file()), MAPPING_FILE_SIZE);
    EXPECT_EQ(read_header(mapping_file()), palm_test::SIM_CHIP_ID);
    destroy_workflow_environment("");
    // Destroying the environment also removes the capture instance registered under the same key.
    EXPECT_EQ(palm_data_capture::find_instance(""), nullptr);

    // A second start loads the cached tables: any write would move the
    // file's modification time off the old one set here.
    const fs::file_time_type long_ago = age_file(mapping_file());
    ASSERT_TRUE(get_workflow_environment("", data_path)->start_up(0));
    EXPECT_EQ(fs::last_write_time(mapping_file()), long_ago) << "the file was reused, not rebuilt";
    destroy_workflow_environment("");

    // A sensor with another chip id rebuilds the default sensor's file.
    palm_test::simulated_sensor_scope other(palm_test::fast_sensor_settings(), false);
    // The default environment now finds a sensor whose chip id differs from the file's header, so
    // the cached tables no longer fit and the file is rewritten under the new id at the same size.
    other->add_node(palm_sim::make_sensor_node("1122334455667788"));
    ASSERT_TRUE(get_workflow_environment("", data_path)->start_up(0));
    EXPECT_EQ(read_header(mapping_file()), "1122334455667788");
    EXPECT_EQ(fs::file_size(mapping_file()), MAPPING_FILE_SIZE);
}

// One way of damaging the tables while keeping the 8-byte header, so the chip id still matches and
// only the table check can reject the file.
struct damaged_file_case {
    const char* name;
    void (*spoil)(std::vector<char>& file);
};

class DamagedMappingFile : public WorkflowEnvironment, public ::testing::WithParamInterface<damaged_file_case> {};

// The chip id is right but the tables are not the sensor's: start-up says so
// in one line and rebuilds and rewrites the file as for a missing one.
TEST_P(DamagedMappingFile, IsRebuiltAndRewrittenWithOneLine) {
    ASSERT_TRUE(get_workflow_environment("", data_path)->start_up(0));
    destroy_workflow_environment("");
    // The file as the first start wrote it. The rebuilt file is compared against this copy byte
    // for byte.
    const std::vector<char> intact = file_bytes(mapping_file());
    ASSERT_EQ(intact.size(), MAPPING_FILE_SIZE);
    std::vector<char> damaged = intact;
    GetParam().spoil(damaged);
    put_file_bytes(mapping_file(), damaged);

    // Only standard error is captured here, because the rebuild message is the single line
    // expected there.
    testing::internal::CaptureStderr();
    const bool started = get_workflow_environment("", data_path)->start_up(0);
    const std::string written = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started);
    EXPECT_EQ(written, "calibration mapping file " + mapping_file().string() +
                           " does not hold this sensor's tables: rebuilding it\n");
    // The sensor is the same one, so rebuilding from its calibration gives the same bytes as the
    // first start did.
    EXPECT_TRUE(file_bytes(mapping_file()) == intact) << "rewritten as at the first start";
    // The tables in use are the rebuilt ones: the neutral calibration maps
    // the last pixel onto itself.
    palm_struct::_point<int> raw{};
    // With neutral tables the raw coordinates come back as the pixel coordinates times 64. For the
    // last pixel that is 639 × 64 and 479 × 64.
    palm_algorithm::CPalmCrop::MappingForward(palm_struct::_point<int>{639, 479}, raw, false);
    EXPECT_EQ(raw.x, 639 * 64);
    EXPECT_EQ(raw.y, 479 * 64);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedMappingFile,
    ::testing::Values(damaged_file_case{"random_tables",
                                        [](std::vector<char>& f) {
                                            // The fixed seed makes the damage repeatable between
                                            // runs. Writing starts at byte 8, so the chip id
                                            // header stays intact.
                                            std::mt19937 random(5);
                                            for (size_t i = 8; i < f.size(); ++i) f[i] = static_cast<char>(random());
                                        }},
                      damaged_file_case{"second_half_zeroed",
                                        [](std::vector<char>& f) {
                                            // With 2457608 bytes, (2457608 − 8) / 2 = 1228800, so
                                            // bytes from offset 1228808 to the end, the last two
                                            // tables, are set to zero.
                                            std::fill(f.begin() + 8 + (f.size() - 8) / 2, f.end(), '\0');
                                        }},
                      // Small damage: the second 512 bytes of the first table,
                      // and row 300 of the last one.
                      damaged_file_case{"one_block_zeroed",
                                        [](std::vector<char>& f) {
                                            // Zeroes bytes 520 to 1031, which lie inside the first
                                            // table.
                                            std::fill(f.begin() + 8 + 512, f.begin() + 8 + 1024, '\0');
                                        }},
                      damaged_file_case{"one_row_of_the_last_table_zeroed",
                                        [](std::vector<char>& f) {
                                            // 8 + 3 × 614400 + 300 × 1280 = 2227208 is the start
                                            // of row 300 of the fourth table. 640 × 2 = 1280 bytes
                                            // cover one row of two-byte entries.
                                            const size_t row = 8 + 3 * 640 * 480 * 2 + 300 * 640 * 2;
                                            std::fill(f.begin() + row, f.begin() + row + 640 * 2, '\0');
                                        }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkflowEnvironment, IntactMappingFileIsLoadedWithoutALineOrAWrite) {
    ASSERT_TRUE(get_workflow_environment("", data_path)->start_up(0));
    destroy_workflow_environment("");
    const std::vector<char> intact = file_bytes(mapping_file());
    const fs::file_time_type long_ago = age_file(mapping_file());
    // Other tables are in use before the start, so the start must install
    // the file's.
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), true));

    testing::internal::CaptureStderr();
    const bool started = get_workflow_environment("", data_path)->start_up(0);
    const std::string written = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started);
    // An intact file must load silently. Any line on standard error would fail this check.
    EXPECT_EQ(written, "");
    EXPECT_EQ(fs::last_write_time(mapping_file()), long_ago) << "not rewritten";
    EXPECT_TRUE(file_bytes(mapping_file()) == intact);
    palm_struct::_point<int> raw{};
    palm_algorithm::CPalmCrop::MappingForward(palm_struct::_point<int>{639, 479}, raw, false);
    EXPECT_EQ(raw.x, 639 * 64) << "the file's neutral tables are in use";
}

TEST_F(WorkflowEnvironment, RefusedRecordLeavesTheCalibrationInUseAndItsTables) {
    // A first start caches the sensor's tables; the process then runs on the
    // built-in default calibration and its own tables.
    ASSERT_TRUE(get_workflow_environment("", data_path)->start_up(0));
    destroy_workflow_environment("");
    ASSERT_TRUE(fs::exists(mapping_file()));
    const palm_struct::calib_data in_use = palm_algorithm::builtin_default_calib();
    ASSERT_TRUE(palm_algorithm::set_calib_para(in_use, true));
    // Samples an 8 × 8 grid: y = 0, 60, …, 420 and x = 0, 80, …, 560. This is done for both values
    // of the nir flag, giving 2 × 64 points and 256 ints. Equal samples before and after show the
    // tables in use were left unchanged.
    auto table_sample = [] {
        std::vector<int> entries;
        for (bool nir : {true, false})
            for (int y = 0; y < 480; y += 60)
                for (int x = 0; x < 640; x += 80) {
                    palm_struct::_point<int> raw{};
                    palm_algorithm::CPalmCrop::MappingForward(palm_struct::_point<int>{x, y}, raw, nir);
                    entries.push_back(raw.x);
                    entries.push_back(raw.y);
                }
        return entries;
    };
    const std::vector<int> tables_in_use = table_sample();

    // The sensor now reports a record that cannot be used (scales of 0), with
    // its cached tables still matching its chip id.
    palm_struct::calib_data unusable = palm_sim::neutral_calibration();
    // Setting both scales to zero is what makes the record unusable. The chip id stays the same,
    // so the cached file still matches it.
    unusable.nir.fx = unusable.vl.fx = 0;
    unsigned char block[palm_struct::CALIB_BLOCK_SIZE];
    palm_sim::write_calib_block(unusable, block);
    sensor->set_calib_block(0, block);
    // The refused record fails the start even though a matching cached file exists.
    EXPECT_FALSE(get_workflow_environment("", data_path)->start_up(0));

    const palm_struct::calib_data after = palm_algorithm::CPalmCrop::get_calib_para();
    // The record and the homography are compared byte for byte against the built-in default that
    // was installed before the failed start.
    EXPECT_EQ(std::memcmp(&after.nir, &in_use.nir, sizeof after.nir), 0);
    EXPECT_EQ(std::memcmp(&after.vl, &in_use.vl, sizeof after.vl), 0);
    EXPECT_EQ(std::memcmp(after.homography, in_use.homography, sizeof after.homography), 0);
    EXPECT_EQ(table_sample(), tables_in_use) << "the cached tables went in under the old record";
}

// A fault to apply to the simulated sensor before the start. Each case breaks one step of the
// start on node 0.
struct failure_case {
    const char* name;
    std::function<void(palm_sim::simulated_sensor&)> fault;
};

class StartUpFailure : public WorkflowEnvironment, public ::testing::WithParamInterface<failure_case> {};

TEST_P(StartUpFailure, FailsAndShutsTheEnvironmentDown) {
    GetParam().fault(*sensor);
    const std::shared_ptr<workflow_environment> env = get_workflow_environment("", data_path);
    EXPECT_FALSE(env->start_up(0));
    // A failed start must tear down its capture and close every descriptor it opened on the
    // sensor. It must also write no mapping file.
    EXPECT_EQ(palm_data_capture::find_instance(""), nullptr) << "no capture left behind";
    EXPECT_EQ(sensor->open_descriptors(), 0);
    EXPECT_FALSE(fs::exists(mapping_file()));
    EXPECT_EQ(get_workflow_environment("", data_path), env) << "the environment stays registered";

    // Once the sensor behaves, the same environment starts from the beginning.
    sensor->clear_request_faults(0);
    sensor->replug(0);
    sensor->set_calib_block(0, palm_sim::make_sensor_node(palm_test::SIM_CHIP_ID).calib_block);
    EXPECT_TRUE(env->start_up(0));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartUpFailure,
    ::testing::Values(
        failure_case{"chip_id_unreadable", [](palm_sim::simulated_sensor& s) { s.fail_request(0, 12, -1); }},
        failure_case{"never_calibrated", [](palm_sim::simulated_sensor& s) { s.set_never_calibrated(0); }},
        failure_case{"calibration_unreadable", [](palm_sim::simulated_sensor& s) { s.fail_request(0, 10, -1); }},
        failure_case{"ic_password_unreadable",
                     [](palm_sim::simulated_sensor& s) { s.fail_request(0, 16, -1); }},
        failure_case{"no_sensor_to_create", [](palm_sim::simulated_sensor& s) { s.unplug(0); }}),
    [](const auto& info) { return std::string(info.param.name); });

// zero_reads is how many version reads answer 0. expected_reads is how many version requests the
// start should make. expect_version says whether the node's version is kept or 0 is.
struct version_case {
    const char* name;
    int zero_reads;
    int expected_reads;
    bool expect_version;
};

class FirmwareVersion : public WorkflowEnvironment, public ::testing::WithParamInterface<version_case> {};

TEST_P(FirmwareVersion, IsReadAgainWhileItReadsZero) {
    const version_case& c = GetParam();
    sensor->set_version_zero_reads(0, c.zero_reads);
    // Recording the sequence before the start makes `requests` count only the reads this start
    // made.
    const std::uint64_t from = sensor->last_sequence();
    const std::shared_ptr<workflow_environment> env = get_workflow_environment("", data_path);
    ASSERT_TRUE(env->start_up(0)) << "a version of 0 does not fail the start";
    EXPECT_EQ(requests(17, from), c.expected_reads);
    // A default-constructed node supplies the version the simulated node reports. With five zero
    // reads the start stops after three requests and keeps 0.
    EXPECT_EQ(env->get_firmware_version(), c.expect_version ? palm_sim::sensor_node{}.firmware_version : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, FirmwareVersion,
                         ::testing::Values(version_case{"first_read_answers", 0, 1, true},
                                           version_case{"third_read_answers", 2, 3, true},
                                           version_case{"zero_three_times", 5, 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkflowEnvironment, UnreadableVersionDoesNotFailTheStart) {
    // Every read of request 17 fails. The start still succeeds and reports 0 for both versions.
    sensor->fail_request(0, 17, -1);
    const std::shared_ptr<workflow_environment> env = get_workflow_environment("", data_path);
    EXPECT_TRUE(env->start_up(0));
    EXPECT_EQ(env->get_firmware_version(), 0u);
    EXPECT_EQ(env->get_cam_version(), 0u);
}

bool ends_with(const std::string& text, const std::string& end) {
    // The size check comes first, so the compare position `text.size() - end.size()` cannot wrap
    // below zero.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What a failed start printed: standard output and standard error.
struct start_output {
    bool started;
    std::string out;
    std::string err;
};

start_output start_and_capture(const std::string& device_id, const std::string& data_path) {
    // Both streams are captured around a single start. The environment stays registered
    // afterwards, and TearDown or the test destroys it.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool started = get_workflow_environment(device_id, data_path)->start_up(0);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    return {started, out, err};
}

struct unreadable_status_case {
    const char* name;
    // Makes the data folder from the test's folder.
    std::string (*folder)(const std::string& test_folder);
};

class UnreadableMappingFileStatus : public WorkflowEnvironment,
                                    public ::testing::WithParamInterface<unreadable_status_case> {};

// A mapping file name whose status cannot be read fails the start, in a line
// that names the file and gives the system's text, as for a file that
// cannot be written.
TEST_P(UnreadableMappingFileStatus, IsAFailedStartThatNamesTheFileAndTheSystemsText) {
    // The case builds the data folder, which may contain symbolic link loops that make any stat of
    // the file fail.
    const std::string folder = GetParam().folder(data_path);
    const std::string file = folder + "/0000000000000000.bin";
    // The expected text comes from the system's own stat on the same path, which for these loops
    // is the ELOOP text. The test therefore never spells the message out itself.
    const std::string expected_text = open_error_text([&] {
        struct stat status;
        return ::stat(file.c_str(), &status) == 0;
    });
    const start_output run = start_and_capture("", folder);
    EXPECT_FALSE(run.started);
    EXPECT_EQ(palm_data_capture::find_instance(""), nullptr);
    // A file whose status cannot be read fails the start, unlike a file that cannot be written
    // (see UnwritableDataFolder). The whole of standard error is this one line.
    EXPECT_EQ(run.err, "calibration mapping file " + file + ": " + expected_text + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableMappingFileStatus,
    ::testing::Values(unreadable_status_case{"data_folder_is_a_link_to_itself",
                                             [](const std::string& t) {
                                                 const fs::path loop = fs::path(t) / "loop";
                                                 // The link's target is its own path, so resolving
                                                 // any name below the data folder loops.
                                                 fs::create_symlink(loop, loop);
                                                 return loop.string();
                                             }},
                      unreadable_status_case{"file_is_a_link_to_itself",
                                             [](const std::string& t) {
                                                 const fs::path file = fs::path(t) / "0000000000000000.bin";
                                                 // The relative target is the link's own name, so the
                                                 // link resolves back to itself within the folder.
                                                 fs::create_symlink(file.filename(), file);
                                                 return t;
                                             }},
                      unreadable_status_case{"file_and_another_link_lead_to_each_other",
                                             [](const std::string& t) {
                                                 // Two links that point at each other, so resolving
                                                 // either one never ends.
                                                 fs::create_symlink("other.bin", fs::path(t) / "0000000000000000.bin");
                                                 fs::create_symlink("0000000000000000.bin", fs::path(t) / "other.bin");
                                                 return t;
                                             }}),
    [](const auto& info) { return std::string(info.param.name); });

// A start that only loads the mapping file removes what killed writes left
// beside it, as the write of a start that rebuilds the file does: the file's
// temporary and the "<name>.<pid>.<n>.tmp" files of ended processes. Those of
// live processes and other names stay, and the file is not written.
TEST_F(WorkflowEnvironment, AStartThatOnlyLoadsRemovesWhatKilledWritesLeft) {
    ASSERT_TRUE(get_workflow_environment("", data_path)->start_up(0));
    destroy_workflow_environment("");
    const fs::file_time_type long_ago = age_file(mapping_file());
    const std::string file = mapping_file().string();
    // The id of a process that has ended, used so its temporary file counts as left behind by a
    // killed write.
    const std::string ended = std::to_string(palm_test::ended_process());
    // The parent of the test process is alive, so a temporary named with its id must survive the
    // start.
    const std::string alive = std::to_string(getppid());
    // A 1 MiB temporary with the mapping file's plain .tmp suffix, which the start must remove.
    put_file_bytes(file + ".tmp", std::vector<char>(1 << 20, 7));
    put_file_bytes(file + "." + ended + ".0.tmp", std::vector<char>(100, 7));
    // Names expected to remain: the mapping file itself, the live process's temporary, and a
    // temporary belonging to a different chip id.
    std::vector<std::string> kept = {mapping_file().filename().string(),
                                     mapping_file().filename().string() + "." + alive + ".0.tmp",
                                     "1122334455667788.bin.tmp"};
    // The loop starts at index 1 because kept[0] is the mapping file, which the first start
    // already wrote.
    for (size_t i = 1; i < kept.size(); ++i) put_file_bytes(fs::path(data_path) / kept[i], std::vector<char>(100, 7));
    // Sorted, because the comparison at 432 expects names_in to list the folder's entries in this
    // order.
    std::sort(kept.begin(), kept.end());

    const start_output run = start_and_capture("", data_path);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(fs::last_write_time(mapping_file()), long_ago) << "loaded, not written";
    EXPECT_EQ(palm_test::names_in(data_path), kept);
}

TEST_F(WorkflowEnvironment, NoSensorAndNoSimulationFailsCleanly) {
    // Switches to the real system calls, so the start looks at /dev instead of the simulated
    // sensor.
    palm_data_capture::set_device_io(palm_data_capture::make_posix_device_io());
    for (int node = 0; node < 10; ++node)
        if (access(("/dev/vermocam" + std::to_string(node)).c_str(), F_OK) == 0)
            GTEST_SKIP() << "this host has a sensor node";
    const std::string missing =
        open_error_text([] { return ::open("/dev/vermocam0", O_RDWR) >= 0; });
    const start_output run = start_and_capture("", data_path);
    EXPECT_FALSE(run.started);
    EXPECT_EQ(palm_data_capture::find_instance(""), nullptr);
    EXPECT_TRUE(ends_with(run.out, "_init_camera failed\n")) << run.out;
    EXPECT_EQ(run.err, "_init_camera: no sensor found: no /dev/vermocam0 to /dev/vermocam9 (" + missing +
                           "); VERMO_SIMULATED_SENSOR=1 runs the simulated sensor\n");
    // Puts the simulated sensor back for TearDown and for the tests that follow.
    palm_data_capture::set_device_io(sensor.sensor);
}

// The system's own calls, with the sensor nodes looked for in a folder of the
// test in place of /dev.
class redirected_device_io : public palm_data_capture::device_io {
public:
    explicit redirected_device_io(std::string folder) : folder_(std::move(folder)) {}
    int open(const char* path) override {
        const std::string name = fs::path(path).filename().string();
        // "/dev/vermocam3", for example, becomes folder_ + "/vermocam3".
        return posix_->open((folder_ + "/" + name).c_str());
    }
    int close(int fd) override { return posix_->close(fd); }
    long read(int fd, void* buffer, unsigned long size) override { return posix_->read(fd, buffer, size); }
    int ioctl(int fd, unsigned long request, void* argument) override { return posix_->ioctl(fd, request, argument); }
    int semaphore_open(const char*) override { return -1; }
    int semaphore_raise(int) override { return -1; }
    int semaphore_remove(int) override { return -1; }

private:
    std::shared_ptr<palm_data_capture::device_io> posix_ = palm_data_capture::make_posix_device_io();
    std::string folder_;
};

TEST_F(WorkflowEnvironment, UnopenableDeviceNodesAreNamedWithTheSystemsText) {
    // Node 0 is a socket and node 3 a folder: both exist and neither opens
    // as a device, as a node whose driver is gone does not.
    const std::string nodes = data_path + "/nodes";
    fs::create_directory(nodes);
    const std::string socket_node = nodes + "/vermocam0";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Checked before strcpy, so the path together with its terminator fits in sun_path.
    ASSERT_LT(socket_node.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_node.c_str());
    // Binding creates the socket file at the node's path, so vermocam0 exists but opening it as a
    // device fails.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    fs::create_directory(nodes + "/vermocam3");
    // Each call produces an attempt bound to one path, so both texts below come from the system
    // itself.
    auto opens = [](const std::string& path) { return [path] { return ::open(path.c_str(), O_RDWR) >= 0; }; };
    const std::string socket_text = open_error_text(opens(socket_node));
    const std::string folder_text = open_error_text(opens(nodes + "/vermocam3"));

    palm_data_capture::set_device_io(std::make_shared<redirected_device_io>(nodes));
    const start_output run = start_and_capture("", data_path);
    // The simulated sensor is restored before any expectation runs, so later code never sees the
    // redirected calls.
    palm_data_capture::set_device_io(sensor.sensor);
    ::close(listener);
    EXPECT_FALSE(run.started);
    EXPECT_TRUE(ends_with(run.out, "_init_camera failed\n")) << run.out;
    // Only the two nodes that exist and fail appear in the message. Names absent from the folder
    // are not listed.
    EXPECT_EQ(run.err, "_init_camera: no sensor opened: /dev/vermocam0: " + socket_text + "; /dev/vermocam3: " +
                           folder_text + "\n");
}

TEST_F(WorkflowEnvironment, ANamedSensorNotAttachedNamesTheSensorsThatAre) {
    // The only attached sensor is the simulated one, whose chip id differs from the one requested.
    const start_output run = start_and_capture("1122334455667788", data_path);
    EXPECT_FALSE(run.started);
    EXPECT_TRUE(ends_with(run.out, "_init_camera failed\n")) << run.out;
    // The line names each opened node together with the chip id found on it, so the caller can see
    // which sensor is present instead.
    EXPECT_EQ(run.err, "_init_camera: no sensor 1122334455667788 opened: /dev/vermocam0: sensor " +
                           std::string(palm_test::SIM_CHIP_ID) + "\n");
    // TearDown destroys only the default and simulated keys, so this environment is destroyed
    // here.
    destroy_workflow_environment("1122334455667788");
}

struct unwritable_case {
    const char* name;
    // Makes the data folder from the test's folder.
    std::string (*folder)(const std::string& test_folder);
};

class UnwritableDataFolder : public WorkflowEnvironment, public ::testing::WithParamInterface<unwritable_case> {};

TEST_P(UnwritableDataFolder, StartsAndNamesTheFileAndTheSystemsText) {
    // The case returns a folder the mapping file cannot be created in.
    const std::string folder = GetParam().folder(data_path);
    const std::string file = folder + "/0000000000000000.bin";
    // The expected text comes from creating the same file with fopen in "wb" mode. That gives
    // ENOENT for the missing folder and ENOTDIR for a plain file.
    const std::string expected_text = open_error_text([&] {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        if (f) std::fclose(f);
        return f != nullptr;
    });
    const start_output run = start_and_capture("", folder);
    // Losing the cache is not fatal: the start succeeds and reports the failed write as two lines
    // on standard error.
    EXPECT_TRUE(run.started) << "the tables are in use; only their cache is lost";
    EXPECT_EQ(run.err, "palm_workflow_process:start_up:127\tcalibration mapping file not written\n"
                       "calibration mapping file " + file + ": " + expected_text + "\n");
}

INSTANTIATE_TEST_SUITE_P(Table, UnwritableDataFolder,
                         ::testing::Values(unwritable_case{"missing_folder",
                                                           [](const std::string& t) { return t + "/missing"; }},
                                           unwritable_case{"folder_is_a_file",
                                                           [](const std::string& t) {
                                                               // A plain file stands where the folder should be, so
                                                               // any path below it fails with ENOTDIR.
                                                               const std::string f = t + "/plain";
                                                               std::ofstream(f) << "x";
                                                               return f;
                                                           }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkflowEnvironment, IdentifyWorkflowIsCreatedOnceAndKeepsItsCallback) {
    const std::shared_ptr<workflow_environment> env = get_workflow_environment("", data_path);
    recording_callback first, second;
    // The workflow needs the capture the start creates, so asking before start_up fails.
    EXPECT_FALSE(env->create_identify_workflow(0, &first, true)) << "no capture yet";
    ASSERT_TRUE(env->start_up(0));
    EXPECT_EQ(env->get_current_workflow(), nullptr);
    EXPECT_FALSE(env->create_identify_workflow(1, &first, true)) << "only mode 0 exists";
    ASSERT_TRUE(env->create_identify_workflow(0, &first, true));
    i_login_interface* workflow = env->get_current_workflow();
    ASSERT_NE(workflow, nullptr);
    EXPECT_FALSE(workflow->is_suspended());
    // Waiting for three frames shows the workflow is running and delivering frames to the first
    // callback.
    ASSERT_TRUE(first.wait([](const recording_callback& r) { return r.frames.size() >= 3; }));

    // A second create for mode 0 succeeds but keeps the existing workflow. Frames keep going to
    // `first`, and `second` receives none.
    ASSERT_TRUE(env->create_identify_workflow(0, &second, true));
    EXPECT_EQ(env->get_current_workflow(), workflow);
    const std::size_t seen = first.frame_count();
    ASSERT_TRUE(first.wait([&](const recording_callback& r) { return r.frames.size() >= seen + 3; }));
    EXPECT_EQ(second.frame_count(), 0u);

    // Switching hands the workflow to another host.
    ASSERT_TRUE(env->switch_identify_workflow(0, &second));
    ASSERT_TRUE(second.wait([](const recording_callback& r) { return r.frames.size() >= 2; }));

    destroy_workflow_environment("");
    EXPECT_EQ(palm_data_capture::find_instance(""), nullptr);
    // Destroying the environment stops the workflow and its capture, and closes every descriptor
    // on the sensor.
    EXPECT_EQ(sensor->open_descriptors(), 0);
}

TEST_F(WorkflowEnvironment, DefaultSensorShutDownLeavesAnotherDevicesRunningCapture) {
    // The simulated chip is registered under its own id. This capture is therefore separate from
    // the one the default key would own.
    const std::shared_ptr<workflow_environment> named = get_workflow_environment(palm_test::SIM_CHIP_ID, data_path);
    ASSERT_TRUE(named->start_up(0));
    recording_callback host;
    ASSERT_TRUE(named->create_identify_workflow(0, &host, true));
    ASSERT_TRUE(host.wait([](const recording_callback& r) { return r.frames.size() >= 2; }));

    // Registers the default environment without starting it. Its destruction must leave the named
    // capture alone.
    get_workflow_environment("", data_path);
    destroy_workflow_environment("");
    EXPECT_NE(palm_data_capture::find_instance(palm_test::SIM_CHIP_ID), nullptr);
    const std::size_t seen = host.frame_count();
    // The named capture keeps delivering frames after the default environment is destroyed.
    EXPECT_TRUE(host.wait([&](const recording_callback& r) { return r.frames.size() >= seen + 5; }));
}

}  // namespace
