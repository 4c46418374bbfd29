#include "coefficient_rows.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace kestrine::rows {
namespace {

constexpr std::size_t max_fields = 3 + 4 + max_extras;
// The row-by-row reader's limits, which that reader words: a line longer than this (a
// file whose lines end in lone carriage returns, say, which that reader splits where this
// one would not), and more blank lines than a published file holds.
constexpr std::size_t longest_line = 8192;
constexpr std::size_t longest_line_read = longest_line + 1;  // with a '\r' before the '\n'
constexpr std::int64_t most_blank_lines = 100;
constexpr int max_count_digits = 9;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Blanks separate fields; printable ASCII makes them up; anything else (control bytes,
// UTF-8) is for the row-by-row reader.
enum class ByteClass : std::uint8_t { other, blank, field };

constexpr std::array<ByteClass, 256> byte_classes() {
  std::array<ByteClass, 256> classes{};
  for (int c = '!'; c <= '~'; ++c) classes[static_cast<std::size_t>(c)] = ByteClass::field;
  classes[' '] = classes['\t'] = ByteClass::blank;
  return classes;
}

constexpr std::array<ByteClass, 256> classes_of_bytes = byte_classes();

ByteClass byte_class(char c) { return classes_of_bytes[static_cast<unsigned char>(c)]; }

std::size_t digits_from(std::string_view text, std::size_t i) {
  std::size_t start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  return i - start;
}

// The end of a number of the grammar [+-](d+[.d*] | .d+)[(E|e|D|d)[+-]d+] starting the
// text, or 0; `fortran` tells whether it has a D exponent or a leading '+', which
// from_chars does not take.
std::size_t decimal_end(std::string_view text, bool& fortran) {
  std::size_t i = 0;
  fortran = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) fortran = text[i++] == '+';
  std::size_t whole = digits_from(text, i);
  i += whole;
  std::size_t fraction = 0;
  if (i < text.size() && text[i] == '.') fraction = digits_from(text, ++i);
  i += fraction;
  if (whole + fraction == 0) return 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    fortran |= text[i] == 'D' || text[i] == 'd';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = digits_from(text, i);
    if (exponent == 0) return 0;
    i += exponent;
  }
  return i;
}

std::optional<double> converted(std::string_view text) {
  double value = 0.0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<Key> timed_key(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, Key>, 5> keys{{{"gfct", Key::gfct},
                                                                         {"trnd", Key::trnd},
                                                                         {"dot", Key::dot},
                                                                         {"acos", Key::acos},
                                                                         {"asin", Key::asin}}};
  for (const auto& [name, key] : keys)
    if (word == name) return key;
  return std::nullopt;
}

// Whether a row of this key may carry `extras` epoch and period fields (the counts of
// formats 1.0 and 2.0).
bool extras_allowed(Key key, std::size_t extras) {
  switch (key) {
    case Key::gfct:
      return extras == 1 || extras == 2;
    case Key::trnd:
    case Key::dot:
      return extras == 0 || extras == 2;
    case Key::acos:
    case Key::asin:
      return extras == 1 || extras == 3;
    case Key::static_row:
      return extras == 0;
  }
  return false;
}

// One pass over a row in the shapes that published files write: the fields in order,
// each converted where it stands and ended by its separator, which is blanks or (`commas`)
// a comma with blanks around it. Each function advances `p` past what it reads, or gives
// false for anything else, which the general path (split_fields and the parse_ functions)
// then judges: it takes everything taken here, with the same values, since a field ended
// by a separator is the field split_fields gives and from_chars reads it the same way
// parse_decimal does.
class CommonRowScanner {
 public:
  CommonRowScanner(std::string_view line, bool commas)
      : p_(line.data()), end_(line.data() + line.size()), commas_(commas) {}

  void skip_blanks() {
    while (p_ < end_ && is_blank(*p_)) ++p_;
  }
  // The separator after a field that another follows.
  bool separator() {
    const char* start = p_;
    skip_blanks();
    if (commas_) {
      if (p_ == end_ || *p_ != ',') return false;
      ++p_;
      skip_blanks();
    }
    return p_ != start && p_ < end_;
  }
  bool word(std::string_view text) {
    if (static_cast<std::size_t>(end_ - p_) < text.size() ||
        std::memcmp(p_, text.data(), text.size()) != 0)
      return false;
    p_ += text.size();
    return true;
  }
  // Unsigned digits only: a sign goes to parse_count.
  bool count(std::int64_t& value) {
    const char* start = p_;
    value = 0;
    while (p_ < end_ && is_digit(*p_) && p_ - start < max_count_digits)
      value = 10 * value + (*p_++ - '0');
    return p_ != start && field_ends();
  }
  // A number from_chars reads whole; one starting with a letter (inf, nan) or '+' goes to
  // parse_decimal.
  bool decimal(double& value) {
    const char* digits = p_ < end_ && *p_ == '-' ? p_ + 1 : p_;
    if (digits == end_ || !(is_digit(*digits) || *digits == '.')) return false;
    auto [next, error] = std::from_chars(p_, end_, value, std::chars_format::general);
    if (error != std::errc()) return false;
    p_ = next;
    return field_ends();
  }
  // Only blanks left.
  bool at_end() {
    skip_blanks();
    return p_ == end_;
  }

 private:
  bool field_ends() const { return p_ == end_ || is_blank(*p_) || (commas_ && *p_ == ','); }

  const char* p_;
  const char* end_;
  bool commas_;
};

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  // What from_chars takes whole is the grammar without a leading '+' and D exponents,
  // and inf, infinity and nan, which are not finite: so a finite value it reads from the
  // whole text is the grammar's. Anything else is checked against the grammar itself.
  if (std::optional<double> value = converted(text); value && std::isfinite(*value)) return value;
  bool fortran = false;
  if (text.empty() || decimal_end(text, fortran) != text.size() || !fortran) return std::nullopt;
  std::string plain(text.front() == '+' ? text.substr(1) : text);
  for (char& c : plain)
    if (c == 'D' || c == 'd') c = 'e';
  std::optional<double> value = converted(plain);
  return value && std::isfinite(*value) ? value : std::nullopt;
}

std::optional<std::int64_t> parse_count(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > max_count_digits || digits_from(text, 0) != text.size())
    return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) value = 10 * value + (c - '0');
  if (negative && value != 0) return std::nullopt;
  return value;
}

std::optional<std::size_t> split_fields(std::string_view line, Layout layout,
                                        std::vector<std::string_view>& fields) {
  fields.clear();
  const char* end = line.data() + line.size();
  if (layout == Layout::shadr && !line.empty() && std::memchr(line.data(), ',', line.size())) {
    // Every field between two commas, blanks around it dropped; an empty one is refused
    // when it is read as a number.
    for (const char* p = line.data(); p < end; ++p)
      if (byte_class(*p) == ByteClass::other) return std::nullopt;
    for (std::size_t start = 0;;) {
      std::size_t comma = line.find(',', start);
      if (fields.size() == max_fields) return std::nullopt;
      fields.push_back(trimmed(line.substr(start, comma - start)));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return fields.size();
  }
  for (const char* p = line.data();;) {
    while (p < end && byte_class(*p) == ByteClass::blank) ++p;
    if (p == end) break;
    const char* start = p;
    while (p < end && byte_class(*p) == ByteClass::field) ++p;
    if (p < end && byte_class(*p) == ByteClass::other) return std::nullopt;
    if (fields.size() == max_fields) return std::nullopt;
    fields.emplace_back(start, static_cast<std::size_t>(p - start));
  }
  return fields.size();
}

CoefficientRowReader::CoefficientRowReader(Layout layout, int value_count, std::int64_t first_line)
    : layout_(layout), value_count_(value_count), line_(first_line) {
  fields_.reserve(max_fields);
  numbers_.reserve(max_fields);
}

bool CoefficientRowReader::stop() {
  defect_line_ = line_;
  return false;
}

bool CoefficientRowReader::feed(std::string_view chunk, ParsedRows& out) {
  if (defect_line_) return false;
  if (!partial_line_.empty()) {
    std::size_t end = chunk.find('\n');
    std::size_t taken = end == std::string_view::npos ? chunk.size() : end + 1;
    partial_line_.append(chunk.substr(0, taken));
    chunk.remove_prefix(taken);
    if (end == std::string_view::npos) return partial_line_.size() <= longest_line_read || stop();
    std::string line = std::move(partial_line_);
    partial_line_.clear();
    if (!read_line(std::string_view(line).substr(0, line.size() - 1), out)) return false;
  }
  for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos;) {
    if (!read_line(chunk.substr(0, end), out)) return false;
    chunk.remove_prefix(end + 1);
  }
  partial_line_.assign(chunk);
  return partial_line_.size() <= longest_line_read || stop();
}

bool CoefficientRowReader::finish() {
  if (defect_line_) return false;
  // A last line without its line end may be a row cut inside a number.
  bool cut = partial_line_.size() > longest_line ||
             partial_line_.find_first_not_of(" \t\r") != std::string::npos;
  partial_line_.clear();
  return !cut || stop();
}

bool CoefficientRowReader::read_line(std::string_view line, ParsedRows& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > longest_line) return stop();
  if (read_common_row(line, out)) {
    ++line_;
    return true;
  }
  std::optional<std::size_t> count = split_fields(line, layout_, fields_);
  if (!count) return stop();
  if (*count == 0) {
    if (++blank_lines_ > most_blank_lines) return stop();
    ++line_;
    return true;
  }
  std::size_t first = 0;  // the degree's field
  Key key = Key::static_row;
  if (layout_ == Layout::icgem) {
    first = 1;
    if (fields_[0] != "gfc") {
      std::optional<Key> timed = timed_key(fields_[0]);
      if (!timed) return stop();
      key = *timed;
    }
  }
  std::size_t fixed = first + 2 + static_cast<std::size_t>(value_count_);
  if (*count < fixed || !extras_allowed(key, *count - fixed)) return stop();
  std::optional<std::int64_t> degree = parse_count(fields_[first]);
  std::optional<std::int64_t> order = parse_count(fields_[first + 1]);
  if (!degree || !order || !read_values(first + 2)) return stop();
  if (key == Key::static_row) {
    out.degree.push_back(*degree);
    out.order.push_back(*order);
    out.values.insert(out.values.end(), numbers_.begin(), numbers_.end());
  } else {
    out.timed_key.push_back(key);
    out.timed_degree.push_back(*degree);
    out.timed_order.push_back(*order);
    out.timed_line.push_back(line_);
    out.timed_extra_count.push_back(static_cast<std::int8_t>(*count - fixed));
    out.timed_values.insert(out.timed_values.end(), numbers_.begin(),
                            numbers_.begin() + value_count_);
    std::size_t extras = numbers_.size() - static_cast<std::size_t>(value_count_);
    out.timed_extras.insert(out.timed_extras.end(), numbers_.begin() + value_count_,
                            numbers_.end());
    out.timed_extras.insert(out.timed_extras.end(), max_extras - extras,
                            std::numeric_limits<double>::quiet_NaN());
  }
  ++line_;
  return true;
}

bool CoefficientRowReader::read_common_row(std::string_view line, ParsedRows& out) {
  bool commas = layout_ == Layout::shadr && std::memchr(line.data(), ',', line.size());
  CommonRowScanner scan(line, commas);
  scan.skip_blanks();
  if (layout_ == Layout::icgem && !(scan.word("gfc") && scan.separator())) return false;
  std::int64_t degree = 0, order = 0;
  if (!(scan.count(degree) && scan.separator() && scan.count(order))) return false;
  std::array<double, 4> values{};
  for (int i = 0; i < value_count_; ++i)
    if (!(scan.separator() && scan.decimal(values[static_cast<std::size_t>(i)]))) return false;
  if (!scan.at_end()) return false;
  out.degree.push_back(degree);
  out.order.push_back(order);
  out.values.insert(out.values.end(), values.begin(), values.begin() + value_count_);
  return true;
}

bool CoefficientRowReader::read_values(std::size_t first) {
  numbers_.clear();
  for (std::size_t i = first; i < fields_.size(); ++i) {
    std::optional<double> value = parse_decimal(fields_[i]);
    if (!value || !std::isfinite(*value)) return false;
    numbers_.push_back(*value);
  }
  return true;
}

}  // namespace kestrine::rows
