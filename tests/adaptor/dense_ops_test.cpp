// The ten dense matrix operations, called through the function model as the toolkit does:
// element-wise operations on strided views, products on both of Eigen's evaluation routes
// (inner + rows + columns below 20, and from 20 on) against a reference product, aliasing
// of the target with an operand, and the empty inner dimension.
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "kestrine/adaptor/models.h"
#include "kestrine/testing/fields.h"

namespace kestrine {
namespace {

using testing::bits;
using DenseConcept = ASSET::DenseFunctionSpec<-1, -1>::Concept;

constexpr double kPadding = 555.0;
constexpr double kEps = std::numeric_limits<double>::epsilon();

// A rows x cols matrix inside a column-major block with two more rows, so that views carry
// an outer stride larger than their row count; the padding rows must never change.
class Strided {
 public:
  Strided(int rows, int cols, std::uint64_t seed)
      : rows_(rows), cols_(cols), storage_(Eigen::MatrixXd::Constant(rows + 2, cols, kPadding)) {
    testing::Numbers numbers(seed);
    for (int j = 0; j < cols; ++j)
      for (int i = 0; i < rows; ++i) storage_(i, j) = numbers.uniform(-2.0, 2.0);
  }
  MatrixView view() {
    return MatrixView(storage_.data(), rows_, cols_, Eigen::OuterStride<>(rows_ + 2));
  }
  ConstMatrixView cview() const {
    return ConstMatrixView(storage_.data(), rows_, cols_, Eigen::OuterStride<>(rows_ + 2));
  }
  Eigen::MatrixXd value() const { return storage_.topRows(rows_); }
  bool padding_intact() const { return (storage_.bottomRows(2).array() == kPadding).all(); }

 private:
  int rows_, cols_;
  Eigen::MatrixXd storage_;
};

class DenseOperations : public ::testing::Test {
 protected:
  const DenseConcept& ops() const { return function.model(); }
  GenericFunction function = GenericFunction(testing::make_field(2, 2));
};

TEST_F(DenseOperations, ScaleByOneKeepsAndByZeroClearsEveryFiniteElement) {
  Strided target(3, 4, 1);
  MatrixView t = target.view();
  t(0, 0) = -0.0;
  t(1, 0) = std::numeric_limits<double>::denorm_min();
  t(2, 0) = -std::numeric_limits<double>::max();
  const Eigen::MatrixXd before = target.value();

  ops().scale(target.view(), 1.0);
  EXPECT_EQ(bits(target.value()), bits(before));
  ops().scale(target.view(), -0.5);
  EXPECT_EQ(bits(target.value()), bits(Eigen::MatrixXd(-0.5 * before)));
  ops().scale(target.view(), 0.0);
  EXPECT_TRUE((target.value().array() == 0.0).all());
  EXPECT_TRUE(target.padding_intact());
}

TEST_F(DenseOperations, ElementWiseCombinations) {
  struct Case {
    const char* name;
    std::function<void(MatrixView, ConstMatrixView)> run;
    std::function<double(double, double)> expected;  // (old target, source)
  };
  const DenseConcept& dense = ops();
  const Case cases[] = {
      {"subtract", [&](MatrixView t, ConstMatrixView s) { dense.subtract(t, s); },
       [](double t, double s) { return t - s; }},
      {"add", [&](MatrixView t, ConstMatrixView s) { dense.add(t, s); },
       [](double t, double s) { return s + t; }},
      {"assign", [&](MatrixView t, ConstMatrixView s) { dense.assign(t, s); },
       [](double, double s) { return s; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strided target(5, 3, 2), source(5, 3, 3);
    const Eigen::MatrixXd before = target.value();
    c.run(target.view(), source.cview());
    Eigen::MatrixXd expected(5, 3);
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 5; ++i) expected(i, j) = c.expected(before(i, j), source.value()(i, j));
    EXPECT_EQ(bits(target.value()), bits(expected));
    EXPECT_TRUE(target.padding_intact());
  }
}

// The six products with what each makes of the old target T and the product P.
struct Product {
  const char* name;
  void (DenseConcept::*run)(MatrixView, ConstMatrixView, ConstMatrixView) const;
  double (*combine)(double t, double p);
};
const Product kProducts[] = {
    {"subtract_product_noalias", &DenseConcept::subtract_product_noalias,
     [](double t, double p) { return t - p; }},
    {"add_product_noalias", &DenseConcept::add_product_noalias,
     [](double t, double p) { return t + p; }},
    {"assign_product_noalias", &DenseConcept::assign_product_noalias,
     [](double, double p) { return p; }},
    {"subtract_product", &DenseConcept::subtract_product, [](double t, double p) { return t - p; }},
    {"add_product", &DenseConcept::add_product, [](double t, double p) { return t + p; }},
    {"assign_product", &DenseConcept::assign_product, [](double, double p) { return p; }},
};

// Checks `result` against combine(before, left * right), the product summed in long double,
// to the rounding bound of an inner-dimension dot product plus the final combination.
void expect_product(const Eigen::MatrixXd& result, const Eigen::MatrixXd& before,
                    const Eigen::MatrixXd& left, const Eigen::MatrixXd& right,
                    double (*combine)(double, double)) {
  const Eigen::Index inner = left.cols();
  for (Eigen::Index j = 0; j < result.cols(); ++j) {
    for (Eigen::Index i = 0; i < result.rows(); ++i) {
      long double exact = 0.0L, magnitude = 0.0L;
      for (Eigen::Index k = 0; k < inner; ++k) {
        exact += (long double)left(i, k) * right(k, j);
        magnitude += std::abs((long double)left(i, k) * right(k, j));
      }
      const double expected = combine(before(i, j), double(exact));
      const double bound = 2.0 * (inner + 1) * kEps * double(magnitude) + kEps * std::abs(expected);
      EXPECT_NEAR(result(i, j), expected, bound) << "at (" << i << ", " << j << ")";
    }
  }
}

TEST_F(DenseOperations, ProductsOnBothEvaluationRoutesAgreeWithAReference) {
  struct Size {
    int rows, inner, cols;
  };
  // inner + rows + cols: 19 stays coefficient-wise, 20 and more take the general product,
  // including its one-column and one-row (matrix-vector) forms.
  const Size sizes[] = {{5, 7, 7},  {5, 7, 8},  {6, 6, 7},  {7, 6, 7},  {9, 9, 1},  {9, 10, 1},
                        {1, 9, 9},  {1, 10, 9}, {3, 3, 3},  {40, 30, 50}, {17, 64, 3}};
  for (const Size& size : sizes) {
    for (const Product& product : kProducts) {
      SCOPED_TRACE(::testing::Message() << product.name << " " << size.rows << " x "
                                        << size.inner << " x " << size.cols);
      Strided target(size.rows, size.cols, 4), left(size.rows, size.inner, 5),
          right(size.inner, size.cols, 6);
      const Eigen::MatrixXd before = target.value();
      (ops().*product.run)(target.view(), left.cview(), right.cview());
      expect_product(target.value(), before, left.value(), right.value(), product.combine);
      EXPECT_TRUE(target.padding_intact());
    }
  }
}

TEST_F(DenseOperations, IdentityProducts) {
  Strided target(4, 3, 7), left(4, 3, 8);
  const Eigen::MatrixXd identity = Eigen::Matrix3d::Identity();
  const ConstMatrixView I(identity.data(), 3, 3, Eigen::OuterStride<>(3));
  ops().assign_product_noalias(target.view(), left.cview(), I);
  EXPECT_EQ(bits(target.value()), bits(left.value()));
  ops().subtract_product_noalias(target.view(), left.cview(), I);
  EXPECT_TRUE((target.value().array() == 0.0).all());
}

// The temporary products may write over their own left or right operand.
TEST_F(DenseOperations, TemporaryProductsAllowTheTargetAsAnOperand) {
  for (const int n : {3, 12}) {
    for (const Product& product : {kProducts[3], kProducts[4], kProducts[5]}) {
      for (const bool asLeft : {true, false}) {
        SCOPED_TRACE(::testing::Message() << product.name << " n " << n << " as left " << asLeft);
        Strided target(n, n, 9), other(n, n, 10);
        const Eigen::MatrixXd before = target.value();
        const ConstMatrixView self(target.view().data(), n, n, Eigen::OuterStride<>(n + 2));
        if (asLeft) {
          (ops().*product.run)(target.view(), self, other.cview());
          expect_product(target.value(), before, before, other.value(), product.combine);
        } else {
          (ops().*product.run)(target.view(), other.cview(), self);
          expect_product(target.value(), before, other.value(), before, product.combine);
        }
      }
    }
  }
}

TEST_F(DenseOperations, EmptyInnerDimensionKeepsOrClearsTheTarget) {
  const double unused = 1.0;
  const ConstMatrixView left(&unused, 4, 0, Eigen::OuterStride<>(4));
  const ConstMatrixView right(&unused, 0, 5, Eigen::OuterStride<>(1));
  for (const Product& product : kProducts) {
    SCOPED_TRACE(product.name);
    Strided target(4, 5, 11);
    const Eigen::MatrixXd before = target.value();
    (ops().*product.run)(target.view(), left, right);
    const bool assigns = product.combine(1.0, 0.0) == 0.0;
    if (assigns) {
      EXPECT_TRUE((target.value().array() == 0.0).all());
    } else {
      EXPECT_EQ(bits(target.value()), bits(before));
    }
    EXPECT_TRUE(target.padding_intact());
  }
}

}  // namespace
}  // namespace kestrine
