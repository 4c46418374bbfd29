// kestrine_harmonics._kernel.CoefficientRows: the compiled reader of coefficient rows, fed
// the (decompressed) bytes of a file chunk by chunk from Python.
#include "coefficient_rows_binding.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>

#include "coefficient_rows.h"
#include "instances.h"

namespace py = pybind11;
using kestrine::rows::CoefficientRowReader;
using kestrine::rows::Key;
using kestrine::rows::Layout;
using kestrine::rows::ParsedRows;

namespace {

// Moves parsed coefficient rows out of C++ vectors into numpy arrays while Python supplies the
// input in chunks. One object holds the parser, the rows it has filled and the number of values
// per row, and each feed hands the parser those same rows. take_static copies the static rows out
// and empties them, so a caller can drain them between chunks, while timed_rows copies the
// time-variable rows and leaves them in place until restart. value_count has to stay the number
// the parser was made with, because it sets the column count of the values arrays.
struct CoefficientRows {
  CoefficientRowReader reader;
  ParsedRows rows;
  int value_count;
};

// The match is exact and case-sensitive, so "ICGEM" is refused with a ValueError just as an
// unknown name is.
Layout layout_named(const std::string& name) {
  if (name == "icgem") return Layout::icgem;
  if (name == "shadr") return Layout::shadr;
  throw py::value_error("layout must be 'icgem' or 'shadr', not '" + name + "'");
}

// Copies the vector into a new array, so the vector can be cleared or refilled afterwards. With
// columns 0 the result has one dimension; otherwise the row count is size / columns: 12 numbers
// with columns 4 give shape (3, 4), and an empty vector gives (0, 4).
template <typename T>
py::array_t<T> array_of(const std::vector<T>& data, py::ssize_t columns = 0) {
  py::ssize_t rows = columns ? static_cast<py::ssize_t>(data.size()) / columns
                             : static_cast<py::ssize_t>(data.size());
  py::array_t<T> array = columns ? py::array_t<T>({rows, columns}) : py::array_t<T>(rows);
  std::copy(data.begin(), data.end(), array.mutable_data());
  return array;
}

std::string_view bytes_of(const py::buffer& chunk) {
  py::buffer_info info = chunk.request();
  // The parser reads straight through memory from one pointer, so a view with gaps, such as
  // memoryview(b)[::2] with stride 2, is refused, as are items wider than a byte.
  if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1)
    throw py::value_error("a chunk must be a contiguous bytes-like object");
  return {static_cast<const char*>(info.ptr), static_cast<std::size_t>(info.size)};
}

const char* key_name(Key key) {
  switch (key) {
    case Key::gfct:
      return "gfct";
    case Key::trnd:
      return "trnd";
    case Key::dot:
      return "dot";
    case Key::acos:
      return "acos";
    case Key::asin:
      return "asin";
    // A static row leaves the switch and takes the name after it; with no default label, a
    // compiler can warn when a new Key has no case.
    case Key::static_row:
      break;
  }
  return "gfc";
}

}  // namespace

void register_coefficient_rows(py::module_& m) {
  py::class_<CoefficientRows>(
      m, "CoefficientRows",
      "The compiled reader of coefficient rows (ICGEM or SHADR), fed chunks of bytes; it "
      "stops at the first line that is not a well-formed row (defect_line).")
      .def(
          "__init__",
          [](py::detail::value_and_holder& holder, const std::string& layout, int value_count,
             std::int64_t first_line) {
            // Checked before anything is built, so a bad count raises ValueError and leaves no
            // half-made reader.
            if (value_count != 2 && value_count != 4)
              throw py::value_error("value_count must be 2 or 4");
            kestrine::bindings::install(
                holder, std::make_unique<CoefficientRows>(CoefficientRows{
                            CoefficientRowReader(layout_named(layout), value_count, first_line),
                            {},
                            value_count}));
          },
          py::detail::is_new_style_constructor(), py::arg("layout"), py::arg("value_count"),
          py::arg("first_line"))
      .def(
          "restart",
          [](CoefficientRows& self, const std::string& layout, int value_count,
             std::int64_t first_line) {
            if (value_count != 2 && value_count != 4)
              throw py::value_error("value_count must be 2 or 4");
            // The new reader is built before any member is assigned, so an unknown layout raises
            // here with the old reader and rows unchanged. Once it succeeds, rows that were read
            // but not yet taken are dropped.
            self.reader = CoefficientRowReader(layout_named(layout), value_count, first_line);
            self.rows = ParsedRows{};
            self.value_count = value_count;
          },
          py::arg("layout"), py::arg("value_count"), py::arg("first_line"),
          "Start again on another file, as a new reader would. A reader made once and started "
          "again keeps a read from making a Python object of this class, whose registration "
          "pybind11 cannot undo when memory runs out.")
      .def(
          "feed",
          [](CoefficientRows& self, const py::buffer& chunk) {
            // The buffer request calls into Python and needs the GIL, so it comes before the
            // release; parsing then works on plain bytes and vectors while other Python threads
            // run.
            std::string_view data = bytes_of(chunk);
            py::gil_scoped_release unlocked;
            return self.reader.feed(data, self.rows);
          },
          py::arg("chunk"), "Read the complete lines of a chunk; False once a line stops it.")
      .def(
          "finish", [](CoefficientRows& self) { return self.reader.finish(); },
          "The end of the input; False at a last line without its line end.")
      .def_property_readonly(
          "defect_line", [](const CoefficientRows& self) { return self.reader.defect_line(); },
          "The number of the line that stopped the reader, 0 while none has.")
      .def(
          "take_static",
          [](CoefficientRows& self) {
            ParsedRows& rows = self.rows;
            // All three copies are made before the first clear, so if an allocation fails the rows
            // are still there for another call.
            py::tuple taken = py::make_tuple(array_of(rows.degree), array_of(rows.order),
                                             array_of(rows.values, self.value_count));
            rows.degree.clear();
            rows.order.clear();
            rows.values.clear();
            return taken;
          },
          "(degrees, orders, values (k, value_count)) of the static rows read since the "
          "last call.")
      .def(
          "timed_rows",
          [](const CoefficientRows& self) {
            const ParsedRows& rows = self.rows;
            py::list keys;
            for (Key key : rows.timed_key) keys.append(key_name(key));
            py::dict taken;
            taken["key"] = keys;
            taken["degree"] = array_of(rows.timed_degree);
            taken["order"] = array_of(rows.timed_order);
            taken["line"] = array_of(rows.timed_line);
            taken["extra_count"] = array_of(rows.timed_extra_count);
            // The values are stored flat, value_count to a row, so row i of this array belongs to
            // entry i of the key, degree and order lists.
            taken["values"] = array_of(rows.timed_values, self.value_count);
            // Each row is max_extras wide whatever its extra_count, which keeps the array
            // rectangular.
            taken["extras"] = array_of(rows.timed_extras, kestrine::rows::max_extras);
            return taken;
          },
          "The time-variable rows read so far: key names, degree, order, line, the values "
          "and the epoch and period fields (NaN past extra_count).");
}
