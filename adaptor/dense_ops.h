// The dense matrix operations the toolkit runs through a function object's own code: one
// scaling in place, three element-wise combinations, and six products of two matrices
// written into a third. They read nothing but their arguments.
//
// Products follow Eigen's rule for choosing the evaluation: when the inner dimension is
// positive and inner + target rows + target columns < 20, each target element gets the dot
// product of its row of `left` and column of `right`; otherwise Eigen's general (blocked,
// cache-sized) matrix product runs. Both routes agree up to rounding.
//
// The *_noalias products write straight into `target`, which must share no storage with
// `left` or `right`. The other three form the product in a temporary first, so `target` may
// alias either operand. An inner dimension of 0 leaves `target` unchanged, except that the
// two assigning products set it to zero.
#pragma once

#include "adaptor/toolkit.h"

namespace kestrine {

void scale(MatrixView target, double s);                     // target = s * target
void subtract(MatrixView target, ConstMatrixView source);    // target = target - source
void add(MatrixView target, ConstMatrixView source);         // target = source + target
void assign(MatrixView target, ConstMatrixView source);      // target = source

void subtract_product_noalias(MatrixView target, ConstMatrixView left, ConstMatrixView right);
void add_product_noalias(MatrixView target, ConstMatrixView left, ConstMatrixView right);
void assign_product_noalias(MatrixView target, ConstMatrixView left, ConstMatrixView right);

// std::bad_alloc when the temporary cannot be had; target is then unchanged.
void subtract_product(MatrixView target, ConstMatrixView left, ConstMatrixView right);
void add_product(MatrixView target, ConstMatrixView left, ConstMatrixView right);
void assign_product(MatrixView target, ConstMatrixView left, ConstMatrixView right);

}  // namespace kestrine
