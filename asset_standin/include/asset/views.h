// The toolkit's non-owning views of its vectors and matrices, and four-lane packets.
//
// A vector view is contiguous; a matrix view is column-major with an outer stride, so
// element (i, j) lies at data()[i + j * outerStride()]. In the four-lane forms every
// element is a Packet of four binary64 lanes, and strides count packets.
#pragma once

#include <cstdint>

#include <Eigen/Core>

namespace ASSET {

using Index = Eigen::Index;

using ConstVectorView = Eigen::Map<const Eigen::VectorXd>;
using VectorView = Eigen::Map<Eigen::VectorXd>;
using ConstMatrixView = Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
using MatrixView = Eigen::Map<Eigen::MatrixXd, 0, Eigen::OuterStride<>>;

using ConstIntVectorView = Eigen::Map<const Eigen::VectorXi>;
using IntVectorView = Eigen::Map<Eigen::VectorXi>;

// Four binary64 lanes in one 32-byte unit; lane l at byte 8 * l.
struct alignas(32) Packet {
  double lane[4];
};
static_assert(sizeof(Packet) == 32 && alignof(Packet) == 32, "a packet is one 256-bit unit");

template <class P>
class BasicPacketVectorView {
 public:
  BasicPacketVectorView(P* data, Index size) : data_(data), size_(size) {}
  P* data() const { return data_; }
  Index size() const { return size_; }
  P& operator[](Index i) const { return data_[i]; }

 private:
  P* data_;
  Index size_;
};

template <class P>
class BasicPacketMatrixView {
 public:
  BasicPacketMatrixView(P* data, Index rows, Index cols, Index outerStride)
      : data_(data), rows_(rows), cols_(cols), outerStride_(outerStride) {}
  P* data() const { return data_; }
  Index rows() const { return rows_; }
  Index cols() const { return cols_; }
  Index outerStride() const { return outerStride_; }
  P& operator()(Index i, Index j) const { return data_[i + j * outerStride_]; }

 private:
  P* data_;
  Index rows_;
  Index cols_;
  Index outerStride_;
};

using ConstPacketVectorView = BasicPacketVectorView<const Packet>;
using PacketVectorView = BasicPacketVectorView<Packet>;
using PacketMatrixView = BasicPacketMatrixView<Packet>;

// Integer matrix of input blocks: row 0 holds a block's first input, row 1 its length.
using DomainMatrix = Eigen::Matrix<int, 2, Eigen::Dynamic>;

}  // namespace ASSET
