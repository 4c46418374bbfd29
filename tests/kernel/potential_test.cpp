#include "kestrine/potential.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrine/row_groups.h"
#include "kestrine/testing/heap.h"
#include "kestrine/testing/bit_compare.h"
#include "kestrine/testing/fields.h"
#include "reference_potential.h"

namespace kestrine {
namespace {

using testing::reference_pow;
using testing::same_bits;

constexpr char kBadRadius[] = "Non-finite or zero harmonic radius";
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// What the caller left in an output before the call: a NaN with a payload of its own, so
// that no computed number can look like it.
const double kSentinel = [] {
  const std::uint64_t bits = 0x7FF4DEADBEEF1234ull;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}();

bool is_sentinel(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits == 0x7FF4DEADBEEF1234ull;
}

// A model with one non-zero coefficient.
Harmonics single_term(int degree, int order, char matrix, int n, int m) {
  Eigen::MatrixXd C = Eigen::MatrixXd::Zero(degree + 1, degree + 1);
  Eigen::MatrixXd S = Eigen::MatrixXd::Zero(degree + 1, degree + 1);
  (matrix == 'C' ? C : S)(n, m) = 1.0;
  return Harmonics(std::move(C), std::move(S), degree, order);
}

// Distance in units in the last place, for finite numbers of the same sign.
std::int64_t ulps_apart(double a, double b) {
  auto ordered = [](double v) {
    std::int64_t i;
    std::memcpy(&i, &v, sizeof i);
    return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
  };
  return std::abs(ordered(a) - ordered(b));
}

// Agreement to a few ulps; an expected zero must come out as a zero of either sign.
::testing::AssertionResult close(double actual, double expected, int ulps = 4) {
  if (expected == 0.0) {
    if (actual == 0.0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not zero";
  }
  if (std::isfinite(actual) && ulps_apart(actual, expected) <= ulps)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << actual << " instead of " << expected
                                       << std::defaultfloat << " (" << actual << " vs "
                                       << expected << ")";
}

// ---------------------------------------------------------------------------------------
// Worked examples with one coefficient each
// ---------------------------------------------------------------------------------------

struct WorkedExample {
  std::string name;
  int degree, order;
  char matrix;
  int n, m;
  double position[3];
  double lambda[3];
  double U;
  double f[3];
  double J[3][3];  // row = acceleration component
  double g[3];
  double H[3][3];
};

std::ostream& operator<<(std::ostream& os, const WorkedExample& e) { return os << e.name; }

// The examples of tests/data/single_term_examples.txt (its header gives the columns).
std::vector<WorkedExample> worked_examples() {
  std::ifstream file(KESTRINE_SINGLE_TERM_EXAMPLES);
  std::vector<WorkedExample> examples;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    WorkedExample e{};
    in >> e.name >> e.degree >> e.order >> e.matrix >> e.n >> e.m;
    for (double* v : {e.position, e.lambda})
      for (int k = 0; k < 3; ++k) in >> v[k];
    in >> e.U;
    for (int k = 0; k < 3; ++k) in >> e.f[k];
    for (auto& row : e.J)
      for (double& v : row) in >> v;
    for (int k = 0; k < 3; ++k) in >> e.g[k];
    for (auto& row : e.H)
      for (double& v : row) in >> v;
    if (!in) throw std::runtime_error("unreadable worked example: " + line);
    examples.push_back(e);
  }
  if (examples.empty()) throw std::runtime_error("no worked examples read");
  return examples;
}

class WorkedExamples : public ::testing::TestWithParam<WorkedExample> {};

TEST_P(WorkedExamples, PotentialAndAcceleration) {
  const WorkedExample& e = GetParam();
  const Harmonics h = single_term(e.degree, e.order, e.matrix, e.n, e.m);
  const TaylorJet<1> U1 = potential_jet1(h, e.position);
  EXPECT_TRUE(close(U1[0], e.U));
  EXPECT_TRUE(close(potential_jet2(h, e.position)[0], e.U));
  EXPECT_TRUE(close(potential_jet3(h, e.position)[0], e.U));
  double f[3];
  acceleration(h, e.position, f);
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(close(U1[1 + k], e.f[k])) << k;
    EXPECT_TRUE(close(f[k], e.f[k])) << k;
  }
}

TEST_P(WorkedExamples, Jacobian) {
  const WorkedExample& e = GetParam();
  const Harmonics h = single_term(e.degree, e.order, e.matrix, e.n, e.m);
  double f[3], J[9];
  acceleration_jacobian(h, e.position, f, J, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(close(f[i], e.f[i])) << i;
    for (int j = 0; j < 3; ++j) EXPECT_TRUE(close(J[i + 3 * j], e.J[i][j])) << i << ", " << j;
  }
}

TEST_P(WorkedExamples, AdjointGradientAndHessian) {
  const WorkedExample& e = GetParam();
  const Harmonics h = single_term(e.degree, e.order, e.matrix, e.n, e.m);
  double f[3], J[9], g[3], H[9];
  adjoint_derivatives(h, e.position, f, J, 3, g, H, 3, e.lambda);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(close(f[i], e.f[i])) << i;
    EXPECT_TRUE(close(g[i], e.g[i])) << i;
    for (int j = 0; j < 3; ++j) {
      EXPECT_TRUE(close(J[i + 3 * j], e.J[i][j])) << i << ", " << j;
      EXPECT_TRUE(close(H[i + 3 * j], e.H[i][j])) << i << ", " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SingleTerms, WorkedExamples, ::testing::ValuesIn(worked_examples()),
                         [](const auto& info) { return info.param.name; });

TEST(WorkedExample, DegreeThreeZonal) {
  const Harmonics h = single_term(3, 0, 'C', 3, 0);
  const double p[3] = {0, 0, 2};
  const TaylorJet<1> U = potential_jet1(h, p);
  EXPECT_TRUE(close(U[0], 0.16535945694153692));
  EXPECT_TRUE(close(U[3], -0.33071891388307384));
  EXPECT_EQ(U[1], 0.0);
  EXPECT_EQ(U[2], 0.0);
}

// ---------------------------------------------------------------------------------------
// Exactness: the kernel against the step-by-step recursion
// ---------------------------------------------------------------------------------------

std::vector<std::array<double, 3>> test_positions() {
  std::vector<std::array<double, 3>> p = {
      {0.9, -0.4, 1.1},   {0, 0, 1.7},    {0, 0, -1.3},   {-0.0, 0.0, 2.0}, {1.2, -0.0, 0.0},
      {0.0, -1.5, 0.0},   {1e-100, 0, 0}, {1e-125, 0, 0}, {0, 3e-130, 1e-131},
      {1e-160, 0, 0},     {3e-155, 1e-156, 0},
      {1e100, -2e100, 5e99}, {1.0, 1.0, 1.0}, {-2.5, 0.3, -0.7}};
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0), radius(1.05, 3.0);
  for (int i = 0; i < 12; ++i) {
    double x = u(rng), y = u(rng), z = u(rng);
    const double s = radius(rng) / std::sqrt(x * x + y * y + z * z);
    p.push_back({x * s, y * s, z * s});
  }
  return p;
}

template <int K>
TaylorJet<K> kernel_potential(const Harmonics& h, const double* p) {
  if constexpr (K == 1) return potential_jet1(h, p);
  if constexpr (K == 2) return potential_jet2(h, p);
  if constexpr (K == 3) return potential_jet3(h, p);
}

template <int K>
void expect_matches_reference(const Harmonics& h) {
  for (const auto& p : test_positions()) {
    ASSERT_TRUE(same_bits(kernel_potential<K>(h, p.data()), testing::reference_potential<K>(h, p.data())))
        << "order " << K << ", degree " << h.degree << ", order " << h.order << " at (" << p[0]
        << ", " << p[1] << ", " << p[2] << ")";
  }
}

TEST(Potential, EqualsTheStepByStepRecursionBitForBit) {
  const int shapes[][2] = {{2, 0}, {2, 1}, {2, 2}, {3, 0}, {4, 4}, {7, 3},
                           {9, 9}, {12, 0}, {17, 11}, {25, 25}, {40, 13}};
  std::uint64_t seed = 1;
  for (const auto& shape : shapes) {
    const Harmonics h = testing::random_field(shape[0], shape[1], seed++);
    expect_matches_reference<1>(h);
    expect_matches_reference<2>(h);
    expect_matches_reference<3>(h);
  }
}

TEST(Potential, SignedZeroCoefficientsMatchTheRecursion) {
  const Harmonics h = testing::signed_zero_field();
  expect_matches_reference<1>(h);
  expect_matches_reference<2>(h);
  expect_matches_reference<3>(h);
}

// Where pow(1 / r^2, 0.5) is not sqrt(1 / r^2), or pow(r^2, -1) not 1 / r^2, in the last
// bit, the evaluation must show the library's pow (as the step-by-step recursion has it).
TEST(Potential, TakesTheRadiusPowersFromTheLibraryPow) {
  const Harmonics h = testing::random_field(6, 6, 77);
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(1.05, 3.0);
  int sqrt_cases = 0, reciprocal_cases = 0;
  for (int i = 0; i < 200000 && (sqrt_cases < 3 || reciprocal_cases < 3); ++i) {
    const double p[3] = {u(rng), 0.0, 0.0};
    const double r2 = p[0] * p[0];
    if (sqrt_cases < 3 && reference_pow(1 / r2, 0.5) != std::sqrt(1 / r2)) {
      ++sqrt_cases;
      EXPECT_TRUE(same_bits(potential_jet1(h, p), testing::reference_potential<1>(h, p)));
    }
    if (reciprocal_cases < 3 && reference_pow(r2, -1.0) != 1 / r2) {
      ++reciprocal_cases;
      EXPECT_TRUE(same_bits(potential_jet2(h, p), testing::reference_potential<2>(h, p)));
      EXPECT_TRUE(same_bits(potential_jet3(h, p), testing::reference_potential<3>(h, p)));
    }
  }
  if (sqrt_cases == 0 || reciprocal_cases == 0)
    GTEST_SKIP() << "this math library's pow is exact for sqrt and 1/x";
}

// ---------------------------------------------------------------------------------------
// Radius refusals: every entry point, outputs untouched
// ---------------------------------------------------------------------------------------

struct Outputs {
  Outputs() { std::fill(std::begin(all), std::end(all), kSentinel); }
  double all[4 * 64];
  double* f() { return all; }
  double* J() { return all + 16; }
  double* g() { return all + 64; }
  double* H() { return all + 96; }
  bool untouched() const {
    return std::all_of(std::begin(all), std::end(all), is_sentinel);
  }
};

using EntryPoint = std::function<void(const Harmonics&, const double*, Outputs&)>;

const std::vector<std::pair<const char*, EntryPoint>>& single_input_entry_points() {
  static const double lambda[3] = {0.3, -0.2, 0.9};
  static const std::vector<std::pair<const char*, EntryPoint>> entries = {
      {"potential_jet1",
       [](const Harmonics& h, const double* p, Outputs& o) {
         const TaylorJet<1> U = potential_jet1(h, p);
         std::copy(U.v, U.v + 4, o.f());
       }},
      {"potential_jet2",
       [](const Harmonics& h, const double* p, Outputs& o) {
         const TaylorJet<2> U = potential_jet2(h, p);
         std::copy(U.v, U.v + 10, o.f());
       }},
      {"potential_jet3",
       [](const Harmonics& h, const double* p, Outputs& o) {
         const TaylorJet<3> U = potential_jet3(h, p);
         std::copy(U.v, U.v + 20, o.g());
       }},
      {"acceleration",
       [](const Harmonics& h, const double* p, Outputs& o) { acceleration(h, p, o.f()); }},
      {"acceleration_jacobian, stride 3",
       [](const Harmonics& h, const double* p, Outputs& o) {
         acceleration_jacobian(h, p, o.f(), o.J(), 3);
       }},
      {"acceleration_jacobian", [](const Harmonics& h, const double* p,
                                   Outputs& o) { acceleration_jacobian(h, p, o.f(), o.J(), 5); }},
      {"adjoint_derivatives, strides 3",
       [](const Harmonics& h, const double* p, Outputs& o) {
         adjoint_derivatives(h, p, o.f(), o.J(), 3, o.g(), o.H(), 3, lambda);
       }},
      {"adjoint_derivatives",
       [](const Harmonics& h, const double* p, Outputs& o) {
         adjoint_derivatives(h, p, o.f(), o.J(), 4, o.g(), o.H(), 6, lambda);
       }},
  };
  return entries;
}

TEST(RadiusTest, RefusesZeroNonFiniteOverflowingAndUnderflowingRadii) {
  const Harmonics h = testing::random_field(6, 4, 8);
  const double refused[][3] = {{0, 0, 0},      {-0.0, 0, 0},   {0, -0.0, -0.0}, {kNaN, 0, 1},
                               {0, kInf, 0},   {0, 0, -kInf},  {1, 1, kNaN},    {1e200, 0, 0},
                               {0, -1e160, 1e160}, {1e-170, 0, 0}, {1e-170, -1e-170, 1e-170}};
  for (const auto& entry : single_input_entry_points())
    for (const auto& p : refused) {
      Outputs out;
      try {
        entry.second(h, p, out);
        ADD_FAILURE() << entry.first << " accepted (" << p[0] << ", " << p[1] << ", " << p[2] << ")";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), kBadRadius);
      }
      EXPECT_TRUE(out.untouched()) << entry.first;
    }
}

TEST(RadiusTest, SubnormalSquaredRadiusPassesAndGivesNonFiniteOutputs) {
  const Harmonics h = testing::random_field(5, 5, 9);
  const double p[3] = {1e-160, 0, 0};
  const TaylorJet<1> U = potential_jet1(h, p);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(U[i])) << i;
  Outputs out;
  for (const auto& entry : single_input_entry_points()) {
    entry.second(h, p, out);
    EXPECT_FALSE(std::isfinite(out.f()[0]) && std::isfinite(out.f()[1]) &&
                 std::isfinite(out.f()[2]))
        << entry.first;
  }
}

TEST(RadiusTest, TinyRadiusOverflowsTheZonalAcceleration) {
  const Harmonics h = single_term(2, 0, 'C', 2, 0);
  const double p[3] = {1e-100, 0, 0};
  double f[3];
  acceleration(h, p, f);
  EXPECT_EQ(f[0], kInf);
}

// ---------------------------------------------------------------------------------------
// Four lanes
// ---------------------------------------------------------------------------------------

LaneVector lanes_of(const double (&p)[4][3]) {
  LaneVector x;
  for (int l = 0; l < 4; ++l)
    for (int k = 0; k < 3; ++k) x.v[k][l] = p[l][k];
  return x;
}

struct LaneOutputs {
  LaneOutputs() {
    for (LaneVector* a : {&f, &g}) std::fill(&a->v[0][0], &a->v[0][0] + 12, kSentinel);
    for (LaneMatrix* a : {&J, &H}) std::fill(&a->v[0][0], &a->v[0][0] + 36, kSentinel);
  }
  LaneVector f, g;
  LaneMatrix J, H;
};

void expect_lane(const LaneOutputs& out, int lane, bool written, const double* f,
                 const double* J, const double* g, const double* H, const char* what) {
  for (int k = 0; k < 3; ++k) {
    const double fk = out.f.v[k][lane];
    if (written)
      EXPECT_TRUE(same_bits(fk, f[k])) << what << " lane " << lane;
    else
      EXPECT_TRUE(is_sentinel(fk)) << what << " lane " << lane;
    if (g) {
      const double gk = out.g.v[k][lane];
      EXPECT_TRUE(written ? same_bits(gk, g[k]) : is_sentinel(gk)) << what << " lane " << lane;
    }
  }
  for (int e = 0; e < 9; ++e) {
    if (J) {
      const double v = out.J.v[e][lane];
      EXPECT_TRUE(written ? same_bits(v, J[e]) : is_sentinel(v)) << what << " lane " << lane;
    }
    if (H) {
      const double v = out.H.v[e][lane];
      EXPECT_TRUE(written ? same_bits(v, H[e]) : is_sentinel(v)) << what << " lane " << lane;
    }
  }
}

class FourLanes : public ::testing::TestWithParam<int> {};  // the refused lane, or 4: none

TEST_P(FourLanes, EachLaneIsTheSingleInputResultUpToTheRefusedOne) {
  const int refused = GetParam();
  const Harmonics h = testing::random_field(9, 7, 12);
  double p[4][3] = {{0.9, -0.4, 1.1}, {-1.2, 0.3, 0.8}, {0.4, 1.7, -0.3}, {1.5, 1.5, -0.2}};
  if (refused < 4) p[refused][0] = p[refused][1] = p[refused][2] = 0.0;
  const LaneVector x = lanes_of(p);
  const LaneVector lambda = lanes_of({{0.3, -0.7, 0.9}, {-1.0, 0.5, 0.2}, {0.25, 1.5, -0.6}, {2.0, 0.1, 1.0}});

  LaneOutputs v, j, a;
  auto run = [&](auto&& call) {
    if (refused == 4) {
      call();
      return;
    }
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), kBadRadius);
    }
  };
  run([&] { acceleration_group(h, x, v.f); });
  run([&] { acceleration_jacobian_group(h, x, j.f, j.J); });
  run([&] { adjoint_derivatives_group(h, x, a.f, a.J, a.g, a.H, lambda); });

  for (int lane = 0; lane < 4; ++lane) {
    // The single-input results at this lane's position (used where the lane is written).
    const bool written = lane < refused;
    double f[3] = {}, fj[3] = {}, J[9] = {}, fa[3] = {}, Ja[9] = {}, g[3] = {}, H[9] = {};
    const double l[3] = {lambda.v[0][lane], lambda.v[1][lane], lambda.v[2][lane]};
    if (written) {
      acceleration(h, p[lane], f);
      acceleration_jacobian(h, p[lane], fj, J, 3);
      adjoint_derivatives(h, p[lane], fa, Ja, 3, g, H, 3, l);
    }
    expect_lane(v, lane, written, f, nullptr, nullptr, nullptr, "value");
    expect_lane(j, lane, written, fj, J, nullptr, nullptr, "jacobian");
    expect_lane(a, lane, written, fa, Ja, g, H, "adjoint");
  }
}

INSTANTIATE_TEST_SUITE_P(RefusedLane, FourLanes, ::testing::Values(0, 2, 3, 4),
                         [](const auto& info) {
                           return info.param == 4 ? std::string("None")
                                                  : "Lane" + std::to_string(info.param);
                         });

// ---------------------------------------------------------------------------------------
// Views with an outer stride
// ---------------------------------------------------------------------------------------

TEST(Strides, OnlyTheThreeByThreeBlockIsWritten) {
  const Harmonics h = testing::random_field(8, 8, 13);
  const double p[3] = {0.7, 1.1, -0.6};
  const double lambda[3] = {0.5, -1.5, 2.0};
  double f[3], J[9], g[3], H[9];
  adjoint_derivatives(h, p, f, J, 3, g, H, 3, lambda);

  constexpr std::ptrdiff_t js = 5, hs = 7;
  double jx[3 * js], hx[3 * hs], fx[4], gx[4];
  std::fill(std::begin(jx), std::end(jx), kSentinel);
  std::fill(std::begin(hx), std::end(hx), kSentinel);
  std::fill(std::begin(fx), std::end(fx), kSentinel);
  std::fill(std::begin(gx), std::end(gx), kSentinel);
  adjoint_derivatives(h, p, fx, jx, js, gx, hx, hs, lambda);
  EXPECT_TRUE(same_bits(fx, f, 3));
  EXPECT_TRUE(same_bits(gx, g, 3));
  EXPECT_TRUE(is_sentinel(fx[3]) && is_sentinel(gx[3]));
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < js; ++row) {
      const double v = jx[row + col * js];
      EXPECT_TRUE(row < 3 ? same_bits(v, J[row + 3 * col]) : is_sentinel(v)) << row << ", " << col;
    }
    for (int row = 0; row < hs; ++row) {
      const double v = hx[row + col * hs];
      EXPECT_TRUE(row < 3 ? same_bits(v, H[row + 3 * col]) : is_sentinel(v)) << row << ", " << col;
    }
  }

  double fj[4], jj[3 * js];
  std::fill(std::begin(jj), std::end(jj), kSentinel);
  fj[3] = kSentinel;
  acceleration_jacobian(h, p, fj, jj, js);
  double fa[3], Ja[9];
  acceleration_jacobian(h, p, fa, Ja, 3);
  EXPECT_TRUE(same_bits(fj, fa, 3));
  EXPECT_TRUE(is_sentinel(fj[3]));
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < js; ++row) {
      const double v = jj[row + col * js];
      EXPECT_TRUE(row < 3 ? same_bits(v, Ja[row + 3 * col]) : is_sentinel(v)) << row << ", " << col;
    }
}

// ---------------------------------------------------------------------------------------
// Properties of the derivatives
// ---------------------------------------------------------------------------------------

struct Point {
  double f[3], J[9], g[3], H[9];
};

Point evaluate(const Harmonics& h, const double* p, const double* lambda) {
  Point r;
  adjoint_derivatives(h, p, r.f, r.J, 3, r.g, r.H, 3, lambda);
  return r;
}

double max_abs(const double* a, int n) {
  double m = 0;
  for (int i = 0; i < n; ++i) m = std::max(m, std::abs(a[i]));
  return m;
}

class Derivatives : public ::testing::Test {
 protected:
  const Harmonics h = testing::random_field(14, 10, 21);
  const double lambda[3] = {0.8, -0.35, 1.2};
  std::vector<std::array<double, 3>> positions = [] {
    auto all = test_positions();
    std::vector<std::array<double, 3>> regular;
    for (const auto& p : all) {
      const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      if (r > 1.0 && r < 3.5) regular.push_back(p);
    }
    return regular;
  }();
};

TEST_F(Derivatives, AreExactlySymmetricAndTraceFree) {
  for (const auto& p : positions) {
    const Point r = evaluate(h, p.data(), lambda);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        EXPECT_TRUE(same_bits(r.J[i + 3 * j], r.J[j + 3 * i]));
        EXPECT_TRUE(same_bits(r.H[i + 3 * j], r.H[j + 3 * i]));
      }
    EXPECT_LE(std::abs(r.J[0] + r.J[4] + r.J[8]), 1e-13 * max_abs(r.J, 9));
    EXPECT_LE(std::abs(r.H[0] + r.H[4] + r.H[8]), 1e-13 * max_abs(r.H, 9));
    // g = J lambda.
    for (int j = 0; j < 3; ++j) {
      const double Jl = r.J[j] * lambda[0] + r.J[j + 3] * lambda[1] + r.J[j + 6] * lambda[2];
      EXPECT_NEAR(r.g[j], Jl, 1e-14 * max_abs(r.J, 9) * 3);
    }
  }
}

TEST_F(Derivatives, AgreeWithCentralDifferences) {
  for (const auto& p : positions) {
    const Point r = evaluate(h, p.data(), lambda);
    const double step = 1e-5;
    for (int k = 0; k < 3; ++k) {
      double plus[3] = {p[0], p[1], p[2]}, minus[3] = {p[0], p[1], p[2]};
      plus[k] += step;
      minus[k] -= step;
      double fp[3], fm[3];
      acceleration(h, plus, fp);
      acceleration(h, minus, fm);
      const Point rp = evaluate(h, plus, lambda), rm = evaluate(h, minus, lambda);
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(r.J[j + 3 * k], (fp[j] - fm[j]) / (2 * step), 1e-7 * max_abs(r.J, 9));
        EXPECT_NEAR(r.H[j + 3 * k], (rp.g[j] - rm.g[j]) / (2 * step), 1e-7 * max_abs(r.H, 9));
      }
    }
  }
}

TEST_F(Derivatives, AgreeAcrossJetOrders) {
  // The first-order coefficients come from the same operations at every order; they are
  // equal whenever pow(r^2, -1) is exactly 1 / r^2, as the order-1 evaluation has it.
  int exact = 0;
  for (const auto& p : positions) {
    const TaylorJet<1> U1 = potential_jet1(h, p.data());
    const TaylorJet<2> U2 = potential_jet2(h, p.data());
    const TaylorJet<3> U3 = potential_jet3(h, p.data());
    const double r2 = (p[0] * p[0] + p[1] * p[1]) + p[2] * p[2];
    const bool pow_is_quotient = reference_pow(r2, -1.0) == 1 / r2;
    exact += pow_is_quotient;
    for (int i = 0; i < 4; ++i) {
      if (pow_is_quotient) {
        EXPECT_EQ(U1[i], U2[i]) << i;
        EXPECT_EQ(U1[i], U3[i]) << i;
      } else {
        EXPECT_NEAR(U1[i], U2[i], 1e-14 * std::abs(U1[i]));
        EXPECT_NEAR(U1[i], U3[i], 1e-14 * std::abs(U1[i]));
      }
    }
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(U2[i], U3[i], 1e-13 * max_abs(U2.v, 10)) << i;
    // The point routines read the same coefficients.
    double f[3], J[9];
    acceleration_jacobian(h, p.data(), f, J, 3);
    const Point r = evaluate(h, p.data(), lambda);
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(same_bits(f[k], U2[1 + k]));
      EXPECT_TRUE(same_bits(r.f[k], U3[1 + k]));
    }
  }
  EXPECT_GT(exact, 0);
}

TEST_F(Derivatives, ZeroMultipliersGiveZeroAdjoints) {
  const double zero[3] = {0, 0, 0};
  for (const auto& p : positions) {
    const Point r = evaluate(h, p.data(), zero);
    const Point with = evaluate(h, p.data(), lambda);
    EXPECT_TRUE(same_bits(r.f, with.f, 3));
    EXPECT_TRUE(same_bits(r.J, with.J, 9));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.g[i], 0.0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r.H[i], 0.0);
  }
}

TEST_F(Derivatives, ArePlainNumbersOnTheAxis) {
  for (double z : {1.7, -2.2}) {
    const double p[3] = {0, 0, z};
    const Point r = evaluate(h, p, lambda);
    for (double v : r.f) EXPECT_TRUE(std::isfinite(v));
    for (double v : r.J) EXPECT_TRUE(std::isfinite(v));
    for (double v : r.H) EXPECT_TRUE(std::isfinite(v));
  }
}

// ---------------------------------------------------------------------------------------
// Coefficients outside the sum
// ---------------------------------------------------------------------------------------

TEST(UnusedCoefficients, HaveNoEffect) {
  const int N = 9, M = 5;
  const Harmonics base = testing::random_field(N, M, 30);
  Eigen::MatrixXd C = base.C, S = base.S;
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  for (int m = 0; m <= N; ++m)
    for (int n = 0; n <= N; ++n) {
      const bool used = n >= 2 && m <= std::min(n, M);
      if (!used) {
        C(n, m) = u(rng);
        S(n, m) = u(rng);
      }
      if (m == 0) S(n, m) = u(rng);  // multiplies W(n, 0) = 0
    }
  const Harmonics changed(std::move(C), std::move(S), N, M);
  for (const auto& p : test_positions()) {
    EXPECT_TRUE(same_bits(potential_jet1(changed, p.data()), potential_jet1(base, p.data())));
    EXPECT_TRUE(same_bits(potential_jet2(changed, p.data()), potential_jet2(base, p.data())));
    EXPECT_TRUE(same_bits(potential_jet3(changed, p.data()), potential_jet3(base, p.data())));
  }
}

// ---------------------------------------------------------------------------------------
// Evaluations take nothing from the heap
// ---------------------------------------------------------------------------------------

TEST(Allocation, CounterSeesEigenBlocks) {
  const std::int64_t made = testing::allocations_made(), held = testing::blocks_held();
  {
    const Eigen::MatrixXd probe = Eigen::MatrixXd::Zero(7, 7);
    EXPECT_EQ(testing::allocations_made(), made + 1);
    EXPECT_EQ(testing::blocks_held(), held + 1);
  }
  EXPECT_EQ(testing::blocks_held(), held);
}

TEST(Allocation, EvaluationsAllocateNothing) {
  const Harmonics h = testing::random_field(30, 30, 5);
  const double p[3] = {0.9, -0.4, 1.1}, lambda[3] = {1, 2, 3};
  const LaneVector x = lanes_of({{0.9, -0.4, 1.1}, {-1.2, 0.3, 0.8}, {0.4, 1.7, -0.3}, {1.5, 1.5, -0.2}});
  const LaneVector lanes_lambda = x;
  LaneOutputs out;
  const std::int64_t before = testing::allocations_made();
  double f[3], J[9], g[3], H[9];
  acceleration(h, p, f);
  acceleration_jacobian(h, p, f, J, 3);
  adjoint_derivatives(h, p, f, J, 3, g, H, 3, lambda);
  acceleration_lanes(h, x, out.f);
  acceleration_jacobian_lanes(h, x, out.f, out.J);
  adjoint_derivatives_lanes(h, x, out.f, out.J, out.g, out.H, lanes_lambda);
  EXPECT_EQ(testing::allocations_made(), before);
}

}  // namespace
}  // namespace kestrine
