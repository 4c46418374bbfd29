// Allocation-failure sweeps over the adaptor operations that allocate: the registration of
// KKT entries (a new kktStart) and the dense matrix operations (product temporaries, and the
// blocked product's work space for large operands). Every allocation of each is failed in
// turn; each failure is std::bad_alloc with no block left behind and the caller's data as it
// was. The copies into a target are swept in lifetime_test.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrine/adaptor/models.h"
#include "kestrine/testing/allocation_sweep.h"
#include "kestrine/testing/fields.h"
#include "solver_fixture.h"

namespace kestrine {
namespace {

using testing::bits;
using SolverConcept = ASSET::SolverConstraintSpec::Concept;
using DenseConcept = ASSET::DenseFunctionSpec<-1, -1>::Concept;

const std::vector<testing::Element> kElements = {
    {{0, 1, 2}, 1, {0, 1, 2}, 1, 0, 0},
    {{5, 3, 4}, 0, {6, 3, 8}, 0, 3, 3},
    {{2, 6, 7}, 0, {4, 5, 7}, 0, 6, 6},
};

// A kktStart of another length is replaced: the old storage goes first, so a failure leaves
// the vector empty (without storage) and nothing else written: entry rows and columns, the
// next entry number. The sweep starts from an empty kktStart, so that the block count has
// to come back exactly.
TEST(OutOfMemory, RegisteringKktEntriesLeavesAnEmptyKktStartAndNothingWritten) {
  const ConstraintInterface constraint = ConstraintInterface(testing::make_field(3, 3));
  const SolverConcept& solver = constraint.model();
  ConstraintBatchIndex batch = testing::make_batch(kElements, false);
  Eigen::VectorXi rows = Eigen::VectorXi::Constant(45, -9), cols = rows;
  int next = 0;
  auto register_all = [&] {
    solver.register_kkt_entries(IntVectorView(rows.data(), 45), IntVectorView(cols.data(), 45),
                                next, 10, true, true, batch);
  };
  const int swept = testing::sweep_allocation_failures(register_all, [&] {
    const bool untouched = batch.kktStart.size() == 0 && batch.kktStart.data() == nullptr &&
                           next == 0 && (rows.array() == -9).all() && (cols.array() == -9).all();
    return untouched ? ::testing::AssertionSuccess()
                     : ::testing::AssertionFailure() << "the batch or the entries changed";
  });
  EXPECT_EQ(swept, 1);
  EXPECT_EQ(batch.kktStart, Eigen::Vector3i(0, 15, 30));
  EXPECT_EQ(next, 45);
  RecordProperty("allocations_swept", swept);

  // With storage of another length in place: released first, as the failure shows.
  batch.kktStart = Eigen::VectorXi::Constant(7, 99);
  next = 0;
  const std::int64_t held = testing::blocks_held();
  testing::fail_nth_allocation_from_now(1);
  EXPECT_THROW(register_all(), std::bad_alloc);
  testing::fail_nth_allocation_from_now(0);
  EXPECT_EQ(testing::blocks_held(), held - 1);
  EXPECT_EQ(batch.kktStart.size(), 0);
  EXPECT_EQ(batch.kktStart.data(), nullptr);
  EXPECT_EQ(next, 0);

  // Of the right length already: nothing to allocate, nothing can fail.
  register_all();
  next = 0;
  EXPECT_EQ(testing::sweep_allocation_failures(register_all,
                                               [] { return ::testing::AssertionSuccess(); }),
            0);
}

// Each dense operation on operands large enough for Eigen's blocked product, every
// allocation failed in turn: the target keeps every bit, except in the product assigned
// straight into the target, which sets the target to zero before the product takes its
// work space (so a failure leaves it zero; its temporary-free contract allows no better).
TEST(OutOfMemory, DenseOperationsLeaveTheTargetAsItWas) {
  const GenericFunction function = GenericFunction(testing::make_field(2, 2));
  const DenseConcept& dense = function.model();
  constexpr int n = 160;  // columns longer than the products' stack block of rows
  testing::Numbers numbers(5);
  auto random_matrix = [&] {
    Eigen::MatrixXd m(n, n);
    for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = numbers.uniform(-1.0, 1.0);
    return m;
  };
  const Eigen::MatrixXd left = random_matrix(), right = random_matrix(), start = random_matrix();
  const ConstMatrixView l(left.data(), n, n, Eigen::OuterStride<>(n));
  const ConstMatrixView r(right.data(), n, n, Eigen::OuterStride<>(n));

  using Operation = std::function<void(MatrixView)>;
  const std::vector<std::pair<std::string, Operation>> operations = {
      {"scale", [&](MatrixView t) { dense.scale(t, 0.5); }},
      {"subtract", [&](MatrixView t) { dense.subtract(t, l); }},
      {"add", [&](MatrixView t) { dense.add(t, l); }},
      {"assign", [&](MatrixView t) { dense.assign(t, l); }},
      {"subtract_product_noalias", [&](MatrixView t) { dense.subtract_product_noalias(t, l, r); }},
      {"add_product_noalias", [&](MatrixView t) { dense.add_product_noalias(t, l, r); }},
      {"assign_product_noalias", [&](MatrixView t) { dense.assign_product_noalias(t, l, r); }},
      {"subtract_product", [&](MatrixView t) { dense.subtract_product(t, l, r); }},
      {"add_product", [&](MatrixView t) { dense.add_product(t, l, r); }},
      {"assign_product", [&](MatrixView t) { dense.assign_product(t, l, r); }},
  };
  int products_swept = 0;
  for (const auto& entry : operations) {
    const std::string& name = entry.first;
    const Operation& operation = entry.second;
    SCOPED_TRACE(name);
    Eigen::MatrixXd target = start;
    const MatrixView t(target.data(), n, n, Eigen::OuterStride<>(n));
    const int swept = testing::sweep_allocation_failures([&] { operation(t); }, [&] {
      return bits(target) == bits(start)
                 ? ::testing::AssertionSuccess()
                 : ::testing::AssertionFailure() << "target changed";
    });
    // The products sum on the stack; only those with a temporary allocate, once.
    const bool temporary = name.find("product") != std::string::npos &&
                           name.find("noalias") == std::string::npos;
    EXPECT_EQ(swept, temporary ? 1 : 0);
    if (name.find("product") != std::string::npos) products_swept += swept;
    RecordProperty(name, swept);
  }
  RecordProperty("product_allocations_swept", products_swept);
}

}  // namespace
}  // namespace kestrine
