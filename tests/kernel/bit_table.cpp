// Writes the bit patterns of a fixed table of evaluations to standard output, one line per
// evaluation, so that builds for other instruction sets and processors can be compared
// with a byte comparison of their tables (a NaN is written as "nan": any NaN equals any
// NaN, and processors differ in the sign of the NaN an invalid operation makes): the third-order jet of single positions, the
// same positions four at a time, and the four-lane adjoint evaluation with multipliers.
// Fields of every small shape and two larger ones, the signed-zero field, and positions of
// every kind the kernel treats apart (on an axis, signed zeros, overflowing and subnormal
// radii, far away); and at degree 2190 positions whose sectoral terms are carried scaled
// beside ones whose terms are not. Needs nothing but the kernel, so that it runs under
// emulation.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kestrine/potential.h"
#include "kestrine/testing/fields.h"

namespace kestrine {
namespace {

void print_bits(const char* label, int field, int row, const double* values, int count) {
  std::printf("%s %d %d", label, field, row);
  for (int i = 0; i < count; ++i) {
    if (std::isnan(values[i])) {
      std::printf(" nan");
      continue;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    std::printf(" %016" PRIx64, bits);
  }
  std::printf("\n");
}

// Position `index` of the table: regular ones, then one of each special kind.
void position(testing::Numbers& numbers, int index, double* p) {
  const Eigen::Vector3d r = testing::make_position(numbers);
  const double special[][3] = {
      {0.0, -0.0, r.norm()},       {-0.0, -r.norm(), -0.0},
      {1e-100 * r[0], 1e-100 * r[1], 1e-100 * r[2]},  {-1e-160, 0.0, 3e-161},
      {1e100 * r[0], 1e100 * r[1], 1e100 * r[2]},     {r[0], r[1], -0.0}};
  const int regular = 10;
  for (int k = 0; k < 3; ++k) p[k] = index < regular ? r[k] : special[index - regular][k];
}
constexpr int kPositions = 16;  // a multiple of four lanes

std::vector<Harmonics> fields() {
  std::vector<Harmonics> all;
  const int shapes[][2] = {{2, 0}, {2, 2}, {3, 1}, {4, 2}, {9, 4}, {21, 8}, {40, 40}};
  std::uint64_t seed = 300;
  for (const auto& shape : shapes) all.push_back(testing::random_field(shape[0], shape[1], seed++));
  all.push_back(testing::make_field(12, 12));
  all.push_back(testing::signed_zero_field());
  return all;
}

// Degree 2190, one group of four positions near the surface (at latitudes 62, 0, -75 and
// 45 degrees, written out so that no processor's cos and sin come in): the sectoral pairs
// of the first and third are carried scaled (and their columns climb back past the scaled
// range), beside two that are not; the jets of order 1, one at a time and four at a time
// (the scaling is the same code at every order; higher orders would take minutes under
// emulation).
void write_scaled_table() {
  const Harmonics h = testing::make_field(2190, 2190);
  const double p[4][3] = {{0.4695185099421694, 0.0, 0.8830358876182127},
                          {0.7649186715032169, 0.6442821090064148, 0.0},
                          {0.0439951326976065, 0.25507866342796137, -0.9660224188716973},
                          {-0.3570158020285739, 0.6104422348608378, 0.7071774918646662}};
  LaneVector x;
  for (int l = 0; l < 4; ++l) {
    for (int k = 0; k < 3; ++k) x.v[k][l] = p[l][k];
    const TaylorJet<1> U = potential_jet1(h, p[l]);
    print_bits("scaled_jet1", 0, l, U.v, TaylorJet<1>::size);
  }
  LaneJet<1> U;
  potential_jet1_lanes(h, x, U);
  print_bits("scaled_jet1_lanes", 0, 0, &U.v[0][0], LaneJet<1>::size * 4);
}

void write_table() {
  const std::vector<Harmonics> all = fields();
  for (int f = 0; f < int(all.size()); ++f) {
    testing::Numbers numbers(7 + f);
    double p[kPositions][3];
    for (int i = 0; i < kPositions; ++i) position(numbers, i, p[i]);
    for (int i = 0; i < kPositions; ++i) {
      const TaylorJet<3> U = potential_jet3(all[f], p[i]);
      print_bits("jet3", f, i, U.v, TaylorJet<3>::size);
    }
    for (int first = 0; first < kPositions; first += 4) {
      LaneVector x, fx, gx, lambda;
      LaneMatrix jx, hx;
      LaneJet<3> U;
      for (int l = 0; l < 4; ++l)
        for (int k = 0; k < 3; ++k) {
          x.v[k][l] = p[first + l][k];
          lambda.v[k][l] = numbers.uniform(-2.0, 2.0);
        }
      potential_jet3_lanes(all[f], x, U);
      print_bits("jet3_lanes", f, first, &U.v[0][0], LaneJet<3>::size * 4);
      adjoint_derivatives_lanes(all[f], x, fx, jx, gx, hx, lambda);
      print_bits("adjoint_f", f, first, &fx.v[0][0], 12);
      print_bits("adjoint_j", f, first, &jx.v[0][0], 36);
      print_bits("adjoint_g", f, first, &gx.v[0][0], 12);
      print_bits("adjoint_h", f, first, &hx.v[0][0], 36);
    }
  }
}

}  // namespace
}  // namespace kestrine

int main() {
  kestrine::write_table();
  kestrine::write_scaled_table();
  return 0;
}
