// Capture registry rules for the default sensor and named sensors, with stand-in
// capture objects injected through the factory hook.
#include "data_capture/palm_data_capture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/refusing_capture.h"

using namespace palm_data_capture;

namespace {

std::set<std::string> g_alive;  // keys of stand-ins not yet deleted

class stand_in_capture : public palm_test::refusing_capture {
public:
    explicit stand_in_capture(std::string key) : key_(std::move(key)) { g_alive.insert(key_); }
    ~stand_in_capture() override { g_alive.erase(key_); }
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

std::string key_of(i_data_capture* capture) {
    return capture ? static_cast<stand_in_capture*>(capture)->key() : std::string("<none>");
}

class CaptureRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        set_capture_factory([](const std::string& key) { return std::make_unique<stand_in_capture>(key); });
    }
    void TearDown() override {
        // Shutting everything down before the factory is cleared lets the emptiness check catch
        // any capture the registry kept alive.
        shut_down("");
        set_capture_factory(nullptr);
        EXPECT_TRUE(g_alive.empty());
    }
};

// One row: the ids registered first, then a request and what it must give.
struct registry_case {
    const char* name;
    std::vector<std::string> registered;
    // Requested after every id in registered has succeeded.
    std::string request;
    std::string expected_key;  // "<none>" when refused
    // Keys still alive after the request: a refused request creates nothing.
    std::set<std::string> alive_after;
};

const std::string kA = "0A1B2C3D4E5F6071";
const std::string kB = "1122334455667788";
const std::string kDefault = "0000000000000000";

// Combines the fixture with the table, so every row gets its own SetUp and TearDown.
class RegistryTable : public CaptureRegistry, public ::testing::WithParamInterface<registry_case> {};

TEST_P(RegistryTable, AppliesTheDefaultAndNamedRules) {
    const registry_case& c = GetParam();
    // Setting up the registered ids must succeed, or the row is meaningless.
    for (const auto& id : c.registered) ASSERT_NE(get_instance(id), nullptr) << id;
    EXPECT_EQ(key_of(get_instance(c.request)), c.expected_key);
    EXPECT_EQ(g_alive, c.alive_after);
}

// The rows pin down these rules: the default and a named sensor exclude each other, several named
// sensors may coexist, and sixteen zero digits name the default.
INSTANTIATE_TEST_SUITE_P(
    Rules, RegistryTable,
    ::testing::Values(
        registry_case{"empty_registry_default", {}, "", kDefault, {kDefault}},
        registry_case{"default_again", {""}, "", kDefault, {kDefault}},
        registry_case{"named_while_default_open", {""}, kA, "<none>", {kDefault}},
        registry_case{"default_while_named_open", {kA}, "", "<none>", {kA}},
        registry_case{"named_first_time", {}, kA, kA, {kA}},
        registry_case{"two_named_first", {kA, kB}, kA, kA, {kA, kB}},
        registry_case{"two_named_second", {kA, kB}, kB, kB, {kA, kB}},
        registry_case{"zero_digits_name_the_default", {""}, kDefault, kDefault, {kDefault}},
        registry_case{"zero_digits_while_named_open", {kA}, kDefault, "<none>", {kA}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureRegistry, RepeatedRequestsReturnTheSameObject) {
    i_data_capture* first = get_instance("");
    EXPECT_EQ(get_instance(""), first);
    // The empty id and the all-zero id reach the same default object.
    EXPECT_EQ(get_instance(kDefault), first);
    EXPECT_EQ(find_instance("").get(), first);
}

TEST_F(CaptureRegistry, ShutDownOfOneIdDeletesOnlyIt) {
    get_instance(kA);
    get_instance(kB);
    // An id that was never registered deletes nothing.
    shut_down("FFFFFFFFFFFFFFFF");
    EXPECT_EQ(g_alive, (std::set<std::string>{kA, kB}));
    shut_down(kA);
    EXPECT_EQ(g_alive, (std::set<std::string>{kB}));
    EXPECT_EQ(find_instance(kA), nullptr);
    // With no default registered, the default can now be had once kB goes.
    shut_down(kB);
    EXPECT_EQ(key_of(get_instance("")), kDefault);
}

TEST_F(CaptureRegistry, EmptyIdShutDownDeletesEverySensor) {
    get_instance(kA);
    get_instance(kB);
    shut_down("");
    EXPECT_TRUE(g_alive.empty());
    EXPECT_EQ(find_instance(kA), nullptr);
}

// find_instance shares ownership. shut_down drops only the registry's reference, so the object
// lives until the last holder resets.
TEST_F(CaptureRegistry, HolderKeepsItsObjectAcrossShutDown) {
    get_instance(kA);
    std::shared_ptr<i_data_capture> held = find_instance(kA);
    shut_down(kA);
    EXPECT_EQ(g_alive, (std::set<std::string>{kA}));
    held.reset();
    EXPECT_TRUE(g_alive.empty());
}

TEST_F(CaptureRegistry, FactoryThatMakesNothingRegistersNothing) {
    // A factory returning null leaves nothing registered, so every later lookup also gives null.
    set_capture_factory([](const std::string&) { return std::unique_ptr<i_data_capture>(); });
    EXPECT_EQ(get_instance(kA), nullptr);
    EXPECT_EQ(get_instance(""), nullptr);
    EXPECT_EQ(find_instance(kA), nullptr);
}

TEST(device_id_text, WritesSixteenUpperCaseDigits) {
    camera_esam_id id;
    const unsigned char bytes[8] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71};
    std::copy(bytes, bytes + 8, id.id);
    // The eight bytes are written as sixteen upper-case hex digits in order; a zeroed id gives
    // kDefault.
    EXPECT_EQ(device_id_text(id), kA);
    EXPECT_EQ(device_id_text(camera_esam_id{}), kDefault);
}

}  // namespace
