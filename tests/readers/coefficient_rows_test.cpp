// The compiled reader of coefficient rows: its number grammar, its field splitting, its
// line numbers and where it stops.
#include "coefficient_rows.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using kestrine::rows::CoefficientRowReader;
using kestrine::rows::Key;
using kestrine::rows::Layout;
using kestrine::rows::parse_count;
using kestrine::rows::parse_decimal;
using kestrine::rows::ParsedRows;
using kestrine::rows::split_fields;

TEST(Decimal, ReadsTheFileGrammarExactly) {
  struct Case {
    std::string_view text;
    double value;
  };
  const Case cases[] = {
      {"-4.84165143790815e-04", -4.84165143790815e-04},
      {"-4.84165143790815D-04", -4.84165143790815e-04},
      {"0.4841d-03", 0.4841e-03},
      {"+1.5", 1.5},
      {"+1.5E+02", 150.0},
      {"5.", 5.0},
      {".25", 0.25},
      {"7", 7.0},
      {"-0.0", -0.0},
      // More digits than a double holds: rounded once, to nearest (ties to even).
      {"9007199254740993", 9007199254740992.0},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
  };
  for (const Case& c : cases) {
    std::optional<double> value = parse_decimal(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(*value, c.value) << c.text;
    EXPECT_EQ(std::signbit(*value), std::signbit(c.value)) << c.text;
  }
}

TEST(Decimal, RefusesWhatTheFormatDoesNotWrite) {
  // Hexadecimal, inf and nan are from_chars's, not the files'; the rest are broken numbers
  // or values out of the range of binary64.
  for (std::string_view text :
       {"0x1p3", "0X1P3", "1p3", "inf", "-inf", "nan", "infinity", "", "+", "-", ".", "e5",
        "1e", "1e+", "1D", "1.2.3", "1,5", "1_000", "++1", "+-1", "1e5.0", " 1", "1 ", "1E400",
        "-1D999", "1.5q", "１"}) {
    EXPECT_FALSE(parse_decimal(text)) << text;
  }
}

TEST(Count, ReadsDegreesAndOrders) {
  EXPECT_EQ(parse_count("2190"), 2190);
  EXPECT_EQ(parse_count("+12"), 12);
  EXPECT_EQ(parse_count("-0"), 0);
  EXPECT_EQ(parse_count("000000007"), 7);
  for (std::string_view text : {"-1", "1.0", "1e2", "", "+", "0x10", "1234567890", " 1"})
    EXPECT_FALSE(parse_count(text)) << text;
}

std::vector<std::string_view> fields_of(std::string_view line, Layout layout) {
  std::vector<std::string_view> fields;
  std::optional<std::size_t> count = split_fields(line, layout, fields);
  EXPECT_TRUE(count) << line;
  return fields;
}

TEST(Fields, SplitAtRunsOfBlanksAndTabs) {
  using Fields = std::vector<std::string_view>;
  EXPECT_EQ(fields_of("gfc 2 0 -4.8e-04 0.0", Layout::icgem),
            (Fields{"gfc", "2", "0", "-4.8e-04", "0.0"}));
  EXPECT_EQ(fields_of(" \tgfc\t\t2    0 1.0\t 0.0 \t", Layout::icgem),
            (Fields{"gfc", "2", "0", "1.0", "0.0"}));
  // An ICGEM row has no commas: the field holding one is refused as a number.
  EXPECT_EQ(fields_of("gfc 2,0 1.0", Layout::icgem), (Fields{"gfc", "2,0", "1.0"}));
  EXPECT_EQ(fields_of("  \t ", Layout::icgem), Fields{});
}

TEST(Fields, SplitShadrLinesAtEachComma) {
  using Fields = std::vector<std::string_view>;
  EXPECT_EQ(fields_of("    2,    0, 1.0E-03 ,0.0,\t0.5, 0.5", Layout::shadr),
            (Fields{"2", "0", "1.0E-03", "0.0", "0.5", "0.5"}));
  EXPECT_EQ(fields_of("2 0 1.0 0.0 0.5 0.5", Layout::shadr),
            (Fields{"2", "0", "1.0", "0.0", "0.5", "0.5"}));
  // Two commas in a row leave an empty field, which no number is.
  EXPECT_EQ(fields_of("2,,0", Layout::shadr), (Fields{"2", "", "0"}));
}

TEST(Fields, RefuseBytesNoRowHolds) {
  std::vector<std::string_view> fields;
  const std::string_view lines[] = {"gfc 2 0 1.0\v0.0", "gfc 2 0 1.0\f0.0", "gfc 2\r0 1.0 0.0",
                                     "gfc 2 0 1.0 0.0 \xc2\xa0", std::string_view("gfc 2\0 0", 8),
                                     "gfc 1 2 3 4 5 6 7 8 9 10 11"};
  for (std::string_view line : lines)
    EXPECT_FALSE(split_fields(line, Layout::icgem, fields)) << line;
}

// Feeds `text` to a reader in chunks of `chunk` bytes; the defect line (0 for none).
std::int64_t read_all(std::string_view text, std::size_t chunk, ParsedRows& rows,
                      Layout layout = Layout::icgem, int value_count = 2,
                      std::int64_t first_line = 1) {
  CoefficientRowReader reader(layout, value_count, first_line);
  for (std::size_t start = 0; start < text.size(); start += chunk)
    if (!reader.feed(text.substr(start, chunk), rows)) return reader.defect_line();
  reader.finish();
  return reader.defect_line();
}

TEST(Reader, GivesTheSameRowsForEveryChunkingAndLineEnd) {
  const std::string rows_text =
      "gfc 0 0 1.0 0.0\n"
      "\n"
      "gfc\t2\t0\t-4.84165143790815D-04\t0.0\n"
      "   \t  \n"
      "gfc    2    1 -2.0e-10  1.4e-09\n"
      "gfc 2 2 2.439e-06 -1.4e-06\n"
      "  \t";
  std::string crlf;
  for (char c : rows_text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& text : {rows_text, crlf}) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      ParsedRows rows;
      ASSERT_EQ(read_all(text, chunk, rows), 0) << chunk;
      EXPECT_EQ(rows.degree, (std::vector<std::int64_t>{0, 2, 2, 2}));
      EXPECT_EQ(rows.order, (std::vector<std::int64_t>{0, 0, 1, 2}));
      EXPECT_EQ(rows.values, (std::vector<double>{1.0, 0.0, -4.84165143790815e-04, 0.0,
                                                  -2.0e-10, 1.4e-09, 2.439e-06, -1.4e-06}));
    }
  }
}

TEST(Reader, StopsAtTheLineOfTheFirstDefect) {
  struct Case {
    const char* text;
    std::int64_t line;
  };
  // Line numbers count from 10, where a header of nine lines would leave the rows.
  const Case cases[] = {
      {"gfc 2 0 1.0 0.0\ngfc 2 1 0x1p3 0.0\n", 11},
      {"gfc 2 0 1.0 0.0\n\n\ngfc 2 1 nan 0.0\n", 13},
      {"gfc 2 0 1.0\n", 10},                          // too few fields
      {"gfc 2 0 1.0 0.0 0.0\n", 10},                  // too many
      {"gfc 2 -1 1.0 0.0\n", 10},                     // negative order
      {"gfc 2 0 1.0E999 0.0\n", 10},                  // out of range
      {"gfcx 2 0 1.0 0.0\n", 10},                     // unknown key
      {"gfc 2 0 1.0 0.0\rgfc 2 1 1.0 0.0\n", 10},     // a lone carriage return
      {"gfc 2 0 1.0 0.0\r\r\n", 10},
      {"gfc 2 0 1.0 0.0\ngfct 2 1 1.0 0.0\n", 11},    // gfct without its epoch
      {"gfc 2 0 1.0 0.0\ntrnd 2 1 1.0 0.0 20000101\n", 11},  // one epoch of two
      {"acos 2 1 1.0 0.0 20000101.0000 20100101.0000\n", 10},  // no period
  };
  for (const Case& c : cases) {
    ParsedRows rows;
    EXPECT_EQ(read_all(c.text, 4096, rows, Layout::icgem, 2, 10), c.line) << c.text;
    ParsedRows by_bytes;
    EXPECT_EQ(read_all(c.text, 1, by_bytes, Layout::icgem, 2, 10), c.line) << c.text;
  }
}

// Lines the row-by-row reader refuses or counts against its limits, at any chunking.
TEST(Reader, StopsWhereTheRowReaderMustJudge) {
  const std::string row = "gfc 2 0 1.0 0.0\n";
  const std::string padded = "gfc 2 0 1.0 0.0" + std::string(8192 - 15, ' ');
  struct Case {
    std::string text;
    std::int64_t line;
  };
  const Case cases[] = {
      {row + "gfc 2 1 1.0 0.0", 2},                   // the last line without its line end
      {row + "gfc 2 1 1.0 0.", 2},                    // cut inside a number
      {row + padded + " \n", 2},                      // a line over 8192 characters
      {row + std::string(8193, ' '), 2},              // one at the end of the file
      {row + std::string(8194, ' ') + "\n", 2},       // one read across chunks
      {row + std::string(101, '\n') + row, 102},      // more blank lines than a file holds
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{5000}, std::size_t{1} << 16}) {
      ParsedRows rows;
      EXPECT_EQ(read_all(c.text, chunk, rows), c.line) << c.text.substr(0, 40) << chunk;
    }
  }
  const std::string taken[] = {row + padded + "\n", row + padded + "\r\n" + row + "\r\n",
                               row + std::string(100, '\n') + row + " \t\r"};
  for (const std::string& text : taken) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{5000}, std::size_t{1} << 16}) {
      ParsedRows rows;
      EXPECT_EQ(read_all(text, chunk, rows), 0) << chunk;
    }
  }
}

TEST(Reader, KeepsTheRowsBeforeADefectAndNothingAfter) {
  ParsedRows rows;
  CoefficientRowReader reader(Layout::icgem, 2, 1);
  EXPECT_FALSE(reader.feed("gfc 2 0 1.0 0.0\ngfc 2 1 x 0.0\ngfc 2 2 1.0 0.0\n", rows));
  EXPECT_FALSE(reader.feed("gfc 3 0 1.0 0.0\n", rows));
  EXPECT_FALSE(reader.finish());
  EXPECT_EQ(reader.defect_line(), 2);
  EXPECT_EQ(rows.degree, (std::vector<std::int64_t>{2}));
}

TEST(Reader, KeepsTimeVariableRowsWithTheirLinesAndEpochs) {
  const char* text =
      "gfc 2 0 1.0 0.0 0.1 0.0\n"
      "gfct 3 0 2.0 0.0 0.1 0.0 20050101.0000\n"
      "dot 3 0 3.0 0.0 0.1 0.0\n"
      "acos 3 0 4.0 0.0 0.1 0.0 19500101.0000 20020815.0817 0.5\n"
      "asin 3 0 5.0 0.0 0.1 0.0 1.0\n"
      "trnd 3 0 6.0 0.0 0.1 0.0 19500101.0000 20020815.0817\n";
  ParsedRows rows;
  ASSERT_EQ(read_all(text, 5, rows, Layout::icgem, 4), 0);
  EXPECT_EQ(rows.degree, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(rows.timed_key, (std::vector<Key>{Key::gfct, Key::dot, Key::acos, Key::asin,
                                              Key::trnd}));
  EXPECT_EQ(rows.timed_line, (std::vector<std::int64_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(rows.timed_extra_count, (std::vector<std::int8_t>{1, 0, 3, 1, 2}));
  ASSERT_EQ(rows.timed_values.size(), 20u);
  EXPECT_EQ(rows.timed_values[8], 4.0);
  ASSERT_EQ(rows.timed_extras.size(), 15u);
  EXPECT_EQ(rows.timed_extras[0], 20050101.0);
  EXPECT_TRUE(std::isnan(rows.timed_extras[1]));
  EXPECT_EQ(rows.timed_extras[7], 20020815.0817);
  EXPECT_EQ(rows.timed_extras[8], 0.5);
}

TEST(Reader, ReadsShadrRowsWithoutAKey) {
  ParsedRows rows;
  ASSERT_EQ(read_all("    2,    0, 1.0D-03, 0.0, 1.0E-10, 0.0\n2 1 1 2 3 4\n", 3, rows,
                     Layout::shadr, 4),
            0);
  EXPECT_EQ(rows.degree, (std::vector<std::int64_t>{2, 2}));
  EXPECT_EQ(rows.values, (std::vector<double>{1.0e-3, 0.0, 1.0e-10, 0.0, 1, 2, 3, 4}));
  ParsedRows keyed;
  EXPECT_EQ(read_all("2, 0, 1.0, 0.0, 0.1, 0.1\ngfc, 2, 1, 1.0, 0.0, 0.1\n", 4096, keyed,
                     Layout::shadr, 4),
            2);
}

// A static row as the general functions read it (split_fields, parse_count,
// parse_decimal): the reference for the reader's one-pass reading of the common shapes.
struct GeneralRow {
  std::int64_t degree, order;
  std::vector<double> values;
};

std::optional<GeneralRow> general_row(std::string_view line, Layout layout, int value_count) {
  std::vector<std::string_view> fields;
  std::optional<std::size_t> count = split_fields(line, layout, fields);
  std::size_t first = layout == Layout::icgem ? 1 : 0;
  if (!count || *count != first + 2 + static_cast<std::size_t>(value_count) ||
      (layout == Layout::icgem && fields[0] != "gfc"))
    return std::nullopt;
  std::optional<std::int64_t> degree = parse_count(fields[first]);
  std::optional<std::int64_t> order = parse_count(fields[first + 1]);
  if (!degree || !order) return std::nullopt;
  GeneralRow row{*degree, *order, {}};
  for (std::size_t i = first + 2; i < fields.size(); ++i) {
    std::optional<double> value = parse_decimal(fields[i]);
    if (!value) return std::nullopt;
    row.values.push_back(*value);
  }
  return row;
}

// Lines at the edges of the shapes the reader reads in one pass (signs, exponents,
// separators, field counts, what from_chars reads beyond the grammar): it takes exactly
// the lines the general functions take, with the same bits.
TEST(Reader, ReadsEveryRowAsTheGeneralFunctionsDo) {
  struct Case {
    Layout layout;
    int value_count;
    std::string_view line;
  };
  const Case cases[] = {
      {Layout::icgem, 2, "gfc 2 0 -0.0 1.5"},
      {Layout::icgem, 2, " \tgfc\t2  0 1.0e+05\t2E-3 \t"},
      {Layout::icgem, 2, "gfc 2 0 .5 5."},
      {Layout::icgem, 2, "gfc 2 0 -.5 -5."},
      {Layout::icgem, 2, "gfc 2 0 +1.5 -1.5"},
      {Layout::icgem, 2, "gfc 2 0 1.5D-03 2"},
      {Layout::icgem, 2, "gfc +2 0 1 2"},
      {Layout::icgem, 2, "gfc -0 0 1 2"},
      {Layout::icgem, 2, "gfc 123456789 0 1 2"},
      {Layout::icgem, 2, "gfc 1234567890 0 1 2"},
      {Layout::icgem, 2, "gfc 2 0 12345678901234567890123 0.1000000000000000055511151231257827"},
      {Layout::icgem, 2, "gfc 2 0 inf 1"},
      {Layout::icgem, 2, "gfc 2 0 -inf 1"},
      {Layout::icgem, 2, "gfc 2 0 -nan 1"},
      {Layout::icgem, 2, "gfc 2 0 1e 2"},
      {Layout::icgem, 2, "gfc 2 0 1e999 2"},
      {Layout::icgem, 2, "gfc 2 0 1e-999 2"},
      {Layout::icgem, 2, "gfc 2 0 0x1p3 2"},
      {Layout::icgem, 2, "gfc 2 0 - 1"},
      {Layout::icgem, 2, "gfc 2 0 1.5"},
      {Layout::icgem, 2, "gfc 2 0 1 2 3"},
      {Layout::icgem, 2, "gfcx 2 0 1 2"},
      {Layout::icgem, 2, "gfc2 0 1 2"},
      {Layout::icgem, 2, "gfc 2 0 1,2 3"},
      {Layout::icgem, 2, "gfc 2 0 1\v2"},
      {Layout::shadr, 4, "    2,    0, 1.0E-03, -0.0, 1, 2"},
      {Layout::shadr, 4, "2 ,0 ,1 ,2 ,3 ,4"},
      {Layout::shadr, 4, "2,0,1,2,3,4"},
      {Layout::shadr, 4, "2 0 1 2 3 4"},
      {Layout::shadr, 4, "2,0,1,2,3,4,"},
      {Layout::shadr, 4, "2, 0, 1, 2, 3 4"},
      {Layout::shadr, 4, "2 0, 1, 2, 3, 4"},
      {Layout::shadr, 4, "2,, 0, 1, 2, 3"},
      {Layout::shadr, 4, ",2, 0, 1, 2, 3, 4"},
      {Layout::shadr, 4, "2, 0, +1, 2D0, 3, 4"},
      {Layout::shadr, 4, "2, 0, inf, 2, 3, 4"},
  };
  for (const Case& c : cases) {
    std::optional<GeneralRow> expected = general_row(c.line, c.layout, c.value_count);
    ParsedRows rows;
    std::int64_t defect = read_all(std::string(c.line) + "\n", 4096, rows, c.layout, c.value_count);
    ASSERT_EQ(defect, expected ? 0 : 1) << c.line;
    if (!expected) continue;
    ASSERT_EQ(rows.degree, std::vector<std::int64_t>{expected->degree}) << c.line;
    EXPECT_EQ(rows.order, std::vector<std::int64_t>{expected->order}) << c.line;
    ASSERT_EQ(rows.values.size(), expected->values.size()) << c.line;
    for (std::size_t i = 0; i < rows.values.size(); ++i) {
      EXPECT_EQ(rows.values[i], expected->values[i]) << c.line;
      EXPECT_EQ(std::signbit(rows.values[i]), std::signbit(expected->values[i])) << c.line;
    }
  }
}

}  // namespace
