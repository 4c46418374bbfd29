// Reading the binary inputs that the Python compare scripts write for the C++ peers:
// native-endian int32 counts and binary64 numbers, one after the other.
#pragma once

#include <cstddef>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <Eigen/Core>

namespace kestrine::bench {

template <class T>
T read(std::ifstream& in) {
  T value;
  if (!in.read(reinterpret_cast<char*>(&value), sizeof value)) throw std::runtime_error("short input");
  return value;
}

inline std::vector<double> read_numbers(std::ifstream& in, std::size_t count) {
  std::vector<double> values(count);
  for (double& v : values) v = read<double>(in);
  return values;
}

// A size x size matrix written row by row.
inline Eigen::MatrixXd read_matrix(std::ifstream& in, int size) {
  Eigen::MatrixXd A(size, size);
  for (int n = 0; n < size; ++n)
    for (int m = 0; m < size; ++m) A(n, m) = read<double>(in);
  return A;
}

}  // namespace kestrine::bench
