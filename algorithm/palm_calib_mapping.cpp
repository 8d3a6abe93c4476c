// Coordinate correction: the process-wide calibration of the two cameras, the
// point conversions between raw and calibrated ("normal") coordinates and from
// the near-infrared to the visible camera, the four correction tables (raw
// position of every calibrated pixel, 1/64 pixel) that keep the camera model out
// of the per-pixel path, and the calibration mapping file that caches the tables
// per sensor. Start-up installs a sensor's calibration and loads or rebuilds the
// tables; localisation and sampling read them under the calibration's reader lock.
// Every change of the record or the tables (an install, a rebuild, a load, the
// build on first use) holds one install lock from start to end, so that a record
// and the tables made from it are installed as one step and a build never puts
// tables of an older record over those of a newer one; readers wait only while
// the finished tables are put in place under the writer lock.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "algorithm/camera_model.h"
#include "algorithm/palm_crop.h"
#include "algorithm/palm_crop_internal.h"

namespace palm_algorithm {

using palm_struct::_point;
using palm_struct::calib_data;
using palm_struct::cp_single;

namespace {

constexpr int MAP_ENTRIES = CPalmCrop::MAP_WIDTH * CPalmCrop::MAP_HEIGHT;  // per table
constexpr int BLOCK_ENTRIES = 4 * MAP_ENTRIES;
constexpr size_t BLOCK_BYTES = static_cast<size_t>(BLOCK_ENTRIES) * 2;
constexpr size_t CHIP_ID_SIZE = 8;
constexpr int MAPPED_LIMIT = 1 << 28;
// Entry for a raw position that the model cannot give: beyond any image.
constexpr unsigned short OUTSIDE_ENTRY = 0xFFFF;

// Serialises every change of the installed record and tables (see above).
// Taken before the calibration lock, never while holding it.
std::mutex& install_lock() {
    static std::mutex lock;
    return lock;
}

// Owner of the one block that holds the four tables; freed at process exit.
std::unique_ptr<unsigned short[]>& table_block() {
    static std::unique_ptr<unsigned short[]> block;
    return block;
}

// The low 16 bits of the rounded raw position, as the file has always stored
// it (-1 pixel is 65,472 and reads as a position outside the image).
unsigned short table_entry(double v) {
    if (!std::isfinite(v) || std::fabs(v) >= 2147483647.0) return OUTSIDE_ENTRY;
    const long long r = v >= 0 ? static_cast<long long>(v + 0.5) : static_cast<long long>(v - 0.5);
    return static_cast<unsigned short>(r & 0xFFFF);
}

bool finite_camera(const cp_single& c) {
    if (!std::isfinite(c.cx) || !std::isfinite(c.cy) || !std::isfinite(c.fx) || !std::isfinite(c.fy)) return false;
    for (const auto& vp : c.vanishing_points)
        if (!std::isfinite(vp.x) || !std::isfinite(vp.y)) return false;
    return true;
}

// The model divides by the scales and by the distance within each vanishing
// pair, and needs the two vanishing lines to cross.
bool usable_camera(const cp_single& c) {
    if (!finite_camera(c) || !(c.fx > 0) || !(c.fy > 0)) return false;
    const _point<double>* vp = c.vanishing_points;
    const double hx = vp[1].x - vp[0].x, hy = vp[1].y - vp[0].y;
    const double vx = vp[3].x - vp[2].x, vy = vp[3].y - vp[2].y;
    if (hx == 0 && hy == 0) return false;
    if (vx == 0 && vy == 0) return false;
    return hx * vy - hy * vx != 0;
}

bool usable_calib(const calib_data& d) {
    if (!usable_camera(d.nir) || !usable_camera(d.vl)) return false;
    for (double h : d.homography)
        if (!std::isfinite(h)) return false;
    return true;
}

// Raw position of a calibrated point in 2^shift fractions of a pixel, unrounded.
_point<double> forward_scaled(const _point<int>& normal, const cp_single& camera, int shift) {
    const _point<double> d{normal.x - camera.cx, normal.y - camera.cy};
    _point<double> q{0, 0};
    palm_algorithm::MappingForward(d, q, camera);
    const double scale = std::ldexp(1.0, shift);  // any shift, no undefined shift
    return {scale * (q.x + camera.cx), scale * (q.y + camera.cy)};
}

void build_tables(const calib_data& calib, unsigned short* block) {
    unsigned short* maps[4] = {block, block + MAP_ENTRIES, block + 2 * MAP_ENTRIES, block + 3 * MAP_ENTRIES};
    const cp_single* cameras[2] = {&calib.nir, &calib.vl};
    for (int c = 0; c < 2; ++c)
        for (int y = 0; y < CPalmCrop::MAP_HEIGHT; ++y)
            for (int x = 0; x < CPalmCrop::MAP_WIDTH; ++x) {
                const _point<double> raw = forward_scaled({x, y}, *cameras[c], CPalmCrop::P_LUT);
                const int i = x + CPalmCrop::MAP_WIDTH * y;
                maps[2 * c][i] = table_entry(raw.x);
                maps[2 * c + 1][i] = table_entry(raw.y);
            }
}

// A mapping file's tables are checked against the camera model at this spread
// of calibrated pixels of each camera (and its last pixel): one in every 256,
// the entries of 512 bytes of a table, so that no 512-byte block of any of the
// four tables goes unchecked, whether counted from the table's start or from
// the file's. The checked entry sits 200 entries into each block: off column 0
// (0 or 128 entries into a block) and, in the block where row 0 ends, in row
// 1, since a position of 0 there (the neutral model's) would let a zeroed
// block pass. About 0.4 % of a rebuild's model evaluations.
constexpr int CHECK_STRIDE = 256;
constexpr int CHECK_OFFSET = 200;

// The file holds rounded 1/64 pixel positions: a table written by another
// build of the same model may differ by one step where a position rounds at
// one half, never by more.
bool entry_agrees(unsigned short stored, unsigned short model) {
    const unsigned short difference = static_cast<unsigned short>(stored - model);
    return difference <= 1 || difference == 0xFFFF;
}

bool entry_matches_model(const unsigned short* block, const cp_single& camera, int camera_index, int pixel) {
    const int x = pixel % CPalmCrop::MAP_WIDTH, y = pixel / CPalmCrop::MAP_WIDTH;
    const _point<double> raw = forward_scaled({x, y}, camera, CPalmCrop::P_LUT);
    const unsigned short* table_x = block + 2 * camera_index * MAP_ENTRIES;
    const unsigned short* table_y = table_x + MAP_ENTRIES;
    return entry_agrees(table_x[pixel], table_entry(raw.x)) && entry_agrees(table_y[pixel], table_entry(raw.y));
}

// The temporary of the mapping file at `path`: one fixed name per file, so a
// writer that was killed leaves at most this one file, which the next write
// takes over.
std::string temporary_of(const std::string& path) { return path + ".tmp"; }

#ifdef _WIN32
using temporary_handle = HANDLE;
#else
using temporary_handle = int;

// The file a mapping file name stands for: links followed to their end (a
// dangling link to the file it would create), so that the write replaces the
// link's target and keeps the link. False with errno set on a loop.
bool resolve_links(const std::string& path, std::string& resolved) {
    std::string name = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status {};
        if (::lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            resolved = name;  // a missing file, or one that is not a link
            return true;
        }
        char target[4096];
        const ssize_t length = ::readlink(name.c_str(), target, sizeof target);
        if (length < 0) return false;
        if (static_cast<size_t>(length) == sizeof target) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string link(target, static_cast<size_t>(length));
        const std::string::size_type slash = name.rfind('/');
        name = link[0] == '/' || slash == std::string::npos ? link : name.substr(0, slash + 1) + link;
    }
    errno = ELOOP;
    return false;
}

std::string folder_of(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
#endif

// Whether process `id` has ended (false when that cannot be told).
bool process_ended(unsigned long id) {
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process) {
        CloseHandle(process);
        return false;
    }
    return GetLastError() == ERROR_INVALID_PARAMETER;
#else
    if (id == 0 || id > 0x7FFFFFFFul) return false;
    return ::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
#endif
}

// Whether `text` is one or more decimal digits.
bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Earlier builds wrote to "<name>.<pid>.<n>.tmp" and left it behind when
// killed: those of processes that have ended are removed. Our own id counts
// as ended, since this build never makes such a name.
void remove_ended_writers_temporaries(const std::string& path) {
    const int saved = errno;
#ifdef _WIN32
    const std::string::size_type slash = path.find_last_of("\\/");
#else
    const std::string::size_type slash = path.rfind('/');
#endif
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = path.substr(folder.size());
    std::vector<std::string> names;
#ifdef _WIN32
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do names.emplace_back(found.cFileName);
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
    const unsigned long own = GetCurrentProcessId();
#else
    if (DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    const unsigned long own = static_cast<unsigned long>(getpid());
#endif
    static const std::string suffix = ".tmp";
    for (const std::string& name : names) {
        if (name.size() < base.size() + 1 + 3 + suffix.size() || name.compare(0, base.size(), base) != 0 ||
            name[base.size()] != '.' || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string middle = name.substr(base.size() + 1, name.size() - base.size() - 1 - suffix.size());
        const std::string::size_type dot = middle.find('.');
        if (dot == std::string::npos || dot > 10) continue;
        const std::string id = middle.substr(0, dot);
        if (!all_digits(id) || !all_digits(middle.substr(dot + 1))) continue;
        const unsigned long process = std::strtoul(id.c_str(), nullptr, 10);
        if (process == own || process_ended(process)) std::remove((folder + name).c_str());
    }
    errno = saved;
}

#ifdef _WIN32
// The C library's reason for a Win32 error of opening a file, as its own
// open would give it (a sharing violation aside: another writer at work).
int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_FILENAME_EXCED_RANGE: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    default: return EIO;
    }
}
#endif

// Opens the temporary beside `path` (same folder, so the rename below stays
// on one file system) for this writer alone, emptied. One left by a writer
// that was killed is taken over; while another writer is at work on it the
// open fails with EBUSY and that writer's file is left alone.
std::FILE* open_temporary(const std::string& temporary, temporary_handle& handle) {
#ifdef _WIN32
    // No sharing but delete, so that the file can be renamed while open; a
    // killed writer's handle is gone and its file is simply emptied.
    handle = CreateFileA(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        DeleteFileA(temporary.c_str());
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (!file) {
        const int error = errno;
        DeleteFileA(temporary.c_str());  // renamed or removed only while open
        _close(fd);
        errno = error;
    }
    return file;
#else
    // The lock belongs to the open file: the kernel drops it when its writer
    // ends, however it ends. Only the lock's holder renames or removes the
    // name, so the file locked is checked to be the one the name still
    // means (a writer may have renamed it in place between our open and lock).
    for (int attempt = 0; attempt < 100; ++attempt) {
        constexpr mode_t mode = 0666;  // less the umask, as a plain fopen makes it
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) return nullptr;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno == EWOULDBLOCK ? EBUSY : errno;
            ::close(fd);
            errno = error;
            return nullptr;
        }
        struct stat opened {}, named {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            const int error = errno ? errno : EINVAL;
            ::close(fd);
            errno = error;
            return nullptr;
        }
        if (::lstat(temporary.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
            ::close(fd);
            continue;
        }
        std::FILE* file = ::ftruncate(fd, 0) == 0 ? fdopen(fd, "wb") : nullptr;
        if (!file) {
            const int error = errno;
            ::unlink(temporary.c_str());
            ::close(fd);
            errno = error;
        }
        handle = fd;
        return file;
    }
    errno = EBUSY;
    return nullptr;
#endif
}

// Whether anything has the name `path` (a link counts, whatever it names).
bool name_taken(const std::string& path) {
#ifdef _WIN32
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
#endif
}

// The temporary a killed writer left, taken over as the next write would take
// it and removed; one that another writer is at work on stays, since the
// takeover then fails as that write's would. None is made where none is.
void remove_abandoned_temporary(const std::string& temporary) {
    if (!name_taken(temporary)) return;
    temporary_handle handle{};
    std::FILE* file = open_temporary(temporary, handle);
    if (!file) return;
    std::remove(temporary.c_str());  // renamed or removed only while open
    std::fclose(file);
}

// The written temporary on the disk before it takes the file's place.
bool flush_to_disk(std::FILE* file, temporary_handle handle) {
    if (std::fflush(file) != 0) return false;
#ifdef _WIN32
    if (!FlushFileBuffers(handle)) {
        errno = EIO;
        return false;
    }
    return true;
#else
    return ::fsync(handle) == 0;
#endif
}

// Puts `from` in place of `to` in one step.
bool replace_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
    // Refused while another process has the old file open without delete
    // sharing (a start reading it): the old file then stays as it was.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = GetLastError();
    errno = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES : errno_of(error);
    return false;
#else
    if (std::rename(from.c_str(), to.c_str()) != 0) return false;
    // The rename itself on the disk. The new file is in place whatever this
    // answers, so a folder that cannot be flushed fails nothing.
    const int folder = ::open(folder_of(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
#endif
}

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// A file whose chip id is right can still hold damaged tables, which would
// misplace every palm.
bool mapping_tables_match(const calib_data& calib, const unsigned short* block) {
    const cp_single* cameras[2] = {&calib.nir, &calib.vl};
    for (int c = 0; c < 2; ++c) {
        for (int pixel = CHECK_OFFSET; pixel < MAP_ENTRIES; pixel += CHECK_STRIDE)
            if (!entry_matches_model(block, *cameras[c], c, pixel)) return false;
        if (!entry_matches_model(block, *cameras[c], c, MAP_ENTRIES - 1)) return false;
    }
    return true;
}

calib_data CPalmCrop::_calibPara = builtin_default_calib();
unsigned short* CPalmCrop::piMapNIRx = nullptr;
unsigned short* CPalmCrop::piMapNIRy = nullptr;
unsigned short* CPalmCrop::piMapVLx = nullptr;
unsigned short* CPalmCrop::piMapVLy = nullptr;

boost::shared_mutex& calib_lock() {
    static boost::shared_mutex lock;
    return lock;
}

calib_guard::calib_guard(bool need_tables) {
    if (need_tables) {
        boost::shared_lock<boost::shared_mutex> probe(calib_lock());
        const bool present = CPalmCrop::piMapNIRx != nullptr;
        probe.unlock();
        if (!present) {
            // Checked again under the install lock: an install that got there
            // first has put its own tables in place, which stay; otherwise the
            // tables are built from the record installed now, and no install
            // can change it before they are in place.
            std::lock_guard<std::mutex> installing(install_lock());
            if (!CPalmCrop::piMapNIRx) CPalmCrop::build_and_install_tables(CPalmCrop::_calibPara, false);
        }
    }
    lock_ = boost::shared_lock<boost::shared_mutex>(calib_lock());
}

int round_half_away(double v) {
    if (std::isnan(v)) return -MAPPED_LIMIT;
    if (v >= MAPPED_LIMIT) return MAPPED_LIMIT;
    if (v <= -MAPPED_LIMIT) return -MAPPED_LIMIT;
    return v >= 0 ? static_cast<int>(v + 0.5) : static_cast<int>(v - 0.5);
}

void distort_to_normal(const calib_guard& g, const _point<int>& raw, _point<int>& normal, bool nir) {
    const cp_single camera = g.camera(nir);
    CPalmCrop::MappingBackward(raw, normal, camera);
}

void normal_to_distort(const calib_guard& g, const _point<int>& normal, _point<int>& raw, bool nir) {
    const cp_single camera = g.camera(nir);
    CPalmCrop::MappingForward(normal, raw, camera, 0);
}

void nir_to_vl_normal(const calib_guard& g, const _point<int>& p, _point<int>& out) {
    const calib_data& c = g.calib();
    const double* h = c.homography;
    const double u = (p.x - c.nir.cx) / c.nir.fx;
    const double v = (p.y - c.nir.cy) / c.nir.fy;
    const double w = h[6] * u + h[7] * v + h[8];
    out.x = round_half_away(c.vl.cx + ((h[0] * u + h[1] * v + h[2]) / w) * c.vl.fx);
    out.y = round_half_away(c.vl.cy + ((h[3] * u + h[4] * v + h[5]) / w) * c.vl.fy);
}

void CPalmCrop::MappingForward(const _point<int>& normal, _point<int>& raw, const cp_single& camera, int shift) {
    const _point<double> r = forward_scaled(normal, camera, shift);
    raw.x = round_half_away(r.x);
    raw.y = round_half_away(r.y);
}

void CPalmCrop::MappingBackward(const _point<int>& raw, _point<int>& normal, const cp_single& camera) {
    const _point<double> d{raw.x - camera.cx, raw.y - camera.cy};
    _point<double> q{0, 0};
    palm_algorithm::MappingBackward(d, q, camera);
    normal.x = round_half_away(q.x + camera.cx);
    normal.y = round_half_away(q.y + camera.cy);
}

void CPalmCrop::Distort2Normal(const _point<int>& raw, _point<int>& normal, bool nir) {
    const calib_guard g(false);
    distort_to_normal(g, raw, normal, nir);
}

void CPalmCrop::Normal2Distort(const _point<int>& normal, _point<int>& raw, bool nir) {
    const calib_guard g(false);
    normal_to_distort(g, normal, raw, nir);
}

void CPalmCrop::NIR2VL_Normal(const _point<int>& nir_normal, _point<int>& vl_normal) {
    const calib_guard g(false);
    nir_to_vl_normal(g, nir_normal, vl_normal);
}

void CPalmCrop::MappingForward(const _point<int>& normal, _point<int>& raw, bool nir) {
    if (normal.x < 0 || normal.y < 0 || normal.x >= MAP_WIDTH || normal.y >= MAP_HEIGHT) {
        raw = normal;
        return;
    }
    const calib_guard g(true);
    const int i = normal.x + MAP_WIDTH * normal.y;
    raw.x = g.table_x(nir)[i];
    raw.y = g.table_y(nir)[i];
}

// Installs a fresh table block (and, when given, the record it belongs to)
// under one writer lock, so readers never see one without the other. The
// caller holds the install lock.
static void install_tables(std::unique_ptr<unsigned short[]> fresh, const calib_data* record,
                           unsigned short*& nir_x, unsigned short*& nir_y, unsigned short*& vl_x, unsigned short*& vl_y,
                           calib_data& installed) {
    boost::unique_lock<boost::shared_mutex> write(calib_lock());
    if (record) {
        installed.nir = record->nir;
        installed.vl = record->vl;
        std::memcpy(installed.homography, record->homography, sizeof installed.homography);
    }
    std::unique_ptr<unsigned short[]>& block = table_block();
    if (block)
        std::memcpy(block.get(), fresh.get(), BLOCK_BYTES);
    else
        block = std::move(fresh);
    nir_x = block.get();
    nir_y = nir_x + MAP_ENTRIES;
    vl_x = nir_x + 2 * MAP_ENTRIES;
    vl_y = nir_x + 3 * MAP_ENTRIES;
}

bool CPalmCrop::build_and_install_tables(const calib_data& calib, bool install_record) {
    // Built outside the calibration lock (the install lock keeps the record
    // still), so the 614,400 model evaluations never hold up readers.
    std::unique_ptr<unsigned short[]> fresh(new (std::nothrow) unsigned short[BLOCK_ENTRIES]);
    if (!fresh) return false;
    build_tables(calib, fresh.get());
    install_tables(std::move(fresh), install_record ? &calib : nullptr, piMapNIRx, piMapNIRy, piMapVLx, piMapVLy,
                   _calibPara);
    return true;
}

void CPalmCrop::GenerateMappingTable() {
    std::lock_guard<std::mutex> installing(install_lock());
    build_and_install_tables(_calibPara, false);
}

bool CPalmCrop::set_calib_para(const calib_data& data, bool regenerate) {
    if (!usable_calib(data)) return false;
    std::lock_guard<std::mutex> installing(install_lock());
    if (regenerate) return build_and_install_tables(data, true);
    boost::unique_lock<boost::shared_mutex> write(calib_lock());
    _calibPara.nir = data.nir;
    _calibPara.vl = data.vl;
    std::memcpy(_calibPara.homography, data.homography, sizeof _calibPara.homography);
    return true;
}

calib_data CPalmCrop::get_calib_para() {
    boost::shared_lock<boost::shared_mutex> read(calib_lock());
    return _calibPara;
}

// The four tables of the mapping file at `path` when it starts with `chip_id`
// and holds them all; null otherwise. Read whole before anything is installed,
// so that a short file leaves the tables in use as they were.
static std::unique_ptr<unsigned short[]> read_mapping_file(const std::string& path, const unsigned char* chip_id) {
    if (!chip_id || path.empty()) return nullptr;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return nullptr;
    unsigned char header[CHIP_ID_SIZE];
    const bool same_sensor =
        std::fread(header, 1, CHIP_ID_SIZE, file) == CHIP_ID_SIZE && std::memcmp(header, chip_id, CHIP_ID_SIZE) == 0;
    if (!same_sensor) {
        std::fclose(file);
        return nullptr;
    }
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[BLOCK_BYTES]);
    const bool complete = bytes && std::fread(bytes.get(), 1, BLOCK_BYTES, file) == BLOCK_BYTES;
    std::fclose(file);
    if (!complete) return nullptr;
    std::unique_ptr<unsigned short[]> tables(new (std::nothrow) unsigned short[BLOCK_ENTRIES]);
    if (!tables) return nullptr;
    for (int i = 0; i < BLOCK_ENTRIES; ++i)
        tables[i] = static_cast<unsigned short>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return tables;
}

bool CPalmCrop::load_calib_mapping_file(const std::string& path, const unsigned char* chip_id) {
    std::unique_ptr<unsigned short[]> tables = read_mapping_file(path, chip_id);
    if (!tables) return false;
    std::lock_guard<std::mutex> installing(install_lock());
    install_tables(std::move(tables), nullptr, piMapNIRx, piMapNIRy, piMapVLx, piMapVLy, _calibPara);
    return true;
}

calib_install CPalmCrop::install_calib_with_mapping_file(const calib_data& data, const std::string& path,
                                                          const unsigned char* chip_id) {
    if (!usable_calib(data)) return calib_install::record_refused;
    std::unique_ptr<unsigned short[]> tables = read_mapping_file(path, chip_id);
    if (!tables) return calib_install::file_unusable;
    if (!mapping_tables_match(data, tables.get())) return calib_install::tables_mismatch;
    std::lock_guard<std::mutex> installing(install_lock());
    install_tables(std::move(tables), &data, piMapNIRx, piMapNIRy, piMapVLx, piMapVLy, _calibPara);
    return calib_install::installed;
}

bool CPalmCrop::store_calib_mapping_file(const std::string& path, const unsigned char* chip_id) {
    errno = 0;
    if (!chip_id || path.empty()) return false;
    std::unique_ptr<unsigned char[]> bytes;
    {
        boost::shared_lock<boost::shared_mutex> read(calib_lock());
        if (!piMapNIRx) return false;
        bytes.reset(new (std::nothrow) unsigned char[BLOCK_BYTES]);
        if (!bytes) {
            errno = ENOMEM;
            return false;
        }
        for (int i = 0; i < BLOCK_ENTRIES; ++i) {
            bytes[2 * i] = static_cast<unsigned char>(piMapNIRx[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<unsigned char>(piMapNIRx[i] >> 8);
        }
    }
    // Written whole to a temporary in the same folder and then renamed over
    // the old file, so that a process stopped part way, or one starting
    // meanwhile, meets the old file or the new one and never a short or torn
    // one. A link is written through: its target is replaced.
    std::string target = path;
#ifndef _WIN32
    if (!resolve_links(path, target)) return false;
#endif
    remove_ended_writers_temporaries(target);
    const std::string temporary = temporary_of(target);
    temporary_handle handle{};
    std::FILE* file = open_temporary(temporary, handle);
    if (!file) return false;
    bool written = std::fwrite(chip_id, 1, CHIP_ID_SIZE, file) == CHIP_ID_SIZE;
    if (written) written = std::fwrite(bytes.get(), 1, BLOCK_BYTES, file) == BLOCK_BYTES;
    // The first failure's reason is the one the caller reports; closing or
    // removing after a failed write must not replace it. The temporary is
    // renamed or removed while still open, so no other writer has it yet.
    int error = written ? 0 : errno;
    if (!error && !flush_to_disk(file, handle)) error = errno ? errno : EIO;
    if (!error && !replace_file(temporary, target)) error = errno;
    if (error) std::remove(temporary.c_str());
    std::fclose(file);  // flushed above: nothing is left for the close to write
    if (error) {
        errno = error;
        return false;
    }
    return true;
}

void remove_abandoned_mapping_temporaries(const std::string& path) {
    if (path.empty()) return;
    const int saved = errno;
    try {
        std::string target = path;
#ifdef _WIN32
        const bool resolved = true;
#else
        // Beside the file that the name stands for, where a write puts them.
        const bool resolved = resolve_links(path, target);
#endif
        if (resolved) {
            remove_ended_writers_temporaries(target);
            remove_abandoned_temporary(temporary_of(target));
        }
    } catch (...) {
        // Only the clean-up is lost (no memory for a name): the next start tries again.
    }
    errno = saved;
}

bool set_calib_para(const calib_data& data, bool regenerate) { return CPalmCrop::set_calib_para(data, regenerate); }

bool load_calib_mapping_file(const std::string& path, const unsigned char* chip_id) {
    return CPalmCrop::load_calib_mapping_file(path, chip_id);
}

calib_install install_calib_with_mapping_file(const calib_data& data, const std::string& path,
                                              const unsigned char* chip_id) {
    return CPalmCrop::install_calib_with_mapping_file(data, path, chip_id);
}

bool store_calib_mapping_file(const std::string& path, const unsigned char* chip_id) {
    return CPalmCrop::store_calib_mapping_file(path, chip_id);
}

bool calib_mapping_file_path(const std::string& data_path, const std::string& device_id, std::string& path) {
    static const char DEFAULT_SENSOR_ID[] = "0000000000000000";
    constexpr size_t ID_DIGITS = 16;
    std::string name = device_id.empty() ? std::string(DEFAULT_SENSOR_ID) : device_id;
    if (name.size() != ID_DIGITS) return false;
    for (char c : name)
        if (!is_hex_digit(c)) return false;
    name += ".bin";
    path = data_path.empty() ? name : data_path + "/" + name;
    return true;
}

}  // namespace palm_algorithm
