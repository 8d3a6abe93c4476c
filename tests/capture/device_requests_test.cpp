// Device requests of the Linux capture as the simulated sensor decodes them:
// the request words (checked against the plain ioctl encoding), argument
// records, result rules, the calibration block order and the register set-up
// wire form.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "data_capture/palm_data_capture_linux.h"
#include "tests/support/simulated_sensor_scope.h"

using namespace palm_data_capture;
using palm_sim::sim_event;

namespace {

// The Linux ioctl encoding written out: direction in bits 30-31, size in
// bits 16-29, type in bits 8-15, number in bits 0-7.
constexpr unsigned long encode(unsigned direction, unsigned size, unsigned number) {
    // For example, encode(BOTH, 4, 3) = 0xC0000000 | 0x40000 | 0x5500 | 3 = 0xC0045503.
    return (static_cast<unsigned long>(direction) << 30) | (static_cast<unsigned long>(size) << 16) |
           (static_cast<unsigned long>('U') << 8) | number;
}
// WRITE and READ are the ioctl direction bits, and BOTH sets both.
constexpr unsigned NONE = 0, WRITE = 1, READ = 2, BOTH = 3;

class DeviceRequests : public ::testing::Test {
protected:
    // start is taken after init, so the requests made by _init_camera itself never appear in
    // requests().
    void SetUp() override {
        capture = std::make_unique<data_capture>(palm_test::SIM_CHIP_ID);
        ASSERT_TRUE(capture->_init_camera());
        start = sensor->last_sequence();
    }

    // The ioctl events logged since the last call.
    std::vector<sim_event> requests() {
        // Only ioctl events newer than start are kept. start then moves to the latest sequence, so
        // each call sees only new requests, and a call whose result is dropped simply clears the
        // backlog.
        std::vector<sim_event> out;
        for (const auto& e : sensor->events())
            if (e.sequence > start && e.kind == sim_event::ioctl) out.push_back(e);
        start = sensor->last_sequence();
        return out;
    }

    // Declared before capture, so the capture is destroyed first, while the simulated sensor still
    // exists.
    palm_test::simulated_sensor_scope sensor;
    std::unique_ptr<data_capture> capture;
    std::uint64_t start = 0;
};

struct request_case {
    const char* name;
    std::function<bool(data_capture&)> call;
    unsigned long word;
    // Only the first four argument words are compared; an empty initialiser expects all four to be
    // zero.
    unsigned words[4];  // decoded argument as the sensor saw it
    bool expected;
};

class RequestEncoding : public DeviceRequests, public ::testing::WithParamInterface<request_case> {};

// Only the first request sent by the call is checked: its word, its type byte and its decoded
// words.
TEST_P(RequestEncoding, SendsTheDocumentedWordAndRecord) {
    const request_case& c = GetParam();
    EXPECT_EQ(c.call(*capture), c.expected);
    const auto sent = requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].request, c.word);
    EXPECT_EQ(sent[0].type, 'U');
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sent[0].words[i], c.words[i]) << "word " << i;
}

// Targets the table lambdas write into. Each needs somewhere to land, but its contents are never
// checked.
unsigned char scratch;
palm_struct::calib_data calib_scratch;
camera_esam_id id_scratch;
unsigned version_scratch;
unsigned char pwd_scratch[8];

// Worked encodings from the rows: get_register(1, 0x10) packs the bank into the high byte and the
// register into the low byte, giving 0x0110. Requests 15 and 16 carry a letter in word 0 that
// picks the operation, and request 16 carries the byte count in word 2 (1, 8, 256, 2). The
// calibration request declares four bytes even though the block is larger. Palm presence is
// negated because no palm is placed, so a false answer is the expected result.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestEncoding,
    ::testing::Values(
        request_case{"get_register_bank_then_register",
                     [](data_capture& c) { return c.get_register(1, 0x10, scratch); }, encode(BOTH, 4, 3),
                     {0x0110, 0, 0, 0}, true},
        request_case{"set_register_address_and_value",
                     [](data_capture& c) { return c.set_register(0, 0x08, 0xAB); }, encode(WRITE, 4, 4),
                     {0x0008, 0xAB, 0, 0}, true},
        request_case{"image_format_one_byte", [](data_capture& c) { return c.get_cmos_img_fmt(); },
                     encode(READ, 1, 8), {}, true},
        request_case{"calibration_block_declares_four_bytes",
                     [](data_capture& c) { return c.get_calib_data(calib_scratch); }, encode(BOTH, 4, 10), {}, true},
        request_case{"chip_id", [](data_capture& c) { return c.get_esam_id(id_scratch); }, encode(BOTH, 4, 12), {},
                     true},
        request_case{"recognition_success", [](data_capture& c) { return c.notify_rcg_success(); },
                     encode(BOTH, 4, 15), {'R', 1, 0, 0}, true},
        request_case{"generate_ic_password", [](data_capture& c) { return c.gen_ic_pwd(); }, encode(BOTH, 4, 15),
                     {'W', 1, 0, 0}, true},
        request_case{"test_mode_on", [](data_capture& c) { return c.set_test_mode(true); }, encode(BOTH, 4, 15),
                     {'Y', 1, 0, 0}, true},
        request_case{"test_mode_off", [](data_capture& c) { return c.set_test_mode(false); }, encode(BOTH, 4, 15),
                     {'Y', 0, 0, 0}, true},
        request_case{"palm_presence_in_one_byte", [](data_capture& c) { return !c.query_palm_on(); },
                     encode(BOTH, 4, 16), {'U', 1, 1, 1}, true},
        request_case{"ic_password_in_eight_bytes", [](data_capture& c) { return c.read_ic_pwd(pwd_scratch); },
                     encode(BOTH, 4, 16), {'X', 1, 8, 1}, true},
        request_case{"register_set_up_read", [](data_capture& c) {
                         // A local record is enough, since only the request word and argument are
                         // checked.
                         palm_struct::cmos_cfg_data cfg;
                         return c.get_cmos_cfg_data(cfg);
                     },
                     encode(BOTH, 4, 16), {'Q', 1, 256, 1}, true},
        request_case{"chip_status_out_two_bytes", [](data_capture& c) { return c.get_esam_status(); },
                     encode(BOTH, 4, 16), {'I', 0, 2, 1}, true},
        request_case{"firmware_version", [](data_capture& c) { return c.get_version(version_scratch); },
                     encode(BOTH, 4, 17), {}, true},
        request_case{"camera_on_is_256", [](data_capture& c) { return c.enable_cam(true); }, encode(BOTH, 4, 18),
                     {256, 0, 0, 0}, true},
        request_case{"camera_off_is_0", [](data_capture& c) { return c.enable_cam(false); }, encode(BOTH, 4, 18),
                     {0, 0, 0, 0}, true},
        request_case{"resume_starts_the_stream", [](data_capture& c) { return c.resume(); }, encode(NONE, 0, 1),
                     {}, true},
        request_case{"close_resets_the_chip", [](data_capture& c) {
                         // The row's result is fixed at true, so only request 9 sent by the close
                         // is checked.
                         c._close_camera();
                         return true;
                     },
                     encode(NONE, 0, 9), {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Registers and the firmware version count only a result above 0; the other
// requests any result that is not negative.
struct result_case {
    const char* name;
    // The request number whose answer the sensor is told to replace.
    unsigned number;
    // The forced result, as in the rule above: 0 fails for registers and the version but succeeds
    // for the chip id and camera; -1 fails everywhere.
    long answer;
    std::function<bool(data_capture&)> call;
    bool expected;
};

class ResultRules : public DeviceRequests, public ::testing::WithParamInterface<result_case> {};

TEST_P(ResultRules, FollowTheRequestsRule) {
    const result_case& c = GetParam();
    // Forces answer for request number c.number before the capture method runs.
    sensor->fail_request(0, c.number, c.answer, 1);
    EXPECT_EQ(c.call(*capture), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResultRules,
    ::testing::Values(
        result_case{"get_register_zero_fails", 3, 0, [](data_capture& c) { return c.get_register(0, 8, scratch); },
                    false},
        result_case{"get_register_negative_fails", 3, -1,
                    [](data_capture& c) { return c.get_register(0, 8, scratch); }, false},
        result_case{"get_register_positive_succeeds", 3, 1,
                    [](data_capture& c) { return c.get_register(0, 8, scratch); }, true},
        result_case{"set_register_zero_fails", 4, 0, [](data_capture& c) { return c.set_register(0, 8, 1); }, false},
        result_case{"version_zero_fails", 17, 0, [](data_capture& c) { return c.get_version(version_scratch); },
                    false},
        result_case{"chip_id_zero_succeeds", 12, 0, [](data_capture& c) { return c.get_esam_id(id_scratch); }, true},
        result_case{"chip_id_negative_fails", 12, -1, [](data_capture& c) { return c.get_esam_id(id_scratch); },
                    false},
        result_case{"camera_zero_succeeds", 18, 0, [](data_capture& c) { return c.enable_cam(true); }, true},
        result_case{"camera_negative_fails", 18, -1, [](data_capture& c) { return c.enable_cam(true); }, false},
        result_case{"calibration_negative_fails", 10, -1,
                    [](data_capture& c) { return c.get_calib_data(calib_scratch); }, false},
        result_case{"ic_password_negative_fails", 16, -1, [](data_capture& c) { return c.read_ic_pwd(pwd_scratch); },
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceRequests, PalmPresenceIsFalseWhenTheRequestFailsWhateverTheSensorSays) {
    // The palm is present and the request succeeds, giving true. Then a forced failure of request
    // 16 gives false while the palm is still present. Removing the palm also gives false.
    sensor->place_palm({});
    // The sensor reports the palm once its frames show it.
    ASSERT_TRUE(sensor->wait_scene_rendered(std::chrono::milliseconds(5000)));
    EXPECT_TRUE(capture->query_palm_on());
    sensor->fail_request(0, 16, -1, 1);
    EXPECT_FALSE(capture->query_palm_on());
    sensor->remove_palm();
    ASSERT_TRUE(sensor->wait_scene_rendered(std::chrono::milliseconds(5000)));
    EXPECT_FALSE(capture->query_palm_on());
}

TEST_F(DeviceRequests, RegisterReadsReturnTheSensorsValue) {
    // Bank 1, register 0x08 is address 0x0108 on the sensor, matching the bank-in-high-byte
    // packing of the encoding rows.
    sensor->set_register_value(0, 0x0108, 0x5C);
    unsigned char value = 0;
    ASSERT_TRUE(capture->get_register(1, 0x08, value));
    EXPECT_EQ(value, 0x5C);
    ASSERT_TRUE(capture->set_register(0, 0x64, 0xFB));
    EXPECT_EQ(sensor->register_value(0, 0x0064), 0xFB);
}

// Distinct values at every position, so a swapped camera or an offset error shows.
void put(unsigned char* block, int offset, double value) { std::memcpy(block + offset, &value, sizeof value); }
// memcpy reads a double at any byte offset without alignment or aliasing trouble.
double at(const unsigned char* block, int offset) {
    double value;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

TEST_F(DeviceRequests, CalibrationBlockHoldsTheVisibleCameraFirst) {
    unsigned char block[512];
    // The background bytes follow i*7+3, so any unwritten or shifted region shows up as an
    // unexpected value.
    for (int i = 0; i < 512; ++i) block[i] = static_cast<unsigned char>(i * 7 + 3);
    // Layout: 12 visible doubles in bytes 0-95, 12 near-infrared in 96-191 and 9 homography in
    // 192-263. vanishing_points[3].y is the twelfth visible double (111), nir.fy the fourth
    // near-infrared double (203).
    for (int i = 0; i < 12; ++i) put(block, 8 * i, 100.0 + i);          // visible
    for (int i = 0; i < 12; ++i) put(block, 96 + 8 * i, 200.0 + i);     // near-infrared
    for (int i = 0; i < 9; ++i) put(block, 192 + 8 * i, 0.5 + i);       // homography
    sensor->set_calib_block(0, block);

    palm_struct::calib_data data;
    // Sentinels in raw and raw_valid: a read must fill only the parsed records and leave these two
    // alone.
    data.raw[0] = 0x42;
    data.raw_valid = false;
    ASSERT_TRUE(capture->get_calib_data(data));
    EXPECT_EQ(data.vl.cx, 100.0);
    EXPECT_EQ(data.vl.vanishing_points[3].y, 111.0);
    EXPECT_EQ(data.nir.cx, 200.0);
    EXPECT_EQ(data.nir.fy, 203.0);
    EXPECT_EQ(data.homography[0], 0.5);
    EXPECT_EQ(data.homography[8], 8.5);
    EXPECT_EQ(data.raw[0], 0x42) << "the raw block is not touched";
    EXPECT_FALSE(data.raw_valid);

    // Writing rebuilds bytes 0-263 from the records and keeps 264-511.
    palm_struct::calib_data out;
    out.vl.cx = 11.25;
    out.nir.cx = 22.5;
    out.homography[4] = 33.75;
    for (int i = 0; i < 512; ++i) out.raw[i] = static_cast<unsigned char>(255 - i % 256);
    out.raw_valid = true;
    // Clears the backlog so only the write's own requests are counted.
    requests();
    EXPECT_TRUE(capture->set_calib_data(out));
    const auto sent = requests();
    // A write is request 11 followed by a read-back with request 10.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].number, 11u);
    EXPECT_EQ(sent[1].number, 10u) << "read back";
    ASSERT_EQ(sent[0].data.size(), 512u);
    EXPECT_EQ(at(sent[0].data.data(), 0), 11.25);
    EXPECT_EQ(at(sent[0].data.data(), 96), 22.5);
    // homography[4] lands at byte 192 + 4*8 = 224.
    EXPECT_EQ(at(sent[0].data.data(), 192 + 32), 33.75);
    // With raw_valid set, bytes 264-511 come from out.raw unchanged.
    for (int i = 264; i < 512; ++i) ASSERT_EQ(sent[0].data[i], out.raw[i]) << i;
}

TEST_F(DeviceRequests, WriteThatReadsBackDifferentFails) {
    palm_struct::calib_data out;
    out.raw_valid = true;
    // The write itself succeeds, but a failed read-back makes set_calib_data report false.
    sensor->fail_request(0, 10, -1, 1);
    EXPECT_FALSE(capture->set_calib_data(out));
}

TEST_F(DeviceRequests, NeverCalibratedBlockIsUnreadableAndLeavesTheRecord) {
    // A sensor never calibrated answers the read as unreadable, and the record keeps its earlier
    // value of 7.
    sensor->set_never_calibrated(0);
    palm_struct::calib_data data;
    data.vl.cx = 7;
    EXPECT_FALSE(capture->get_calib_data(data));
    EXPECT_EQ(data.vl.cx, 7);
}

TEST_F(DeviceRequests, RegisterSetUpTravelsInItsWireFormAndSetsRegisters) {
    palm_struct::cmos_cfg_data cfg;
    // The third argument picks the list: true goes to the visible list (bank 1), false to the
    // near-infrared list (bank 0).
    cfg.set_cmos_reg(8, 0x01, true);
    cfg.set_cmos_reg(16, 0x02, true);
    cfg.set_cmos_reg(8, 0x03, false);
    ASSERT_TRUE(capture->set_cmos_cfg_data(cfg, true));
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].words[0], unsigned('P'));
    EXPECT_EQ(sent[0].words[3], 1u) << "value 1 with verify";
    // Wire form: the visible count (2), then register/value pairs, then the near-infrared count
    // (1) and its pair, zero-padded to 256 bytes.
    const unsigned char expected[8] = {0x02, 0x08, 0x01, 0x10, 0x02, 0x01, 0x08, 0x03};
    ASSERT_EQ(sent[0].data.size(), 256u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(sent[0].data[i], i < 8 ? expected[i] : 0) << i;
    // With verify set, a second request 'Q' reads the set-up back.
    EXPECT_EQ(sent[1].words[0], unsigned('Q'));
    EXPECT_EQ(sensor->register_value(0, 0x0108), 0x01) << "visible list is bank 1";
    EXPECT_EQ(sensor->register_value(0, 0x0110), 0x02);
    EXPECT_EQ(sensor->register_value(0, 0x0008), 0x03) << "near-infrared list is bank 0";

    palm_struct::cmos_cfg_data read;
    ASSERT_TRUE(capture->get_cmos_cfg_data(read));
    EXPECT_EQ(read.visible_regs, cfg.visible_regs);
    EXPECT_EQ(read.nir_regs, cfg.nir_regs);

    requests();
    // Without verify only the 'P' request goes out, with word 3 set to 0.
    ASSERT_TRUE(capture->set_cmos_cfg_data(cfg, false));
    const auto unverified = requests();
    ASSERT_EQ(unverified.size(), 1u);
    EXPECT_EQ(unverified[0].words[3], 0u);
}

TEST_F(DeviceRequests, SetUpWithoutWireFormOrEmptyIsRefusedUnsent) {
    palm_struct::cmos_cfg_data empty;
    EXPECT_FALSE(capture->set_cmos_cfg_data(empty, false));
    palm_struct::cmos_cfg_data too_big;
    // 64 visible and 64 near-infrared pairs need 1+128+1+128 = 258 bytes, more than the 256-byte
    // wire form. This and the empty set-up are both refused before anything is sent.
    for (int i = 0; i < 128; ++i) too_big.set_cmos_reg(static_cast<unsigned char>(i), 1, i % 2 == 0);
    EXPECT_FALSE(capture->set_cmos_cfg_data(too_big, false));
    EXPECT_TRUE(requests().empty());
}

TEST_F(DeviceRequests, VendorDataWithoutBytesMakesNoRequest) {
    // The device node is opened directly on the simulated sensor, without the capture wrapper.
    CapVid node(sensor.sensor, "/dev/vermocam0");
    ASSERT_TRUE(node.open_device());
    unsigned char byte = 0;
    requests();
    // A zero byte count or a null buffer gives -1, as do the 516- and 521-byte records, and none
    // of them reaches the sensor. A null frame buffer gives the distinct result -2.
    EXPECT_EQ(node.ctl_usbdev_data('U', &byte, true, 0, 1), -1);
    EXPECT_EQ(node.ctl_usbdev_data('U', nullptr, true, 1, 1), -1);
    unsigned char big[521] = {};
    EXPECT_EQ(node.ctl_usbdev_data('P', big, false, 516, 0), -1);
    EXPECT_EQ(node.ctl_usbdev_data('Q', big, true, 521, 1), -1);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(node.get_frame_buf(nullptr, 10), -2);
}

TEST_F(DeviceRequests, EveryRequestIsRefusedWhileClosed) {
    // After close, every request below is refused locally, and the event log stays empty.
    capture->_close_camera();
    requests();
    unsigned char value = 0;
    palm_struct::calib_data data;
    camera_esam_id id;
    unsigned version = 0;
    EXPECT_FALSE(capture->get_register(0, 8, value));
    EXPECT_FALSE(capture->get_calib_data(data));
    EXPECT_FALSE(capture->get_esam_id(id));
    EXPECT_FALSE(capture->get_version(version));
    EXPECT_FALSE(capture->enable_cam(true));
    EXPECT_FALSE(capture->query_palm_on());
    EXPECT_FALSE(capture->suspend());
    EXPECT_FALSE(capture->resume());
    EXPECT_TRUE(requests().empty());
}

TEST_F(DeviceRequests, ImageFormatOutsideTheKnownLayoutsIsRefused) {
    // One byte per pixel is accepted. A value of 7 is refused and the earlier value of 1 is kept.
    sensor->set_bytes_per_pixel(0, 1);
    ASSERT_TRUE(capture->get_cmos_img_fmt());
    EXPECT_EQ(capture->bytes_per_pixel(), 1);
    sensor->set_bytes_per_pixel(0, 7);
    EXPECT_FALSE(capture->get_cmos_img_fmt());
    EXPECT_EQ(capture->bytes_per_pixel(), 1);
}

}  // namespace
