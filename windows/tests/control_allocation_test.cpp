// Both ActiveX controls under allocation failure, as a hostile host drives
// them: the program loads each control DLL and points the DLL's own imports of
// the C runtime's allocation functions at counters here, which fail the n-th
// allocation made on this (the window) thread. Each entry point or event path
// is run for n = 1, 2, ... until it completes without a failure; after every
// failed run the result must be the clean one (E_OUTOFMEMORY, FALSE or
// EnrollFail) with nothing left open: no sensor device held, the control's
// status 0, and the last, unfailed run must then succeed. A stop is also run
// with two allocations failing: its helper thread's, and each one after it.
// The shipped DLLs carry nothing of this: the counters live in this program
// only.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simulation/simulated_sensor.h"
#include "windows/tests/support/allocation_faults.h"
#include "windows/tests/support/com_test_support.h"
#include "windows/tests/support/host_sensor.h"

namespace {

using namespace std::chrono_literals;

using palm_test::arm;
using palm_test::disarm;

// Past this many allocations a path is taken to loop for ever.
constexpr long allocation_limit = 20000;

// Runs `attempt` with allocation n failing for n = 1, 2, ... until it runs
// with none failing; `check` looks at each outcome (whether one failed).
// The number of failures injected.
template <typename Attempt, typename Check>
long for_each_failure(Attempt&& attempt, Check&& check) {
    for (long n = 1; n < allocation_limit; ++n) {
        arm(n);
        auto outcome = attempt();
        const bool failed = disarm();
        check(outcome, failed, n);
        if (::testing::Test::HasFatalFailure() || !failed) {
            return n - 1;
        }
    }
    ADD_FAILURE() << "no run without a failure";
    return allocation_limit;
}

// ---------------------------------------------------------------------------
// The controls

struct control_dll {
    const wchar_t* file;
    CLSID clsid;
    IID events_iid;
};

const control_dll feature_extraction{L"vermo_feature_extract.dll",
                                     {0xA03B497B, 0x4889, 0x4BFD, {0x80, 0x8E, 0x0B, 0x07, 0x6B, 0xB0, 0x6E, 0xD5}},
                                     {0x7171FDBB, 0x69DB, 0x4064, {0xB2, 0xA1, 0x4E, 0x2A, 0xD3, 0x32, 0x3B, 0xBC}}};
const control_dll enrollment{L"vermo_enroll_ocx.ocx",
                             {0x45B8B2B1, 0x0541, 0x48C9, {0xAD, 0xDB, 0x3E, 0xD8, 0x55, 0xC3, 0x1A, 0xFA}},
                             {0xAFFACC64, 0x58BB, 0x4696, {0xA0, 0xC3, 0x15, 0x86, 0xDC, 0xA5, 0x34, 0xCB}}};

// Both methods' DISPIDs that the tests call.
constexpr DISPID d_start = 1;
constexpr DISPID d_stop_extraction = 2;
constexpr DISPID d_status_extraction = 5;
constexpr DISPID d_stop_enrollment = 3;
constexpr DISPID d_status_enrollment = 4;

// The DLL loaded and its allocation imports patched (once each).
IClassFactory* factory_of(const control_dll& dll) {
    HMODULE module = GetModuleHandleW(dll.file);
    if (!module) {
        module = LoadLibraryW((palm_test::folder_of_this_program() + dll.file).c_str());
        if (!module || !palm_test::patch_allocation_imports(module)) {
            return nullptr;
        }
    }
    using get_class_object = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    const auto get = palm_test::export_of<get_class_object>(module, "DllGetClassObject");
    IClassFactory* factory = nullptr;
    if (!get || FAILED(get(dll.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
        return nullptr;
    }
    return factory;
}

// How a control is held.
enum class holding {
    activated,     // in a host window of Wine's ATL container, as a page holds it
    not_activated  // created and never activated, as a script host's CreateObject makes it
};

// A control in a host window of Wine's ATL container, as a page holds it, or
// created only. `failing_activation`: the allocation of the activation that
// fails (0: none).
class hosted {
public:
    explicit hosted(const control_dll& dll, holding how = holding::activated, long failing_activation = 0) {
        IClassFactory* factory = factory_of(dll);
        if (!factory || !palm_test::atl().ready) {
            return;
        }
        factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&control));
        factory->Release();
        if (how == holding::not_activated) {
            return;
        }
        host_ = CreateWindowExW(0, L"AtlAxWin100", nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
        using attach_function = HRESULT(WINAPI*)(IUnknown*, HWND, IUnknown**);
        const auto attach =
            palm_test::export_of<attach_function>(GetModuleHandleW(L"atl100.dll"), "AtlAxAttachControl");
        if (!control || !host_ || !attach) {
            return;
        }
        if (failing_activation > 0) {
            arm(failing_activation);
        }
        const HRESULT attached = attach(control, host_, &container_);
        if (failing_activation > 0) {
            activation_failed = disarm() > 0;
        }
        if (SUCCEEDED(attached)) {
            window = FindWindowExW(host_, nullptr, L"Static", nullptr);
        }
    }
    ~hosted() {
        remove();
        if (control) {
            control->Release();
        }
    }
    hosted(const hosted&) = delete;
    hosted& operator=(const hosted&) = delete;

    // The page goes: the control's window is destroyed and the container lets
    // go; a control that was never activated is released (its last reference).
    void remove() {
        if (host_) {
            DestroyWindow(host_);
            host_ = nullptr;
        }
        if (container_) {
            container_->Release();
            container_ = nullptr;
        }
        if (!window && control) {
            control->Release();
            control = nullptr;
        }
    }

    IDispatch* control = nullptr;
    HWND window = nullptr;          // the control's window in the host, once activated
    bool activation_failed = false;  // the failing allocation of the activation came

private:
    HWND host_ = nullptr;
    IUnknown* container_ = nullptr;
};

palm_test::call_result call(IDispatch* control, DISPID id, std::vector<VARIANT> arguments = {}) {
    palm_test::call_result result =
        palm_test::invoke(control, id, std::move(arguments), palm_test::after_call::clear_arguments);
    if (FAILED(result.hr)) {
        VariantClear(&result.value);
    }
    return result;
}

// ---------------------------------------------------------------------------
// The sensor

std::shared_ptr<palm_sim::simulated_sensor>& sensor() {
    static std::shared_ptr<palm_sim::simulated_sensor> shared;
    return shared;
}

std::wstring data_path;

// Whether a device of the sensor is open now.
bool sensor_held() { return sensor()->open_descriptors() > 0; }

class allocation_environment : public ::testing::Environment {
public:
    void SetUp() override {
        palm_test::select_host_sensor();
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        palm_sim::simulated_sensor::settings settings;
        settings.frame_period = std::chrono::microseconds(5000);
        settings.render_variants = 2;
        sensor() = std::make_shared<palm_sim::simulated_sensor>(settings);
        sensor()->add_node(palm_sim::make_sensor_node("0A1B2C3D4E5F6071"));
        palm_test::install_host_sensor(sensor());
        const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                             ("palm_allocation_" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(folder);
        data_path = folder.wstring();
    }
    void TearDown() override {
        palm_test::install_host_sensor(nullptr);
        OleUninitialize();
        std::error_code ignored;
        std::filesystem::remove_all(data_path, ignored);
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new allocation_environment);

// ---------------------------------------------------------------------------
// Creation and the event connection

const control_dll* const both_controls[] = {&feature_extraction, &enrollment};

// The first creation of the process starts what the DLL starts once (GDI+,
// its pin in memory); every later one only the object. This runs first, with
// neither DLL loaded before.
TEST(control_allocation, CreationFailsWithOutOfMemoryOrGivesAWholeControl) {
    for (const control_dll* dll : both_controls) {
        SCOPED_TRACE(testing::Message() << dll->file);
        ASSERT_EQ(GetModuleHandleW(dll->file), nullptr) << "the first creation of the process is tested";
        IClassFactory* factory = factory_of(*dll);
        ASSERT_NE(factory, nullptr);
        struct outcome {
            HRESULT hr;
            IDispatch* control;
        };
        const long failures = for_each_failure(
            [&] {
                IDispatch* control = nullptr;
                const HRESULT hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&control));
                return outcome{hr, control};
            },
            [&](const outcome& made, bool failed, long n) {
                if (failed && made.hr != S_OK) {
                    // Refused; else the control did without what failed (a picture).
                    EXPECT_EQ(made.hr, E_OUTOFMEMORY) << "allocation " << n;
                    EXPECT_EQ(made.control, nullptr) << "allocation " << n;
                } else {
                    EXPECT_EQ(made.hr, S_OK);
                    ASSERT_NE(made.control, nullptr);
                }
                if (made.control) {
                    made.control->Release();
                }
            });
        EXPECT_GT(failures, 0);
        factory->Release();
    }
}

TEST(control_allocation, AdviseFailsWithOutOfMemoryAndHoldsNoSink) {
    for (const control_dll* dll : both_controls) {
        SCOPED_TRACE(testing::Message() << dll->file);
        hosted page(*dll);
        ASSERT_NE(page.control, nullptr);
        IConnectionPointContainer* container = nullptr;
        ASSERT_EQ(page.control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
                  S_OK);
        IConnectionPoint* point = nullptr;
        ASSERT_EQ(container->FindConnectionPoint(dll->events_iid, &point), S_OK);
        container->Release();
        palm_test::event_sink sink(dll->events_iid, L"");
        struct outcome {
            HRESULT hr;
            DWORD cookie;
        };
        const long failures = for_each_failure(
            [&] {
                DWORD cookie = 0;
                const HRESULT hr = point->Advise(&sink, &cookie);
                return outcome{hr, cookie};
            },
            [&](const outcome& advised, bool failed, long n) {
                if (failed) {
                    EXPECT_EQ(advised.hr, E_OUTOFMEMORY) << "allocation " << n;
                    EXPECT_EQ(sink.references, 0u) << "allocation " << n << ": the sink is held";
                } else {
                    ASSERT_EQ(advised.hr, S_OK);
                    EXPECT_EQ(sink.references, 1u);
                    EXPECT_EQ(point->Unadvise(advised.cookie), S_OK);
                }
            });
        EXPECT_GT(failures, 0);
        EXPECT_EQ(sink.references, 0u);
        point->Release();
    }
}

// ---------------------------------------------------------------------------
// Starting a run

struct start_case {
    const char* name;
    const control_dll* dll;
    DISPID stop;
    DISPID status;
    holding how;
};

class start_allocation : public ::testing::TestWithParam<start_case> {};

// Whether the control has a window (IOleWindow).
bool has_window(IDispatch* control) {
    IOleWindow* ole_window = nullptr;
    if (FAILED(control->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&ole_window)))) {
        return false;
    }
    HWND window = nullptr;
    const bool has = SUCCEEDED(ole_window->GetWindow(&window)) && window;
    ole_window->Release();
    return has;
}

palm_test::call_result start(IDispatch* control) {
    return call(control, d_start, {palm_test::text_argument(L""), palm_test::text_argument(data_path)});
}

// A start whose allocation fails answers E_OUTOFMEMORY or FALSE and leaves the
// control as after a stop: no run (status 0), the sensor closed, and the page
// can remove the control. Each start is a new control's first, as a page's is
// (a control that has run before reuses what its first run made). The start
// with no failure then runs, and removing the control stops it. A control that
// was never activated makes its own window in the start: a failure there is a
// failed start too, with the sensor never opened.
TEST_P(start_allocation, FailedStartLeavesNoRunAndTheSensorClosed) {
    const start_case& c = GetParam();
    const bool activated = c.how == holding::activated;
    // One whole run first, so that every start of the loop meets the same
    // state (the mapping file written, what the DLL makes once made) and the
    // n-th allocation is the same step each time.
    {
        hosted page(*c.dll, c.how);
        ASSERT_EQ(page.window != nullptr, activated);
        ASSERT_EQ(palm_test::bool_of(start(page.control)), VARIANT_TRUE);
        ASSERT_EQ(palm_test::bool_of(call(page.control, c.stop)), VARIANT_TRUE);
    }
    long n = 1;
    for (; n < allocation_limit; ++n) {
        hosted page(*c.dll, c.how);
        ASSERT_EQ(page.window != nullptr, activated);
        ASSERT_NE(page.control, nullptr);
        arm(n);
        const palm_test::call_result started = start(page.control);
        const bool failed = disarm();
        const bool running = started.hr == S_OK && palm_test::bool_of(started) == VARIANT_TRUE;
        if (failed && !running) {
            EXPECT_TRUE(started.hr == E_OUTOFMEMORY ||
                        (started.hr == S_OK && palm_test::bool_of(started) == VARIANT_FALSE))
                << "allocation " << n << ": 0x" << std::hex << started.hr;
            EXPECT_EQ(palm_test::byte_of(call(page.control, c.status)), 0) << "allocation " << n;
            EXPECT_FALSE(sensor_held()) << "allocation " << n << ": the sensor is left open";
        } else {
            // Started, whether or not it could do without what failed (the
            // power-off semaphore): a whole run.
            ASSERT_TRUE(running) << "the start after " << n - 1 << " failures: 0x" << std::hex << started.hr;
            EXPECT_EQ(palm_test::byte_of(call(page.control, c.status)), 1) << "allocation " << n;
            EXPECT_TRUE(has_window(page.control)) << "allocation " << n << ": a run without a window reports nothing";
        }
        // A control that was never activated makes its window first; a
        // failure after that meets the start of an activated one, above.
        const bool window_made = !activated && has_window(page.control);
        page.remove();
        EXPECT_FALSE(sensor_held()) << "allocation " << n << ": removing the control left the sensor open";
        if (HasFatalFailure() || !failed || window_made) {
            break;
        }
    }
    std::printf("%s: %ld allocations of a start failed in turn\n", c.name, activated ? n - 1 : n);
    EXPECT_GT(n, 1);
}

INSTANTIATE_TEST_SUITE_P(
    both, start_allocation,
    ::testing::Values(start_case{"feature_extraction", &feature_extraction, d_stop_extraction, d_status_extraction,
                                 holding::activated},
                      start_case{"enrollment", &enrollment, d_stop_enrollment, d_status_enrollment, holding::activated},
                      start_case{"feature_extraction_not_activated", &feature_extraction, d_stop_extraction,
                                 d_status_extraction, holding::not_activated},
                      start_case{"enrollment_not_activated", &enrollment, d_stop_enrollment, d_status_enrollment,
                                 holding::not_activated}),
    [](const ::testing::TestParamInfo<start_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The end of an enrollment

constexpr DISPID d_one_stage = 10;
constexpr DISPID e_enroll_finish = 1;
constexpr DISPID e_enroll_fail = 2;
constexpr UINT enroll_result_message = WM_USER + 102;  // the pane's: the run ended
constexpr UINT enroll_done_message = WM_USER + 201;    // the control's own: which event follows
constexpr LPARAM finished_code = 5;
constexpr DWORD enrollment_limit_ms = 120000;

// Handles this thread's messages until `done` or the limit; `before` sees each
// posted message first and answers whether it is dispatched.
bool pump(const std::function<bool()>& done, const std::function<bool(const MSG&)>& before, DWORD limit_ms) {
    const DWORD began = GetTickCount();
    while (!done()) {
        if (GetTickCount() - began > limit_ms) {
            return false;
        }
        MSG message;
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            continue;
        }
        if (before(message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

// A finished enrollment whose end fails to be handled for want of memory
// still ends: the control says EnrollFail follows, and it does, with the run
// stopped and the sensor let go. The end of the one finished run is handled
// once for each n (the control's answer, the message it posts itself, is read
// and held back); then the first failing one is let through, and a run whose
// end has no failure fires EnrollFinish with the template and its digest.
TEST(enrollment_end_allocation, EveryFailedEndIsAnEnrollFailAndTheRunStops) {
    hosted page(enrollment);
    ASSERT_NE(page.window, nullptr) << "in-place active";
    palm_test::event_sink sink(enrollment.events_iid, L"");
    const DWORD cookie = palm_test::connect(page.control, &sink, enrollment.events_iid);
    ASSERT_NE(cookie, 0u);
    ASSERT_EQ(call(page.control, d_one_stage).hr, S_OK);
    const auto events = [&] { return sink.count(e_enroll_finish) + sink.count(e_enroll_fail); };

    // One run to its end, the end held back.
    palm_sim::palm_scene palm;
    palm.palm_on = true;
    palm.identity = 4101;
    sensor()->place_palm(palm);
    ASSERT_EQ(palm_test::bool_of(call(page.control, d_start, {palm_test::text_argument(L""),
                                                             palm_test::text_argument(data_path)})),
              VARIANT_TRUE);
    MSG end{};
    ASSERT_TRUE(pump([&] { return end.message != 0; },
                     [&](const MSG& message) {
                         if (message.hwnd == page.window && message.message == enroll_result_message &&
                             message.lParam == finished_code) {
                             end = message;
                             return false;
                         }
                         return true;
                     },
                     enrollment_limit_ms))
        << "the enrollment did not finish";

    // Handles the held end with allocation n failing: the done message it
    // posts (held back, unless `deliver`) and whether one failed.
    MSG done{};
    const auto handle_end = [&](long n, bool deliver) {
        done = MSG{};
        arm(n);
        SendMessageW(end.hwnd, end.message, end.wParam, end.lParam);
        const bool failed = disarm();
        pump([&] { return done.message != 0 || events() > 0; },
             [&](const MSG& message) {
                 if (message.hwnd == page.window && message.message == enroll_done_message) {
                     done = message;
                     return deliver;
                 }
                 return true;
             },
             5000);
        return failed;
    };
    long n = 1;
    long first_failed = 0;
    for (; n < allocation_limit; ++n) {
        const bool failed = handle_end(n, false);
        ASSERT_EQ(done.message, enroll_done_message) << "allocation " << n << ": the end of the run is lost";
        EXPECT_EQ(events(), 0) << "allocation " << n;
        if (!failed) {
            EXPECT_EQ(done.wParam, 1u) << "the end without a failure is a finish";
            break;
        }
        // A failure the end could do without (a redraw) still finishes.
        if (done.wParam == 0 && first_failed == 0) {
            first_failed = n;
        }
    }
    ASSERT_GT(first_failed, 0) << "no failure made the end a failed one";
    std::printf("%ld allocations of the end of a run failed in turn\n", n - 1);

    // The first end that failed (before anything of the strings was made),
    // let through: EnrollFail, the run stopped.
    ASSERT_TRUE(handle_end(first_failed, true));
    ASSERT_TRUE(pump([&] { return events() > 0; }, [](const MSG&) { return true; }, 5000));
    EXPECT_EQ(sink.count(e_enroll_fail), 1);
    EXPECT_EQ(sink.count(e_enroll_finish), 0);
    EXPECT_EQ(palm_test::byte_of(call(page.control, d_status_enrollment)), 0);
    EXPECT_FALSE(sensor_held()) << "the failed run let the sensor go";

    // A run whose end has no failure finishes with the template and its digest.
    sink.events.clear();
    ASSERT_EQ(palm_test::bool_of(call(page.control, d_start, {palm_test::text_argument(L""),
                                                             palm_test::text_argument(data_path)})),
              VARIANT_TRUE);
    ASSERT_TRUE(pump([&] { return events() > 0; }, [](const MSG&) { return true; }, enrollment_limit_ms));
    ASSERT_EQ(sink.count(e_enroll_finish), 1);
    const palm_test::fired_event* finish = sink.last(e_enroll_finish);
    ASSERT_EQ(finish->arguments.size(), 2u);
    EXPECT_FALSE(palm_test::base64_decoded(finish->arguments[0]).empty());
    EXPECT_EQ(finish->arguments[1],
              palm_test::md5_hex(std::string(finish->arguments[0].begin(), finish->arguments[0].end())));
    EXPECT_FALSE(sensor_held());
    sensor()->remove_palm();
    palm_test::disconnect(page.control, enrollment.events_iid, cookie);
}

// An enrollment control whose activation failed for want of memory (its
// window refused, the object alive, as a page may go on using it) makes a
// window of its own when it starts: the run reports, and ends in its event.
TEST(enrollment_activation_allocation, AControlWhoseWindowFailedStartsWithItsOwnAndItsRunFinishes) {
    sensor()->remove_palm();
    for (long n = 1; n < allocation_limit; ++n) {
        hosted page(enrollment, holding::activated, n);
        ASSERT_NE(page.control, nullptr);
        ASSERT_TRUE(page.activation_failed) << "no failure of the activation left the control without its window";
        if (page.window) {
            continue;  // a failure the activation did without
        }
        std::printf("the activation's allocation %ld failed: no window\n", n);
        palm_test::event_sink sink(enrollment.events_iid, L"");
        const DWORD cookie = palm_test::connect(page.control, &sink, enrollment.events_iid);
        ASSERT_NE(cookie, 0u);
        ASSERT_EQ(call(page.control, d_one_stage).hr, S_OK);
        palm_sim::palm_scene palm;
        palm.palm_on = true;
        palm.identity = 4102;
        sensor()->place_palm(palm);
        ASSERT_EQ(palm_test::bool_of(start(page.control)), VARIANT_TRUE);
        EXPECT_EQ(palm_test::byte_of(call(page.control, d_status_enrollment)), 1);
        EXPECT_TRUE(pump([&] { return sink.count(e_enroll_finish) + sink.count(e_enroll_fail) > 0; },
                         [](const MSG&) { return true; }, enrollment_limit_ms))
            << "the run never reported";
        EXPECT_EQ(sink.count(e_enroll_finish), 1);
        EXPECT_EQ(palm_test::byte_of(call(page.control, d_status_enrollment)), 0);
        EXPECT_FALSE(sensor_held());
        sensor()->remove_palm();
        palm_test::disconnect(page.control, enrollment.events_iid, cookie);
        return;
    }
    FAIL() << "no run without a failure";
}

// ---------------------------------------------------------------------------
// Stopping a run

constexpr DISPID d_pause_extraction = 3;

struct stop_case {
    const char* name;
    const control_dll* dll;
    DISPID stop;
    DISPID status;
    DISPID pause;  // 0: the control has none
};

class stop_allocation : public ::testing::TestWithParam<stop_case> {};

struct stop_outcome {
    int failures = 0;  // of the armed allocations, those that came
    int threads = 0;   // started by the stop on this thread
};

// Starts a run and stops it with the given allocations of the stop failing
// (0: none). Whatever fails, the stop answers TRUE with the run over: status
// 0 and the sensor let go (the next start, which needs the sensor, says so
// too). An identify run is paused first and the frame hand-over it may have
// in flight answered, so that a stop joined on this thread does not wait out
// the hand-over's time-out; an enrollment without a palm has none.
stop_outcome stop_run(const hosted& page, const stop_case& c, long first, long second) {
    stop_outcome outcome;
    const palm_test::call_result started = start(page.control);
    EXPECT_EQ(started.hr, S_OK);
    EXPECT_EQ(palm_test::bool_of(started), VARIANT_TRUE) << "the start after allocations " << first << ", " << second;
    if (c.pause) {
        EXPECT_EQ(palm_test::bool_of(call(page.control, c.pause)), VARIANT_TRUE);
    }
    pump([] { return false; }, [](const MSG&) { return true; }, 200);
    arm(first, second);
    const palm_test::call_result stopped = call(page.control, c.stop);
    outcome.failures = palm_test::disarm();
    outcome.threads = palm_test::threads_started();
    EXPECT_EQ(stopped.hr, S_OK) << "allocations " << first << ", " << second;
    EXPECT_EQ(palm_test::bool_of(stopped), VARIANT_TRUE) << "allocations " << first << ", " << second;
    EXPECT_EQ(palm_test::byte_of(call(page.control, c.status)), 0) << "allocations " << first << ", " << second;
    EXPECT_FALSE(sensor_held()) << "allocations " << first << ", " << second << ": the sensor is left open";
    return outcome;
}

// A stop joins the run's worker on a helper thread while the window thread
// answers the worker's frame hand-overs; without a helper (its allocation
// failed) the shut-down runs on the window thread itself, from destructors.
// Each allocation of a stop fails alone; then the helper's fails together
// with each allocation after it in turn, which reaches every allocation of
// the shut-down on this thread. None may end the host, and every stop ends
// the run.
TEST_P(stop_allocation, AStopWithoutItsHelperStillStopsWhateverFailsAfter) {
    const stop_case& c = GetParam();
    sensor()->remove_palm();
    hosted page(*c.dll);
    ASSERT_NE(page.window, nullptr) << "in-place active";
    const stop_outcome whole = stop_run(page, c, 0, 0);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(whole.threads, 1) << "a stop joins the run on one helper thread";

    long helper = 0;
    long n = 1;
    for (; n < allocation_limit; ++n) {
        const stop_outcome alone = stop_run(page, c, n, 0);
        if (HasFatalFailure() || alone.failures == 0) {
            break;
        }
        if (helper == 0 && alone.threads == 0) {
            helper = n;  // the first whose failure left the stop without its helper
        }
    }
    std::printf("%s: %ld allocations of a stop failed in turn; the helper's is %ld\n", c.name, n - 1, helper);
    ASSERT_GT(helper, 0) << "no failure left the stop without its helper";

    long second = helper + 1;
    for (; second < allocation_limit; ++second) {
        const stop_outcome both = stop_run(page, c, helper, second);
        EXPECT_EQ(both.threads, 0);
        if (HasFatalFailure() || both.failures < 2) {
            break;
        }
    }
    std::printf("%s: with the helper's, %ld allocations after it failed in turn\n", c.name, second - helper - 1);
    EXPECT_GT(second, helper + 1) << "nothing after the helper's allocation was failed";
    page.remove();
    EXPECT_FALSE(sensor_held());
}

INSTANTIATE_TEST_SUITE_P(both, stop_allocation,
                         ::testing::Values(stop_case{"feature_extraction", &feature_extraction, d_stop_extraction,
                                                     d_status_extraction, d_pause_extraction},
                                           stop_case{"enrollment", &enrollment, d_stop_enrollment,
                                                     d_status_enrollment, 0}),
                         [](const ::testing::TestParamInfo<stop_case>& info) { return info.param.name; });

}  // namespace
