// The toolkit's Python package asset_asrl: its vector function class and its solver entry.
//
// Importing the package registers ASSET::GenericFunction<-1,-1> as
// asset_asrl.VectorFunctions.VectorFunction in pybind11's shared type registry, so that
// other extension modules of the same binding ABI can return their functions as instances
// of it. The methods serve any function, whatever its input and output sizes; the model
// operations never touch Python, so they run with the interpreter lock released.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "asset/solver_driver.h"
#include "asset/vector_function.h"

namespace py = pybind11;

namespace {

using VectorFunction = ASSET::GenericFunction<-1, -1>;
using Packets = std::vector<ASSET::Packet>;

// Must equal the number of lanes in ASSET::Packet, because the loops below use it to index the
// packet's lane array as well as the rows of the Python-side arrays.
constexpr Eigen::Index kLanes = 4;

// Views carry raw pointers and sizes into the model, so a wrong length has to be stopped here,
// before a view is built. The py::value_error reaches Python as a ValueError that names the
// argument.
void require_length(const Eigen::VectorXd& v, int expected, const char* what) {
  if (v.size() != expected) {
    throw py::value_error(std::string(what) + " must have " + std::to_string(expected) +
                          " elements, got " + std::to_string(v.size()));
  }
}

// One lane per row: `lanes` is 4 x n.
void require_lanes(const Eigen::MatrixXd& lanes, int expected, const char* what) {
  if (lanes.rows() != kLanes || lanes.cols() != expected) {
    throw py::value_error(std::string(what) + " must have shape (4, " + std::to_string(expected) +
                          "), got (" + std::to_string(lanes.rows()) + ", " +
                          std::to_string(lanes.cols()) + ")");
  }
}

// These views borrow the storage of v or m, so the Eigen object must outlive the model call and
// must not be resized during it. Constness picks the overload: a const vector gives a read-only
// view, a mutable one an output view.
ASSET::ConstVectorView view(const Eigen::VectorXd& v) { return {v.data(), v.size()}; }
ASSET::VectorView view(Eigen::VectorXd& v) { return {v.data(), v.size()}; }
ASSET::MatrixView view(Eigen::MatrixXd& m) {
  // An Eigen matrix that owns its data is packed by columns, so the step from one column to the
  // next is exactly its row count.
  return {m.data(), m.rows(), m.cols(), Eigen::OuterStride<>(m.rows())};
}

ASSET::ConstPacketVectorView packet_view(const Packets& p) {
  return {p.data(), static_cast<Eigen::Index>(p.size())};
}
ASSET::PacketVectorView packet_view(Packets& p) {
  return {p.data(), static_cast<Eigen::Index>(p.size())};
}
ASSET::PacketMatrixView packet_view(Packets& p, Eigen::Index rows) {
  // The column count follows from the buffer length: 6 packets with rows = 2 make a 2 x 3 view.
  // The buffer length must therefore be a multiple of rows, and the stride counts packets, not
  // doubles.
  return {p.data(), rows, static_cast<Eigen::Index>(p.size()) / rows, rows};
}

// Component k of lane l is lane l of packet k.
Packets to_packets(const Eigen::MatrixXd& lanes) {
  // Callers run require_lanes first, since exactly four rows are read here whatever the matrix
  // holds. The vector's allocator respects the 32-byte alignment of Packet.
  Packets packets(static_cast<size_t>(lanes.cols()));
  for (Eigen::Index k = 0; k < lanes.cols(); ++k) {
    // Transposes lane-per-row input into packets: lanes(2, 1), component 1 of the third input,
    // lands in packets[1].lane[2].
    for (Eigen::Index l = 0; l < kLanes; ++l) packets[k].lane[l] = lanes(l, k);
  }
  return packets;
}

// A packet vector as a (4, n) array, one lane per row.
py::array_t<double> lanes_of_vector(const Packets& packets) {
  const auto n = static_cast<py::ssize_t>(packets.size());
  // Allocates a NumPy array, so the interpreter lock must be held; callers get here only after
  // their unlocked block has closed.
  py::array_t<double> out({static_cast<py::ssize_t>(kLanes), n});
  auto o = out.mutable_unchecked<2>();
  for (py::ssize_t k = 0; k < n; ++k) {
    for (py::ssize_t l = 0; l < kLanes; ++l) o(l, k) = packets[k].lane[l];
  }
  return out;
}

// A column-major packet matrix as a (4, rows, cols) array, one lane per leading index.
py::array_t<double> lanes_of_matrix(const Packets& packets, py::ssize_t rows) {
  // The packets hold whole columns one after another: with rows = 3 and 6 packets there are 2
  // columns, and entry (2, 1) is packet 2 + 1 * 3 = 5.
  const py::ssize_t cols = static_cast<py::ssize_t>(packets.size()) / rows;
  py::array_t<double> out({static_cast<py::ssize_t>(kLanes), rows, cols});
  auto o = out.mutable_unchecked<3>();
  for (py::ssize_t j = 0; j < cols; ++j) {
    for (py::ssize_t i = 0; i < rows; ++i) {
      for (py::ssize_t l = 0; l < kLanes; ++l) o(l, i, j) = packets[i + j * rows].lane[l];
    }
  }
  return out;
}

Eigen::VectorXd compute(const VectorFunction& f, const Eigen::VectorXd& x) {
  require_length(x, f.IRows(), "x");
  // The output is sized from the shape recorded in f and starts at zero, so an entry the model
  // leaves unwritten reads as 0 rather than as stray memory.
  Eigen::VectorXd fx = Eigen::VectorXd::Zero(f.ORows());
  {
    // The inner braces limit how long the lock is released. It is taken again at the closing
    // brace, or during unwinding if the model throws, so pybind11 converts the result or the
    // exception with the lock held. x is already an Eigen copy of the caller's array, so no Python
    // memory is read meanwhile.
    py::gil_scoped_release unlocked;
    f.model().compute(view(x), view(fx));
  }
  return fx;
}

std::pair<Eigen::VectorXd, Eigen::MatrixXd> compute_jacobian(const VectorFunction& f,
                                                             const Eigen::VectorXd& x) {
  require_length(x, f.IRows(), "x");
  Eigen::VectorXd fx = Eigen::VectorXd::Zero(f.ORows());
  Eigen::MatrixXd jx = Eigen::MatrixXd::Zero(f.ORows(), f.IRows());
  {
    py::gil_scoped_release unlocked;
    f.model().compute_jacobian(view(x), view(fx), view(jx));
  }
  // Moving hands the buffers over without copying a Jacobian that may be large.
  return {std::move(fx), std::move(jx)};
}

// Value, Jacobian, adjoint gradient and adjoint Hessian for the multipliers l.
std::tuple<Eigen::VectorXd, Eigen::MatrixXd, Eigen::VectorXd, Eigen::MatrixXd> compute_all(
    const VectorFunction& f, const Eigen::VectorXd& x, const Eigen::VectorXd& l) {
  require_length(x, f.IRows(), "x");
  require_length(l, f.ORows(), "l");
  Eigen::VectorXd fx = Eigen::VectorXd::Zero(f.ORows());
  // Shapes for 3 inputs and 2 outputs: jx is 2 x 3 with one row per output, gx has 3 entries and
  // hx is 3 x 3. The multipliers pair with the outputs, so l has 2.
  Eigen::MatrixXd jx = Eigen::MatrixXd::Zero(f.ORows(), f.IRows());
  Eigen::VectorXd gx = Eigen::VectorXd::Zero(f.IRows());
  Eigen::MatrixXd hx = Eigen::MatrixXd::Zero(f.IRows(), f.IRows());
  {
    py::gil_scoped_release unlocked;
    f.model().compute_jacobian_adjointgradient_adjointhessian(view(x), view(fx), view(jx),
                                                              view(gx), view(hx), view(l));
  }
  // The bindings below pick the gradient and the Hessian out by position 2 and 3, so this order
  // must not change without them.
  return {std::move(fx), std::move(jx), std::move(gx), std::move(hx)};
}

py::array_t<double> compute_lanes(const VectorFunction& f, const Eigen::MatrixXd& X) {
  require_lanes(X, f.IRows(), "X");
  const Packets x = to_packets(X);
  // Sizing the vector value-initialises its packets, so all lanes start at zero as in the scalar
  // version.
  Packets fx(static_cast<size_t>(f.ORows()));
  {
    py::gil_scoped_release unlocked;
    f.model().compute_lanes(packet_view(x), packet_view(fx));
  }
  return lanes_of_vector(fx);
}

std::pair<py::array_t<double>, py::array_t<double>> jacobian_lanes(const VectorFunction& f,
                                                                   const Eigen::MatrixXd& X) {
  require_lanes(X, f.IRows(), "X");
  const Packets x = to_packets(X);
  Packets fx(static_cast<size_t>(f.ORows()));
  // Widening both factors before multiplying keeps the product from overflowing int for large
  // functions.
  Packets jx(static_cast<size_t>(f.ORows()) * static_cast<size_t>(f.IRows()));
  {
    py::gil_scoped_release unlocked;
    f.model().compute_jacobian_lanes(packet_view(x), packet_view(fx),
                                     packet_view(jx, f.ORows()));
  }
  // The NumPy arrays are built here, after the lock is back, from packet buffers that the model
  // filled without it.
  return {lanes_of_vector(fx), lanes_of_matrix(jx, f.ORows())};
}

py::tuple computeall_lanes(const VectorFunction& f, const Eigen::MatrixXd& X, const Eigen::MatrixXd& L) {
  require_lanes(X, f.IRows(), "X");
  require_lanes(L, f.ORows(), "L");
  const Packets x = to_packets(X);
  const Packets lambda = to_packets(L);
  // Taken once as size_t so that the Jacobian and Hessian sizes are computed in the wide type; 3
  // inputs and 2 outputs give 6 and 9 packets.
  const auto inputs = static_cast<size_t>(f.IRows());
  Packets fx(static_cast<size_t>(f.ORows()));
  Packets jx(static_cast<size_t>(f.ORows()) * inputs);
  Packets gx(inputs);
  Packets hx(inputs * inputs);
  {
    py::gil_scoped_release unlocked;
    f.model().compute_jacobian_adjointgradient_adjointhessian_lanes(
        packet_view(x), packet_view(fx), packet_view(jx, f.ORows()), packet_view(gx),
        packet_view(hx, f.IRows()), packet_view(lambda));
  }
  return py::make_tuple(lanes_of_vector(fx), lanes_of_matrix(jx, f.ORows()),
                        lanes_of_vector(gx), lanes_of_matrix(hx, f.IRows()));
}

void define_vector_function(py::module_& vectorFunctions) {
  // No constructor is bound, so Python code cannot create an instance itself; it receives them
  // from C++ code that returns the registered type.
  py::class_<VectorFunction>(vectorFunctions, "VectorFunction",
                             "A vector function of the toolkit, with its derivatives.")
      .def("IRows", &VectorFunction::IRows, "Number of inputs.")
      .def("ORows", &VectorFunction::ORows, "Number of outputs.")
      .def(
          "name", [](const VectorFunction& f) { return f.model().type_name(); },
          "Type name of the function's model.")
      .def("compute", &compute, py::arg("x"), "Value f(x).")
      .def("__call__", &compute, py::arg("x"), "Value f(x).")
      .def(
          "jacobian",
          [](const VectorFunction& f, const Eigen::VectorXd& x) {
            return compute_jacobian(f, x).second;
          },
          py::arg("x"), "Jacobian df/dx, one row per output.")
      .def(
          "adjointgradient",
          [](const VectorFunction& f, const Eigen::VectorXd& x, const Eigen::VectorXd& l) {
            // The model evaluates everything in one joint call, so the Jacobian and Hessian are
            // computed too and then dropped. A caller who needs several of them does better with
            // computeall.
            return std::get<2>(compute_all(f, x, l));
          },
          py::arg("x"), py::arg("l"), "Adjoint gradient (df/dx)^T l.")
      .def(
          "adjointhessian",
          [](const VectorFunction& f, const Eigen::VectorXd& x, const Eigen::VectorXd& l) {
            return std::get<3>(compute_all(f, x, l));
          },
          py::arg("x"), py::arg("l"), "Adjoint Hessian d2(l . f)/dx2.")
      .def("computeall", &compute_all, py::arg("x"), py::arg("l"),
           "(value, Jacobian, adjoint gradient, adjoint Hessian).")
      .def("compute_lanes", &compute_lanes, py::arg("X"),
           "Values at four inputs at once, one per row of X.")
      .def("jacobian_lanes", &jacobian_lanes, py::arg("X"),
           "(values, Jacobians) at four inputs at once, lane first.")
      .def("computeall_lanes", &computeall_lanes, py::arg("X"), py::arg("L"),
           "(values, Jacobians, adjoint gradients, adjoint Hessians) at four inputs at once, "
           "lane first.");
}

// Indices are 32-bit integers: no variable or constraint row is numbered this high.
constexpr std::int64_t kIndexLimit = std::numeric_limits<int>::max();

// An index array of `name` element by element, widened within its own kind so that no
// value changes, each checked to lie in [0, limit).
template <class Integer>
Eigen::MatrixXi checked_indices(const py::array& elements, const char* name, std::int64_t limit,
                                const char* what) {
  // The caller picks Integer by the array's kind, so the forced cast only widens, for example
  // int32 to int64. On failure ensure clears the Python error and returns a null array, which the
  // next line tests.
  const auto values = py::array_t<Integer, py::array::forcecast>::ensure(elements);
  // The dimension test has to come before unchecked<2>, which accepts two-dimensional arrays only.
  // The number of columns is not tested here.
  if (!values || values.ndim() != 2) throw py::value_error("Index matrices must both be count x 3");
  const auto v = values.template unchecked<2>();
  Eigen::MatrixXi indices(v.shape(0), v.shape(1));
  for (py::ssize_t i = 0; i < v.shape(0); ++i) {
    for (py::ssize_t j = 0; j < v.shape(1); ++j) {
      const Integer index = v(i, j);
      bool inside;
      if constexpr (std::is_signed_v<Integer>) {
        // With limit 5, index 4 passes while -1 and 5 fail. A limit of 0, from an empty X, rejects
        // every index.
        inside = index >= 0 && index < limit;
      } else {
        // The comparison stays unsigned, so a value such as 2^64 - 1 is seen as huge and rejected
        // instead of turning into -1. The cast is sound because limit is never negative.
        inside = index < static_cast<std::uint64_t>(limit);
      }
      if (!inside) {
        throw py::value_error(std::string(what) + " out of range: " + name + "[" +
                              std::to_string(i) + ", " + std::to_string(j) + "] = " +
                              std::to_string(index) + ", outside 0 to " +
                              std::to_string(limit - 1));
      }
      // The narrowing cannot change the value: index is below limit, and limit is at most the
      // largest int.
      indices(i, j) = static_cast<int>(index);
    }
  }
  return indices;
}

// The indices exactly as given: arrays of integers only (a float index is not rounded, a
// wide integer not wrapped), every one naming a variable or a constraint row.
Eigen::MatrixXi index_matrix(const py::object& source, const char* name, std::int64_t limit,
                             const char* what) {
  const py::array elements = py::array::ensure(source);
  // A source that NumPy cannot convert gives a null array and kind '\0', which falls through to
  // the type error without a dtype. Booleans and floats end there too, and so does an empty Python
  // list, which NumPy makes a float array.
  const char kind = elements ? elements.dtype().kind() : '\0';
  if (kind == 'i') return checked_indices<std::int64_t>(elements, name, limit, what);
  if (kind == 'u') return checked_indices<std::uint64_t>(elements, name, limit, what);
  const std::string dtype = elements ? std::string(py::str(elements.dtype())) : "";
  throw py::type_error(std::string(name) + " must be an array of integers" +
                       (elements ? ", not of dtype " + dtype : ""));
}

py::dict evaluate_batch(const VectorFunction& f, const Eigen::VectorXd& X,
                        const Eigen::VectorXd& L, const py::object& inputIndexArray,
                        const py::object& multiplierIndexArray, const std::string& operation,
                        int threads, bool contiguous, bool unlockedJacobian) {
  const Eigen::MatrixXi inputIndex =
      index_matrix(inputIndexArray, "input_index", std::min<std::int64_t>(X.size(), kIndexLimit),
                   "Variable index");
  // The limit is exclusive, so the highest row accepted is one below the largest int and a row
  // count of that row plus one still fits in an int.
  const Eigen::MatrixXi multiplierIndex =
      index_matrix(multiplierIndexArray, "multiplier_index", kIndexLimit, "Constraint row");
  // Parsing the name before the functor is copied lets a misspelt operation fail early; its
  // std::invalid_argument becomes a ValueError in Python.
  const ASSET::BatchOperation op = ASSET::parse_batch_operation(operation);
  // This deep-copies the functor while the lock is held, so the batch runs on a model of its own
  // and does not touch f once the lock is released.
  const ASSET::ConstraintInterface constraint = f.to_constraint();
  ASSET::BatchResult result;
  {
    py::gil_scoped_release unlocked;
    result = ASSET::evaluate_batch(constraint, X, L, inputIndex, multiplierIndex, op, threads,
                                   contiguous, unlockedJacobian);
  }
  py::dict out;
  // Filling the dict creates Python objects and so needs the lock back. Each vector is moved,
  // letting its NumPy array take over the existing buffer instead of copying it.
  out["FX"] = std::move(result.FX);
  out["AGX"] = std::move(result.AGX);
  out["rows"] = std::move(result.rows);
  out["cols"] = std::move(result.cols);
  out["values"] = std::move(result.values);
  return out;
}

void define_solvers(py::module_& solvers) {
  // The py::arg names and defaults are the Python keyword interface and must stay in the order of
  // the C++ parameters. Unlocked Jacobian additions are off unless asked for.
  solvers.def("evaluate_batch", &evaluate_batch, py::arg("f"), py::arg("X"), py::arg("L"),
              py::arg("input_index"), py::arg("multiplier_index"), py::arg("operation"),
              py::arg("threads") = 1, py::arg("contiguous") = true,
              py::arg("unlocked_jacobian") = false,
              "Evaluates a batch of constraint elements of f the way the optimiser does and "
              "returns the dict of FX, AGX and the KKT entries (rows, cols, values).");
}

}  // namespace

// The first macro argument must match the name under which Python imports the extension, since it
// forms the name of the init function.
PYBIND11_MODULE(asset_asrl, m) {
  m.doc() = "ASSET toolkit: vector functions and the optimiser's constraint batches.";
  py::module_ vectorFunctions = m.def_submodule("VectorFunctions", "The toolkit's vector functions.");
  // The class is registered before the solver entry is defined, so that the generated signature of
  // evaluate_batch shows the Python type of f rather than its C++ name.
  define_vector_function(vectorFunctions);
  py::module_ solvers = m.def_submodule("Solvers", "The toolkit's optimiser.");
  define_solvers(solvers);
}
