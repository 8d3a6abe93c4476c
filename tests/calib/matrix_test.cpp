// The dense matrix: shapes, reshaping, blocks, products and norms, including the
// mismatched-operand rule (a copy of the left operand) the callers rely on.
#include "algorithm/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

namespace {

using dmat = matrix<double>;

// Fills in row-major order: the values run along row 0 first.
dmat make(unsigned r, unsigned c, std::initializer_list<double> values) {
    dmat m(static_cast<int>(r), static_cast<int>(c));
    unsigned n = 0;
    for (double v : values) m.data[n++] = v;
    return m;
}

std::vector<double> elements(const dmat& m) {
    // A null data pointer reads as no elements, so empty matrices compare equal to {}.
    return m.data ? std::vector<double>(m.data, m.data + size_t(m.rows) * m.cols) : std::vector<double>();
}

void expect_matrix(const dmat& m, unsigned r, unsigned c, std::vector<double> values) {
    EXPECT_EQ(m.rows, r);
    EXPECT_EQ(m.cols, c);
    EXPECT_EQ(elements(m), values);
}

TEST(matrix, ConstructionShapes) {
    dmat d;
    // A default-constructed matrix is 1 x 1 holding 0, not empty.
    expect_matrix(d, 1, 1, {0.0});

    struct {
        const char* what;
        int rows, cols;
    } const empties[] = {{"zero rows", 0, 3}, {"zero cols", 2, 0}, {"negative rows", -1, 4}, {"negative cols", 3, -2}};
    for (const auto& e : empties) {
        // Any zero or negative dimension gives 0 x 0 with null storage, whatever the other
        // dimension is.
        dmat m(e.rows, e.cols);
        EXPECT_EQ(m.rows, 0u) << e.what;
        EXPECT_EQ(m.cols, 0u) << e.what;
        EXPECT_EQ(m.data, nullptr) << e.what;
    }
    expect_matrix(dmat(2, 3), 2, 3, std::vector<double>(6, 0.0));

    // matrix<bool> is checked too: its elements start false and copy as values.
    matrix<bool> adjacency(3, 3);
    EXPECT_FALSE(adjacency[2][2]);
    adjacency[1][2] = true;
    matrix<bool> copy(adjacency);
    EXPECT_TRUE(copy[1][2]);
    copy[1][2] = false;
    EXPECT_TRUE(adjacency[1][2]) << "copies never share storage";
}

TEST(matrix, CopyAndAssignmentOwnTheirStorage) {
    dmat a = make(2, 2, {1, 2, 3, 4});
    dmat b(a);
    b.data[0] = 9;
    EXPECT_EQ(a.data[0], 1);
    dmat c(5, 5);
    // Assignment takes the source's shape in place of the 5 x 5 one and gets storage of its own.
    c = a;
    expect_matrix(c, 2, 2, {1, 2, 3, 4});
    EXPECT_NE(c.data, a.data);
    dmat& self = c;
    // Self-assignment keeps the contents intact.
    c = self;
    expect_matrix(c, 2, 2, {1, 2, 3, 4});
    dmat empty(0, 0);
    // Assigning an empty matrix leaves null storage and zero rows.
    c = empty;
    EXPECT_EQ(c.data, nullptr);
    EXPECT_EQ(c.rows, 0u);
}

TEST(matrix, ReallocateKeepsElementsOnlyWhenTheCountIsKept) {
    dmat m = make(3, 2, {1, 2, 3, 4, 5, 6});
    // Six elements held as 3 x 2 become 2 x 3 in the same row-major order, because reallocating
    // with an unchanged count only reshapes.
    EXPECT_TRUE(m.reallocate_matrix(2, 3));
    expect_matrix(m, 2, 3, {1, 2, 3, 4, 5, 6});
    // A zero dimension is refused, returning false, and the matrix is left as it was.
    EXPECT_FALSE(m.reallocate_matrix(0, 5));
    expect_matrix(m, 2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_FALSE(m.reallocate_matrix(5, 0));
    // A new count (4 instead of 6) gives fresh zeroed storage and returns true.
    EXPECT_TRUE(m.reallocate_matrix(2, 2));
    expect_matrix(m, 2, 2, {0, 0, 0, 0});

    dmat e(0, 0);
    // An empty matrix can be given storage the same way.
    EXPECT_TRUE(e.reallocate_matrix(2, 1));
    expect_matrix(e, 2, 1, {0, 0});
}

TEST(matrix, ReleaseAndRowAccess) {
    dmat m = make(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(m[1][0], 4);
    // A row index past the end yields a null row pointer, and the const overload does the same.
    EXPECT_EQ(m[2], nullptr);
    const dmat& cm = m;
    EXPECT_EQ(cm[1][2], 6);
    EXPECT_EQ(cm[7], nullptr);
    m.release();
    EXPECT_EQ(m.rows, 0u);
    EXPECT_EQ(m.cols, 0u);
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m[0], nullptr);
    // A second release leaves the matrix empty, as before.
    m.release();
    EXPECT_EQ(m.data, nullptr);
}

TEST(matrix, Transpose) {
    dmat m = make(2, 3, {1, 2, 3, 4, 5, 6});
    m.transpose();
    // Transposition happens in place: rows become columns and the storage is rewritten, so 2 x 3
    // becomes 3 x 2.
    expect_matrix(m, 3, 2, {1, 4, 2, 5, 3, 6});
    dmat v = make(1, 4, {1, 2, 3, 4});
    v.transpose();
    expect_matrix(v, 4, 1, {1, 2, 3, 4});
}

TEST(matrix, SubMatrix) {
    const dmat m = make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    struct {
        const char* what;
        unsigned row, col, nrows, ncols;
        unsigned want_rows, want_cols;
        std::vector<double> want;
    } const cases[] = {
        {"lower-right block", 1, 1, 2, 2, 2, 2, {5, 6, 8, 9}},
        {"one column", 0, 2, 3, 1, 3, 1, {3, 6, 9}},
        {"rows run past the end: whole matrix", 2, 0, 2, 1, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"columns run past the end: whole matrix", 0, 1, 1, 3, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"start index that would wrap in 32 bits", 0xFFFFFFFFu, 0, 2, 1, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"empty block", 1, 1, 0, 2, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Any block that does not fit returns a copy of the whole matrix, including one whose
        // start plus size would wrap. A zero-size block returns 0 x 0.
        expect_matrix(m.sub_matrix(c.row, c.col, c.nrows, c.ncols), c.want_rows, c.want_cols, c.want);
    }
}

TEST(matrix, ArithmeticLeavesOperandsUnchanged) {
    const dmat a = make(2, 3, {1, 2, 3, 4, 5, 6});
    const dmat b = make(2, 3, {6, 5, 4, 3, 2, 1});
    // Scalar operations act on every element; + and - with another matrix and dot_multiple work
    // element by element.
    expect_matrix(a * 2.0, 2, 3, {2, 4, 6, 8, 10, 12});
    expect_matrix(a + 0.5, 2, 3, {1.5, 2.5, 3.5, 4.5, 5.5, 6.5});
    expect_matrix(a + b, 2, 3, {7, 7, 7, 7, 7, 7});
    expect_matrix(a - b, 2, 3, {-5, -3, -1, 1, 3, 5});
    expect_matrix(a.dot_multiple(b), 2, 3, {6, 10, 12, 12, 10, 6});
    // Both operands are unchanged after every operation above.
    expect_matrix(a, 2, 3, {1, 2, 3, 4, 5, 6});
    expect_matrix(b, 2, 3, {6, 5, 4, 3, 2, 1});
}

TEST(matrix, MismatchedOperandsGiveTheLeftOperand) {
    const dmat a = make(2, 3, {1, 2, 3, 4, 5, 6});
    const dmat t = make(3, 2, {1, 1, 1, 1, 1, 1});
    const std::vector<double> left = {1, 2, 3, 4, 5, 6};
    // Shapes 2 x 3 and 3 x 2 do not match element-wise, so each result is a copy of a.
    expect_matrix(a + t, 2, 3, left);
    expect_matrix(a - t, 2, 3, left);
    expect_matrix(a.dot_multiple(t), 2, 3, left);
    // a * a would need the 3 columns of a to meet 3 rows, but a has 2, so it gives a copy of a; an
    // empty right operand does the same.
    expect_matrix(a * a, 2, 3, left);
    expect_matrix(a * dmat(0, 0), 2, 3, left);
}

TEST(matrix, ProductAgainstPlainSums) {
    const dmat a = make(2, 3, {1, 2, 3, 4, 5, 6});
    const dmat b = make(3, 4, {1, 0, 2, -1, 0, 1, 1, 2, 3, -2, 0, 1});
    const dmat p = a * b;
    ASSERT_EQ(p.rows, 2u);
    ASSERT_EQ(p.cols, 4u);
    for (unsigned i = 0; i < 2; ++i)
        for (unsigned j = 0; j < 4; ++j) {
            double want = 0;
            // The reference value is the sum over k of a[i][k] * b[k][j], read straight from
            // row-major storage.
            for (unsigned k = 0; k < 3; ++k) want += a.data[i * 3 + k] * b.data[k * 4 + j];
            EXPECT_EQ(p[i][j], want) << i << "," << j;
        }
    // 1 * 3 + 2 * 4 = 11.
    expect_matrix(make(1, 2, {1, 2}) * make(2, 1, {3, 4}), 1, 1, {11});
}

TEST(matrix, Norms) {
    struct {
        const char* what;
        dmat m;
        double norm1, norminf;
    } const cases[] = {
        {"column (3, 4)", make(2, 1, {3, 4}), 5, 4},
        {"row (3, -4)", make(1, 2, {3, -4}), 5, 4},
        {"column (1, -7, 3)", make(3, 1, {1, -7, 3}), std::sqrt(59.0), 7},
        {"2 x 2 rows (1, -2), (3, 0.5)", make(2, 2, {1, -2, 3, 0.5}), 0, 3.5},
        {"empty", dmat(0, 0), 0, 0},
    };
    for (const auto& c : cases) {
        // norm1 is the Euclidean length of a row or column vector: (3, 4) gives 5 and (1, -7, 3)
        // gives sqrt(59). It is 0 for the 2 x 2 case. norminf is the largest absolute entry of a
        // vector. For the 2 x 2 it is the largest absolute row sum, 3 + 0.5 = 3.5 against 1 + 2 =
        // 3.
        EXPECT_DOUBLE_EQ(c.m.norm1(), c.norm1) << c.what;
        EXPECT_DOUBLE_EQ(c.m.norminf(), c.norminf) << c.what;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN passes through norminf both for a column and for the row-sum case of a 2 x 2 matrix.
    EXPECT_TRUE(std::isnan(make(3, 1, {nan, 1, 2}).norminf())) << "a NaN is never a small value";
    EXPECT_TRUE(std::isnan(make(2, 2, {1, 2, nan, 0}).norminf()));
}

}  // namespace
