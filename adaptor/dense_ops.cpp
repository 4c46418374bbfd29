// The dense matrix operations of FunctionOperations<kestrine::Harmonics>: one scaling in
// place, three element-wise combinations and six products, all on Eigen maps of the
// toolkit's views. None of them reads the model.
#include "kestrine/adaptor/models.h"

namespace ASSET {

namespace {

// left * right into a fresh zero-filled matrix of the target's size.
Eigen::MatrixXd product(ConstMatrixView left, ConstMatrixView right) {
  Eigen::MatrixXd result = Eigen::MatrixXd::Zero(left.rows(), right.cols());
  result.noalias() = left * right;
  return result;
}

}  // namespace

using Ops = FunctionOperations<kestrine::Harmonics>;

void Ops::scale(const Harmonics&, MatrixView target, double s) { target = s * target; }
void Ops::subtract(const Harmonics&, MatrixView target, ConstMatrixView source) {
  target = target - source;
}
void Ops::add(const Harmonics&, MatrixView target, ConstMatrixView source) {
  target = source + target;
}
void Ops::assign(const Harmonics&, MatrixView target, ConstMatrixView source) {
  target = source;
}

void Ops::subtract_product_noalias(const Harmonics&, MatrixView target, ConstMatrixView left,
                                   ConstMatrixView right) {
  target.noalias() -= left * right;
}
void Ops::add_product_noalias(const Harmonics&, MatrixView target, ConstMatrixView left,
                              ConstMatrixView right) {
  target.noalias() += left * right;
}
void Ops::assign_product_noalias(const Harmonics&, MatrixView target, ConstMatrixView left,
                                 ConstMatrixView right) {
  target.noalias() = left * right;
}

void Ops::subtract_product(const Harmonics&, MatrixView target, ConstMatrixView left,
                           ConstMatrixView right) {
  target = target - product(left, right);
}
void Ops::add_product(const Harmonics&, MatrixView target, ConstMatrixView left,
                      ConstMatrixView right) {
  target = product(left, right) + target;
}
void Ops::assign_product(const Harmonics&, MatrixView target, ConstMatrixView left,
                         ConstMatrixView right) {
  target = product(left, right);
}

}  // namespace ASSET
