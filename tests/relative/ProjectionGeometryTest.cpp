// The pure geometry of the relative-position offset: matrix finiteness, the point transform
// with its homogeneous divide, and the Gauss-Jordan inverse with its pivot rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "ACVProjection.h"

namespace {

// Non-finite values for the checks below; each must be rejected wherever it appears in a matrix or
// point.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

A_Matrix4 identity() { return A_Matrix4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }

A_Matrix4 scaled(double s) {
  // Every diagonal entry, including the homogeneous one, is s, so a point p maps to (s·p) with
  // weight s and divides back to p; this isolates the weight check from the rest of the transform.
  A_Matrix4 m = {};
  for (int i = 0; i < 4; ++i) m.mat[i][i] = s;
  return m;
}

// Compares the raw bytes of each entry, so -0.0 differs from 0.0 and results must match exactly;
// the identity inverse must therefore come back with +0.0 zeros.
bool sameBits(const A_Matrix4& a, const A_Matrix4& b) {
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) {
      if (std::memcmp(&a.mat[i][k], &b.mat[i][k], sizeof(double)) != 0) return false;
    }
  }
  return true;
}

// A point none of these inputs produce; finding it unchanged shows a failing call left its output
// alone.
const Point3 kSentinel{-123.0, 456.0, -789.0};

void expectSentinel(const Point3& p) {
  EXPECT_EQ(p.x, kSentinel.x);
  EXPECT_EQ(p.y, kSentinel.y);
  EXPECT_EQ(p.z, kSentinel.z);
}

// Entries run from -7 (row 0, column 0) down to -22 (row 3, column 3), all distinct, so the bit
// comparison catches any single entry a failing inverse writes.
A_Matrix4 sentinelMatrix() {
  A_Matrix4 m = {};
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) m.mat[i][k] = -7.0 - i * 4 - k;
  }
  return m;
}

// ---- finiteMatrix ---------------------------------------------------------------------------

TEST(FiniteMatrix, EveryEntryIsTested) {
  EXPECT_TRUE(finiteMatrix(identity()));
  // A denormal and a negative zero are still finite and must pass.
  A_Matrix4 tiny = identity();
  tiny.mat[2][1] = std::numeric_limits<double>::denorm_min();
  tiny.mat[1][2] = -0.0;
  EXPECT_TRUE(finiteMatrix(tiny));
  for (double bad : {kNaN, kInf, -kInf}) {
    // Index i covers all 16 entries row by row: i = 6 sets row 1, column 2.
    for (int i = 0; i < 16; ++i) {
      A_Matrix4 m = identity();
      m.mat[i / 4][i % 4] = bad;
      EXPECT_FALSE(finiteMatrix(m)) << "entry " << i << " = " << bad;
    }
  }
}

// ---- transformPoint -------------------------------------------------------------------------

TEST(TransformPoint, RowVectorTimesMatrixWithTranslationInRowThree) {
  // The point is a row vector multiplied on the left, so entry (r, c) adds coordinate r into
  // output c and row 3 carries the translation; for (1, 2, 3) this gives x = 8, y = 24, z = 33
  // with weight 1.
  A_Matrix4 m = identity();
  m.mat[0][1] = 2.0;   // y += 2x
  m.mat[2][0] = -1.0;  // x -= z
  m.mat[3][0] = 10.0;  // translation
  m.mat[3][1] = 20.0;
  m.mat[3][2] = 30.0;
  Point3 out = kSentinel;
  ASSERT_TRUE(transformPoint(m, Point3{1.0, 2.0, 3.0}, out));
  EXPECT_EQ(out.x, 1.0 - 3.0 + 10.0);
  EXPECT_EQ(out.y, 2.0 * 1.0 + 2.0 + 20.0);
  EXPECT_EQ(out.z, 3.0 + 30.0);
}

TEST(TransformPoint, TermsAddFromLeftToRight) {
  // (x·m00 + y·m10) first: 1 + 1e16 rounds to 1e16, so the sum ends at 0, not at 1.
  A_Matrix4 m = identity();
  m.mat[0][0] = 1.0;
  m.mat[1][0] = 1e16;
  m.mat[2][0] = -1e16;
  Point3 out = kSentinel;
  ASSERT_TRUE(transformPoint(m, Point3{1.0, 1.0, 1.0}, out));
  EXPECT_EQ(out.x, 0.0);
}

struct WeightCase {
  double weight;
  bool accepted;
};

TEST(TransformPoint, HomogeneousWeightLimit) {
  // A weight of magnitude 1e-9 or less is rejected whatever its sign, and 1.0000001e-9 is
  // accepted, so the limit is a strict comparison on the absolute weight.
  const WeightCase cases[] = {{1e-9, false}, {-1e-9, false}, {0.0, false},         {5e-10, false},
                              {2e-9, true},  {-2e-9, true},  {1.0000001e-9, true}, {0.5, true}};
  for (const WeightCase& c : cases) {
    SCOPED_TRACE(c.weight);
    // The weight scales everything, so the divided point is the input again.
    const A_Matrix4 m = scaled(c.weight);
    Point3 out = kSentinel;
    const Point3 p{3.0, -4.0, 5.0};
    EXPECT_EQ(transformPoint(m, p, out), c.accepted);
    if (c.accepted) {
      EXPECT_NEAR(out.x, p.x, 1e-12);
      EXPECT_NEAR(out.y, p.y, 1e-12);
      EXPECT_NEAR(out.z, p.z, 1e-12);
    } else {
      // A rejected weight leaves out exactly as it was.
      expectSentinel(out);
    }
  }
}

TEST(TransformPoint, NonFiniteValuesOnTheWay) {
  struct Case {
    Point3 p;
    A_Matrix4 m;
  };
  A_Matrix4 overflowing = identity();
  overflowing.mat[0][2] = 1e308;  // v2 = 1e308 · 10 overflows
  // NaN or infinite inputs, and an overflow before the divide, fail without writing out.
  const Case cases[] = {
      {Point3{kNaN, 0.0, 0.0}, identity()},
      {Point3{0.0, kInf, 0.0}, identity()},
      {Point3{0.0, 0.0, -kInf}, identity()},
      {Point3{10.0, 0.0, 0.0}, overflowing},
  };
  for (const Case& c : cases) {
    Point3 out = kSentinel;
    EXPECT_FALSE(transformPoint(c.m, c.p, out));
    expectSentinel(out);
  }
  // Finite before the divide but not after: false with the quotients written.
  A_Matrix4 small = identity();
  small.mat[3][3] = 2e-9;
  Point3 out = kSentinel;
  // The weight 2e-9 passes the limit, but 1e300 / 2e-9 = 5e308 is beyond the double range; y and z
  // come to 5e8 and 1e9 and are written too.
  EXPECT_FALSE(transformPoint(small, Point3{1e300, 1.0, 2.0}, out));
  EXPECT_TRUE(std::isinf(out.x));
  EXPECT_EQ(out.y, 1.0 / 2e-9);
  EXPECT_EQ(out.z, 2.0 / 2e-9);
}

// ---- invertMatrix ---------------------------------------------------------------------------

TEST(InvertMatrix, IdentityAndAGeneralMatrix) {
  // out starts as the sentinel, so the identity inverse has to overwrite every entry bit for bit.
  A_Matrix4 out = sentinelMatrix();
  ASSERT_TRUE(invertMatrix(identity(), out));
  EXPECT_TRUE(sameBits(out, identity()));

  // Column 0 starts with 0 in row 0, so this matrix cannot be inverted without a row swap; the
  // check below multiplies m by out and wants the identity within 1e-14 per entry.
  const A_Matrix4 m{
      {{0.0, 2.0, 1.0, 0.0}, {3.0, 0.5, -1.0, 0.0}, {1.0, 1.0, 4.0, 0.0}, {5.0, -6.0, 7.0, 1.0}}};
  ASSERT_TRUE(invertMatrix(m, out));
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) {
      double sum = 0.0;
      for (int j = 0; j < 4; ++j) sum += m.mat[i][j] * out.mat[j][k];
      EXPECT_NEAR(sum, i == k ? 1.0 : 0.0, 1e-14) << i << "," << k;
    }
  }
}

struct FailCase {
  const char* what;
  A_Matrix4 m;
};

TEST(InvertMatrix, FailsWithOutputUntouched) {
  A_Matrix4 nan = identity();
  nan.mat[3][1] = kNaN;
  // The cases fail at different points: a singular matrix, a first pivot of exactly 1e-12, a last
  // pivot of -1e-12, no pivot at all, and a NaN input; together they show the pivot limit is on
  // the absolute value, with 1e-12 itself rejected, and that none of them writes out.
  const FailCase cases[] = {
      {"rows 0 and 1 equal", A_Matrix4{{{1, 2, 3, 4}, {1, 2, 3, 4}, {0, 0, 1, 0}, {0, 0, 0, 1}}}},
      {"pivot exactly 1e-12",
       A_Matrix4{{{1e-12, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}},
      {"pivot -1e-12 in the last column",
       A_Matrix4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, -1e-12}}}},
      {"all zero", A_Matrix4{}},
      {"not finite", nan},
  };
  for (const FailCase& c : cases) {
    A_Matrix4 out = sentinelMatrix();
    EXPECT_FALSE(invertMatrix(c.m, out)) << c.what;
    EXPECT_TRUE(sameBits(out, sentinelMatrix())) << c.what;
  }
}

TEST(InvertMatrix, SmallestAcceptedPivot) {
  // 2e-12 is above the 1e-12 limit, so inversion goes through and the first diagonal entry is the
  // exact double reciprocal.
  const A_Matrix4 m{{{2e-12, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  A_Matrix4 out = sentinelMatrix();
  ASSERT_TRUE(invertMatrix(m, out));
  EXPECT_EQ(out.mat[0][0], 1.0 / 2e-12);
  EXPECT_EQ(out.mat[1][1], 1.0);
}

TEST(InvertMatrix, InverseThatOverflowsFailsWithOutputWritten) {
  // Both pivots pass (1e-11), but 1e300 / 1e-11 leaves the double range.
  const A_Matrix4 m{{{1e-11, 1e300, 0, 0}, {0, 1e-11, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  A_Matrix4 out = sentinelMatrix();
  // Unlike the cases above, this failure comes after out has been written, and out holds the
  // non-finite entry.
  EXPECT_FALSE(invertMatrix(m, out));
  EXPECT_FALSE(std::isfinite(out.mat[0][1]));
}

// Gauss-Jordan as the algorithm states it, with the tie rule as a parameter.
A_Matrix4 referenceInverse(const A_Matrix4& m, bool swapOnTie) {
  // Augmented rows [m | I]; once elimination has turned the left half into I, the right half is
  // the inverse.
  double a[4][8];
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) {
      a[i][k] = m.mat[i][k];
      a[i][4 + k] = i == k ? 1.0 : 0.0;
    }
  }
  for (int j = 0; j < 4; ++j) {
    // The row with the largest magnitude in column j becomes the pivot; on a tie the strict >
    // keeps the upper row, and swapOnTie moves to the lower one.
    int p = j;
    for (int r = j + 1; r < 4; ++r) {
      const double cand = std::fabs(a[r][j]);
      const double cur = std::fabs(a[p][j]);
      if (cand > cur || (swapOnTie && cand == cur)) p = r;
    }
    // The p != j condition in the loop skips the swap when the pivot stays in place.
    for (int k = 0; k < 8 && p != j; ++k) std::swap(a[p][k], a[j][k]);
    const double q = 1.0 / a[j][j];
    for (int k = 0; k < 8; ++k) a[j][k] = a[j][k] * q;
    for (int i = 0; i < 4; ++i) {
      if (i == j) continue;
      // f is read before the row is updated, since the subtraction overwrites a[i][j] with zero.
      const double f = a[i][j];
      for (int k = 0; k < 8; ++k) a[i][k] = a[i][k] - f * a[j][k];
    }
  }
  A_Matrix4 out = {};
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) out.mat[i][k] = a[i][4 + k];
  }
  return out;
}

TEST(InvertMatrix, TieKeepsTheUpperPivotRow) {
  // Column 0 holds 2 in row 0 and -2 in row 1; the two pivot choices round differently.
  const A_Matrix4 m{
      {{2, 0.3, 0.7, 0.1}, {-2, 0.9, 0.2, 0.5}, {0.4, 1.3, 0.1, 0.7}, {0.6, 0.2, 1.7, 0.3}}};
  const A_Matrix4 keep = referenceInverse(m, false);
  // Guards the test itself: if both tie rules produced the same bits, the comparison below would
  // not show which row invertMatrix keeps.
  ASSERT_FALSE(sameBits(keep, referenceInverse(m, true)));
  A_Matrix4 out = sentinelMatrix();
  ASSERT_TRUE(invertMatrix(m, out));
  EXPECT_TRUE(sameBits(out, keep));
}

}  // namespace
