#include "kestrine/harmonics.h"

#include <stdexcept>

#include "numbers/finite_bits.h"
#include "recursion/recursion_factors.h"

namespace kestrine {
namespace {

[[noreturn]] void throw_invalid_model() {
  throw std::invalid_argument("Invalid spherical-harmonic coefficients or degree/order");
}

// Every element, in storage order (column by column, each from row 0 down).
bool all_finite(const Eigen::MatrixXd& matrix) {
  const double* data = matrix.data();
  const Eigen::Index count = matrix.size();
  for (Eigen::Index i = 0; i < count; ++i)
    if (!detail::is_finite(data[i])) return false;
  return true;
}

bool is_valid(const Harmonics& h) {
  if (h.order > h.degree) return false;
  if (h.degree < 2) return false;
  if (h.order < 0) return false;
  if (h.C.rows() <= static_cast<Eigen::Index>(h.degree)) return false;
  if (h.C.cols() != h.C.rows()) return false;
  if (h.S.rows() != h.C.rows()) return false;
  if (h.S.cols() != h.C.rows()) return false;
  return all_finite(h.C) && all_finite(h.S);
}

}  // namespace

// The members take the argument blocks over before the check, so on refusal, or when the
// factors cannot be stored, their destructors release them and the caller's matrices are
// already empty.
Harmonics::Harmonics(Eigen::MatrixXd&& C, Eigen::MatrixXd&& S, std::int32_t degree,
                     std::int32_t order)
    : C(std::move(C)), S(std::move(S)), degree(degree), order(order) {
  if (!is_valid(*this)) throw_invalid_model();
  factors = std::make_shared<detail::RecursionFactors>(degree, order);
}

namespace detail {

// The public members may have been changed since construction (or moved out); the table
// and the matrices must still cover every (n, m) the sum reads.
void require_evaluable(const Harmonics& h) {
  const RecursionFactors* table = h.factors.get();
  if (!table || table->degree() != h.degree || table->order() != h.order) throw_invalid_model();
  const Eigen::Index degree = h.degree, order = h.order;
  if (h.C.rows() <= degree || h.C.cols() <= order || h.S.rows() <= degree || h.S.cols() <= order)
    throw_invalid_model();
}

}  // namespace detail
}  // namespace kestrine
