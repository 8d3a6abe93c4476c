// The small dense matrix of the algorithm core. The camera calibration keeps
// point lists, design matrices, curve samples and optimiser vectors in
// matrix<double>; the staged enrollment keeps the adjacency of its candidate
// graph in matrix<bool>. It is a value type: the arithmetic operators return new
// matrices and never report a shape mismatch (an operation whose operands do not
// fit answers a copy of its left operand), so callers check shapes themselves.
// Elements are stored row by row: (i, j) is data[i * cols + j].
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

template <typename T>
class matrix {
    static_assert(std::is_trivially_copyable<T>::value, "elements are copied byte-wise");

public:
    uint32_t cols = 0;
    uint32_t rows = 0;
    T* data = nullptr;

    // 1 x 1 holding zero.
    matrix() { allocate(1, 1); }

    // rows x cols zeros, or 0 x 0 without storage unless both counts are positive.
    matrix(int row_count, int col_count) {
        if (row_count > 0 && col_count > 0) allocate(static_cast<uint32_t>(row_count), static_cast<uint32_t>(col_count));
    }

    matrix(const matrix& other) { copy_from(other); }

    matrix& operator=(const matrix& other) {
        if (this != &other) {
            // Copy first so that a failed allocation leaves this matrix as it was.
            matrix copy(other);
            swap(copy);
        }
        return *this;
    }

    virtual ~matrix() { delete[] data; }

    // Reshapes to r x c. The elements are kept (in storage order) when the
    // element count does not change; otherwise the new storage is zero-filled.
    bool reallocate_matrix(unsigned r, unsigned c) {
        if (r == 0 || c == 0) return false;
        if (element_count(r, c) == element_count(rows, cols) && data != nullptr) {
            rows = r;
            cols = c;
            return true;
        }
        T* fresh = new_zeroed(element_count(r, c));
        delete[] data;
        data = fresh;
        rows = r;
        cols = c;
        return true;
    }

    void release() {
        delete[] data;
        data = nullptr;
        rows = 0;
        cols = 0;
    }

    T* operator[](unsigned i) { return i < rows && data != nullptr ? data + static_cast<size_t>(i) * cols : nullptr; }
    const T* operator[](unsigned i) const {
        return i < rows && data != nullptr ? data + static_cast<size_t>(i) * cols : nullptr;
    }

    void transpose() {
        const size_t n = size();
        if (n == 0) {
            const uint32_t r = rows;
            rows = cols;
            cols = r;
            return;
        }
        T* former = new T[n];
        std::memcpy(former, data, n * sizeof(T));
        const uint32_t old_rows = rows;
        const uint32_t old_cols = cols;
        rows = old_cols;
        cols = old_rows;
        for (uint32_t i = 0; i < old_rows; ++i)
            for (uint32_t j = 0; j < old_cols; ++j)
                data[static_cast<size_t>(j) * cols + i] = former[static_cast<size_t>(i) * old_cols + j];
        delete[] former;
    }

    // The nrows x ncols block from (row, col); the whole matrix when the block
    // does not fit, 0 x 0 when it is empty. Sums are formed in 64 bits so that a
    // huge start index cannot wrap round into range.
    matrix sub_matrix(unsigned row, unsigned col, unsigned nrows, unsigned ncols) const {
        if (uint64_t(row) + nrows > rows || uint64_t(col) + ncols > cols) return *this;
        if (nrows == 0 || ncols == 0) return matrix(0, 0);
        matrix out;
        out.assign_zeros(nrows, ncols);
        for (unsigned j = 0; j < nrows; ++j)
            for (unsigned k = 0; k < ncols; ++k) out.at(j, k) = at(row + j, col + k);
        return out;
    }

    matrix operator*(double s) const {
        matrix out(*this);
        for (size_t n = 0; n < out.size(); ++n) out.data[n] = static_cast<T>(out.data[n] * s);
        return out;
    }

    matrix operator+(double s) const {
        matrix out(*this);
        for (size_t n = 0; n < out.size(); ++n) out.data[n] = static_cast<T>(out.data[n] + s);
        return out;
    }

    matrix operator+(const matrix& b) const {
        matrix out(*this);
        if (!same_shape(b) || b.data == nullptr) return out;
        for (size_t n = 0; n < out.size(); ++n) out.data[n] = static_cast<T>(out.data[n] + b.data[n]);
        return out;
    }

    matrix operator-(const matrix& b) const {
        matrix out(*this);
        if (!same_shape(b) || b.data == nullptr) return out;
        for (size_t n = 0; n < out.size(); ++n) out.data[n] = static_cast<T>(out.data[n] - b.data[n]);
        return out;
    }

    matrix dot_multiple(const matrix& b) const {
        matrix out(*this);
        if (!same_shape(b)) return out;
        for (size_t n = 0; n < out.size(); ++n) out.data[n] = static_cast<T>(out.data[n] * b.data[n]);
        return out;
    }

    // Matrix product; each element is summed in double in increasing k.
    matrix operator*(const matrix& b) const {
        if (cols != b.rows || b.data == nullptr) return *this;
        if (rows == 0 || b.cols == 0) return matrix(0, 0);
        matrix out;
        out.assign_zeros(rows, b.cols);
        for (uint32_t i = 0; i < rows; ++i) {
            for (uint32_t j = 0; j < b.cols; ++j) {
                double sum = cols > 0 ? double(at(i, 0)) * double(b.at(0, j)) : 0.0;
                for (uint32_t k = 1; k < cols; ++k) sum += double(at(i, k)) * double(b.at(k, j));
                out.at(i, j) = static_cast<T>(sum);
            }
        }
        return out;
    }

    // The Euclidean norm of a vector (one row or one column); 0 for any other shape.
    double norm1() const {
        if (rows == 0 || (rows != 1 && cols != 1)) return 0.0;
        double sum = 0.0;
        for (size_t n = 0; n < size(); ++n) sum += double(data[n]) * double(data[n]);
        return std::sqrt(sum);
    }

    // The largest absolute element of a vector, or the largest absolute row sum
    // of any other shape. A NaN element makes the result NaN, so that a caller
    // comparing it with a tolerance never mistakes it for a small value.
    double norminf() const {
        if (rows == 1 || cols == 1) {
            double best = 0.0;
            for (size_t n = 0; n < size(); ++n) {
                const double a = std::fabs(double(data[n]));
                if (std::isnan(a)) return a;
                if (a > best) best = a;
            }
            return best;
        }
        if (rows == 0) return 0.0;
        double* sums = new double[rows];
        for (uint32_t i = 0; i < rows; ++i) {
            sums[i] = 0.0;
            for (uint32_t j = 0; j < cols; ++j) sums[i] += std::fabs(double(at(i, j)));
        }
        double best = sums[0];
        for (uint32_t i = 1; i < rows && !std::isnan(best); ++i)
            if (sums[i] > best || std::isnan(sums[i])) best = sums[i];
        delete[] sums;
        return best;
    }

private:
    static size_t element_count(uint32_t r, uint32_t c) { return static_cast<size_t>(r) * c; }
    size_t size() const { return data != nullptr ? element_count(rows, cols) : 0; }
    bool same_shape(const matrix& b) const { return rows == b.rows && cols == b.cols; }

    T& at(uint32_t i, uint32_t j) { return data[static_cast<size_t>(i) * cols + j]; }
    const T& at(uint32_t i, uint32_t j) const { return data[static_cast<size_t>(i) * cols + j]; }

    static T* new_zeroed(size_t n) {
        T* p = new T[n];
        std::memset(static_cast<void*>(p), 0, n * sizeof(T));
        return p;
    }

    void allocate(uint32_t r, uint32_t c) {
        data = new_zeroed(element_count(r, c));
        rows = r;
        cols = c;
    }

    // Replaces the storage of a freshly built matrix with r x c zeros.
    void assign_zeros(uint32_t r, uint32_t c) {
        T* fresh = new_zeroed(element_count(r, c));
        delete[] data;
        data = fresh;
        rows = r;
        cols = c;
    }

    void copy_from(const matrix& other) {
        rows = other.rows;
        cols = other.cols;
        if (other.data != nullptr && rows > 0 && cols > 0) {
            data = new T[element_count(rows, cols)];
            std::memcpy(static_cast<void*>(data), other.data, element_count(rows, cols) * sizeof(T));
        }
    }

    void swap(matrix& other) {
        std::swap(rows, other.rows);
        std::swap(cols, other.cols);
        std::swap(data, other.data);
    }
};
