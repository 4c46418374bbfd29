// The bits of the six dense products, in every build: each element is the sum over the
// inner index in increasing order of rounded terms, starting from the first term on the
// coefficient-wise route and from +0 on the general route. The same program is built with
// the project's numeric flags and, on x86-64, as for a machine without AVX2, so the two
// builds are seen to agree with one order and with each other. It calls the operations
// directly (no toolkit object), and brings its own numbers and comparisons so that the
// portable build needs nothing built with AVX2.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "kestrine/adaptor/models.h"

namespace kestrine {
namespace {

using Ops = ASSET::FunctionOperations<Harmonics>;
using Operation = void (*)(const Harmonics&, MatrixView, ConstMatrixView, ConstMatrixView);

std::vector<std::uint64_t> bits(const Eigen::MatrixXd& m) {
  std::vector<std::uint64_t> out(m.size());
  std::memcpy(out.data(), m.data(), sizeof(double) * m.size());
  return out;
}

// Numbers of both signs over twelve binades, so that any other order of summation, or a
// fused multiply-add, changes last bits somewhere.
Eigen::MatrixXd awkward(Eigen::Index rows, Eigen::Index cols, std::uint64_t seed) {
  Eigen::MatrixXd m(rows, cols);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (Eigen::Index k = 0; k < m.size(); ++k) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double unit = double(state >> 11) * 0x1p-53;  // [0, 1)
    const int binade = int((state >> 3) % 12) - 6;
    m(k) = std::ldexp(2.0 * unit - 1.0, binade);
  }
  return m;
}

// The stated order, one element at a time.
Eigen::MatrixXd ordered_product(const Eigen::MatrixXd& left, const Eigen::MatrixXd& right) {
  const Eigen::Index inner = left.cols();
  const bool from_first_term = inner > 0 && inner + left.rows() + right.cols() < 20;
  Eigen::MatrixXd p(left.rows(), right.cols());
  for (Eigen::Index j = 0; j < p.cols(); ++j) {
    for (Eigen::Index i = 0; i < p.rows(); ++i) {
      double sum = from_first_term ? left(i, 0) * right(0, j) : 0.0;
      for (Eigen::Index k = from_first_term ? 1 : 0; k < inner; ++k)
        sum = sum + left(i, k) * right(k, j);
      p(i, j) = sum;
    }
  }
  return p;
}

struct Product {
  const char* name;
  Operation run;
  double (*combine)(double t, double p);
};
const Product kProducts[] = {
    {"subtract_product_noalias", &Ops::subtract_product_noalias,
     [](double t, double p) { return t - p; }},
    {"add_product_noalias", &Ops::add_product_noalias, [](double t, double p) { return t + p; }},
    {"assign_product_noalias", &Ops::assign_product_noalias, [](double, double p) { return p; }},
    {"subtract_product", &Ops::subtract_product, [](double t, double p) { return t - p; }},
    {"add_product", &Ops::add_product, [](double t, double p) { return p + t; }},
    {"assign_product", &Ops::assign_product, [](double, double p) { return p; }},
};

Eigen::MatrixXd run(const Product& product, Eigen::MatrixXd target, const Eigen::MatrixXd& left,
                    const Eigen::MatrixXd& right) {
  static const Harmonics model(Eigen::MatrixXd::Zero(3, 3), Eigen::MatrixXd::Zero(3, 3), 2, 2);
  const auto view = [](const Eigen::MatrixXd& m) {
    return ConstMatrixView(m.data(), m.rows(), m.cols(), Eigen::OuterStride<>(m.rows()));
  };
  product.run(model,
              MatrixView(target.data(), target.rows(), target.cols(),
                         Eigen::OuterStride<>(target.rows())),
              view(left), view(right));
  return target;
}

TEST(DenseProductBits, EveryProductSumsInTheStatedOrder) {
  struct Size {
    int rows, inner, cols;
  };
  // Both routes (sum 19 and 20), the matrix-vector shapes of the general route, blocks of
  // rows longer than the operations' stack column, and an inner dimension long enough for
  // Eigen's cache blocking.
  const Size sizes[] = {{3, 3, 3},   {5, 7, 7},  {5, 7, 8},    {9, 9, 1},   {9, 10, 1},
                        {1, 10, 9},  {4, 4, 4},  {40, 30, 50}, {130, 7, 3}, {17, 700, 5}};
  std::uint64_t seed = 1;
  for (const Size& size : sizes) {
    const Eigen::MatrixXd before = awkward(size.rows, size.cols, seed++);
    const Eigen::MatrixXd left = awkward(size.rows, size.inner, seed++);
    const Eigen::MatrixXd right = awkward(size.inner, size.cols, seed++);
    const Eigen::MatrixXd p = ordered_product(left, right);
    for (const Product& product : kProducts) {
      SCOPED_TRACE(::testing::Message() << product.name << " " << size.rows << " x "
                                        << size.inner << " x " << size.cols);
      Eigen::MatrixXd expected(before.rows(), before.cols());
      for (Eigen::Index k = 0; k < expected.size(); ++k)
        expected(k) = product.combine(before(k), p(k));
      EXPECT_EQ(bits(run(product, before, left, right)), bits(expected));
    }
  }
}

// Terms that are all -0 sum to -0 on the coefficient-wise route and to +0 on the general
// one; the accumulating products then keep or lose the sign of a -0 target accordingly.
TEST(DenseProductBits, SignOfAZeroSumShowsTheRoute) {
  for (const int n : {3, 7}) {
    SCOPED_TRACE(::testing::Message() << n << " x " << n << " x " << n);
    const bool coefficient_route = 3 * n < 20;
    const Eigen::MatrixXd left = Eigen::MatrixXd::Ones(n, n);
    const Eigen::MatrixXd right = Eigen::MatrixXd::Constant(n, n, -0.0);
    const Eigen::MatrixXd negative_zeros = Eigen::MatrixXd::Constant(n, n, -0.0);
    for (const Product& product : kProducts) {
      SCOPED_TRACE(product.name);
      const Eigen::MatrixXd result = run(product, negative_zeros, left, right);
      const bool subtracts = product.combine(1.0, 1.0) == 0.0;
      // t - p keeps -0 only when p is +0; t + p and p keep it only when p is -0.
      const bool expect_negative = subtracts ? !coefficient_route : coefficient_route;
      for (Eigen::Index k = 0; k < result.size(); ++k) {
        ASSERT_EQ(result(k), 0.0);
        ASSERT_EQ(std::signbit(result(k)), expect_negative) << "element " << k;
      }
    }
  }
}

// With no inner dimension the accumulating products return at once (a -0 target stays
// -0); the ones with a temporary combine the target with a zero-filled product, +0.
TEST(DenseProductBits, EmptyInnerDimension) {
  const Eigen::MatrixXd left(4, 0), right(0, 5);
  const Eigen::MatrixXd negative_zeros = Eigen::MatrixXd::Constant(4, 5, -0.0);
  const bool negative_after[] = {true, true, false, true, false, false};
  for (int p = 0; p < 6; ++p) {
    SCOPED_TRACE(kProducts[p].name);
    const Eigen::MatrixXd result = run(kProducts[p], negative_zeros, left, right);
    for (Eigen::Index k = 0; k < result.size(); ++k) {
      ASSERT_EQ(result(k), 0.0);
      ASSERT_EQ(std::signbit(result(k)), negative_after[p]) << "element " << k;
    }
  }
}

}  // namespace
}  // namespace kestrine
