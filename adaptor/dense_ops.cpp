#include "adaptor/dense_ops.h"

namespace kestrine {

namespace {

// left * right into a fresh zero-filled matrix of the target's size.
Eigen::MatrixXd product(ConstMatrixView left, ConstMatrixView right) {
  Eigen::MatrixXd result = Eigen::MatrixXd::Zero(left.rows(), right.cols());
  result.noalias() = left * right;
  return result;
}

}  // namespace

void scale(MatrixView target, double s) { target = s * target; }
void subtract(MatrixView target, ConstMatrixView source) { target = target - source; }
void add(MatrixView target, ConstMatrixView source) { target = source + target; }
void assign(MatrixView target, ConstMatrixView source) { target = source; }

void subtract_product_noalias(MatrixView target, ConstMatrixView left, ConstMatrixView right) {
  target.noalias() -= left * right;
}
void add_product_noalias(MatrixView target, ConstMatrixView left, ConstMatrixView right) {
  target.noalias() += left * right;
}
void assign_product_noalias(MatrixView target, ConstMatrixView left, ConstMatrixView right) {
  target.noalias() = left * right;
}

void subtract_product(MatrixView target, ConstMatrixView left, ConstMatrixView right) {
  target = target - product(left, right);
}
void add_product(MatrixView target, ConstMatrixView left, ConstMatrixView right) {
  target = product(left, right) + target;
}
void assign_product(MatrixView target, ConstMatrixView left, ConstMatrixView right) {
  target = product(left, right);
}

}  // namespace kestrine
