// A user's enrollment template: an ordered list of cells (print and vein code
// of one frame each). Its binary form, the template buffer, is the payload of
// every template string the system exchanges:
//   offset 0: cell count n, signed 32-bit little-endian, 1 to 1024 accepted;
//   then per cell: first (384 bytes), second (384 bytes).
// The buffer is 4 + 768 * n bytes; a reader ignores anything behind the last
// cell.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "algorithm/palm_feature_define.h"

namespace palm_feature {

// A template that can be read from and written to streams, files and buffers.
class i_user_feature_io {
public:
    virtual ~i_user_feature_io() = default;
    virtual bool read(std::istream& in) = 0;
    virtual bool write(std::ostream& out) const = 0;
    virtual bool load(std::string path);
    virtual bool save(std::string path) const;
    // A new[] array holding the template buffer (freed by the caller with
    // delete[]), or null for a template without cells (`length` untouched).
    virtual char* tobuffer(int& length) const = 0;
    virtual bool from_buffer(char* data, int length) = 0;
    bool save();

    std::string path;
};

class user_palm_feature : public i_user_feature_io {
public:
    static constexpr int MIN_CELLS = 1;
    static constexpr int MAX_CELLS = 1024;
    static constexpr int CELL_BYTES = 2 * single_feature::CODE_BYTES;
    static constexpr int HEADER_BYTES = 4;

    // Size of the template buffer of `cells` cells.
    static constexpr int buffer_size(int cell_count) { return HEADER_BYTES + CELL_BYTES * cell_count; }

    int size() const { return static_cast<int>(cells.size()); }
    // No bound check: callers keep 0 <= i < size().
    palm_cell<single_feature>& operator[](int i) { return cells[i]; }
    const palm_cell<single_feature>& operator[](int i) const { return cells[i]; }

    void add(const palm_cell<single_feature>& cell) { cells.push_back(cell); }
    void erase(int i) { cells.erase(cells.begin() + i); }
    void replace(int i, const palm_cell<single_feature>& cell);
    void clear() { cells.clear(); }

    bool read(std::istream& in) override;
    bool write(std::ostream& out) const override;
    char* tobuffer(int& length) const override;
    // False for a null buffer, a negative length, or a buffer read rejects.
    bool from_buffer(char* data, int length) override;

    std::vector<palm_cell<single_feature>> cells;
};

}  // namespace palm_feature
