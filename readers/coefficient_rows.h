// The coefficient rows of gravity-field files (ICGEM and SHADR), read from chunks of bytes.
//
// The reader takes what it can read exactly and stops at the first line it cannot: the
// caller then reads the file row by row, which words the message for that line. So
// everything accepted here is what the row-by-row readers accept, with the same values:
// - fields are separated by runs of blanks and tabs (SHADR: by single commas with blanks
//   around them, on a line that holds a comma); a line ends at '\n' or "\r\n", and a lone
//   '\r' (a line end for a text reader) or any byte outside printable ASCII is a stop;
// - a number is [+-] digits [. digits] or [+-] . digits, with an optional E, e, D or d
//   exponent; std::from_chars converts it, correctly rounded by its definition. What
//   from_chars would also take (hexadecimal, inf, nan) is a stop, and so is a value out
//   of the range of binary64;
// - a degree or order is [+-] digits, not negative, of at most nine digits.
// Knows nothing of Python: the binding (coefficient_rows_binding.cpp) hands it the chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine::rows {

enum class Layout { icgem, shadr };

// The keys of ICGEM rows; SHADR rows are all `static_row`. `dot` is the older name of `trnd`.
enum class Key : std::uint8_t { static_row, gfct, trnd, dot, acos, asin };

// How many epoch or period fields follow the values on a time-variable row: gfct t0 (1.0)
// or t0 t1 (2.0); trnd nothing (1.0) or t0 t1 (2.0); acos/asin period (1.0) or t0 t1
// period (2.0).
inline constexpr int max_extras = 3;

// Rows read so far. Static rows: degree, order and `value_count` values (C, S[, sigma_C,
// sigma_S]) each. Time-variable rows keep their key, line and extra fields (NaN past
// `extra_count`); there are few of them, and their checks need the line.
struct ParsedRows {
  std::vector<std::int64_t> degree, order;
  std::vector<double> values;
  std::vector<Key> timed_key;
  std::vector<std::int64_t> timed_degree, timed_order, timed_line;
  std::vector<std::int8_t> timed_extra_count;
  std::vector<double> timed_values, timed_extras;
};

// The value of a number in the files' grammar, or nothing.
std::optional<double> parse_decimal(std::string_view text);
// The value of a degree or order, or nothing.
std::optional<std::int64_t> parse_count(std::string_view text);
// The fields of one line (without its line end) into `fields`; their count, or nothing
// when the line holds a byte no row holds or more fields than any row has.
std::optional<std::size_t> split_fields(std::string_view line, Layout layout,
                                        std::vector<std::string_view>& fields);

class CoefficientRowReader {
 public:
  // `first_line` is the number of the first line fed (1-based).
  CoefficientRowReader(Layout layout, int value_count, std::int64_t first_line);

  // Reads every complete line of `chunk` (the end of the previous chunk before it) into
  // `out`; false at the first line that is not a well-formed row (see defect_line()),
  // after which nothing more is read. Lines over 8192 characters and the blank line past
  // the 100th stop it too: the row-by-row reader holds them to its limits.
  bool feed(std::string_view chunk, ParsedRows& out);
  // The end of the input: false at a last line without its line end (a file cut short,
  // perhaps inside a number), and as feed().
  bool finish();
  // The number of the line that stopped the reader, 0 while none has.
  std::int64_t defect_line() const { return defect_line_; }

 private:
  bool read_line(std::string_view line, ParsedRows& out);
  // A static row in the shapes files are written in, read in one pass; false leaves the
  // line to the general path, which takes it or stops.
  bool read_common_row(std::string_view line, ParsedRows& out);
  bool read_values(std::size_t first);
  bool stop();

  Layout layout_;
  int value_count_;
  std::int64_t line_;
  std::int64_t defect_line_ = 0;
  std::int64_t blank_lines_ = 0;
  std::string partial_line_;
  std::vector<std::string_view> fields_;
  std::vector<double> numbers_;
};

}  // namespace kestrine::rows
