// The enrollment control driven like a page drives it, in Wine's ATL container
// over the simulated sensor with rendered palms: whole enrollments (three
// stages, one stage, a palm taken away for good) with what the pane shows at
// each prompt, the events and their strings, and the template checked against
// the matching library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithm/palm_crop.h"
#include "algorithm/palm_feature_manager.h"
#include "algorithm/template_string.h"
#include "match/feature_matcher.h"
#include "simulation/synthetic_palm.h"
#include "windows/tests/enroll/enroll_test_support.h"

namespace {

using namespace enroll_test;

constexpr DWORD enrollment_limit_ms = 180000;
constexpr std::uint32_t enrolled_identity = 4101;
constexpr std::uint32_t other_identity = 4102;

// The template string and digest of one later frame of `identity`.
bool probe_of(std::uint32_t identity, std::uint32_t noise, std::string& text, std::string& digest) {
    palm_share::frame_info frame;
    palm_sim::palm_pose pose;
    pose.centre_x += 2.0;
    pose.rotation_deg += 1.5;
    palm_sim::render_palm(identity, pose, noise, palm_sim::whole_hand(), frame);
    palm_workflow::feature_login login;
    palm_workflow::feature_cell cell;
    palm_algorithm::palm_position placement = palm_algorithm::PALM_POSITION_OK;
    if (!login.feature_extract(frame, cell, placement)) {
        return false;
    }
    palm_feature::user_palm_feature probe;
    probe.add(cell);
    return crypt_feature(probe, text, digest);
}

TEST(enroll_run, ThreeStagesShowTheirPromptsAndFinishWithAVerifyingTemplate) {
    hosted_control control;
    ASSERT_TRUE(control.ready());
    sensor().remove_palm();
    int status_in_handler = -1;
    bool feature_in_handler = true;
    control.sink().handler = [&](const fired_event&) {
        status_in_handler = control.calls().get_status();
        feature_in_handler = control.calls().get_feature();
    };
    bool feature_while_collecting = true;
    // Between the worker finishing the template and the control handling the
    // end, the strings held are not yet this run's.
    bool feature_before_end = true;
    // Once they are made, and until the run is stopped, they are.
    bool feature_at_done = false;
    std::wstring feature_read, md5_read;
    set_before_dispatch([&](const seen_message& m) {
        if (m.window == control.window() && m.message == WM_USER + 102) {
            feature_before_end = control.calls().get_feature();
        } else if (m.window == control.window() && m.message == WM_USER + 201) {
            feature_at_done = control.calls().get_feature(&feature_read, &md5_read);
        }
    });
    sensor_user user(control, palm_of(enrolled_identity));
    user.at_look = [&](int state) {
        if (state == 1) {
            feature_while_collecting = control.calls().get_feature();
        }
    };

    const DWORD began = GetTickCount();
    ASSERT_TRUE(control.calls().start(L"", data_path().c_str()));
    EXPECT_EQ(control.calls().get_status(), 1);
    EXPECT_TRUE(IsWindowVisible(control.pane()));
    EXPECT_FALSE(IsWindowVisible(control.standby()));
    const bool ended = user.run_to_event(enrollment_limit_ms);
    set_before_dispatch(nullptr);
    ASSERT_TRUE(ended) << "no event";
    std::printf("three-stage enrollment: %lu ms\n", static_cast<unsigned long>(GetTickCount() - began));

    EXPECT_EQ(user.states, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    const screen_look expected[] = {screen_look::camera_prompt,          screen_look::camera_image_with_dial,
                                    screen_look::hand_prompt,            screen_look::camera_prompt,
                                    screen_look::camera_image_with_dial, screen_look::hand_prompt,
                                    screen_look::camera_prompt,          screen_look::camera_image_with_dial};
    for (int state = 0; state < 8; ++state) {
        EXPECT_EQ(name_of(user.looks[state]), std::string(name_of(expected[state]))) << "state " << state;
    }
    // The dial at (143, 63) in its size, only on the collecting screens.
    for (int state = 0; state < 8; ++state) {
        const bool collecting = state == 1 || state == 4 || state == 7;
        EXPECT_EQ(user.dial_edge[state], collecting) << "state " << state;
    }
    // Text, coarsely: the start prompt has three lines, the stage prompts two,
    // the collecting screens none in those rows.
    EXPECT_GT(user.first_line_white[0], 50);
    EXPECT_GT(user.third_line_white[0], 50);
    for (int state : {2, 3, 5, 6}) {
        EXPECT_GT(user.first_line_white[state], 50) << state;
        EXPECT_EQ(user.third_line_white[state], 0) << state;
    }

    ASSERT_EQ(control.sink().events.size(), 1u);
    const fired_event& finish = control.sink().events[0];
    ASSERT_EQ(finish.id, 1) << "EnrollFinish";
    ASSERT_EQ(finish.arguments.size(), 2u);
    const std::wstring& feature = finish.arguments[0];
    EXPECT_EQ(feature.size(), 25608u);
    EXPECT_EQ(feature.substr(feature.size() - 2), L"==");
    EXPECT_EQ(cells_of_template(feature), 25);
    EXPECT_EQ(finish.arguments[1], md5_of(feature));
    EXPECT_EQ(status_in_handler, 0) << "the run is stopped before the event";
    EXPECT_FALSE(feature_in_handler);
    EXPECT_FALSE(feature_while_collecting);
    EXPECT_FALSE(feature_before_end);
    EXPECT_TRUE(feature_at_done);
    EXPECT_EQ(feature_read, feature);
    EXPECT_EQ(md5_read, finish.arguments[1]);
    EXPECT_FALSE(control.calls().get_feature());
    EXPECT_EQ(control.calls().get_status(), 0);
    EXPECT_FALSE(IsWindowVisible(control.pane()));
    EXPECT_TRUE(IsWindowVisible(control.standby()));

    // The template verifies later frames of the enrolled palm and rejects another palm.
    palm_algorithm::set_calib_para(palm_sim::neutral_calibration(), true);
    const std::string enrolled(feature.begin(), feature.end());
    ASSERT_EQ(create_partition(7, 0), 1);
    ASSERT_EQ(push_template("enrolled", enrolled.c_str()), 1);
    ASSERT_EQ(assign_user_to_partition(7, "enrolled"), 1);
    int verified = 0;
    int rejected = 0;
    for (std::uint32_t noise = 900; noise < 903; ++noise) {
        std::string text, digest;
        ASSERT_TRUE(probe_of(enrolled_identity, noise, text, digest));
        verified += match_1v1_in_memory(7, text.c_str(), digest.c_str(), "enrolled") == 1 ? 1 : 0;
        ASSERT_TRUE(probe_of(other_identity, noise, text, digest));
        rejected += match_1v1_in_memory(7, text.c_str(), digest.c_str(), "enrolled") == 1 ? 0 : 1;
    }
    EXPECT_EQ(verified, 3);
    EXPECT_EQ(rejected, 3);
    delete_partition(7);
    clear_templates();
}

// One stage in English with the type of five cells: the types out of range
// are ignored, the pane shows the English one-stage start text and the states
// 0, 1, 4, 7 without a palm taken off. A start from inside the EnrollFinish handler runs at once,
// one-stage still; its palm taken away for good ends it with EnrollFail.
TEST(enroll_run, OneStageFiveCellsThenAStartFromTheHandlerThatFails) {
    hosted_control control;
    ASSERT_TRUE(control.ready());
    sensor().remove_palm();
    control.calls().set_language(1);
    control.calls().set_one_stage_enroll();
    control.calls().set_enroll_type(1);
    control.calls().set_enroll_type(2);
    control.calls().set_enroll_type(-1);
    bool restarted = false;
    int status_after_restart = -1;
    control.sink().handler = [&](const fired_event& event) {
        if (event.id == 1) {
            restarted = control.calls().start(L"", data_path().c_str());
            status_after_restart = control.calls().get_status();
        }
    };
    sensor_user user(control, palm_of(enrolled_identity));
    const DWORD began = GetTickCount();
    ASSERT_TRUE(control.calls().start(L"", data_path().c_str()));
    ASSERT_TRUE(user.run_to_event(enrollment_limit_ms)) << "no event";
    std::printf("one-stage enrollment: %lu ms\n", static_cast<unsigned long>(GetTickCount() - began));

    EXPECT_EQ(user.states, (std::vector<int>{0, 1, 4, 7}));
    EXPECT_STREQ(name_of(user.looks[0]), name_of(screen_look::camera_prompt));
    // "Please place your hand \nin front of the camera.": two lines, not the
    // three of a three-stage start nor the one of the Chinese text.
    EXPECT_GT(user.first_line_white[0], 50) << "the one-stage start text";
    EXPECT_GT(user.second_line_white[0], 50) << "the English text";
    EXPECT_EQ(user.third_line_white[0], 0) << "one stage";
    for (int state : {1, 4, 7}) {
        EXPECT_STREQ(name_of(user.looks[state]), name_of(screen_look::camera_image_with_dial)) << state;
    }
    ASSERT_EQ(control.sink().events.size(), 1u);
    ASSERT_EQ(control.sink().events[0].id, 1) << "EnrollFinish";
    const std::wstring feature = control.sink().events[0].arguments.at(0);
    EXPECT_EQ(feature.size(), 5128u);
    EXPECT_EQ(cells_of_template(feature), 5);
    EXPECT_EQ(control.sink().events[0].arguments.at(1), md5_of(feature));
    EXPECT_TRUE(restarted) << "start inside the handler";
    EXPECT_EQ(status_after_restart, 1);

    // The second run: one-stage still (state 4 follows 1 with the palm left
    // on), then the palm goes for good.
    sensor_user second(control, palm_of(enrolled_identity));
    second.follow_prompts = false;
    second.at_look = [&](int state) {
        if (state == 4) {
            sensor().remove_palm();
        }
    };
    control.sink().events.clear();
    control.sink().handler = nullptr;
    ASSERT_TRUE(second.run_to_event(enrollment_limit_ms)) << "no event";
    EXPECT_EQ(second.states, (std::vector<int>{0, 1, 4}));
    ASSERT_EQ(control.sink().events.size(), 1u);
    EXPECT_EQ(control.sink().events[0].id, 2) << "EnrollFail";
    EXPECT_TRUE(control.sink().events[0].arguments.empty());
    EXPECT_EQ(control.calls().get_status(), 0);
    EXPECT_FALSE(control.calls().get_feature());
}

// The end of a run travels as two messages, WM_USER+102 from the pane and
// WM_USER+201 to the control itself. A new start before the first is handled,
// and a stop before the second is handled, leave nothing to report: no event,
// and the run started in between is not ended by the stale message. Each run
// fails, its palm leaving as soon as the stage collects.
TEST(enroll_run, EndOfARunThatWasReplacedOrStoppedFiresNothing) {
    hosted_control control;
    ASSERT_TRUE(control.ready());
    const auto to_control = [&](const seen_message& m, UINT message) {
        return m.window == control.window() && m.message == message;
    };
    bool replaced = false;
    bool stopped = false;
    int status_in_second_run = -1;
    set_before_dispatch([&](const seen_message& m) {
        if (to_control(m, WM_USER + 102) && !replaced) {
            replaced = true;
            sensor().place_palm(palm_of(enrolled_identity));
            control.calls().start(L"", data_path().c_str());
        } else if (to_control(m, WM_USER + 201) && replaced && !stopped) {
            stopped = true;
            control.calls().stop();
        }
    });
    sensor_user user(control, palm_of(enrolled_identity));
    user.follow_prompts = false;
    user.at_look = [&](int state) {
        if (state == 1) {
            if (replaced) {
                status_in_second_run = control.calls().get_status();
            }
            sensor().remove_palm();
        }
    };
    sensor().place_palm(palm_of(enrolled_identity));
    const std::size_t seen_before = seen_messages().size();
    ASSERT_TRUE(control.calls().start(L"", data_path().c_str()));
    // Until the stop has been made and the WM_USER+201 it overtook dispatched.
    bool dispatched_after_stop = false;
    pump_until([&] { return dispatched_after_stop; }, enrollment_limit_ms, [&] {
        user.step();
        dispatched_after_stop = stopped;
    });
    set_before_dispatch(nullptr);
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(status_in_second_run, 1) << "the stale end left the new run going";
    EXPECT_TRUE(control.sink().events.empty()) << "an event for a run that was replaced or stopped";
    std::size_t done_messages = 0;
    for (std::size_t i = seen_before; i < seen_messages().size(); ++i) {
        done_messages += to_control(seen_messages()[i], WM_USER + 201) ? 1 : 0;
    }
    EXPECT_EQ(done_messages, 1u) << "only the second run's end reached WM_USER+201";
    EXPECT_EQ(user.states, (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(control.calls().get_status(), 0);
}

// A script host's CreateObject never activates the control: its start still
// runs the enrollment to its event, through a message-only window of the
// control's own (the panes live in it, unseen).
TEST(enroll_run, AControlNeverActivatedEnrollsAndFiresEnrollFinish) {
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(CoCreateInstance(control_clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&dispatch)),
              S_OK);
    enroll_calls calls(dispatch);
    event_sink sink(events_iid, L"");
    const DWORD cookie = palm_test::connect(dispatch, &sink, events_iid);
    ASSERT_NE(cookie, 0u);
    calls.set_one_stage_enroll();
    calls.set_enroll_type(1);
    sensor().place_palm(palm_of(enrolled_identity));
    ASSERT_TRUE(calls.start(L"", data_path().c_str()));
    EXPECT_EQ(calls.get_status(), 1);
    EXPECT_TRUE(pump_until([&] { return !sink.events.empty(); }, enrollment_limit_ms)) << "no event";
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].id, 1) << "EnrollFinish";
    ASSERT_EQ(sink.events[0].arguments.size(), 2u);
    const std::wstring& feature = sink.events[0].arguments[0];
    EXPECT_EQ(cells_of_template(feature), 5);
    EXPECT_EQ(sink.events[0].arguments[1], md5_of(feature));
    EXPECT_EQ(calls.get_status(), 0);
    sensor().remove_palm();
    palm_test::disconnect(dispatch, events_iid, cookie);
    EXPECT_EQ(dispatch->Release(), 0u);
}

class wine_session : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        sensor();  // selected before the control's capture first looks for a sensor
        ASSERT_NE(control_dll(), nullptr);
        using entry = HRESULT(STDAPICALLTYPE*)();
        const auto reg = reinterpret_cast<entry>(reinterpret_cast<void*>(GetProcAddress(control_dll(), "DllRegisterServer")));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
    }
    void TearDown() override { OleUninitialize(); }
};

const auto* const session = ::testing::AddGlobalTestEnvironment(new wine_session);

}  // namespace
