/*
 * Exercises the turning of values into SQL literals for a given column type, and of names into
 * backquoted identifiers. A table of cases feeds one parameterised test, so another rule needs
 * just another row. Null becomes a bare NULL and other values are quoted and escaped. For date and
 * time columns a value that parses is first brought into the column's form, and one that does not
 * keeps its own text.
 */
#include "dbaccess/sql_text.h"

#include <gtest/gtest.h>

namespace quillory {
namespace {

using namespace std::string_literals;

struct FormatCase {
  const char* label;
  Variant value;
  // This is the type of the target column, not of the value: the same date-and-time value gives
  // the date alone for a date column and both parts for a text column.
  int32_t type;
  std::string expected;
};

class FormatSqlValueTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatSqlValueTest, Formats) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatSqlValue(c.value, c.type), c.expected) << c.label;
}

// Backslash and apostrophe are escaped separately in one go, so the four characters a\'b become
// the six characters a\\\'b between the quotes. The s suffix on the inputs matters where the text
// contains a zero byte, which would otherwise end it early.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatSqlValueTest,
    ::testing::Values(
        FormatCase{"null", std::monostate{}, 253, "NULL"},
        FormatCase{"null date", std::monostate{}, kMySqlTypeDate, "NULL"},
        FormatCase{"plain text", "abc"s, 253, "'abc'"},
        FormatCase{"backslash then apostrophe", "a\\'b"s, 253, "'a\\\\\\'b'"},
        FormatCase{"every escaped character", "\\|\0|\b|\t|'|\"|\n|\r"s, 252,
                   "'\\\\|\\0|\\b|\\t|\\'|\\\"|\\n|\\r'"},
        FormatCase{"non-Latin text passes unchanged", "Ωμέγα 日本"s, 253, "'Ωμέγα 日本'"},
        FormatCase{"whole number quoted", int64_t{-42}, 3, "'-42'"},
        FormatCase{"fraction quoted", 1.5, 5, "'1.5'"},
        FormatCase{"date-and-time text", "2004-12-25 10:30:00"s, kMySqlTypeDateTime, "'2004-12-25 10:30:00'"},
        FormatCase{"date value for a date column", DateTime{2004, 12, 25}, kMySqlTypeDate, "'2004-12-25'"},
        FormatCase{"date text for a date-and-time column", "2004-12-25"s, kMySqlTypeDateTime,
                   "'2004-12-25 00:00:00'"},
        FormatCase{"short date fields padded", "2004-1-5 7:05:09"s, kMySqlTypeDateTime, "'2004-01-05 07:05:09'"},
        FormatCase{"time of a date-and-time for a time column", "2004-12-25 10:30:00"s, kMySqlTypeTime,
                   "'10:30:00'"},
        FormatCase{"date-and-time value for a date column", DateTime{2004, 12, 25, 10, 30, 0}, kMySqlTypeDate,
                   "'2004-12-25'"},
        FormatCase{"date value in a text column", DateTime{2004, 12, 25, 10, 30, 5}, 253, "'2004-12-25 10:30:05'"},
        // Values the date parsing rejects keep their own text.
        FormatCase{"month 0", "2004-00-10"s, kMySqlTypeDate, "'2004-00-10'"},
        FormatCase{"day 0", "2004-12-00 10:00:00"s, kMySqlTypeDateTime, "'2004-12-00 10:00:00'"},
        FormatCase{"zero date", "0000-00-00"s, kMySqlTypeDate, "'0000-00-00'"},
        FormatCase{"30 February", "2005-02-30"s, kMySqlTypeDate, "'2005-02-30'"},
        FormatCase{"duration beyond a day", "25:30:00"s, kMySqlTypeTime, "'25:30:00'"},
        FormatCase{"negative duration", "-01:00:00"s, kMySqlTypeTime, "'-01:00:00'"},
        FormatCase{"fraction of seconds kept", "2004-12-25 10:30:00.125"s, kMySqlTypeDateTime,
                   "'2004-12-25 10:30:00.125'"},
        FormatCase{"time for a date column", "10:30:00"s, kMySqlTypeDate, "'10:30:00'"},
        FormatCase{"number for a date column", int64_t{20041225}, kMySqlTypeDate, "'20041225'"},
        FormatCase{"invalid date value", DateTime{2004, 0, 10}, kMySqlTypeDate, "'2004-00-10'"},
        FormatCase{"rejected text is still escaped", "x'y"s, kMySqlTypeDate, "'x\\'y'"}));

TEST(QuoteIdentifier, DoublesEmbeddedBackquotes) {
  EXPECT_EQ(QuoteIdentifier("name"), "`name`");
  // The three backquotes in the name are doubled to six, and the enclosing pair makes eight. Left
  // single, the first of them would end the identifier after "we".
  EXPECT_EQ(QuoteIdentifier("we`ird``"), "`we``ird`````");
  EXPECT_EQ(QuoteIdentifier(""), "``");
}

}  // namespace
}  // namespace quillory
