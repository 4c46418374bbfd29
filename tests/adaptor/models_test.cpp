// The function and constraint models over a Harmonics: their answers to the toolkit's
// queries, the routing of the dense forms to the kernel, and the option flag.
#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrine/adaptor/models.h"
#include "kestrine/potential.h"
#include "kestrine/testing/fields.h"

namespace kestrine {
namespace {

using testing::bits;
using testing::make_field;

using DenseConcept = ASSET::DenseFunctionSpec<-1, -1>::Concept;
using SizableConcept = ASSET::SizableSpec::Concept;
using SolverConcept = ASSET::SolverConstraintSpec::Concept;

DomainMatrix single_block(int start, int length) {
  DomainMatrix domain(2, 1);
  domain << start, length;
  return domain;
}

void expect_sizes(const SizableConcept& sizes) {
  EXPECT_EQ(sizes.input_rows(), 3);
  EXPECT_EQ(sizes.output_rows(), 3);
  EXPECT_TRUE(sizes.is_vectorizable());
  EXPECT_EQ(sizes.type_name(), "kestrine::Harmonics");
}

TEST(FunctionModel, AnswersTheToolkitsQueries) {
  const GenericFunction function = GenericFunction(make_field(4, 3));
  EXPECT_EQ(function.IRows(), 3);
  EXPECT_EQ(function.ORows(), 3);
  EXPECT_EQ(function.InputDomain(), single_block(0, 3));
  EXPECT_FALSE(function.IsLinear());

  expect_sizes(function.model());
  const DenseConcept& dense = function.model();
  EXPECT_EQ(dense.input_domain(), single_block(0, 3));
  EXPECT_FALSE(dense.is_linear());
}

TEST(ConstraintModel, AnswersTheToolkitsQueries) {
  const GenericFunction function = GenericFunction(make_field(4, 3));
  expect_sizes(function.to_constraint().model());
  expect_sizes(ConstraintInterface(make_field(3, 3)).model());
}

// The function model is the full stack; the constraint model it makes has neither dense
// operations nor a way to copy itself into a function.
TEST(Models, OfferTheirOwnSpecsOnly) {
  const GenericFunction function = GenericFunction(make_field(4, 3));
  EXPECT_NE(dynamic_cast<const FunctionModel*>(&function.model()), nullptr);

  const ConstraintInterface constraint = function.to_constraint();
  const auto& concept_ = constraint.model();
  EXPECT_NE(dynamic_cast<const ConstraintModel*>(&concept_), nullptr);
  EXPECT_EQ(dynamic_cast<const DenseConcept*>(&concept_), nullptr);
  using FunctionCopy = ASSET::SingleDeepCopySpec<FunctionHolder>::Concept;
  EXPECT_EQ(dynamic_cast<const FunctionCopy*>(&concept_), nullptr);
}

// Positions of four lanes, and multipliers; lane l of component k is number 4 k + l.
struct LaneInputs {
  ASSET::Packet x[3];
  ASSET::Packet lambda[3];
};

LaneInputs lane_inputs() {
  testing::Numbers numbers(7);
  LaneInputs in{};
  for (int l = 0; l < 4; ++l) {
    const Eigen::Vector3d p = testing::make_position(numbers);
    for (int k = 0; k < 3; ++k) {
      in.x[k].lane[l] = p[k];
      in.lambda[k].lane[l] = numbers.uniform(-2.0, 2.0);
    }
  }
  return in;
}

// Every output of the six dense forms at fixed inputs, as bit patterns. Single-input
// matrices are written through views with an outer stride of 5 into buffers that start
// filled with a sentinel, so writes outside the 3 x 3 block show up too.
std::vector<std::uint64_t> dense_outputs(const DenseConcept& dense) {
  const LaneInputs in = lane_inputs();
  std::vector<std::uint64_t> out;
  auto append = [&](const double* values, std::size_t n) {
    const std::vector<std::uint64_t> b = bits(values, n);
    out.insert(out.end(), b.begin(), b.end());
  };
  auto append_packets = [&](const ASSET::Packet* packets, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) append(packets[k].lane, 4);
  };

  const double x[3] = {in.x[0].lane[1], in.x[1].lane[1], in.x[2].lane[1]};
  const double lambda[3] = {in.lambda[0].lane[1], in.lambda[1].lane[1], in.lambda[2].lane[1]};
  std::array<double, 3> fx, gx;
  std::array<double, 15> jx, hx;
  fx.fill(-7.0);
  dense.compute(ConstVectorView(x, 3), VectorView(fx.data(), 3));
  append(fx.data(), 3);
  jx.fill(-7.0);
  dense.compute_jacobian(ConstVectorView(x, 3), VectorView(fx.data(), 3),
                         MatrixView(jx.data(), 3, 3, Eigen::OuterStride<>(5)));
  append(fx.data(), 3);
  append(jx.data(), 15);
  hx.fill(-7.0);
  dense.compute_jacobian_adjointgradient_adjointhessian(
      ConstVectorView(x, 3), VectorView(fx.data(), 3),
      MatrixView(jx.data(), 3, 3, Eigen::OuterStride<>(5)), VectorView(gx.data(), 3),
      MatrixView(hx.data(), 3, 3, Eigen::OuterStride<>(5)), ConstVectorView(lambda, 3));
  for (const auto* v : {&fx, &gx}) append(v->data(), 3);
  for (const auto* v : {&jx, &hx}) append(v->data(), 15);

  ASSET::Packet pfx[3], pgx[3], pjx[12], phx[12];  // matrices with an outer stride of 4
  for (ASSET::Packet* p : {pfx, pgx}) std::fill(p, p + 3, ASSET::Packet{{-7.0, -7.0, -7.0, -7.0}});
  for (ASSET::Packet* p : {pjx, phx}) std::fill(p, p + 12, ASSET::Packet{{-7.0, -7.0, -7.0, -7.0}});
  dense.compute_lanes(ConstPacketVectorView(in.x, 3), PacketVectorView(pfx, 3));
  append_packets(pfx, 3);
  dense.compute_jacobian_lanes(ConstPacketVectorView(in.x, 3), PacketVectorView(pfx, 3),
                               PacketMatrixView(pjx, 3, 3, 4));
  append_packets(pfx, 3);
  append_packets(pjx, 12);
  dense.compute_jacobian_adjointgradient_adjointhessian_lanes(
      ConstPacketVectorView(in.x, 3), PacketVectorView(pfx, 3), PacketMatrixView(pjx, 3, 3, 4),
      PacketVectorView(pgx, 3), PacketMatrixView(phx, 3, 3, 4),
      ConstPacketVectorView(in.lambda, 3));
  for (const auto* p : {pfx, pgx}) append_packets(p, 3);
  for (const auto* p : {pjx, phx}) append_packets(p, 12);
  return out;
}

TEST(FunctionModel, SingleInputFormsEqualTheKernelPointRoutines) {
  const Harmonics field = make_field(8, 6);
  const GenericFunction function = GenericFunction(Harmonics(field));
  const DenseConcept& dense = function.model();
  const double x[3] = {0.3, -1.1, 0.7};
  const double lambda[3] = {0.5, -1.5, 2.0};

  double f[3], J[9], g[3], H[9];
  adjoint_derivatives(field, x, f, J, 3, g, H, 3, lambda);
  double a[3], J2[9];
  acceleration_jacobian(field, x, a, J2, 3);

  double fx[3];
  dense.compute(ConstVectorView(x, 3), VectorView(fx, 3));
  const TaylorJet<1> jet = potential_jet1(field, x);
  EXPECT_EQ(bits(fx, 3), bits(&jet[1], 3));

  std::array<double, 15> jx;
  jx.fill(-7.0);
  dense.compute_jacobian(ConstVectorView(x, 3), VectorView(fx, 3),
                         MatrixView(jx.data(), 3, 3, Eigen::OuterStride<>(5)));
  EXPECT_EQ(bits(fx, 3), bits(a, 3));
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(bits(&jx[5 * j], 3), bits(&J2[3 * j], 3));
    EXPECT_EQ(jx[5 * j + 3], -7.0);  // rows 3 and 4 of the strided view are not written
    EXPECT_EQ(jx[5 * j + 4], -7.0);
  }

  std::array<double, 15> hx;
  double gx[3];
  dense.compute_jacobian_adjointgradient_adjointhessian(
      ConstVectorView(x, 3), VectorView(fx, 3), MatrixView(jx.data(), 3, 3, Eigen::OuterStride<>(5)),
      VectorView(gx, 3), MatrixView(hx.data(), 3, 3, Eigen::OuterStride<>(5)),
      ConstVectorView(lambda, 3));
  EXPECT_EQ(bits(fx, 3), bits(f, 3));
  EXPECT_EQ(bits(gx, 3), bits(g, 3));
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(bits(&jx[5 * j], 3), bits(&J[3 * j], 3));
    EXPECT_EQ(bits(&hx[5 * j], 3), bits(&H[3 * j], 3));
  }
}

TEST(FunctionModel, FourLaneFormsEqualTheSingleInputFormLaneByLane) {
  const GenericFunction function = GenericFunction(make_field(8, 6));
  const DenseConcept& dense = function.model();
  const LaneInputs in = lane_inputs();
  ASSET::Packet fx[3], gx[3], jx[15], hx[15];  // matrices with an outer stride of 5 packets
  dense.compute_jacobian_adjointgradient_adjointhessian_lanes(
      ConstPacketVectorView(in.x, 3), PacketVectorView(fx, 3), PacketMatrixView(jx, 3, 3, 5),
      PacketVectorView(gx, 3), PacketMatrixView(hx, 3, 3, 5),
      ConstPacketVectorView(in.lambda, 3));
  ASSET::Packet vx[3];
  dense.compute_lanes(ConstPacketVectorView(in.x, 3), PacketVectorView(vx, 3));

  for (int l = 0; l < 4; ++l) {
    SCOPED_TRACE(l);
    double x[3], lambda[3], f[3], g[3], J[9], H[9], v[3];
    for (int k = 0; k < 3; ++k) {
      x[k] = in.x[k].lane[l];
      lambda[k] = in.lambda[k].lane[l];
    }
    dense.compute_jacobian_adjointgradient_adjointhessian(
        ConstVectorView(x, 3), VectorView(f, 3), MatrixView(J, 3, 3, Eigen::OuterStride<>(3)),
        VectorView(g, 3), MatrixView(H, 3, 3, Eigen::OuterStride<>(3)), ConstVectorView(lambda, 3));
    dense.compute(ConstVectorView(x, 3), VectorView(v, 3));
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(bits(fx[k].lane[l]), bits(f[k]));
      EXPECT_EQ(bits(gx[k].lane[l]), bits(g[k]));
      EXPECT_EQ(bits(vx[k].lane[l]), bits(v[k]));
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bits(jx[i + 5 * k].lane[l]), bits(J[i + 3 * k]));
        EXPECT_EQ(bits(hx[i + 5 * k].lane[l]), bits(H[i + 3 * k]));
      }
    }
  }
}

// Outputs that share storage resolve alike in both forms: lane l of the four-lane
// buffer ends as the single-input buffer does for lane l. Each case places f, J, g and H
// (matrices with outer stride 3) at offsets into one buffer of 40 numbers.
TEST(FunctionModel, OverlappingOutputsResolveInTheSingleInputOrder) {
  struct Case {
    const char* what;
    int f, J, g, H;
  };
  const Case cases[] = {
      {"f over J's first column", 0, 0, 12, 21},
      {"f over J's last column", 6, 0, 12, 21},
      {"J over H", 0, 3, 12, 3},
      {"J shifted over H", 0, 3, 12, 5},
      {"g over f", 0, 3, 0, 21},
      {"g over H's second column", 0, 3, 24, 21},
      {"all four from one place", 0, 0, 0, 0},
  };
  const GenericFunction function = GenericFunction(make_field(6, 5));
  const DenseConcept& dense = function.model();
  const LaneInputs in = lane_inputs();
  constexpr int kSize = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSET::Packet lanes[kSize];
    for (int i = 0; i < kSize; ++i)
      for (int l = 0; l < 4; ++l) lanes[i].lane[l] = 1000.0 + i;
    dense.compute_jacobian_adjointgradient_adjointhessian_lanes(
        ConstPacketVectorView(in.x, 3), PacketVectorView(lanes + c.f, 3),
        PacketMatrixView(lanes + c.J, 3, 3, 3), PacketVectorView(lanes + c.g, 3),
        PacketMatrixView(lanes + c.H, 3, 3, 3), ConstPacketVectorView(in.lambda, 3));
    ASSET::Packet jacobian_lanes[kSize];
    for (int i = 0; i < kSize; ++i)
      for (int l = 0; l < 4; ++l) jacobian_lanes[i].lane[l] = 1000.0 + i;
    dense.compute_jacobian_lanes(ConstPacketVectorView(in.x, 3),
                                 PacketVectorView(jacobian_lanes + c.f, 3),
                                 PacketMatrixView(jacobian_lanes + c.J, 3, 3, 3));
    for (int l = 0; l < 4; ++l) {
      double x[3], lambda[3], single[kSize], jacobian_single[kSize];
      for (int k = 0; k < 3; ++k) {
        x[k] = in.x[k].lane[l];
        lambda[k] = in.lambda[k].lane[l];
      }
      for (int i = 0; i < kSize; ++i) single[i] = jacobian_single[i] = 1000.0 + i;
      dense.compute_jacobian_adjointgradient_adjointhessian(
          ConstVectorView(x, 3), VectorView(single + c.f, 3),
          MatrixView(single + c.J, 3, 3, Eigen::OuterStride<>(3)), VectorView(single + c.g, 3),
          MatrixView(single + c.H, 3, 3, Eigen::OuterStride<>(3)), ConstVectorView(lambda, 3));
      dense.compute_jacobian(ConstVectorView(x, 3), VectorView(jacobian_single + c.f, 3),
                             MatrixView(jacobian_single + c.J, 3, 3, Eigen::OuterStride<>(3)));
      for (int i = 0; i < kSize; ++i) {
        EXPECT_EQ(bits(lanes[i].lane[l]), bits(single[i])) << "lane " << l << ", number " << i;
        EXPECT_EQ(bits(jacobian_lanes[i].lane[l]), bits(jacobian_single[i]))
            << "lane " << l << ", number " << i;
      }
    }
  }
}

// Lane 2 at the origin: every four-lane form stores lanes 0 and 1, leaves lanes 2 and 3 and
// the rows of a strided matrix outside its 3 x 3 block as they were, and raises.
TEST(FunctionModel, RefusedLaneStopsEveryFourLaneForm) {
  const GenericFunction function = GenericFunction(make_field(4, 4));
  const DenseConcept& dense = function.model();
  LaneInputs in = lane_inputs();
  for (int k = 0; k < 3; ++k) in.x[k].lane[2] = 0.0;
  const ASSET::Packet untouched{{-7.0, -7.0, -7.0, -7.0}};
  const ConstPacketVectorView x(in.x, 3);
  const std::function<void(ASSET::Packet*, ASSET::Packet*, ASSET::Packet*, ASSET::Packet*)>
      forms[] = {
          [&](ASSET::Packet* f, ASSET::Packet*, ASSET::Packet*, ASSET::Packet*) {
            dense.compute_lanes(x, PacketVectorView(f, 3));
          },
          [&](ASSET::Packet* f, ASSET::Packet* J, ASSET::Packet*, ASSET::Packet*) {
            dense.compute_jacobian_lanes(x, PacketVectorView(f, 3), PacketMatrixView(J, 3, 3, 5));
          },
          [&](ASSET::Packet* f, ASSET::Packet* J, ASSET::Packet* g, ASSET::Packet* H) {
            dense.compute_jacobian_adjointgradient_adjointhessian_lanes(
                x, PacketVectorView(f, 3), PacketMatrixView(J, 3, 3, 5), PacketVectorView(g, 3),
                PacketMatrixView(H, 3, 3, 5), ConstPacketVectorView(in.lambda, 3));
          },
      };
  for (std::size_t form = 0; form < std::size(forms); ++form) {
    SCOPED_TRACE(form);
    ASSET::Packet fx[3], gx[3], jx[15], hx[15];  // matrices with an outer stride of 5 packets
    for (ASSET::Packet* p : {fx, gx}) std::fill(p, p + 3, untouched);
    for (ASSET::Packet* p : {jx, hx}) std::fill(p, p + 15, untouched);
    try {
      forms[form](fx, jx, gx, hx);
      FAIL() << "the origin was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Non-finite or zero harmonic radius");
    }
    const bool jacobian = form >= 1, adjoint = form == 2;
    for (int l = 0; l < 4; ++l) {
      const bool stored = l < 2;
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(fx[k].lane[l] != -7.0, stored) << "f lane " << l;
        EXPECT_EQ(gx[k].lane[l] != -7.0, stored && adjoint) << "g lane " << l;
      }
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 5; ++i) {
          const bool in_block = i < 3;
          EXPECT_EQ(jx[i + 5 * j].lane[l] != -7.0, stored && jacobian && in_block)
              << "J(" << i << ", " << j << ") lane " << l;
          EXPECT_EQ(hx[i + 5 * j].lane[l] != -7.0, stored && adjoint && in_block)
              << "H(" << i << ", " << j << ") lane " << l;
        }
    }
  }
}

// One element of position 5 at (0.4, 1.2, -0.6) through a 15-slot KKT value array.
std::vector<std::uint64_t> solver_outputs(const SolverConcept& solver) {
  const double X[3] = {0.4, 1.2, -0.6};
  const double L[3] = {1.0, -0.5, 0.25};
  ConstraintBatchIndex batch;
  batch.count = 1;
  batch.inputIndex = Eigen::Vector3i(0, 1, 2);
  batch.multiplierIndex = Eigen::Vector3i(0, 1, 2);
  batch.inputContiguous = batch.multiplierContiguous = Eigen::VectorXi::Ones(1);
  batch.outputStart = batch.adjointGradientStart = batch.kktStart = Eigen::VectorXi::Zero(1);
  KKTMatrix kkt(15, 15);
  kkt.setIdentity();
  const Eigen::VectorXi locations = Eigen::VectorXi::LinSpaced(15, 0, 14);
  const Eigen::VectorXi lockIndex = Eigen::VectorXi::Constant(3, -1);
  ColumnLocks locks;
  double FX[3], AGX[3];
  solver.batch_values_adjoint_gradient_jacobian_hessian(
      ConstVectorView(X, 3), ConstVectorView(L, 3), VectorView(FX, 3), VectorView(AGX, 3), kkt,
      ConstIntVectorView(locations.data(), 15), ConstIntVectorView(lockIndex.data(), 3), locks,
      batch);
  std::vector<std::uint64_t> out = bits(FX, 3);
  for (double v : {AGX[0], AGX[1], AGX[2]}) out.push_back(bits(v));
  for (int i = 0; i < 15; ++i) out.push_back(bits(kkt.valuePtr()[i]));
  return out;
}

TEST(FunctionModel, OptionFlagChangesNoResult) {
  GenericFunction function = GenericFunction(make_field(8, 8));
  const std::vector<std::uint64_t> dense = dense_outputs(function.model());
  const std::vector<std::uint64_t> solver = solver_outputs(function.model());

  DenseConcept& setter = function.model();
  setter.set_option_flag(true);
  EXPECT_EQ(dense_outputs(function.model()), dense);
  EXPECT_EQ(solver_outputs(function.model()), solver);
  const ConstraintInterface constraint = function.to_constraint();
  EXPECT_EQ(solver_outputs(constraint.model()), solver);
  setter.set_option_flag(false);
  EXPECT_EQ(dense_outputs(function.model()), dense);
}

}  // namespace
}  // namespace kestrine
