// Ownership of the models: copies of a function share its model, copies into a target are
// deep and release the target's earlier model, and each Harmonics's two coefficient blocks
// are freed exactly once, with the last reference. Blocks are counted by size, so every
// field here has coefficient matrices of a size nothing else in the test allocates.
#include <new>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "kestrine/adaptor/models.h"
#include "kestrine/potential.h"
#include "kestrine/testing/fields.h"
#include "kestrine/testing/allocation_sweep.h"
#include "kestrine/testing/heap.h"

namespace kestrine {
namespace {

using testing::bits;
using testing::BlockCounter;

constexpr int kSizeA = 23;  // coefficient matrices of field A are 23 x 23
constexpr int kSizeB = 29;
constexpr std::size_t kBytesA = kSizeA * kSizeA * sizeof(double);
constexpr std::size_t kBytesB = kSizeB * kSizeB * sizeof(double);

class Lifetime : public ::testing::Test {
 protected:
  Lifetime() {
    BlockCounter::watch(kBytesA);
    BlockCounter::watch(kBytesB);
  }
  ~Lifetime() override {
    EXPECT_EQ(BlockCounter::repeated_frees(), 0);
    BlockCounter::reset();
  }

  // Live coefficient blocks of fields A and B.
  static void expect_live(int a, int b) {
    EXPECT_EQ(BlockCounter::live(kBytesA), a);
    EXPECT_EQ(BlockCounter::live(kBytesB), b);
  }

  static Harmonics field_a() { return testing::make_field(6, 5, kSizeA, 1); }
  static Harmonics field_b() { return testing::make_field(4, 4, kSizeB, 2); }
};

const Harmonics& held(const FunctionHolder& function) {
  return dynamic_cast<const FunctionModel&>(function.model()).functor();
}
const Harmonics& held(const ConstraintInterface& constraint) {
  return dynamic_cast<const ConstraintModel&>(constraint.model()).functor();
}

// The acceleration at a fixed position through the function's single-input form.
std::vector<std::uint64_t> acceleration(const FunctionHolder& function) {
  const double x[3] = {0.9, -0.4, 1.3};
  double fx[3];
  const ASSET::DenseFunctionSpec<-1, -1>::Concept& dense = function.model();
  dense.compute(ConstVectorView(x, 3), VectorView(fx, 3));
  return bits(fx, 3);
}

std::vector<std::uint64_t> acceleration(const Harmonics& field) {
  const double x[3] = {0.9, -0.4, 1.3};
  double fx[3];
  acceleration(field, x, fx);
  return bits(fx, 3);
}

TEST_F(Lifetime, FunctionCopiesShareOneModelFreedWithTheLastCopy) {
  const std::vector<std::uint64_t> expected = acceleration(field_a());
  expect_live(0, 0);
  std::optional<GenericFunction> original = GenericFunction(field_a());
  expect_live(2, 0);
  std::optional<GenericFunction> copy = *original;
  expect_live(2, 0);
  EXPECT_EQ(&copy->model(), &original->model());
  EXPECT_EQ(copy->use_count(), 2);

  original.reset();
  expect_live(2, 0);
  EXPECT_EQ(copy->use_count(), 1);
  EXPECT_EQ(copy->IRows(), 3);
  EXPECT_EQ(acceleration(*copy), expected);
  copy.reset();
  expect_live(0, 0);
}

TEST_F(Lifetime, ConstraintCopyIsDeepAndOutlivesEveryFunction) {
  std::optional<GenericFunction> function = GenericFunction(field_a());
  std::optional<GenericFunction> alias = *function;
  std::optional<ConstraintInterface> constraint = function->to_constraint();
  expect_live(4, 0);
  EXPECT_NE(held(*constraint).C.data(), held(*function).C.data());
  EXPECT_NE(held(*constraint).S.data(), held(*function).S.data());
  EXPECT_EQ(held(*constraint).C, held(*function).C);
  EXPECT_EQ(held(*constraint).S, held(*function).S);
  EXPECT_EQ(held(*constraint).degree, 6);
  EXPECT_EQ(held(*constraint).order, 5);
  EXPECT_EQ(constraint->use_count(), 1);

  function.reset();
  expect_live(4, 0);  // `alias` still holds the function model
  alias.reset();
  expect_live(2, 0);
  // The constraint keeps working on its own coefficients.
  EXPECT_EQ(acceleration(held(*constraint)), acceleration(field_a()));
  constraint.reset();
  expect_live(0, 0);
}

TEST_F(Lifetime, CopyIntoATargetReleasesTheTargetsEarlierModel) {
  const GenericFunction a = GenericFunction(field_a());

  // A constraint target holding the last reference to its model: that model goes.
  ConstraintInterface target = ConstraintInterface(field_b());
  expect_live(2, 2);
  const ASSET::SingleDeepCopySpec<ConstraintInterface>::Concept& toConstraint = a.model();
  toConstraint.copy_into_constraint(target);
  expect_live(4, 0);
  EXPECT_EQ(held(target).C.rows(), kSizeA);

  // A target sharing its model with another object: the model stays for the other one.
  ConstraintInterface shared = ConstraintInterface(field_b());
  ConstraintInterface other = shared;
  toConstraint.copy_into_constraint(shared);
  expect_live(6, 2);
  EXPECT_EQ(other.use_count(), 1);
  EXPECT_EQ(held(other).C.rows(), kSizeB);

  // A function target: it takes the new model and records its shape again.
  GenericFunction function = GenericFunction(testing::make_field(3, 2, kSizeB, 3));
  expect_live(6, 4);
  const ASSET::SingleDeepCopySpec<FunctionHolder>::Concept& toFunction = a.model();
  toFunction.copy_into_function(function);
  expect_live(8, 2);
  EXPECT_EQ(held(function).degree, 6);
  EXPECT_NE(held(function).C.data(), held(a).C.data());
  EXPECT_EQ(function.IRows(), 3);
  EXPECT_EQ(function.ORows(), 3);
  EXPECT_EQ(acceleration(function), acceleration(a));
}

// Every allocation of a copy into a target failed in turn: the target keeps its earlier
// model (and shape), and nothing of the half-made copy stays allocated.
TEST_F(Lifetime, OutOfMemoryDuringACopyIntoAConstraintKeepsTheTargetsModel) {
  const GenericFunction a = GenericFunction(field_a());
  ConstraintInterface target = ConstraintInterface(field_b());
  const ASSET::SingleDeepCopySpec<ConstraintInterface>::Concept& toConstraint = a.model();
  const int swept = testing::sweep_allocation_failures(
      [&] { toConstraint.copy_into_constraint(target); },
      [&] {
        expect_live(2, 2);
        EXPECT_EQ(held(target).C.rows(), kSizeB);
        EXPECT_EQ(target.use_count(), 1);
        return ::testing::AssertionSuccess();
      });
  EXPECT_GE(swept, 3);  // the two blocks and the model
  EXPECT_EQ(held(target).C.rows(), kSizeA);
  RecordProperty("allocations_swept", swept);
}

TEST_F(Lifetime, OutOfMemoryDuringACopyIntoAFunctionKeepsTheTargetsModel) {
  const GenericFunction a = GenericFunction(field_a());
  GenericFunction target = GenericFunction(field_b());
  const FunctionHolder::Concept* const earlier = &target.model();
  const ASSET::SingleDeepCopySpec<FunctionHolder>::Concept& toFunction = a.model();
  const int swept = testing::sweep_allocation_failures(
      [&] { toFunction.copy_into_function(target); },
      [&] {
        expect_live(2, 2);
        EXPECT_EQ(&target.model(), earlier);
        EXPECT_EQ(held(target).C.rows(), kSizeB);
        EXPECT_EQ(target.use_count(), 1);
        EXPECT_EQ(target.IRows(), 3);
        EXPECT_EQ(target.ORows(), 3);
        EXPECT_EQ(target.InputDomain().cols(), 1);
        return ::testing::AssertionSuccess();
      });
  EXPECT_GE(swept, 4);  // the two blocks, the model and the new input domain
  EXPECT_EQ(held(target).C.rows(), kSizeA);
  EXPECT_EQ(acceleration(target), acceleration(a));
  RecordProperty("allocations_swept", swept);
}

TEST(NullFunction, CopyingOrConvertingItIsRefused) {
  const GenericFunction empty;
  const char* message = "Attempting to copy null function";
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (attempt == 0) {
        const GenericFunction copy(empty);
      } else {
        empty.to_constraint();
      }
      ADD_FAILURE() << "attempt " << attempt << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

}  // namespace
}  // namespace kestrine
