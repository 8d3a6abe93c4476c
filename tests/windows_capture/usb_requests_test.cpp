// The Windows capture's vendor requests on the wire: request type, code,
// value, index, length and time-out of every operation, checked against the
// simulated sensor's log with the values written out independently; a reply
// of the wrong length in either direction; the results the requests give.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "data_capture/palm_data_capture_win.h"
#include "tests/windows_capture/usb_sensor_scope.h"

namespace {

using palm_data_capture::data_capture;
using palm_sim::sim_event;
using palm_test::usb_sensor_scope;

// One row per operation. The operation returns whether it succeeded, and the remaining fields are
// the setup packet and time-out expected on the first control transfer logged after it runs. By
// the USB request-type layout, 0xC2 rows move data to the host and 0x42 rows send it to the
// sensor.
struct wire_case {
    const char* name;
    std::function<bool(data_capture&)> operation;
    unsigned char request_type, code;
    unsigned short value, index, length;
    unsigned timeout_ms;
};

// Two register entries give the set-up a non-empty content. An empty cmos_cfg_data is refused
// without any 0x50 transfer (see ResultsFollowTheSensorsAnswers), so the tables need this one to
// reach the wire.
palm_struct::cmos_cfg_data exposure_cfg() {
    palm_struct::cmos_cfg_data cfg;
    cfg.set_cmos_reg(0x08, 0x01, true);
    cfg.set_cmos_reg(0x10, 0x20, false);
    return cfg;
}

// Keeps only control transfers, so bulk reads or enumerations between rows never count as a row's
// first request.
bool is_control(const sim_event& event) { return event.kind == sim_event::usb_control; }

// In this order each request without an argument of its own follows one with
// another value or time-out, so a value or time-out carried over shows.
const wire_case WIRE_CASES[] = {
    {"calibration read", [](data_capture& c) { palm_struct::calib_data d; return c.get_calib_data(d); },
     0xC2, 0x43, 0, 0, 512, 5000},
    {"register read after a 5 s request",
     [](data_capture& c) { unsigned char v = 0; return c.get_register(0, 0x10, v); }, 0xC2, 0x42, 0x0010, 0, 2, 1000},
    {"test mode on", [](data_capture& c) { return c.set_test_mode(true); }, 0x42, 0x59, 1, 0, 0, 1000},
    {"chip id after a value of 1",
     [](data_capture& c) { palm_data_capture::camera_esam_id id; return c.get_esam_id(id); }, 0xC2, 0x48, 0, 0, 8,
     1000},
    {"palm presence", [](data_capture& c) { c.query_palm_on(); return true; }, 0xC2, 0x55, 1, 0, 1, 100},
    {"image format", [](data_capture& c) { return c.get_cmos_img_fmt(); }, 0xC2, 0x56, 0, 0, 1, 100},
    {"camera on", [](data_capture& c) { return c.enable_cam(true); }, 0x42, 0x62, 256, 0, 0, 1000},
    {"chip reset after a value of 256", [](data_capture& c) { return c.reset_esam(); }, 0x42, 0x53, 0, 0, 0, 1000},
    {"register write", [](data_capture& c) { return c.set_register(1, 0x08, 0x5A); }, 0x42, 0x41, 0x0108, 0, 2,
     1000},
    {"IC password read", [](data_capture& c) { unsigned char p[8]; return c.read_ic_pwd(p); }, 0xC2, 0x58, 1, 0, 8,
     1000},
    {"firmware version", [](data_capture& c) { unsigned v = 0; return c.get_version(v); }, 0xC2, 0x61, 0, 0, 4,
     1000},
    {"recognition success", [](data_capture& c) { return c.notify_rcg_success(); }, 0x42, 0x52, 1, 0, 0, 1000},
    {"IC password generation", [](data_capture& c) { return c.gen_ic_pwd(); }, 0x42, 0x57, 1, 0, 0, 1000},
    {"register set-up without verify", [](data_capture& c) { return c.set_cmos_cfg_data(exposure_cfg(), false); },
     0x42, 0x50, 0, 0, 256, 5000},
    {"register set-up read", [](data_capture& c) { palm_struct::cmos_cfg_data cfg; return c.get_cmos_cfg_data(cfg); },
     0xC2, 0x51, 1, 0, 256, 5000},
    {"test mode off", [](data_capture& c) { return c.set_test_mode(false); }, 0x42, 0x59, 0, 0, 0, 1000},
    {"camera off", [](data_capture& c) { return c.enable_cam(false); }, 0x42, 0x62, 0, 0, 0, 1000},
    {"calibration write",
     [](data_capture& c) {
         // Every calibration write in these tables marks the neutral record's raw bytes valid
         // before handing it over.
         palm_struct::calib_data d = palm_sim::neutral_calibration();
         d.raw_valid = true;
         return c.set_calib_data(d);
     },
     0x42, 0x44, 0, 0, 512, 5000},
    {"register set-up with verify", [](data_capture& c) { return c.set_cmos_cfg_data(exposure_cfg(), true); }, 0x42,
     0x50, 1, 0, 256, 5000},
};

// A single capture serves all rows in table order. Each row's request therefore directly follows
// the previous row's, and a value or time-out left over from it would show up in the comparison.
TEST(UsbRequests, EveryOperationSendsItsOwnSetupPacketAndTimeOut) {
    usb_sensor_scope sensor;
    data_capture capture(palm_test::SIM_CHIP_ID);
    ASSERT_TRUE(capture._init_camera());
    for (const wire_case& row : WIRE_CASES) {
        SCOPED_TRACE(row.name);
        // Only events with a sequence above this mark belong to the current row.
        const std::uint64_t mark = sensor->last_sequence();
        EXPECT_TRUE(row.operation(capture));
        const auto sent = sensor.events_after(mark, is_control);
        ASSERT_FALSE(sent.empty());
        // Only the first control transfer is compared, so any further transfer the operation makes
        // is not checked here.
        const sim_event& first = sent.front();
        EXPECT_EQ(first.setup.request_type, row.request_type);
        EXPECT_EQ(first.setup.request, row.code);
        EXPECT_EQ(first.setup.value, row.value);
        EXPECT_EQ(first.setup.index, row.index);
        EXPECT_EQ(first.setup.length, row.length);
        EXPECT_EQ(first.timeout_ms, row.timeout_ms);
    }
}

// Page 1, register 0x08 becomes the setup value 0x0108: the page is the high byte and the register
// the low byte. The two data bytes are the value and a zero, and the simulated register at 0x0108
// must end up holding it.
TEST(UsbRequests, RegisterWriteSendsTheValueThenZero) {
    usb_sensor_scope sensor;
    data_capture capture(palm_test::SIM_CHIP_ID);
    ASSERT_TRUE(capture._init_camera());
    const std::uint64_t mark = sensor->last_sequence();
    ASSERT_TRUE(capture.set_register(1, 0x08, 0x5A));
    const auto sent = sensor.events_after(mark, palm_test::control_with(0x41));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, (std::vector<unsigned char>{0x5A, 0x00}));
    EXPECT_EQ(sensor->register_value(0, 0x0108), 0x5A);
}

// The request code the sensor answers short, how many bytes it moves instead, and the operation
// that must report failure.
struct length_case {
    const char* name;
    unsigned char code;
    long moved;
    std::function<bool(data_capture&)> operation;
};

// Each reply is one byte short of the length in WIRE_CASES, or empty for the one-byte image
// format. The rows cover reads and writes alike.
const length_case LENGTH_CASES[] = {
    {"register read, 1 of 2 bytes", 0x42, 1, [](data_capture& c) { unsigned char v; return c.get_register(1, 8, v); }},
    {"calibration read, 511 of 512", 0x43, 511,
     [](data_capture& c) { palm_struct::calib_data d; return c.get_calib_data(d); }},
    {"chip id, 7 of 8", 0x48, 7, [](data_capture& c) { palm_data_capture::camera_esam_id id; return c.get_esam_id(id); }},
    {"register set-up read, 255 of 256", 0x51, 255,
     [](data_capture& c) { palm_struct::cmos_cfg_data cfg; return c.get_cmos_cfg_data(cfg); }},
    {"image format, nothing", 0x56, 0, [](data_capture& c) { return c.get_cmos_img_fmt(); }},
    {"IC password, 7 of 8", 0x58, 7, [](data_capture& c) { unsigned char p[8]; return c.read_ic_pwd(p); }},
    {"firmware version, 3 of 4", 0x61, 3, [](data_capture& c) { unsigned v; return c.get_version(v); }},
    {"register write, 1 of 2 taken", 0x41, 1, [](data_capture& c) { return c.set_register(1, 8, 1); }},
    {"calibration write, 511 of 512 taken", 0x44, 511,
     [](data_capture& c) {
         palm_struct::calib_data d = palm_sim::neutral_calibration();
         d.raw_valid = true;
         return c.set_calib_data(d);
     }},
    {"register set-up write, 255 of 256 taken", 0x50, 255,
     [](data_capture& c) { return c.set_cmos_cfg_data(exposure_cfg(), false); }},
};

// Each row gets a fresh scope and capture, so the short reply injected for one code cannot reach
// another row.
TEST(UsbRequests, AReplyOfTheWrongLengthFailsTheRequest) {
    for (const length_case& row : LENGTH_CASES) {
        SCOPED_TRACE(row.name);
        usb_sensor_scope sensor;
        data_capture capture(palm_test::SIM_CHIP_ID);
        ASSERT_TRUE(capture._init_camera());
        sensor->fail_usb_request(0, row.code, row.moved);
        EXPECT_FALSE(row.operation(capture));
    }
}

TEST(UsbRequests, ResultsFollowTheSensorsAnswers) {
    usb_sensor_scope sensor;
    data_capture capture(palm_test::SIM_CHIP_ID);
    ASSERT_TRUE(capture._init_camera());

    // get_register(1, 0x10) reads setup value 0x0110, so the value planted there must come back
    // unchanged.
    sensor->set_register_value(0, 0x0110, 0x7E);
    unsigned char value = 0;
    ASSERT_TRUE(capture.get_register(1, 0x10, value));
    EXPECT_EQ(value, 0x7E);

    // No palm has been placed yet, so the presence query must answer false.
    EXPECT_FALSE(capture.query_palm_on());
    sensor->place_palm(palm_sim::palm_scene{});
    // The sensor reports the palm once its frames show it.
    ASSERT_TRUE(sensor->wait_scene_rendered(std::chrono::milliseconds(5000)));
    EXPECT_TRUE(capture.query_palm_on());
    // With the presence request failing (-1 bytes moved), query_palm_on gives false even though
    // the palm is still in the scene.
    sensor->fail_usb_request(0, 0x55, -1, 1);
    EXPECT_FALSE(capture.query_palm_on());

    std::uint64_t mark = sensor->last_sequence();
    // An empty set-up is refused before anything goes out: no 0x50 transfer appears after the
    // mark.
    EXPECT_FALSE(capture.set_cmos_cfg_data(palm_struct::cmos_cfg_data{}, false));
    EXPECT_TRUE(sensor.events_after(mark, palm_test::control_with(0x50)).empty());

    // A sensor marked never calibrated makes the calibration read fail.
    sensor->set_never_calibrated(0);
    palm_struct::calib_data calibration;
    EXPECT_FALSE(capture.get_calib_data(calibration));
}

// Bytes from 264 up to the block end are filled with a varying pattern, e.g. i = 300 gives 2100
// truncated to 52. The written block must carry those 248 bytes unchanged.
TEST(UsbRequests, CalibrationWithBytesAfterTheHomographyVerifies) {
    usb_sensor_scope sensor;
    data_capture capture(palm_test::SIM_CHIP_ID);
    ASSERT_TRUE(capture._init_camera());
    palm_struct::calib_data record = palm_sim::neutral_calibration();
    for (int i = 264; i < palm_struct::CALIB_BLOCK_SIZE; ++i) record.raw[i] = static_cast<unsigned char>(i * 7);
    record.raw_valid = true;
    const std::uint64_t mark = sensor->last_sequence();
    EXPECT_TRUE(capture.set_calib_data(record));
    const auto written = sensor.events_after(mark, palm_test::control_with(0x44));
    ASSERT_EQ(written.size(), 1u);
    ASSERT_EQ(written[0].data.size(), 512u);
    EXPECT_EQ(std::memcmp(written[0].data.data() + 264, record.raw + 264, 512 - 264), 0);
}

// A capture without a sensor and without a capture thread has nothing to
// suspend or resume: one never created and one destroyed answer false and send
// nothing. (A capture whose thread is recovering a lost sensor still takes
// both: the recovery tests show it.)
TEST(UsbRequests, AClosedCaptureSendsNothing) {
    // created rows run create and then destroy before the checks; the other row never creates the
    // capture.
    const struct {
        const char* name;
        bool created;
    } cases[] = {{"never created", false}, {"destroyed", true}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        usb_sensor_scope sensor;
        data_capture capture(palm_test::SIM_CHIP_ID);
        if (row.created) {
            ASSERT_TRUE(capture.create(640, 480));
            capture.destroy();
        }
        // The mark is taken after destroy, so only the calls below are checked for sending
        // nothing.
        const std::uint64_t mark = sensor->last_sequence();
        unsigned char value = 0;
        EXPECT_FALSE(capture.get_register(1, 0x08, value));
        EXPECT_FALSE(capture.enable_cam(true));
        EXPECT_FALSE(capture.suspend());
        EXPECT_FALSE(capture.resume());
        EXPECT_FALSE(capture.is_working());
        EXPECT_TRUE(sensor.events_after(mark, is_control).empty());
    }
}

}  // namespace
