/*
 * Exercises a recordset filled by a MySQL query: cursor moves, field lookup, column metadata,
 * searches and HTML output. The fixture runs the SQL, and a test then drives the returned
 * recordset through its cursor. Field values and metadata come from the current row, so the order
 * of moves and reads matters. Row positions count from 1; -1 stands for no rows, -2 for past the
 * end and -3 for before the start.
 */
#include "dbaccess/mysql_rs.h"

#include <gtest/gtest.h>

#include "dbaccess/tests/mysql_test_env.h"

namespace quillory {
namespace {

using namespace std::string_literals;

class MysqlRsTest : public test::MysqlTest {
 protected:
  // id 1..4, name a, b, a, NULL
  std::shared_ptr<MYSQL_RS> People() {
    // Row 2 lies between the two 'a' rows, so a search started there can tell the first match from
    // the last. The NULL in row 4 is there to show that no search value matches it.
    Exec("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(10))");
    Exec("INSERT INTO people VALUES (1, 'a'), (2, 'b'), (3, 'a'), (4, NULL)");
    // The ordering makes id equal to the row position, which the tests rely on when they compare
    // the two.
    return Exec("SELECT id, name FROM people ORDER BY id");
  }
};

TEST_F(MysqlRsTest, SelectWithoutRowsIsOpenAndAtBothEnds) {
  Exec("CREATE TABLE t (id INT)");
  auto rs = Exec("SELECT id FROM t");
  // State 0 is open; a closed recordset reports 1.
  EXPECT_EQ(rs->State(), 0);
  EXPECT_EQ(rs->RecordCount(), 0);
  EXPECT_EQ(rs->FieldCount(), 1);
  EXPECT_TRUE(rs->IsBOF());
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_EQ(rs->AbsolutePosition(), -1);
  // The column exists, yet without a current row its value is Empty, which is a different state
  // from NULL.
  EXPECT_TRUE(rs->Fields(0).Value().IsEmpty());
  EXPECT_EQ(rs->TableCount(), 0);
  EXPECT_EQ(rs->Table(), "");
  EXPECT_EQ(rs->RsToHtmlTable(), "");
  EXPECT_EQ(rs->AddNew(), -1);
}

TEST_F(MysqlRsTest, MovesStopAtBofAndEof) {
  auto rs = People();
  EXPECT_EQ(rs->AbsolutePosition(), 1);
  rs->MoveLast();
  EXPECT_EQ(rs->Fields("id").Value(), SqlValue::Text("4"));
  // Past the end is a position of its own: a second MoveNext goes no further, so one MovePrevious
  // is enough to return to row 4.
  rs->MoveNext();
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_FALSE(rs->IsBOF());
  EXPECT_EQ(rs->AbsolutePosition(), -2);
  EXPECT_TRUE(rs->Fields("id").Value().IsEmpty());
  EXPECT_EQ(rs->Fields("id").Name(), "");  // no metadata off a row
  rs->MoveNext();
  EXPECT_EQ(rs->AbsolutePosition(), -2);
  rs->MovePrevious();
  EXPECT_EQ(rs->AbsolutePosition(), 4);

  rs->MoveFirst();
  rs->MovePrevious();
  EXPECT_TRUE(rs->IsBOF());
  EXPECT_EQ(rs->AbsolutePosition(), -3);
  rs->MovePrevious();
  EXPECT_EQ(rs->AbsolutePosition(), -3);
  rs->MoveNext();
  EXPECT_EQ(rs->Fields(0).Value(), SqlValue::Text("1"));

  rs->SetAbsolutePosition(3);
  EXPECT_EQ(rs->Fields(0).Value(), SqlValue::Text("3"));
  // Targets outside 1..4 leave the cursor on row 3; 5 is one more than RecordCount.
  for (int32_t ignored : {0, -1, 5}) {
    rs->SetAbsolutePosition(ignored);
    EXPECT_EQ(rs->AbsolutePosition(), 3);
  }

  rs->CloseRecordset();
  EXPECT_EQ(rs->State(), 1);
  EXPECT_EQ(rs->AbsolutePosition(), -1);
  EXPECT_EQ(rs->RecordCount(), 0);
  EXPECT_EQ(rs->QueryString(), "");
  // On a closed recordset a move changes nothing, and both end flags stay true as for an empty
  // result.
  rs->MoveFirst();
  EXPECT_TRUE(rs->IsBOF() && rs->IsEOF());
}

TEST_F(MysqlRsTest, EveryMoveLandsOnItsRow) {
  // The query counts from 1 to 30, so the value in a row equals its position and a wrong row shows
  // up at once.
  auto rs = Exec("WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 30) SELECT n FROM s");
  ASSERT_EQ(rs->RecordCount(), 30);
  // Position and value are checked together, because a cursor that counts correctly but reads
  // another row would pass a check of the position alone.
  auto expect_row = [&](int32_t row, const char* step) {
    EXPECT_EQ(rs->AbsolutePosition(), row) << step;
    EXPECT_EQ(rs->Fields(0).Value(), SqlValue::Text(std::to_string(row))) << step;
  };
  expect_row(1, "start");
  for (int i = 2; i <= 6; ++i) {
    rs->MoveNext();
    expect_row(i, "forward");
  }
  rs->SetAbsolutePosition(20);
  expect_row(20, "jump");
  rs->MovePrevious();
  expect_row(19, "back");
  // A forward step after a jump, a step back or a search has to start from the current row, not
  // from the row last read in sequence: 20, back to 19, then two steps to 21.
  rs->MoveNext();
  rs->MoveNext();
  expect_row(21, "forward after back");
  rs->MoveLast();
  expect_row(30, "last");
  rs->MoveFirst();
  expect_row(1, "first");
  // A third argument of 1 returns the matching row but leaves the cursor at row 1. Without it, as
  // in the FindLast call below, the cursor goes to the match.
  EXPECT_EQ(rs->FindFirst(0, "25"s, 1), 25);
  expect_row(1, "find that keeps the position");
  rs->MoveNext();
  expect_row(2, "forward after a find");
  EXPECT_EQ(rs->FindLast(0, "7"s), 7);
  expect_row(7, "find that moves");
  rs->MoveNext();
  expect_row(8, "forward after the find");
}

TEST_F(MysqlRsTest, ColumnKeysByNameAndNumber) {
  // The last column is named 2 but has number 3, since columns count from 0. The key " 2 " yields
  // 'second', so text that reads as a number is taken as a number before it is tried as a name.
  auto rs = Exec("SELECT 10 AS id, 'first' AS x, 'second' AS X, 'third' AS `2`");
  struct Case {
    FieldKey key;
    SqlValue expected;
  } cases[] = {
      {"id", SqlValue::Text("10")},     {"ID", SqlValue::Text("10")},
      {"x", SqlValue::Text("first")},   {"X", SqlValue::Text("first")},  // a repeated name binds its first column
      {"1", SqlValue::Text("first")},   {" 2 ", SqlValue::Text("second")},  // text that reads as a number
      {0, SqlValue::Text("10")},        {3, SqlValue::Text("third")},
      {1.5, SqlValue::Text("second")},  {2.5, SqlValue::Text("second")},  // halves to even
      {4, SqlValue::Empty()},           {-1, SqlValue::Empty()},
      {"missing", SqlValue::Empty()},   {"", SqlValue::Empty()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rs->Fields(c.key).Value(), c.expected) << (c.key.Number() ? std::to_string(*c.key.Number())
                                                                          : c.key.Name());
  }
  // A missing column gives a reference to a blank field rather than a failure, so callers can read
  // its properties without a check.
  MYSQL_FIELD& missing = rs->Fields("missing");
  EXPECT_EQ(missing.Name(), "");
  EXPECT_EQ(missing.Table(), "");
  EXPECT_EQ(missing.MySqlType(), 254);
  EXPECT_EQ(missing.Length(), 0);
  EXPECT_EQ(missing.Flags(), 0);
}

TEST_F(MysqlRsTest, NullAndEmptyTextDiffer) {
  auto rs = Exec("SELECT NULL AS n, '' AS e, 'x' AS t");
  SqlValue n = rs->Fields("n").Value();
  SqlValue e = rs->Fields("e").Value();
  // Three states must stay apart: Empty for no such field or row, Null for SQL NULL, and text that
  // may have length zero.
  EXPECT_TRUE(n.IsNull());
  EXPECT_FALSE(n.IsText());
  EXPECT_TRUE(e.IsText());
  EXPECT_EQ(e.Text(), "");
  EXPECT_NE(n, e);
  EXPECT_NE(e, SqlValue::Empty());
}

TEST_F(MysqlRsTest, BinaryValuesKeepEveryByte) {
  Exec("CREATE TABLE b (v BLOB)");
  Exec("INSERT INTO b VALUES (X'00FF410D0A00')");
  auto rs = Exec("SELECT v FROM b");
  // The s suffix keeps the zero bytes in the expected text, and splitting the literal after \xff
  // stops the A from being read as another hex digit.
  EXPECT_EQ(rs->Fields(0).Value(), SqlValue::Text("\0\xff" "A\r\n\0"s));
}

TEST_F(MysqlRsTest, ColumnMetadata) {
  Exec("CREATE TABLE m (id INT NOT NULL PRIMARY KEY, price DECIMAL(8,2), s VARCHAR(7), d DATE)");
  Exec("INSERT INTO m VALUES (1, 2.50, 'abc', '2004-12-25')");
  auto rs = Exec("SELECT id, price, s, d FROM m");
  MYSQL_FIELD& id = rs->Fields("id");
  EXPECT_EQ(id.Name(), "id");
  EXPECT_EQ(id.Table(), "m");
  // MySqlType is the server's code for the column type: 3 for INT here, and below 246 for DECIMAL,
  // 253 for VARCHAR and 10 for DATE.
  EXPECT_EQ(id.MySqlType(), 3);
  EXPECT_NE(id.Flags() & 2, 0);  // primary key
  EXPECT_EQ(rs->Fields("price").MySqlType(), 246);
  EXPECT_EQ(rs->Fields("price").Decimals(), 2);
  EXPECT_EQ(rs->Fields("s").MySqlType(), 253);
  EXPECT_EQ(rs->Fields("s").Length(), 28);  // 7 characters of 4 bytes
  // MaxLength follows the longest value in the result, 'abc', while Length follows the declared
  // size.
  EXPECT_EQ(rs->Fields("s").MaxLength(), 3);
  EXPECT_EQ(rs->Fields("s").Flags() & 2, 0);
  EXPECT_EQ(rs->Fields("d").MySqlType(), 10);
  EXPECT_EQ(rs->Fields("d").Value(), SqlValue::Text("2004-12-25"));
}

TEST_F(MysqlRsTest, TableNamesOfTheColumns) {
  Exec("CREATE TABLE t1 (id INT, a INT)");
  Exec("CREATE TABLE t2 (id INT)");
  Exec("INSERT INTO t1 VALUES (1, 1)");
  Exec("INSERT INTO t2 VALUES (1)");
  // Two of the columns come from t1, which is counted once, and the constant 5 belongs to no
  // table, so the count is 2. Names are listed in the order the columns first mention them.
  auto two = Exec("SELECT t1.id, t2.id, t1.a, 5 FROM t1 JOIN t2 ON t1.id = t2.id");
  EXPECT_EQ(two->TableCount(), 2);
  EXPECT_EQ(two->Table(), "t1,t2");
  auto one = Exec("SELECT * FROM t1");
  EXPECT_EQ(one->TableCount(), 1);
  EXPECT_EQ(one->Table(), "t1");
  one->MoveNext();  // EOF: no table known
  EXPECT_EQ(one->TableCount(), 0);
  auto none = Exec("SELECT 1");
  EXPECT_EQ(none->TableCount(), 0);
  EXPECT_EQ(none->Table(), "");
}

TEST_F(MysqlRsTest, FindsScanInTheirDirection) {
  auto rs = People();
  struct Case {
    const char* label;
    int32_t start;
    // A pointer to member lets one table of cases drive the four searches. FindFirst and FindLast
    // ignore the start row; FindNext and FindPrevious exclude it, so FindNext from row 1 skips the
    // 'a' there and returns 3.
    int (MYSQL_RS::*find)(const FieldKey&, const Variant&, int32_t);
    FieldKey field;
    Variant value;
    int32_t expected;
  } cases[] = {
      {"first", 2, &MYSQL_RS::FindFirst, "name", "a"s, 1},
      {"last", 2, &MYSQL_RS::FindLast, "name", "a"s, 3},
      {"next", 1, &MYSQL_RS::FindNext, "name", "a"s, 3},
      {"previous", 3, &MYSQL_RS::FindPrevious, "name", "a"s, 1},
      {"next from the last row", 4, &MYSQL_RS::FindNext, "name", "a"s, -1},
      {"previous from row 1", 1, &MYSQL_RS::FindPrevious, "name", "a"s, -1},
      {"field name without regard to case", 1, &MYSQL_RS::FindFirst, " NAME ", "b"s, 2},
      {"field by number", 1, &MYSQL_RS::FindFirst, 1, "b"s, 2},
      {"case matters in values", 1, &MYSQL_RS::FindFirst, "name", "A"s, -1},
      {"a number never equals text", 1, &MYSQL_RS::FindFirst, "id", int64_t{2}, -1},
      {"null never matches", 1, &MYSQL_RS::FindFirst, "name", std::monostate{}, -1},
      {"empty text does not match null", 1, &MYSQL_RS::FindFirst, "name", ""s, -1},
      {"missing field", 1, &MYSQL_RS::FindFirst, "nope", "a"s, -1},
      {"field number out of range", 1, &MYSQL_RS::FindFirst, 2, "a"s, -1},
  };
  for (const Case& c : cases) {
    for (int32_t method : {0, 1}) {
      // The start row is set again for each method, because the run with method 0 may have moved
      // the cursor.
      rs->SetAbsolutePosition(c.start);
      EXPECT_EQ((rs.get()->*c.find)(c.field, c.value, method), c.expected) << c.label;
      // For the case "next", started at row 1 with its match in row 3, method 0 ends on row 3 and
      // method 1 stays on row 1. A failed search stays put with both.
      int32_t stays_at = (method == 0 && c.expected != -1) ? c.expected : c.start;
      EXPECT_EQ(rs->AbsolutePosition(), stays_at) << c.label << ", method " << method;
    }
  }
  // The last case leaves the cursor on row 1, so four steps pass rows 2, 3 and 4 and reach EOF.
  rs->MoveNext();
  rs->MoveNext();
  rs->MoveNext();
  rs->MoveNext();
  ASSERT_TRUE(rs->IsEOF());
  EXPECT_EQ(rs->FindFirst("name", "a"s), -1);  // names are unknown off a row
  // A column number needs no current row, so this search works at EOF and still begins at row 1.
  EXPECT_EQ(rs->FindFirst(1, "a"s), 1);
}

TEST_F(MysqlRsTest, HtmlTable) {
  auto rs = Exec("SELECT 'a', NULL UNION ALL SELECT 'a', NULL");
  // Leaving row 1 first shows that the output covers the rows from the start and that the cursor
  // comes back to where it was.
  rs->MoveNext();
  EXPECT_EQ(rs->RsToHtmlTable(),
            "<table border=1><tr><td>a</td><td>&nbsp;</td></tr>\r\n"
            "<tr><td>a</td><td>&nbsp;</td></tr>\r\n</table>\r\n");
  EXPECT_EQ(rs->AbsolutePosition(), 2);

  // Markup characters are escaped, and a value made of spaces is shown as &nbsp; just like NULL.
  auto markup = Exec("SELECT '<b>\"x\" & y</b>', '   '");
  EXPECT_EQ(markup->RsToHtmlTable(),
            "<table border=1><tr><td>&lt;b&gt;&quot;x&quot; &amp; y&lt;/b&gt;</td><td>&nbsp;</td></tr>\r\n"
            "</table>\r\n");
}

}  // namespace
}  // namespace quillory
