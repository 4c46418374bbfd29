// Where this library meets the ASSET toolkit: the toolkit's headers, and the names of the
// toolkit types the adaptor works with. Nothing outside adaptor/ includes the toolkit.
#pragma once

#include "asset/solver_types.h"
#include "asset/vector_function.h"
#include "asset/views.h"

namespace kestrine {

// The dense vector function with sizes known at run time, and its type-erased holder.
using GenericFunction = ASSET::GenericFunction<-1, -1>;
using FunctionHolder = ASSET::detail::GFTE<-1, -1>;
// What the toolkit's optimiser evaluates batches of constraint elements through.
using ConstraintInterface = ASSET::ConstraintInterface;

// Single-input arguments: contiguous vectors and column-major matrices with an outer stride.
using ASSET::ConstMatrixView;
using ASSET::ConstVectorView;
using ASSET::MatrixView;
using ASSET::VectorView;

// Four-lane arguments: every element is a packet of four lanes.
using ASSET::ConstPacketVectorView;
using ASSET::Packet;
using ASSET::PacketMatrixView;
using ASSET::PacketVectorView;

using ASSET::DomainMatrix;

// Solver arguments.
using ASSET::ColumnLocks;
using ASSET::ConstIntVectorView;
using ASSET::ConstraintBatchIndex;
using ASSET::IntVectorView;
using ASSET::KKTMatrix;

}  // namespace kestrine
