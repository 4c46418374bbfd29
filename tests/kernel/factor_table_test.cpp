// The recursion factors a model forms once and its copies share.
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#include "kestrine/harmonics.h"
#include "kestrine/potential.h"
#include "kestrine/testing/bit_compare.h"
#include "kestrine/testing/fields.h"

namespace kestrine {
namespace {

TEST(FactorTable, IsSharedByCopiesAndCarriedByAssignment) {
  const Harmonics original = testing::random_field(9, 6, 1);
  const Harmonics copy = original;
  EXPECT_EQ(copy.factors, original.factors);

  // An assigned model evaluates with the factors of its new degree and order.
  Harmonics assigned = testing::random_field(4, 2, 2);
  assigned = original;
  EXPECT_EQ(assigned.factors, original.factors);
  Harmonics moved_into = testing::random_field(3, 3, 3);
  moved_into = Harmonics(original);
  const double p[3] = {0.8, -1.1, 0.6};
  EXPECT_TRUE(testing::same_bits(potential_jet3(assigned, p), potential_jet3(original, p)));
  EXPECT_TRUE(testing::same_bits(potential_jet3(moved_into, p), potential_jet3(original, p)));
}

// The public members can be changed after construction; an evaluation must then refuse the
// model (its table covers only the degree and order it was formed for), never read past the
// table or the matrices.
TEST(FactorTable, ModelsChangedAfterConstructionAreRefusedByEveryEvaluation) {
  const char* const kInvalid = "Invalid spherical-harmonic coefficients or degree/order";
  struct Case {
    const char* what;
    void (*change)(Harmonics&);
  };
  const Case cases[] = {
      {"degree raised", [](Harmonics& h) { h.degree += 2; }},
      {"order raised", [](Harmonics& h) { h.order += 1; }},
      {"degree lowered", [](Harmonics& h) { h.degree -= 1; }},
      {"moved from, given new matrices",
       [](Harmonics& h) {
         Harmonics taken(std::move(h));
         h.C = taken.C;
         h.S = taken.S;
       }},
      {"matrices shrunk", [](Harmonics& h) { h.C.resize(3, 3); }},
  };
  const double p[3] = {0.8, -1.1, 0.6};
  const double multipliers[3] = {0.3, -0.2, 0.9};
  LaneVector lanes;
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 4; ++l) lanes.v[k][l] = p[k] + 0.125 * l;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harmonics model = testing::random_field(8, 5, 4);
    c.change(model);
    double f[3], J[9], g[3], H[9];
    auto expect_refused = [&](auto evaluate) {
      try {
        evaluate();
        ADD_FAILURE() << "evaluated a changed model";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), kInvalid);
      }
    };
    expect_refused([&] { acceleration(model, p, f); });
    expect_refused([&] { acceleration_jacobian(model, p, f, J, 3); });
    expect_refused([&] { adjoint_derivatives(model, p, f, J, 3, g, H, 3, multipliers); });
    LaneJet<3> U;
    expect_refused([&] { potential_jet3_lanes(model, lanes, U); });
  }
}

}  // namespace
}  // namespace kestrine
