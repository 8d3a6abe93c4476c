// Workflow environments on the simulated sensor: the registry, the mapping
// file name, start-up with its failures (each leaving no capture behind), the
// calibration mapping file written once and reused (and a refused record that
// leaves the calibration in use untouched), the firmware version
// retries, the identify workflow, and shut-down that leaves other devices'
// captures alone.
#include "modules/workflow/workflow_environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "algorithm/camera_model.h"
#include "algorithm/palm_crop.h"
#include "data_capture/device_io.h"
#include "data_capture/palm_data_capture.h"
#include "tests/support/recording_callback.h"
#include "tests/support/simulated_sensor_scope.h"

using namespace palm_workflow;
using palm_sim::sim_event;
using palm_test::recording_callback;
namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t MAPPING_FILE_SIZE = 2457608;

std::string read_header(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char id[8] = {};
    in.read(id, 8);
    palm_data_capture::camera_esam_id chip;
    std::copy(id, id + 8, reinterpret_cast<char*>(chip.id));
    return palm_data_capture::device_id_text(chip);
}

class WorkflowEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/palm_env_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        data_path = pattern;
    }
    void TearDown() override {
        destroy_workflow_environment("");
        destroy_workflow_environment(palm_test::SIM_CHIP_ID);
        std::error_code ignored;
        fs::remove_all(data_path, ignored);
    }
    fs::path mapping_file() const { return fs::path(data_path) / "0000000000000000.bin"; }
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
    workflow_environment* first = get_workflow_environment("", "./");
    EXPECT_EQ(first->get_calib_filename(), ".//0000000000000000.bin");
    EXPECT_EQ(get_workflow_environment("", "/elsewhere"), first);
    EXPECT_EQ(get_workflow_environment("0000000000000000", "/elsewhere"), first) << "same key";
    EXPECT_EQ(first->data_path(), "./");
    EXPECT_EQ(get_workflow_environment(palm_test::SIM_CHIP_ID, "")->get_calib_filename(),
              std::string(palm_test::SIM_CHIP_ID) + ".bin");
    // An id from outside never names a file elsewhere.
    workflow_environment* hostile = get_workflow_environment("../../etc/cron.d/x", "/data");
    EXPECT_EQ(hostile->get_calib_filename(), "");
    EXPECT_FALSE(hostile->start_up(0));
    destroy_workflow_environment("../../etc/cron.d/x");
    destroy_workflow_environment("never-registered");  // nothing happens
    destroy_workflow_environment("");
    EXPECT_NE(get_workflow_environment("", "/elsewhere"), nullptr);
    EXPECT_EQ(get_workflow_environment("", "x")->data_path(), "/elsewhere") << "a new environment after destroy";
}

TEST_F(WorkflowEnvironment, StartUpReadsTheSensorAndWritesTheMappingFileOnce) {
    workflow_environment* env = get_workflow_environment("", data_path);
    ASSERT_TRUE(env->start_up(0));
    palm_data_capture::camera_esam_id id;
    env->get_esam_id(id);
    EXPECT_EQ(palm_data_capture::device_id_text(id), palm_test::SIM_CHIP_ID);
    unsigned char password[8];
    env->get_ic_pwd(password);
    const palm_sim::sensor_node node = palm_sim::make_sensor_node(palm_test::SIM_CHIP_ID);
    EXPECT_TRUE(std::equal(password, password + 8, node.ic_password));
    EXPECT_EQ(env->get_firmware_version(), node.firmware_version);
    EXPECT_EQ(env->get_cam_version(), node.firmware_version);
    ASSERT_TRUE(fs::exists(mapping_file()));
    EXPECT_EQ(fs::file_size(mapping_file()), MAPPING_FILE_SIZE);
    EXPECT_EQ(read_header(mapping_file()), palm_test::SIM_CHIP_ID);
    destroy_workflow_environment("");
    EXPECT_EQ(palm_data_capture::find_instance(""), nullptr);

    // Mark the cached tables: a second start that loads them leaves the mark;
    // a rebuild would overwrite it.
    const unsigned char mark[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    {
        std::fstream file(mapping_file(), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(MAPPING_FILE_SIZE - 4);
        file.write(reinterpret_cast<const char*>(mark), 4);
    }
    ASSERT_TRUE(get_workflow_environment("", data_path)->start_up(0));
    {
        std::ifstream file(mapping_file(), std::ios::binary);
        file.seekg(MAPPING_FILE_SIZE - 4);
        unsigned char read[4] = {};
        file.read(reinterpret_cast<char*>(read), 4);
        EXPECT_TRUE(std::equal(read, read + 4, mark)) << "the file was reused, not rebuilt";
    }
    destroy_workflow_environment("");

    // A sensor with another chip id rebuilds the default sensor's file.
    palm_test::simulated_sensor_scope other(palm_test::fast_sensor_settings(), false);
    other->add_node(palm_sim::make_sensor_node("1122334455667788"));
    ASSERT_TRUE(get_workflow_environment("", data_path)->start_up(0));
    EXPECT_EQ(read_header(mapping_file()), "1122334455667788");
    EXPECT_EQ(fs::file_size(mapping_file()), MAPPING_FILE_SIZE);
}

TEST_F(WorkflowEnvironment, RefusedRecordLeavesTheCalibrationInUseAndItsTables) {
    // A first start caches the sensor's tables; the process then runs on the
    // built-in default calibration and its own tables.
    ASSERT_TRUE(get_workflow_environment("", data_path)->start_up(0));
    destroy_workflow_environment("");
    ASSERT_TRUE(fs::exists(mapping_file()));
    const palm_struct::calib_data in_use = palm_algorithm::builtin_default_calib();
    ASSERT_TRUE(palm_algorithm::set_calib_para(in_use, true));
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
    unusable.nir.fx = unusable.vl.fx = 0;
    unsigned char block[palm_struct::CALIB_BLOCK_SIZE];
    palm_sim::write_calib_block(unusable, block);
    sensor->set_calib_block(0, block);
    EXPECT_FALSE(get_workflow_environment("", data_path)->start_up(0));

    const palm_struct::calib_data after = palm_algorithm::CPalmCrop::get_calib_para();
    EXPECT_EQ(std::memcmp(&after.nir, &in_use.nir, sizeof after.nir), 0);
    EXPECT_EQ(std::memcmp(&after.vl, &in_use.vl, sizeof after.vl), 0);
    EXPECT_EQ(std::memcmp(after.homography, in_use.homography, sizeof after.homography), 0);
    EXPECT_EQ(table_sample(), tables_in_use) << "the cached tables went in under the old record";
}

struct failure_case {
    const char* name;
    std::function<void(palm_sim::simulated_sensor&)> fault;
};

class StartUpFailure : public WorkflowEnvironment, public ::testing::WithParamInterface<failure_case> {};

TEST_P(StartUpFailure, FailsAndShutsTheEnvironmentDown) {
    GetParam().fault(*sensor);
    workflow_environment* env = get_workflow_environment("", data_path);
    EXPECT_FALSE(env->start_up(0));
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

TEST_F(WorkflowEnvironment, FileStatusErrorIsAFailedStart) {
    // A path through a symbolic link loop cannot have its status read.
    const fs::path loop = fs::path(data_path) / "loop";
    fs::create_symlink(loop, loop);
    workflow_environment* env = get_workflow_environment("", loop.string());
    EXPECT_FALSE(env->start_up(0));
    EXPECT_EQ(palm_data_capture::find_instance(""), nullptr);
}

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
    const std::uint64_t from = sensor->last_sequence();
    workflow_environment* env = get_workflow_environment("", data_path);
    ASSERT_TRUE(env->start_up(0)) << "a version of 0 does not fail the start";
    EXPECT_EQ(requests(17, from), c.expected_reads);
    EXPECT_EQ(env->get_firmware_version(), c.expect_version ? palm_sim::sensor_node{}.firmware_version : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, FirmwareVersion,
                         ::testing::Values(version_case{"first_read_answers", 0, 1, true},
                                           version_case{"third_read_answers", 2, 3, true},
                                           version_case{"zero_three_times", 5, 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkflowEnvironment, UnreadableVersionDoesNotFailTheStart) {
    sensor->fail_request(0, 17, -1);
    workflow_environment* env = get_workflow_environment("", data_path);
    EXPECT_TRUE(env->start_up(0));
    EXPECT_EQ(env->get_firmware_version(), 0u);
    EXPECT_EQ(env->get_cam_version(), 0u);
}

TEST_F(WorkflowEnvironment, NoSensorAndNoSimulationFailsCleanly) {
    palm_data_capture::set_device_io(palm_data_capture::make_posix_device_io());
    workflow_environment* env = get_workflow_environment("", data_path);
    EXPECT_FALSE(env->start_up(0));
    EXPECT_EQ(palm_data_capture::find_instance(""), nullptr);
    palm_data_capture::set_device_io(sensor.sensor);
}

TEST_F(WorkflowEnvironment, IdentifyWorkflowIsCreatedOnceAndKeepsItsCallback) {
    workflow_environment* env = get_workflow_environment("", data_path);
    recording_callback first, second;
    EXPECT_FALSE(env->create_identify_workflow(0, &first, true)) << "no capture yet";
    ASSERT_TRUE(env->start_up(0));
    EXPECT_EQ(env->get_current_workflow(), nullptr);
    EXPECT_FALSE(env->create_identify_workflow(1, &first, true)) << "only mode 0 exists";
    ASSERT_TRUE(env->create_identify_workflow(0, &first, true));
    i_login_interface* workflow = env->get_current_workflow();
    ASSERT_NE(workflow, nullptr);
    EXPECT_FALSE(workflow->is_suspended());
    ASSERT_TRUE(first.wait([](const recording_callback& r) { return r.frames.size() >= 3; }));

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
    EXPECT_EQ(sensor->open_descriptors(), 0);
}

TEST_F(WorkflowEnvironment, DefaultSensorShutDownLeavesAnotherDevicesRunningCapture) {
    workflow_environment* named = get_workflow_environment(palm_test::SIM_CHIP_ID, data_path);
    ASSERT_TRUE(named->start_up(0));
    recording_callback host;
    ASSERT_TRUE(named->create_identify_workflow(0, &host, true));
    ASSERT_TRUE(host.wait([](const recording_callback& r) { return r.frames.size() >= 2; }));

    get_workflow_environment("", data_path);
    destroy_workflow_environment("");
    EXPECT_NE(palm_data_capture::find_instance(palm_test::SIM_CHIP_ID), nullptr);
    const std::size_t seen = host.frame_count();
    EXPECT_TRUE(host.wait([&](const recording_callback& r) { return r.frames.size() >= seen + 5; }));
}

}  // namespace
