// Batches over threads: every row's numbers are the single-input kernel forms', whatever
// the number of threads and the rows' place in a group of four; a refused row is reported,
// the lowest first. Run under ThreadSanitizer too (ctest -R concurrency).
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "batch.h"
#include "kestrine/potential.h"
#include "kestrine/testing/bit_compare.h"
#include "kestrine/testing/fields.h"

namespace {

using kestrine::batch::Kind;
using kestrine::testing::same_bits;

constexpr std::ptrdiff_t kRows = 103;  // 25 groups of four and a remainder of three

struct Batch {
  std::vector<double> positions, multipliers, U, a, J, g, H;
  explicit Batch(std::ptrdiff_t rows)
      : positions(3 * rows), multipliers(3 * rows), U(rows), a(3 * rows), J(9 * rows),
        g(3 * rows), H(9 * rows) {
    kestrine::testing::Numbers numbers(17);
    for (std::ptrdiff_t i = 0; i < rows; ++i) {
      const Eigen::Vector3d p = kestrine::testing::make_position(numbers);
      for (int k = 0; k < 3; ++k) {
        positions[3 * i + k] = p[k];
        multipliers[3 * i + k] = numbers.uniform(-2.0, 2.0);
      }
    }
  }
  kestrine::batch::Outputs outputs() {
    return {U.data(), a.data(), J.data(), g.data(), H.data()};
  }
  std::ptrdiff_t run(const kestrine::Harmonics& model, Kind kind, int threads,
                     bool central = false) {
    return kestrine::batch::evaluate(model, kind, positions.data(), multipliers.data(),
                                     static_cast<std::ptrdiff_t>(U.size()), threads, outputs(),
                                     central);
  }
};

// A column-major 3 x 3 matrix as the batch stores it, row-major.
std::vector<double> row_major(const double* column_major) {
  std::vector<double> row(9);
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) row[3 * j + k] = column_major[j + 3 * k];
  return row;
}

class BatchThreads : public ::testing::TestWithParam<int> {};

TEST_P(BatchThreads, EveryRowIsTheSingleInputForm) {
  const kestrine::Harmonics model = kestrine::testing::random_field(12, 9, 5);
  Batch batch(kRows);
  for (Kind kind : {Kind::potential, Kind::acceleration, Kind::jacobian, Kind::adjoint})
    ASSERT_EQ(batch.run(model, kind, GetParam()), -1);
  // The last run (adjoint) wrote a, J, g and H; U came from the order-2 jets of the
  // Jacobian's run, and a potential-only run gives the order-1 jets' U.
  Batch potential_only(kRows);
  ASSERT_EQ(potential_only.run(model, Kind::potential, GetParam()), -1);
  for (std::ptrdiff_t i = 0; i < kRows; ++i) {
    const double* x = &batch.positions[3 * i];
    double f[3], J[9], g[3], H[9];
    kestrine::value_adjoint(model, x, f, J, 3, g, H, 3, &batch.multipliers[3 * i]);
    const double U1 = kestrine::potential_jet1(model, x)[0];
    const double U2 = kestrine::potential_jet2(model, x)[0];
    EXPECT_TRUE(same_bits(&potential_only.U[i], &U1, 1)) << "row " << i;
    EXPECT_TRUE(same_bits(&batch.U[i], &U2, 1)) << "row " << i;
    EXPECT_TRUE(same_bits(&batch.a[3 * i], f, 3)) << "row " << i;
    EXPECT_TRUE(same_bits(&batch.J[9 * i], row_major(J).data(), 9)) << "row " << i;
    EXPECT_TRUE(same_bits(&batch.g[3 * i], g, 3)) << "row " << i;
    EXPECT_TRUE(same_bits(&batch.H[9 * i], row_major(H).data(), 9)) << "row " << i;
  }
  Batch jacobian_only(kRows);
  ASSERT_EQ(jacobian_only.run(model, Kind::jacobian, GetParam()), -1);
  EXPECT_TRUE(same_bits(jacobian_only.J.data(), batch.J.data(), 9 * kRows));
  ASSERT_EQ(jacobian_only.run(model, Kind::acceleration, GetParam()), -1);
  EXPECT_TRUE(same_bits(jacobian_only.a.data(), batch.a.data(), 3 * kRows));
}

TEST_P(BatchThreads, TheLowestRefusedRowIsReported) {
  const kestrine::Harmonics model = kestrine::testing::random_field(6, 6, 2);
  Batch batch(kRows);
  for (int k = 0; k < 3; ++k) {
    batch.positions[3 * 90 + k] = 0.0;
    batch.positions[3 * 57 + k] = k == 1 ? std::numeric_limits<double>::quiet_NaN() : 1.0;
  }
  for (Kind kind : {Kind::potential, Kind::acceleration, Kind::jacobian, Kind::adjoint})
    EXPECT_EQ(batch.run(model, kind, GetParam()), 57);
}

// The central term 1/r: U, a and J of the total less the harmonic terms, against the
// formulas; g = J^T lambda, J and H exactly symmetric; the same bits on any number of threads.
TEST_P(BatchThreads, TheCentralTermIsAddedToEveryRow) {
  const kestrine::Harmonics model = kestrine::testing::random_field(8, 8, 3);
  Batch harmonic(kRows), total(kRows), one_thread(kRows);
  ASSERT_EQ(harmonic.run(model, Kind::jacobian, GetParam()), -1);
  ASSERT_EQ(total.run(model, Kind::jacobian, GetParam(), true), -1);
  ASSERT_EQ(total.run(model, Kind::adjoint, GetParam(), true), -1);
  ASSERT_EQ(one_thread.run(model, Kind::adjoint, 1, true), -1);
  EXPECT_TRUE(same_bits(total.H.data(), one_thread.H.data(), 9 * kRows));
  EXPECT_TRUE(same_bits(total.g.data(), one_thread.g.data(), 3 * kRows));
  for (std::ptrdiff_t i = 0; i < kRows; ++i) {
    const double* x = &total.positions[3 * i];
    const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    EXPECT_NEAR(total.U[i] - harmonic.U[i], 1.0 / r, 1e-15 / r) << "row " << i;
    double JT_lambda[3] = {0, 0, 0};
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(total.a[3 * i + j] - harmonic.a[3 * i + j], -x[j] / (r * r * r), 1e-15 / (r * r));
      for (int k = 0; k < 3; ++k) {
        const double central = 3.0 * x[j] * x[k] / std::pow(r, 5) - (j == k) / std::pow(r, 3);
        EXPECT_NEAR(total.J[9 * i + 3 * j + k] - harmonic.J[9 * i + 3 * j + k], central,
                    1e-14 / std::pow(r, 3));
        EXPECT_EQ(total.J[9 * i + 3 * j + k], total.J[9 * i + 3 * k + j]);
        EXPECT_EQ(total.H[9 * i + 3 * j + k], total.H[9 * i + 3 * k + j]);
        JT_lambda[j] += total.J[9 * i + 3 * k + j] * total.multipliers[3 * i + k];
      }
      EXPECT_NEAR(total.g[3 * i + j], JT_lambda[j], 1e-13);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, BatchThreads, ::testing::Values(1, 2, 4, 16, 200));

TEST(Batch, AnEmptyBatchTouchesNothing) {
  const kestrine::Harmonics model = kestrine::testing::random_field(4, 4, 1);
  EXPECT_EQ(kestrine::batch::evaluate(model, Kind::adjoint, nullptr, nullptr, 0, 8, {}), -1);
}

}  // namespace
