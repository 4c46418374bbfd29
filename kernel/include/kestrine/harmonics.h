// The gravity model value: fully normalised spherical-harmonic coefficients and the two
// truncation limits of the harmonic sum.
#pragma once

#include <cstdint>
#include <memory>

#include <Eigen/Core>

namespace kestrine {

namespace detail {
class RecursionFactors;
}

// Coefficient of degree n and order m is C(n, m) / S(n, m): row n, column m, row 0 being
// degree 0. Evaluation reads only 2 <= n <= degree and 0 <= m <= min(n, order); everything
// else of the matrices takes part only in the validation.
//
// Every constructed value satisfies: 2 <= degree, 0 <= order <= degree, C square with more
// rows than degree, S of the same shape as C, every element of C and S finite.
struct Harmonics {
  Eigen::MatrixXd C;
  Eigen::MatrixXd S;
  std::int32_t degree = 0;
  std::int32_t order = 0;
  // The recursion factors of this degree and order, formed once by the constructor and
  // read by every evaluation; immutable, so copies share them: 16 bytes for each of the
  // (order + 1) degree - order (order + 1) / 2 column steps, and 8 (order + 1) bytes.
  std::shared_ptr<const detail::RecursionFactors> factors;

  // Takes the matrices over (the caller's are left empty), validates, and forms the
  // recursion factors. Throws std::invalid_argument "Invalid spherical-harmonic
  // coefficients or degree/order" when the arguments are invalid, std::bad_alloc when the
  // factors cannot be stored; either way nothing of the value is left.
  Harmonics(Eigen::MatrixXd&& C, Eigen::MatrixXd&& S, std::int32_t degree, std::int32_t order);

  // Deep copy of the coefficients without validation, sharing the factors; std::bad_alloc
  // when a block cannot be had.
  Harmonics(const Harmonics&) = default;
  // Takes both blocks and the factors; the source's matrices are left empty.
  Harmonics(Harmonics&&) noexcept = default;
  // All or nothing: the copy is made first and then moved in, so running out of memory
  // leaves the target as it was. (Member-wise assignment would not: the matrices free their
  // old block before allocating the new one and keep the freed block when that fails.)
  Harmonics& operator=(const Harmonics& other) { return *this = Harmonics(other); }
  Harmonics& operator=(Harmonics&&) noexcept = default;
  ~Harmonics() = default;
};

}  // namespace kestrine
