// Kernel handles over many runs of both ActiveX controls under wine: each
// control is hosted in Wine's ATL container on the simulated sensor and
// started and stopped 40 times, every run with frames flowing; the process's
// handle count, read from the system's handle table (GetProcessHandleCount
// answers 0 under wine), must not grow with the runs. Every object a run makes
// (the capture, its locks, the workflow and its worker) is freed with the
// run, down to the kernel objects its locks hold.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "simulation/simulated_sensor.h"
#include "windows/tests/support/com_test_support.h"
#include "windows/tests/support/host_sensor.h"
#include "windows/tests/support/process_handles.h"

namespace {

constexpr int warm_up_runs = 5;
// Enough that a leak of one handle per run (40) is far above the noise below;
// each run takes one to two seconds under wine.
constexpr int counted_runs = 40;
// Handles that come and go with wine's own bookkeeping between two counts.
constexpr long handle_noise = 8;
constexpr DWORD frame_wait_ms = 20000;

// The process's one simulated sensor, behind both controls' captures.
std::shared_ptr<palm_sim::simulated_sensor> make_sensor() {
    palm_sim::simulated_sensor::settings settings;
    settings.frame_period = std::chrono::microseconds(5000);
    settings.render_variants = 2;
    auto made = std::make_shared<palm_sim::simulated_sensor>(settings);
    made->add_node(palm_sim::make_sensor_node("0A1B2C3D4E5F6071"));
    return made;
}

// A control as a page has it: its DLL registered, hosted in a window.
struct control_kind {
    const char* name;  // also the test's name
    const wchar_t* dll;
    const wchar_t* progid;
    DISPID start, stop;
};

const control_kind controls[] = {
    {"feature_extraction", L"vermo_feature_extract.dll", L"VERMO_FEATURE_EX.vermo_feature_exCtrl.1", 1, 2},
    {"enrollment", L"vermo_enroll_ocx.ocx", L"VERMO_ENROLL_OCX.vermo_enroll_ocxCtrl.1", 1, 3},
};

class hosted_control {
public:
    explicit hosted_control(const control_kind& kind) {
        host_ = CreateWindowExW(0, L"AtlAxWin100", nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
        if (host_) palm_test::host_control(host_, kind.progid, &container_, &control);
    }
    ~hosted_control() {
        if (control) control->Release();
        if (host_) DestroyWindow(host_);
        if (container_) container_->Release();
    }
    hosted_control(const hosted_control&) = delete;
    hosted_control& operator=(const hosted_control&) = delete;

    IDispatch* control = nullptr;

private:
    HWND host_ = nullptr;
    IUnknown* container_ = nullptr;
};

std::shared_ptr<palm_sim::simulated_sensor> sensor;
std::wstring data_path;

// One run as a page makes it: a start, frames flowing through the control's
// capture (this thread answering its windows' messages meanwhile), a stop.
::testing::AssertionResult run_once(IDispatch* control, const control_kind& kind) {
    const std::uint64_t served = sensor->frames_served(0);
    const palm_test::call_result started = palm_test::invoke(
        control, kind.start, {palm_test::text_argument(L""), palm_test::text_argument(data_path.c_str())},
        palm_test::after_call::clear_arguments);
    if (palm_test::bool_of(started) != VARIANT_TRUE) return ::testing::AssertionFailure() << "start failed";
    const bool streamed = palm_test::pump_until([&] { return sensor->frames_served(0) >= served + 3; }, frame_wait_ms);
    const palm_test::call_result stopped =
        palm_test::invoke(control, kind.stop, {}, palm_test::after_call::clear_arguments);
    if (!streamed) return ::testing::AssertionFailure() << "no frames in the run";
    if (palm_test::bool_of(stopped) != VARIANT_TRUE) return ::testing::AssertionFailure() << "stop failed";
    return ::testing::AssertionSuccess();
}

class ControlHandles : public ::testing::TestWithParam<control_kind> {};

TEST_P(ControlHandles, StayFlatOverManyRuns) {
    const control_kind& kind = GetParam();
    hosted_control hosted(kind);
    ASSERT_NE(hosted.control, nullptr);
    // The first runs make what lives as long as the process (the pictures and
    // fonts of the panes, the registries, per-thread work storage).
    for (int run = 0; run < warm_up_runs; ++run) ASSERT_TRUE(run_once(hosted.control, kind)) << "run " << run;
    const std::map<int, long> before = palm_test::process_handles_by_type();
    ASSERT_FALSE(before.empty()) << "the handle table lists this process";
    for (int run = 0; run < counted_runs; ++run) ASSERT_TRUE(run_once(hosted.control, kind)) << "run " << run;
    const std::map<int, long> after = palm_test::process_handles_by_type();
    EXPECT_LE(palm_test::handle_growth(before, after), handle_noise)
        << "handles grew over " << counted_runs << " runs:\n" << palm_test::handle_changes(before, after);
}

// One CTest test each (a run takes most of a second under wine).
INSTANTIATE_TEST_SUITE_P(Controls, ControlHandles, ::testing::ValuesIn(controls),
                         [](const ::testing::TestParamInfo<control_kind>& info) { return std::string(info.param.name); });

class control_session : public ::testing::Environment {
public:
    void SetUp() override {
        palm_test::select_host_sensor();
        sensor = make_sensor();
        palm_test::install_host_sensor(sensor);
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_TRUE(palm_test::atl().ready);
        for (const control_kind& kind : controls) {
            const HMODULE module = LoadLibraryW((palm_test::folder_of_this_program() + kind.dll).c_str());
            ASSERT_NE(module, nullptr) << kind.name;
            ASSERT_EQ(palm_test::call_export(module, "DllRegisterServer"), S_OK) << kind.name;
            modules_.push_back(module);
        }
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("palm_control_handles_" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(folder);
        data_path = folder.wstring() + L"\\";
    }
    void TearDown() override {
        for (HMODULE module : modules_) palm_test::call_export(module, "DllUnregisterServer");
        palm_test::install_host_sensor(nullptr);
        OleUninitialize();
        std::error_code ignored;
        std::filesystem::remove_all(data_path, ignored);
    }

private:
    std::vector<HMODULE> modules_;
};

const auto* const session = ::testing::AddGlobalTestEnvironment(new control_session);

}  // namespace
