// Coordinate correction: conversions under the default calibration, the neutral
// tables, refused records, the calibration mapping file and its path name, and
// the rectification samplers and tilt transforms that read the tables.
#include "algorithm/palm_crop.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algorithm/Calib.h"
#include "algorithm/camera_model.h"
#include "algorithm/palm_crop_internal.h"
#include "tests/support/calib_grid_render.h"
#include "tests/support/test_support.h"

using palm_algorithm::CPalmCrop;
#ifndef _WIN32
using palm_test::ended_process;
using palm_test::names_in;
#endif
using palm_struct::_crop_results;
using palm_struct::_point;
using palm_struct::calib_data;

namespace {

const unsigned char CHIP_ID[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};

// Installs a calibration for the test and the built-in default afterwards.
class CalibTest : public ::testing::Test {
protected:
    void TearDown() override {
        ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), true));
        for (const std::string& f : files_) std::remove(f.c_str());
    }
    std::string temp_file(const char* name) {
        files_.push_back(std::string(::testing::TempDir()) + "calib_" + std::to_string(getpid()) + "_" + name);
        return files_.back();
    }
    static _point<int> lookup(int x, int y, bool nir) {
        _point<int> raw{};
        CPalmCrop::MappingForward(_point<int>{x, y}, raw, nir);
        return raw;
    }
    std::vector<std::string> files_;
};

TEST(MappingFile, StoreBeforeAnyTableExistsFailsAndCreatesNoFile) {
    // A fresh process: nothing has built or loaded tables there yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = std::string(::testing::TempDir()) + "never_written_" + std::to_string(getpid()) + ".bin";
    EXPECT_EXIT(
        {
            const bool stored = palm_algorithm::store_calib_mapping_file(path, CHIP_ID);
            std::FILE* f = std::fopen(path.c_str(), "rb");
            std::exit(!stored && !f ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CalibTest, DefaultCalibrationCarriesNearInfraredPointsIntoTheVisibleCamera) {
    const int cases[][4] = {{304, 243, 373, 248}, {320, 240, 389, 245}};
    for (const auto& c : cases) {
        _point<int> out{};
        CPalmCrop::NIR2VL_Normal({c[0], c[1]}, out);
        EXPECT_EQ(out.x, c[2]);
        EXPECT_EQ(out.y, c[3]);
    }
    // The principal point is a fixed point of the camera model both ways.
    const calib_data d = palm_algorithm::builtin_default_calib();
    _point<int> p{}, q{};
    CPalmCrop::Normal2Distort({304, 243}, p, true);
    CPalmCrop::Distort2Normal({304, 243}, q, true);
    EXPECT_EQ(p.x, 304);
    EXPECT_EQ(q.y, 243);
    EXPECT_EQ(static_cast<int>(std::lround(d.nir.cx)), 304);
}

// Raw position in 1/64 pixel of normal pixel (x, y), as a table entry holds
// it, straight from the camera model's point mapping.
_point<int> model_entry(int x, int y, const palm_struct::cp_single& camera) {
    const _point<double> offset{x - camera.cx, y - camera.cy};
    _point<double> raw{};
    palm_algorithm::MappingForward(offset, raw, camera);
    const double vx = 64.0 * (raw.x + camera.cx), vy = 64.0 * (raw.y + camera.cy);
    const long rx = vx >= 0 ? static_cast<long>(vx + 0.5) : static_cast<long>(vx - 0.5);
    const long ry = vy >= 0 ? static_cast<long>(vy + 0.5) : static_cast<long>(vy - 0.5);
    return {static_cast<int>(rx & 0xFFFF), static_cast<int>(ry & 0xFFFF)};
}

TEST(DefaultTables, WithoutAnyInstallAreBuiltOnFirstUse) {
    // A fresh process: no calibration was installed and no table built there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const calib_data d = palm_algorithm::builtin_default_calib();
            int mismatches = 0;
            for (bool nir : {true, false})
                for (int y = 0; y < 480; y += 29)
                    for (int x = 0; x < 640; x += 31) {
                        const _point<int> expected = model_entry(x, y, nir ? d.nir : d.vl);
                        _point<int> table{};
                        CPalmCrop::MappingForward(_point<int>{x, y}, table, nir);
                        if (table.x != expected.x || table.y != expected.y) {
                            if (++mismatches <= 5)
                                std::fprintf(stderr, "%s (%d,%d): %d,%d want %d,%d\n", nir ? "nir" : "vl", x, y,
                                             table.x, table.y, expected.x, expected.y);
                        }
                    }
            // Next to the near-infrared principal point the lens barely moves
            // a pixel: (304, 243) stays within 1/64 pixel of itself.
            _point<int> centre{};
            CPalmCrop::MappingForward(_point<int>{304, 243}, centre, true);
            if (std::abs(centre.x - 304 * 64) > 1 || std::abs(centre.y - 243 * 64) > 1) {
                std::fprintf(stderr, "principal point maps to %d,%d\n", centre.x, centre.y);
                ++mismatches;
            }
            std::exit(mismatches == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CalibTest, NeutralCalibrationGivesTablesOf64xAnd64y) {
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    int mismatches = 0;
    for (bool nir : {true, false})
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                const _point<int> raw = lookup(x, y, nir);
                mismatches += raw.x != 64 * x || raw.y != 64 * y;
            }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(CalibTest, LookupOutsideTheTablesReturnsThePointUnchanged) {
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    const int outside[][2] = {{640, 0}, {0, 480}, {-1, 5}};
    for (const auto& p : outside) {
        const _point<int> raw = lookup(p[0], p[1], true);
        EXPECT_EQ(raw.x, p[0]);
        EXPECT_EQ(raw.y, p[1]);
    }
    const _point<int> last = lookup(639, 479, false);
    EXPECT_EQ(last.x, 639 * 64);
    EXPECT_EQ(last.y, 479 * 64);
}

struct bad_record {
    const char* name;
    void (*spoil)(calib_data&);
};

class SetCalibParaRefuses : public CalibTest, public ::testing::WithParamInterface<bad_record> {};

TEST_P(SetCalibParaRefuses, KeepsThePreviousCalibrationAndTables) {
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    calib_data bad = palm_algorithm::builtin_default_calib();
    GetParam().spoil(bad);
    EXPECT_FALSE(palm_algorithm::set_calib_para(bad, true));
    EXPECT_FALSE(palm_algorithm::set_calib_para(bad, false));
    EXPECT_EQ(CPalmCrop::get_calib_para().nir.cx, 320.0);
    EXPECT_EQ(lookup(100, 200, true).x, 6400);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetCalibParaRefuses,
    ::testing::Values(
        bad_record{"nan_principal_point", [](calib_data& d) { d.nir.cx = std::nan(""); }},
        bad_record{"infinite_homography", [](calib_data& d) { d.homography[4] = HUGE_VAL; }},
        bad_record{"zero_scale", [](calib_data& d) { d.vl.fx = 0; }},
        bad_record{"negative_scale", [](calib_data& d) { d.nir.fy = -296.5; }},
        bad_record{"one_point_horizontal_pair",
                   [](calib_data& d) { d.vl.vanishing_points[1] = d.vl.vanishing_points[0]; }},
        bad_record{"one_point_vertical_pair",
                   [](calib_data& d) { d.nir.vanishing_points[3] = d.nir.vanishing_points[2]; }},
        bad_record{"parallel_vanishing_lines",
                   [](calib_data& d) {
                       d.nir.vanishing_points[0] = {-400, 0};
                       d.nir.vanishing_points[1] = {400, 0};
                       d.nir.vanishing_points[2] = {-300, 5};
                       d.nir.vanishing_points[3] = {300, 5};
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalibTest, InstallWithoutRegenerateKeepsTheTables) {
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), false));
    EXPECT_EQ(lookup(100, 200, true).x, 6400);
    EXPECT_EQ(CPalmCrop::get_calib_para().nir.cx, 303.84606067996);
}

TEST_F(CalibTest, MappingFileRoundTripAndRefusals) {
    const std::string path = temp_file("sensor.bin");
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    ASSERT_TRUE(palm_algorithm::store_calib_mapping_file(path, CHIP_ID));
    {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        EXPECT_EQ(static_cast<long>(in.tellg()), palm_algorithm::CALIB_MAPPING_FILE_SIZE);
        in.seekg(8 + 2 * (1 + 640 * 2));  // piMapNIRx entry (1, 2): 64, little-endian
        unsigned char entry[2] = {};
        in.read(reinterpret_cast<char*>(entry), 2);
        EXPECT_EQ(entry[0], 64);
        EXPECT_EQ(entry[1], 0);
    }

    // Rebuild other tables, then load the neutral ones back.
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), true));
    ASSERT_NE(lookup(100, 200, true).x, 6400);
    unsigned char other_id[8];
    std::copy(CHIP_ID, CHIP_ID + 8, other_id);
    other_id[7] ^= 1;
    EXPECT_FALSE(palm_algorithm::load_calib_mapping_file(path, other_id));
    EXPECT_NE(lookup(100, 200, true).x, 6400);  // untouched
    EXPECT_FALSE(palm_algorithm::load_calib_mapping_file(temp_file("missing.bin"), CHIP_ID));
    EXPECT_FALSE(palm_algorithm::load_calib_mapping_file(path, nullptr));
    EXPECT_FALSE(palm_algorithm::store_calib_mapping_file(path, nullptr));
    ASSERT_TRUE(palm_algorithm::load_calib_mapping_file(path, CHIP_ID));
    EXPECT_EQ(lookup(100, 200, true).x, 6400);
    EXPECT_EQ(lookup(100, 200, false).y, 12800);
}

TEST_F(CalibTest, ShortMappingFileIsRefusedAndChangesNothing) {
    const std::string path = temp_file("short.bin");
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    ASSERT_TRUE(palm_algorithm::store_calib_mapping_file(path, CHIP_ID));
    ASSERT_EQ(truncate(path.c_str(), palm_algorithm::CALIB_MAPPING_FILE_SIZE - 1), 0);
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), true));
    const _point<int> before = lookup(5, 5, true);
    EXPECT_FALSE(palm_algorithm::load_calib_mapping_file(path, CHIP_ID));
    const _point<int> after = lookup(5, 5, true);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
}

// The file's table bytes, read and written whole.
std::vector<unsigned char> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put_file_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

constexpr size_t HEADER_BYTES = 8;
constexpr size_t TABLE_BYTES = 2457600;
constexpr size_t SECTOR = 4096;

// Adds `step` to every table entry of the file (little-endian, modulo 65,536).
void shift_entries(std::vector<unsigned char>& file, int step) {
    for (size_t at = HEADER_BYTES; at + 1 < file.size(); at += 2) {
        const unsigned value = (file[at] | (file[at + 1] << 8)) + static_cast<unsigned>(step);
        file[at] = static_cast<unsigned char>(value & 0xFF);
        file[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
    }
}

void random_bytes(std::vector<unsigned char>& file, size_t from, size_t count, unsigned seed) {
    std::mt19937 random(seed);
    for (size_t i = from; i < from + count && i < file.size(); ++i) file[i] = static_cast<unsigned char>(random());
}

// A write that fails part way (here the file size limit, as a full disk
// would) leaves the old file whole and no other file beside it. (POSIX: the
// limit has no Windows form.)
#ifndef _WIN32
TEST_F(CalibTest, FailedMappingFileWriteLeavesTheOldFile) {
    const std::string folder = std::string(::testing::TempDir()) + "calib_" + std::to_string(getpid()) + "_folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/sensor.bin";
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    ASSERT_TRUE(palm_algorithm::store_calib_mapping_file(path, CHIP_ID));
    const std::vector<unsigned char> old_file = file_bytes(path);
    ASSERT_EQ(old_file.size(), static_cast<size_t>(palm_algorithm::CALIB_MAPPING_FILE_SIZE));

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 1 << 20;
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    errno = 0;
    const bool stored = palm_algorithm::store_calib_mapping_file(path, CHIP_ID);
    const int error = errno;
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(stored);
    EXPECT_EQ(error, EFBIG) << std::strerror(error);
    EXPECT_TRUE(file_bytes(path) == old_file) << "the old file was changed";
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"sensor.bin"});

    // Without the limit the same write goes through.
    ASSERT_TRUE(palm_algorithm::store_calib_mapping_file(path, CHIP_ID));
    EXPECT_TRUE(file_bytes(path) == old_file);
    std::remove(path.c_str());
    ::rmdir(folder.c_str());
}
#endif

#ifndef _WIN32
// A folder of the test's own, removed with all it holds.
class MappingFileFolder : public CalibTest {
protected:
    void SetUp() override {
        root_ = std::string(::testing::TempDir()) + "calib_" + std::to_string(getpid()) + "_writes";
        ASSERT_EQ(::mkdir(root_.c_str(), 0700), 0) << std::strerror(errno);
    }
    void TearDown() override {
        std::system(("rm -rf '" + root_ + "'").c_str());
        CalibTest::TearDown();
    }
    std::string folder(const std::string& name) {
        const std::string path = root_ + "/" + name;
        ::mkdir(path.c_str(), 0700);
        return path;
    }
    static void touch(const std::string& path) { put_file_bytes(path, std::vector<unsigned char>(100, 7)); }
    std::string root_;
};

// Another writer at work on a temporary: a process of its own that holds the
// file open and locked, "partial" written, until it is told to end.
class writer_at_work {
public:
    explicit writer_at_work(const std::string& temporary) {
        if (::pipe(ready_) != 0 || ::pipe(done_) != 0) return;
        std::fflush(nullptr);
        child_ = ::fork();
        if (child_ == 0) {
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT, 0600);
            char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::write(fd, "partial", 7) == 7 ? 'y' : 'n';
            if (::write(ready_[1], &byte, 1) != 1) ::_exit(1);
            if (::read(done_[0], &byte, 1) < 0) ::_exit(1);
            ::_exit(0);
        }
        char byte = 0;
        at_work_ = child_ > 0 && ::read(ready_[0], &byte, 1) == 1 && byte == 'y';
    }
    ~writer_at_work() {
        end();
        for (int fd : {ready_[0], ready_[1], done_[0], done_[1]})
            if (fd >= 0) ::close(fd);
    }
    writer_at_work(const writer_at_work&) = delete;
    writer_at_work& operator=(const writer_at_work&) = delete;

    bool at_work() const { return at_work_; }
    // Ends the writer, and with it its lock; true once it has ended.
    bool end() {
        if (child_ <= 0) return false;
        const bool told = ::write(done_[1], "x", 1) == 1;
        int status = 0;
        const bool ended = ::waitpid(child_, &status, 0) == child_;
        child_ = -1;
        return told && ended;
    }

private:
    int ready_[2] = {-1, -1};
    int done_[2] = {-1, -1};
    pid_t child_ = -1;
    bool at_work_ = false;
};

// A writer killed part way (here by the file size limit's signal, which ends
// the process in the middle of its write as a kill would, at the same byte
// every run) leaves one temporary; the next write takes it over and leaves
// none, and it also removes the temporaries that earlier builds' killed
// writers left under "<name>.<pid>.<n>.tmp", but only those of ended
// processes and of this file.
TEST_F(MappingFileFolder, AKilledWriteLeavesNothingAfterTheNextWrite) {
    const std::string dir = folder("data");
    const std::string path = dir + "/sensor.bin";
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    ASSERT_TRUE(palm_algorithm::store_calib_mapping_file(path, CHIP_ID));
    const std::vector<unsigned char> old_file = file_bytes(path);

    std::fflush(nullptr);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        rlimit limit{0, 0};
        ::setrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max = 1 << 20;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_DFL);
        palm_algorithm::store_calib_mapping_file(path, CHIP_ID);
        ::_exit(0);  // not reached: the write is killed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was not killed: " << status;
    EXPECT_TRUE(file_bytes(path) == old_file) << "the killed write changed the file";
    const std::vector<std::string> after_kill = names_in(dir);
    ASSERT_EQ(after_kill.size(), 2u) << "the killed writer left no temporary or more than one";
    EXPECT_EQ(file_bytes(dir + "/" + after_kill[1]).size(), 1u << 20) << after_kill[1];

    // What killed writers of earlier builds left, and files that must stay.
    const std::string ended = std::to_string(ended_process());
    const std::string alive = std::to_string(getppid());
    const char* leftovers[] = {".0.tmp", ".17.tmp"};
    for (const char* n : leftovers) touch(path + "." + ended + n);
    touch(path + "." + std::to_string(getpid()) + ".3.tmp");  // this build never makes one: a reused id's
    const std::vector<std::string> kept = {"other.bin." + ended + ".0.tmp", "sensor.bin." + alive + ".0.tmp",
                                           "sensor.bin." + ended + ".tmp", "sensor.bin.x" + ended + ".0.tmp",
                                           "sensor.bin.notes"};
    for (const std::string& name : kept) touch(dir + "/" + name);

    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), true));
    ASSERT_TRUE(palm_algorithm::store_calib_mapping_file(path, CHIP_ID));
    std::vector<std::string> expected = kept;
    expected.push_back("sensor.bin");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir), expected);
    EXPECT_EQ(file_bytes(path).size(), static_cast<size_t>(palm_algorithm::CALIB_MAPPING_FILE_SIZE));
    EXPECT_EQ(palm_algorithm::install_calib_with_mapping_file(palm_algorithm::builtin_default_calib(), path, CHIP_ID),
              palm_algorithm::calib_install::installed);
}

// While another writer is at work on the temporary, a write fails (EBUSY)
// and leaves that writer's file and the mapping file alone.
TEST_F(MappingFileFolder, AWriteInProgressIsNotTakenOver) {
    const std::string dir = folder("data");
    const std::string path = dir + "/sensor.bin";
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    ASSERT_TRUE(palm_algorithm::store_calib_mapping_file(path, CHIP_ID));
    const std::vector<unsigned char> old_file = file_bytes(path);
    const std::vector<std::string> alone = names_in(dir);
    ASSERT_EQ(alone, std::vector<std::string>{"sensor.bin"});

    writer_at_work other(path + ".tmp");
    ASSERT_TRUE(other.at_work());
    const std::vector<std::string> busy = names_in(dir);

    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), true));
    errno = 0;
    EXPECT_FALSE(palm_algorithm::store_calib_mapping_file(path, CHIP_ID));
    EXPECT_EQ(errno, EBUSY) << std::strerror(errno);
    EXPECT_TRUE(file_bytes(path) == old_file);
    EXPECT_EQ(names_in(dir), busy);
    EXPECT_EQ(file_bytes(path + ".tmp"), std::vector<unsigned char>({'p', 'a', 'r', 't', 'i', 'a', 'l'}));

    // Once that writer has ended, its temporary is taken over.
    ASSERT_TRUE(other.end());
    ASSERT_TRUE(palm_algorithm::store_calib_mapping_file(path, CHIP_ID));
    EXPECT_EQ(names_in(dir), alone);
    EXPECT_EQ(palm_algorithm::install_calib_with_mapping_file(palm_algorithm::builtin_default_calib(), path, CHIP_ID),
              palm_algorithm::calib_install::installed);
}

// What a start that only loads the file clears, as a write would: a killed
// writer's temporary (its lock ended with it) and the temporaries that earlier
// builds' killed writers left, beside the file the name stands for. A
// temporary another writer is at work on stays, as do the temporaries of live
// processes and other names; nothing is made where nothing was left; the file
// and errno are as they were.
TEST_F(MappingFileFolder, TheLoadsCleanUpRemovesWhatKilledWritesLeft) {
    struct cleanup_case {
        const char* name;
        bool temporary_left;     // "<name>.tmp" is there
        bool write_in_progress;  // and another writer is at work on it
        bool through_link;       // the name is a link to the file in another folder
    };
    const cleanup_case cases[] = {
        {"killed write", true, false, false},
        {"write in progress", true, true, false},
        {"killed write, the name a link", true, false, true},
        {"nothing left", false, false, false},
    };
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    const std::string ended = std::to_string(ended_process());
    const std::string alive = std::to_string(getppid());
    for (const cleanup_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf '" + root_ + "/data' '" + root_ + "/store'").c_str());
        const std::string data = folder("data"), store = folder("store");
        const std::string path = data + "/sensor.bin";
        const std::string dir = c.through_link ? store : data;
        const std::string target = dir + "/sensor.bin";
        if (c.through_link) {
            ASSERT_EQ(::symlink("../store/sensor.bin", path.c_str()), 0) << std::strerror(errno);
        }
        ASSERT_TRUE(palm_algorithm::store_calib_mapping_file(target, CHIP_ID));
        const std::vector<unsigned char> old_file = file_bytes(target);

        std::unique_ptr<writer_at_work> other;
        if (c.write_in_progress) {
            other = std::make_unique<writer_at_work>(target + ".tmp");
            ASSERT_TRUE(other->at_work());
        } else if (c.temporary_left) {
            put_file_bytes(target + ".tmp", std::vector<unsigned char>(1 << 20, 7));
        }
        for (const char* n : {".0.tmp", ".17.tmp"}) touch(target + "." + ended + n);
        std::vector<std::string> kept = {"sensor.bin", "sensor.bin." + alive + ".0.tmp", "other.bin.tmp",
                                         "other.bin." + ended + ".0.tmp"};
        if (c.write_in_progress) kept.push_back("sensor.bin.tmp");
        for (size_t i = 1; i < kept.size(); ++i)
            if (kept[i] != "sensor.bin.tmp") touch(dir + "/" + kept[i]);
        std::sort(kept.begin(), kept.end());
        const std::vector<std::string> link_folder = names_in(data);

        errno = EDOM;
        palm_algorithm::remove_abandoned_mapping_temporaries(path);
        EXPECT_EQ(errno, EDOM);
        EXPECT_EQ(names_in(dir), kept);
        if (c.through_link) {
            EXPECT_EQ(names_in(data), link_folder);
        }
        EXPECT_TRUE(file_bytes(target) == old_file);
        if (c.write_in_progress) {
            EXPECT_EQ(file_bytes(target + ".tmp"), std::vector<unsigned char>({'p', 'a', 'r', 't', 'i', 'a', 'l'}));
        }
    }
}

// A mapping file that is a link is written through: the link stays as it
// was, its final target gets the new tables, and no temporary is left in
// either folder.
TEST_F(MappingFileFolder, AWriteThroughALinkReplacesItsTarget) {
    struct link_case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link (in "links/") -> what it names
        std::string target;                                       // the file written, under the root
        bool target_exists;
    };
    const link_case cases[] = {
        {"relative link to another folder", {{"sensor.bin", "../store/sensor.bin"}}, "store/sensor.bin", true},
        {"absolute link", {{"sensor.bin", "@/store/real.bin"}}, "store/real.bin", true},
        {"link to a link", {{"sensor.bin", "hop.bin"}, {"hop.bin", "../store/sensor.bin"}}, "store/sensor.bin", true},
        {"dangling link", {{"sensor.bin", "../store/new.bin"}}, "store/new.bin", false},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf '" + root_ + "/links' '" + root_ + "/store'").c_str());
        const std::string links = folder("links"), store = folder("store");
        const std::string target = root_ + "/" + c.target;
        for (const auto& link : c.links) {
            const std::string named = link.second[0] == '@' ? root_ + link.second.substr(1) : link.second;
            ASSERT_EQ(::symlink(named.c_str(), (links + "/" + link.first).c_str()), 0) << std::strerror(errno);
        }
        if (c.target_exists) {
            ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
            ASSERT_TRUE(palm_algorithm::store_calib_mapping_file(target, CHIP_ID));
        }
        const std::vector<std::string> link_names = names_in(links), store_names = {target.substr(store.size() + 1)};

        ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), true));
        const std::string path = links + "/sensor.bin";
        ASSERT_TRUE(palm_algorithm::store_calib_mapping_file(path, CHIP_ID)) << std::strerror(errno);
        for (const auto& link : c.links) {
            struct stat status {};
            ASSERT_EQ(::lstat((links + "/" + link.first).c_str(), &status), 0);
            EXPECT_TRUE(S_ISLNK(status.st_mode)) << link.first << " is no longer a link";
        }
        EXPECT_EQ(names_in(links), link_names);
        EXPECT_EQ(names_in(store), store_names);
        EXPECT_EQ(file_bytes(target).size(), static_cast<size_t>(palm_algorithm::CALIB_MAPPING_FILE_SIZE));
        EXPECT_EQ(palm_algorithm::install_calib_with_mapping_file(palm_algorithm::builtin_default_calib(), target,
                                                                  CHIP_ID),
                  palm_algorithm::calib_install::installed);
    }
}

// A link that leads back to itself is refused and creates nothing.
TEST_F(MappingFileFolder, ALinkLoopIsRefused) {
    const std::string dir = folder("data");
    ASSERT_EQ(::symlink("b.bin", (dir + "/a.bin").c_str()), 0);
    ASSERT_EQ(::symlink("a.bin", (dir + "/b.bin").c_str()), 0);
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    errno = 0;
    EXPECT_FALSE(palm_algorithm::store_calib_mapping_file(dir + "/a.bin", CHIP_ID));
    EXPECT_EQ(errno, ELOOP) << std::strerror(errno);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.bin", "b.bin"}));
}
#endif

// Calibrations a sensor may report: the one built in (a real sensor's), the
// simulated sensor's neutral one, and one the calibration computes from a
// frame of the grid target, and a camera with stronger distortion and an
// off-centre principal point.
calib_data computed_from_grid() {
    const calib_test::grid_scene scene;
    const calib_test::grid_pair pair = calib_test::render_grid_pair(scene);
    calib_data computed = palm_algorithm::builtin_default_calib();
    EXPECT_EQ(palm_algorithm::get_calib_inst()->calib_calc(pair.nir, pair.vis, computed), 0);
    return computed;
}

calib_data strong_distortion() {
    calib_data d = palm_algorithm::builtin_default_calib();
    d.nir = calib_test::scaled_camera(d.nir, 0.7);
    d.nir.cx += 17.25;
    d.vl = calib_test::scaled_camera(d.vl, 0.8);
    d.vl.cy -= 11.5;
    return d;
}

struct named_calibration {
    const char* name;
    calib_data (*make)();
};

struct file_damage {
    const char* name;
    void (*spoil)(std::vector<unsigned char>& file);
};

// Damage a disk or a copy can do to the tables behind a right chip id.
const file_damage DAMAGES[] = {
    {"random_tables", [](std::vector<unsigned char>& f) { random_bytes(f, HEADER_BYTES, TABLE_BYTES, 7); }},
    {"second_half_zeroed",
     [](std::vector<unsigned char>& f) {
         std::fill(f.begin() + HEADER_BYTES + TABLE_BYTES / 2, f.end(), static_cast<unsigned char>(0));
     }},
    {"first_sector_random", [](std::vector<unsigned char>& f) { random_bytes(f, 0 + HEADER_BYTES, SECTOR - 8, 11); }},
    {"middle_sector_random", [](std::vector<unsigned char>& f) { random_bytes(f, 300 * SECTOR, SECTOR, 13); }},
    {"last_sector_random",
     [](std::vector<unsigned char>& f) { random_bytes(f, f.size() - SECTOR, SECTOR, 17); }},
    {"last_entry_changed", [](std::vector<unsigned char>& f) { f[f.size() - 1] ^= 0x40; }},
    {"every_entry_two_steps_off", [](std::vector<unsigned char>& f) { shift_entries(f, 2); }},
};

class MappingFileCheck : public CalibTest, public ::testing::WithParamInterface<named_calibration> {};

TEST_P(MappingFileCheck, IntactTablesAreInstalledAndDamagedOnesRefused) {
    const calib_data calib = GetParam().make();
    const std::string path = temp_file("checked.bin");
    ASSERT_TRUE(palm_algorithm::set_calib_para(calib, true));
    ASSERT_TRUE(palm_algorithm::store_calib_mapping_file(path, CHIP_ID));
    const std::vector<unsigned char> intact = file_bytes(path);
    ASSERT_EQ(intact.size(), static_cast<size_t>(palm_algorithm::CALIB_MAPPING_FILE_SIZE));

    // Another calibration and its tables are in use while the file is tried.
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    EXPECT_EQ(palm_algorithm::install_calib_with_mapping_file(calib, path, CHIP_ID),
              palm_algorithm::calib_install::installed);
    EXPECT_EQ(CPalmCrop::get_calib_para().nir.cx, calib.nir.cx);
    EXPECT_EQ(lookup(639, 479, false).y, intact[intact.size() - 2] | (intact[intact.size() - 1] << 8));

    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    for (const file_damage& damage : DAMAGES) {
        std::vector<unsigned char> damaged = intact;
        damage.spoil(damaged);
        put_file_bytes(path, damaged);
        EXPECT_EQ(palm_algorithm::install_calib_with_mapping_file(calib, path, CHIP_ID),
                  palm_algorithm::calib_install::tables_mismatch)
            << damage.name;
        EXPECT_EQ(CPalmCrop::get_calib_para().nir.cx, 320.0) << damage.name << ": the record in use stays";
        EXPECT_EQ(lookup(639, 479, false).y, 479 * 64) << damage.name << ": the tables in use stay";
    }
}

// First entries of 512-byte blocks of the tables, counted from the first
// table's start: the first, second and third block of each table (the third
// holds the end of row 0 and the start of row 1), blocks a check of every
// 1,021st pixel misses, the last block of each, and a seeded spread.
std::vector<size_t> block_starts() {
    constexpr size_t TABLE_ENTRIES = 640 * 480;
    std::vector<size_t> starts;
    for (size_t table = 0; table < 4; ++table)
        for (size_t block : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{600}, size_t{1199}})
            starts.push_back(table * TABLE_ENTRIES + 256 * block);
    std::mt19937 random(29);
    for (int i = 0; i < 40; ++i) starts.push_back(256 * (random() % (4 * TABLE_ENTRIES / 256)));
    return starts;
}

// A 512-byte block of the tables, counted from the first table's start or
// from the file's, spoilt by zeroing or by turning every entry far off, is
// refused by the check. Zeroing spoils only where the block held an entry more
// than one step from 0 (the neutral tables start with blocks that do not).
TEST_P(MappingFileCheck, EachBlockOfTheTablesIsChecked) {
    const calib_data calib = GetParam().make();
    const std::string path = temp_file("blocks.bin");
    ASSERT_TRUE(palm_algorithm::set_calib_para(calib, true));
    ASSERT_TRUE(palm_algorithm::store_calib_mapping_file(path, CHIP_ID));
    const std::vector<unsigned char> intact = file_bytes(path);
    ASSERT_EQ(intact.size(), HEADER_BYTES + TABLE_BYTES);
    std::vector<unsigned short> tables(TABLE_BYTES / 2);
    for (size_t i = 0; i < tables.size(); ++i)
        tables[i] = static_cast<unsigned short>(intact[HEADER_BYTES + 2 * i] | (intact[HEADER_BYTES + 2 * i + 1] << 8));
    ASSERT_TRUE(palm_algorithm::mapping_tables_match(calib, tables.data()));

    constexpr size_t BLOCK_ENTRIES = 512 / 2;
    constexpr size_t HEADER_ENTRIES = HEADER_BYTES / 2;
    for (size_t start : block_starts())
        for (size_t first : {start, start + BLOCK_ENTRIES - HEADER_ENTRIES}) {  // table's block, file's block
            if (first >= tables.size()) continue;
            const size_t end = std::min(first + BLOCK_ENTRIES, tables.size());
            const std::vector<unsigned short> kept(tables.begin() + first, tables.begin() + end);
            bool zeroing_spoils = false;
            for (unsigned short entry : kept) zeroing_spoils |= entry > 1 && entry != 0xFFFF;
            if (zeroing_spoils) {
                std::fill(tables.begin() + first, tables.begin() + end, static_cast<unsigned short>(0));
                EXPECT_FALSE(palm_algorithm::mapping_tables_match(calib, tables.data()))
                    << "zeroed entries " << first << " to " << end - 1;
            }
            for (size_t i = first; i < end; ++i) tables[i] = static_cast<unsigned short>(kept[i - first] ^ 0xA5A5);
            EXPECT_FALSE(palm_algorithm::mapping_tables_match(calib, tables.data()))
                << "spoilt entries " << first << " to " << end - 1;
            std::copy(kept.begin(), kept.end(), tables.begin() + first);
        }
}

INSTANTIATE_TEST_SUITE_P(Calibrations, MappingFileCheck,
                         ::testing::Values(named_calibration{"builtin_default", palm_algorithm::builtin_default_calib},
                                           named_calibration{"neutral", palm_algorithm::neutral_calib},
                                           named_calibration{"computed_from_grid", computed_from_grid},
                                           named_calibration{"strong_distortion", strong_distortion}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalibTest, MappingFileOfAnotherCalibrationOfTheSameSensorIsRefused) {
    // The sensor was calibrated again since its file was written.
    const std::string path = temp_file("recalibrated.bin");
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), true));
    ASSERT_TRUE(palm_algorithm::store_calib_mapping_file(path, CHIP_ID));
    EXPECT_EQ(palm_algorithm::install_calib_with_mapping_file(strong_distortion(), path, CHIP_ID),
              palm_algorithm::calib_install::tables_mismatch);
}

TEST_F(CalibTest, MappingFileEntriesOneRoundingStepOffAreTheFilesOwn) {
    // A position that rounds at one half may come out one 1/64 pixel step
    // apart in another build: such a file is the sensor's and is used as it is.
    const calib_data calib = palm_algorithm::builtin_default_calib();
    const std::string path = temp_file("one_step.bin");
    ASSERT_TRUE(palm_algorithm::set_calib_para(calib, true));
    const _point<int> built = lookup(200, 100, true);
    ASSERT_TRUE(palm_algorithm::store_calib_mapping_file(path, CHIP_ID));
    for (int step : {1, -1}) {
        std::vector<unsigned char> file = file_bytes(path);
        shift_entries(file, step);
        const std::string shifted = temp_file(step > 0 ? "plus_one.bin" : "minus_one.bin");
        put_file_bytes(shifted, file);
        EXPECT_EQ(palm_algorithm::install_calib_with_mapping_file(calib, shifted, CHIP_ID),
                  palm_algorithm::calib_install::installed)
            << step;
        EXPECT_EQ(lookup(200, 100, true).x, built.x + step) << "the file's own tables are in use";
    }
}

TEST(MappingFilePath, OnlySixteenHexDigitsNameAFile) {
    struct path_case {
        const char* name;
        std::string data_path;
        std::string id;
        const char* expected;  // null: refused
    };
    const path_case cases[] = {
        {"default_sensor", "./", "", ".//0000000000000000.bin"},
        {"upper_case_id", "/var/palm", "0123456789ABCDEF", "/var/palm/0123456789ABCDEF.bin"},
        {"no_data_path", "", "00000000000000ff", "00000000000000ff.bin"},
        {"climbs_out", "/var/palm", "../../etc/passwd", nullptr},
        {"fifteen_digits", "/var/palm", "0123456789ABCDE", nullptr},
        {"seventeen_digits", "/var/palm", "0123456789ABCDEF0", nullptr},
        {"slash_inside", "/var/palm", "0123456789ABCD/F", nullptr},
        {"nul_inside", "/var/palm", std::string("0123456789ABCD\0F", 16), nullptr},
    };
    for (const path_case& c : cases) {
        std::string path = "unchanged";
        EXPECT_EQ(palm_algorithm::calib_mapping_file_path(c.data_path, c.id, path), c.expected != nullptr) << c.name;
        EXPECT_EQ(path, c.expected ? c.expected : "unchanged") << c.name;
    }
}

TEST(CropStep, StepAlongA126PixelSide) {
    EXPECT_EQ(CPalmCrop::GetCropSize({87 * 1024, 181 * 1024}, {213 * 1024, 181 * 1024}), 129024);
    int sc = 0, ss = 0;
    CPalmCrop::GetCropStep(129024, 0.0, sc, ss);
    EXPECT_EQ(sc, 1183);
    EXPECT_EQ(ss, 0);
}

TEST_F(CalibTest, CropRectifySamplesTheSquareRowByRow) {
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true));
    // P(x, y) = x + y (mod 256): the sampled value names the grid position.
    palm_share::palm_image image;
    image.Create(640, 480, static_cast<unsigned char>(0));
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) image.GetBuffer()[y * 640 + x] = static_cast<unsigned char>(x + 3 * y);
    _crop_results results{};
    const _point<int> corners[4] = {{87, 181}, {213, 181}, {87, 55}, {213, 55}};
    for (int i = 0; i < 4; ++i) results.vl.normal.corners[i] = corners[i];
    palm_share::CYImage region;
    CPalmCrop::CropRectify(image, region, false, results);
    ASSERT_EQ(region.GetWidth(), 110);
    int wrong = 0;
    for (int i = 0; i < 110; ++i)
        for (int j = 0; j < 110; ++j) {
            const int x = (87 * 1024 + 1183 * j) >> 10;
            const int y = (181 * 1024 - 1183 * i) >> 10;
            wrong += region.GetBuffer()[i * 110 + j] != static_cast<unsigned char>(x + 3 * y);
        }
    EXPECT_EQ(wrong, 0);

    // The same square through the general sampler, and a square partly outside
    // the tables: outside samples are 0.
    palm_share::palm_image general;
    CPalmCrop::CropRectify_General(image, general, corners, false);
    EXPECT_EQ(general.GetBuffer()[0], static_cast<unsigned char>(87 + 3 * 181));
    EXPECT_EQ(general.GetBuffer()[109], static_cast<unsigned char>(213 + 3 * 181));
    EXPECT_EQ(general.GetBuffer()[109 * 110], static_cast<unsigned char>(87 + 3 * 55));
    // Right of the tables the lookup hands back whole pixels (645, 100), which
    // read as 1/64 pixel would land inside the image at (10.1, 1.6).
    const _point<int> off_table[4] = {{645, 100}, {700, 100}, {645, 50}, {700, 50}};
    CPalmCrop::CropRectify_General(image, general, off_table, false);
    EXPECT_EQ(general.Mean(), 0);
}

TEST(TiltTransforms, ForwardAndBackAreNotExactInverses) {
    palm_struct::cp_single camera;
    camera.cx = 303.8;
    camera.cy = 243.0;
    camera.fx = 285.3;
    camera.fy = 296.6;
    _point<int> tilted{}, back{};
    CPalmCrop::Incline2Standard_X({400, 300}, tilted, 1, camera);
    EXPECT_EQ(tilted.x, 397);
    EXPECT_EQ(tilted.y, 297);
    CPalmCrop::Standard2Incline_X(tilted, back, 1, camera);
    EXPECT_EQ(back.x, 400);
    EXPECT_EQ(back.y, 299);

    // On the principal row the X pair is the identity, on the column the Y pair.
    camera.cy = 200;
    camera.cx = 150;
    using transform = void (*)(const _point<int>&, _point<int>&, int, const palm_struct::cp_single&);
    const struct {
        transform f;
        _point<int> p;
    } fixed[] = {{CPalmCrop::Incline2Standard_X, {17, 200}},
                 {CPalmCrop::Standard2Incline_X, {517, 200}},
                 {CPalmCrop::Incline2Standard_Y, {150, 3}},
                 {CPalmCrop::Standard2Incline_Y, {150, 450}}};
    for (const auto& c : fixed)
        for (int sign : {1, -1}) {
            _point<int> out{};
            c.f(c.p, out, sign, camera);
            EXPECT_EQ(out.x, c.p.x);
            EXPECT_EQ(out.y, c.p.y);
        }
}

// Plain forms of the tilts: a palm plane turned by 10 degrees about the
// horizontal (X) or vertical (Y) axis through the principal point, seen by a
// pinhole camera; `to_standard` undoes the tilt, the other form applies it.
_point<int> tilt_reference(_point<int> p, bool about_x, int sign, bool to_standard, const palm_struct::cp_single& c) {
    const double sin10 = 0.17364817766693, cos10 = 0.984807753012208;
    const double along = about_x ? p.y - c.cy : p.x - c.cx;  // distance from the axis
    if (along == 0) return p;
    const double depth = along * sin10 * sign;
    double x, y;
    if (about_x) {
        x = to_standard ? (p.x - c.cx) * c.fx / (depth + c.fx) : (p.x - c.cx) * (c.fx * cos10) / (c.fx * cos10 - depth);
        y = to_standard ? c.fy * cos10 * along / (depth + c.fy) : along * (c.fy * cos10) / (c.fy * cos10 - depth);
        x += c.cx;
        y += c.cy;
    } else {
        x = to_standard ? c.fx * cos10 * along / (depth + c.fx) : along * (c.fx * cos10) / (c.fx * cos10 - depth);
        y = to_standard ? (p.y - c.cy) * c.fy / (depth + c.fy) : (p.y - c.cy) * (c.fy * cos10) / (c.fy * cos10 - depth);
        x += c.cx;
        y += c.cy;
    }
    return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

TEST_F(CalibTest, AffineTransformAppendsTheFourTiltsInOrder) {
    // The installed default calibration (real focal lengths, so the sign of a
    // tilt shows) and a textured image, so every region tells where it was read.
    const calib_data calib = palm_algorithm::builtin_default_calib();
    ASSERT_TRUE(palm_algorithm::set_calib_para(calib, true));
    palm_share::palm_image image;
    image.Create(640, 480, static_cast<unsigned char>(0));
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) image.GetBuffer()[y * 640 + x] = static_cast<unsigned char>((x * 7 + y * 3) % 251);
    _crop_results results{};
    results.nir.normal.key_points[0] = {264, 312};
    results.nir.normal.key_points[1] = {380, 308};
    results.vl.normal.key_points[0] = {250, 180};
    results.vl.normal.key_points[1] = {372, 190};

    const struct {
        bool about_x;
        int sign;
    } variants[4] = {{true, 1}, {true, -1}, {false, 1}, {false, -1}};
    for (bool nir : {true, false}) {
        SCOPED_TRACE(nir ? "near-infrared" : "visible");
        const palm_struct::cp_single& camera = nir ? calib.nir : calib.vl;
        const _point<int>* keys = nir ? results.nir.normal.key_points : results.vl.normal.key_points;
        std::vector<palm_share::palm_image> regions(3);
        palm_algorithm::get_crop_inst()->AffineTransform(image, regions, nir, results);
        ASSERT_EQ(regions.size(), 7u);
        EXPECT_FALSE(regions[0].IsValid()) << "earlier entries stay as they were";
        for (int v = 0; v < 4; ++v) {
            SCOPED_TRACE(v);
            // Tilt the key points back, square them there, tilt the corners again.
            _point<int> standard[2], corners[4];
            for (int k = 0; k < 2; ++k)
                standard[k] = tilt_reference(keys[k], variants[v].about_x, variants[v].sign, true, camera);
            CPalmCrop::FindROICorner(standard, corners);
            for (_point<int>& corner : corners)
                corner = tilt_reference(corner, variants[v].about_x, variants[v].sign, false, camera);
            palm_share::palm_image expected;
            CPalmCrop::CropRectify_General(image, expected, corners, nir);
            const palm_share::palm_image& got = regions[3 + v];
            ASSERT_EQ(got.GetWidth(), 110);
            ASSERT_EQ(got.GetHeight(), 110);
            EXPECT_EQ(std::memcmp(got.GetBuffer(), expected.GetBuffer(), 110 * 110), 0);
            for (int w = 3; w < 3 + v; ++w)
                EXPECT_NE(std::memcmp(got.GetBuffer(), regions[w].GetBuffer(), 110 * 110), 0)
                    << "variants " << w - 3 << " and " << v << " read the same pixels";
        }
    }
}

}  // namespace
