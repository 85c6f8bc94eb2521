/*
 * Edits rows of buffered results through MYSQL_RS and checks both the SQL sent and what the table
 * then holds. A test sets field values, settles them with Update(), a move, a find or a close, and
 * compares QueryString() before another statement replaces it. EditMode() is 0 at rest, 1 with an
 * edit, 2 while adding and 3 on a deleted row. Update() and Delete() return 1 for a row written, 0
 * when none was and -1 when the call is refused; AddNew() returns 0 when it starts.
 */
#include <gtest/gtest.h>

#include "dbaccess/mysql_rs.h"
#include "dbaccess/tests/mysql_test_env.h"

namespace quillory {
namespace {

using namespace std::string_literals;

// Starts each test with the same three rows, so expected names and positions can be written out as
// constants.
class MysqlRsEditTest : public test::MysqlTest {
 protected:
  void SetUp() override {
    test::MysqlTest::SetUp();
    // A failed ASSERT in the base SetUp() returns only from that function. Without this check the
    // statements below would run on a connection that may not be open.
    if (HasFatalFailure()) return;
    Exec("CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(40), note VARCHAR(40))");
    Exec("INSERT INTO t VALUES (1, 'a', 'n1'), (2, 'b', 'n2'), (3, 'c', 'n3')");
  }
  // The result includes the primary key, which the edits need to find their row, and the order
  // makes position n the row with id n.
  std::shared_ptr<MYSQL_RS> Rows() { return Exec("SELECT id, name, note FROM t ORDER BY id"); }
  // Folds the whole column into one string such as a,b,c, so a change to a wrong row shows as
  // well.
  std::string Names() { return Scalar("SELECT GROUP_CONCAT(name ORDER BY id) FROM t"); }
  std::string Table() { return "`" + DbName() + "`.`t`"; }
};

TEST_F(MysqlRsEditTest, UpdateWritesTheLastValueOfEachColumn) {
  auto rs = Rows();
  rs->MoveNext();
  rs->Fields("name").SetValue("first try"s);
  // Column names are matched without regard to case, so this replaces the value set one line
  // above.
  rs->Fields("NAME").SetValue("x"s);
  rs->Fields("note").SetValue(std::monostate{});
  EXPECT_EQ(rs->EditMode(), 1);
  EXPECT_EQ(rs->Fields("name").Value(), SqlValue::Text("b"));  // not shown before it is written
  EXPECT_EQ(rs->Update(), 1);
  // The row is found by the key value buffered with it. The first try for the name is not sent.
  EXPECT_EQ(Cnn().QueryString(), "UPDATE " + Table() + " SET `name`='x',`note`=NULL WHERE `id`='2'");
  EXPECT_EQ(rs->EditMode(), 0);
  EXPECT_EQ(rs->Fields("name").Value(), SqlValue::Text("x"));
  EXPECT_TRUE(rs->Fields("note").Value().IsNull());
  EXPECT_EQ(Names(), "a,x,c");
  EXPECT_EQ(Scalar("SELECT note FROM t WHERE id = 2"), "<null>");

  // A second edit of the row sends only the new value and keeps showing the first.
  rs->Fields("note").SetValue(int64_t{7});
  // Only the unwritten 7 is dropped. The values already written stay in the buffered row.
  rs->CancelUpdate();
  EXPECT_EQ(rs->EditMode(), 0);
  EXPECT_EQ(rs->Fields("name").Value(), SqlValue::Text("x"));
  EXPECT_TRUE(rs->Fields("note").Value().IsNull());
  rs->Fields("note").SetValue(int64_t{8});
  EXPECT_EQ(rs->Update(), 1);
  // The name went out with the first update and is not repeated, and the cancelled 7 has left
  // nothing behind.
  EXPECT_EQ(Cnn().QueryString(), "UPDATE " + Table() + " SET `note`='8' WHERE `id`='2'");

  // Requery reads the table again and drops the edit state.
  rs->Requery();
  EXPECT_EQ(rs->AbsolutePosition(), 1);
  rs->MoveNext();
  EXPECT_EQ(rs->Fields("name").Value(), SqlValue::Text("x"));
  EXPECT_EQ(rs->Fields("note").Value(), SqlValue::Text("8"));
}

TEST_F(MysqlRsEditTest, ChangedKeyIsUsedByTheNextStatement) {
  auto rs = Rows();
  rs->Fields("id").SetValue(int64_t{10});
  ASSERT_EQ(rs->Update(), 1);
  rs->Fields("name").SetValue("ten"s);
  ASSERT_EQ(rs->Update(), 1);
  // The key is now the written 10. With the 1 that was first read, the statement would match no
  // row.
  EXPECT_EQ(Cnn().QueryString(), "UPDATE " + Table() + " SET `name`='ten' WHERE `id`='10'");
  EXPECT_EQ(Scalar("SELECT name FROM t WHERE id = 10"), "ten");
}

TEST_F(MysqlRsEditTest, RejectedUpdateKeepsTheValuesUnwritten) {
  auto rs = Rows();
  rs->Fields("id").SetValue(int64_t{2});  // duplicate key
  EXPECT_EQ(rs->Update(), 0);
  EXPECT_EQ(Cnn().Error().Number(), 1062);
  // The edit state ends although the update was refused and its value is kept.
  EXPECT_EQ(rs->EditMode(), 0);
  EXPECT_EQ(rs->Fields("id").Value(), SqlValue::Text("1"));
  // A later edit of the row sends the kept value with the new one.
  rs->Fields("name").SetValue("z"s);
  rs->Fields("id").SetValue(int64_t{9});
  EXPECT_EQ(rs->Update(), 1);
  // The new 9 stands in for the refused 2 and comes after the name. The WHERE still uses 1, since
  // the refused update did not change the row.
  EXPECT_EQ(Cnn().QueryString(), "UPDATE " + Table() + " SET `name`='z',`id`='9' WHERE `id`='1'");
}

TEST_F(MysqlRsEditTest, AddNewInsertsTheValuesInTheOrderSet) {
  auto rs = Rows();
  const std::string before = Cnn().QueryString();
  ASSERT_EQ(rs->AddNew(), 0);
  EXPECT_EQ(rs->EditMode(), 2);
  EXPECT_EQ(rs->AddNew(), -1);  // already adding
  rs->CancelUpdate();
  EXPECT_EQ(rs->EditMode(), 0);
  EXPECT_EQ(Cnn().QueryString(), before);  // nothing sent

  ASSERT_EQ(rs->AddNew(), 0);
  rs->Fields("name").SetValue("d"s);
  // A whole number given as a double is written without a fraction, as 4.
  rs->Fields("id").SetValue(4.0);
  EXPECT_EQ(rs->Update(), 1);
  EXPECT_EQ(Cnn().QueryString(), "INSERT INTO " + Table() + " (`name`,`id`) VALUES('d','4')");
  EXPECT_EQ(rs->RecordCount(), 3);  // the buffered result does not grow
  EXPECT_EQ(Names(), "a,b,c,d");

  ASSERT_EQ(rs->AddNew(), 0);
  rs->Fields("id").SetValue(int64_t{4});  // duplicate
  EXPECT_EQ(rs->Update(), 0);
  EXPECT_EQ(Cnn().Error().Number(), 1062);
  // A refused insert also ends the adding state, so another try begins with AddNew() again.
  EXPECT_EQ(rs->EditMode(), 0);
}

TEST_F(MysqlRsEditTest, DeleteMarksTheRowAndKeepsItReadable) {
  auto rs = Rows();
  rs->SetAbsolutePosition(3);
  EXPECT_EQ(rs->Delete(), 1);
  EXPECT_EQ(Cnn().QueryString(), "DELETE FROM " + Table() + " WHERE `id`='3'");
  EXPECT_EQ(rs->EditMode(), 3);
  EXPECT_EQ(rs->RecordCount(), 3);
  EXPECT_EQ(rs->Fields("name").Value(), SqlValue::Text("c"));
  // A value set on a deleted row is ignored and does not turn the row back into an edited one.
  rs->Fields("name").SetValue("ignored"s);
  EXPECT_EQ(rs->EditMode(), 3);
  EXPECT_EQ(rs->Update(), -1);
  EXPECT_EQ(rs->Delete(), -1);
  rs->MoveFirst();
  // The deleted mark belongs to the row, not to the recordset, so another row reads as unedited.
  EXPECT_EQ(rs->EditMode(), 0);
  EXPECT_EQ(Names(), "a,b");
}

TEST_F(MysqlRsEditTest, RefusedEdits) {
  auto rs = Rows();
  rs->MoveLast();
  // One step past the last row there is no current row to write or delete.
  rs->MoveNext();
  EXPECT_EQ(rs->Update(), -1);  // off a row
  EXPECT_EQ(rs->Delete(), -1);
  rs->MoveFirst();
  EXPECT_EQ(rs->Update(), -1);  // nothing under way

  Exec("CREATE TABLE u (id INT PRIMARY KEY)");
  Exec("INSERT INTO u VALUES (1)");
  auto join = Exec("SELECT t.id, t.name, u.id FROM t JOIN u ON t.id = u.id");
  // Setting a value is accepted on a join. The refusal comes only with Update(), which has no
  // single table to write to.
  join->Fields("name").SetValue("j"s);
  EXPECT_EQ(join->EditMode(), 1);
  EXPECT_EQ(join->Update(), -1);  // two tables
  EXPECT_EQ(join->AddNew(), -1);

  auto computed = Exec("SELECT CONCAT(name, '!') AS shout FROM t");
  computed->Fields("shout").SetValue("x"s);  // no table: ignored
  EXPECT_EQ(computed->EditMode(), 0);
  EXPECT_EQ(Names(), "a,b,c");
}

TEST_F(MysqlRsEditTest, WithoutPrimaryKeyNothingIsChanged) {
  Exec("CREATE TABLE k (v VARCHAR(5))");
  Exec("INSERT INTO k VALUES ('a')");
  auto rs = Exec("SELECT v FROM k");
  rs->Fields("v").SetValue("b"s);
  // The edit itself is allowed, hence 0 and not -1. Without a key no WHERE clause could be sure to
  // name just this row.
  EXPECT_EQ(rs->Update(), 0);
  EXPECT_EQ(rs->Delete(), 0);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(v) FROM k"), "a");
}

TEST_F(MysqlRsEditTest, PartOfACompositeKeyChangesNothing) {
  Exec("CREATE TABLE c (a INT, b INT, v VARCHAR(5), PRIMARY KEY (a, b))");
  Exec("INSERT INTO c VALUES (1, 1, 'x'), (1, 2, 'y')");
  // Both rows have a = 1, so a WHERE on that column alone would change or delete the two of them.
  auto partial = Exec("SELECT a, v FROM c ORDER BY b");
  partial->Fields("v").SetValue("z"s);
  EXPECT_EQ(partial->Update(), 0);
  EXPECT_EQ(partial->Delete(), 0);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(v ORDER BY b) FROM c"), "x,y");

  auto whole = Exec("SELECT v, b, a FROM c ORDER BY b");
  whole->MoveNext();
  whole->Fields("v").SetValue("z"s);
  EXPECT_EQ(whole->Update(), 1);
  // The conditions follow the order of the result's columns, b before a, and not the order in the
  // key.
  EXPECT_EQ(Cnn().QueryString(), "UPDATE `" + DbName() + "`.`c` SET `v`='z' WHERE `b`='2' AND `a`='1'");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(v ORDER BY b) FROM c"), "x,z");
}

TEST_F(MysqlRsEditTest, LeavingAnEditedRowFollowsAutoUpdate) {
  auto rs = Rows();
  rs->Fields("name").SetValue("dropped"s);
  // AutoUpdate has not been switched on yet, so the move discards the edit.
  rs->MoveNext();
  EXPECT_EQ(rs->EditMode(), 0);
  EXPECT_EQ(Names(), "a,b,c");

  // The switch is on the connection, yet it takes effect for a recordset that is already open.
  Cnn().SetAutoUpdate(true);
  // The earlier move left the cursor on the second row, so it is b that becomes kept.
  rs->Fields("name").SetValue("kept"s);
  rs->MoveNext();
  EXPECT_EQ(Names(), "a,kept,c");
  rs->MovePrevious();
  EXPECT_EQ(rs->Fields("name").Value(), SqlValue::Text("kept"));

  // Leaving the last row towards EOF neither writes nor drops the edit.
  rs->MoveLast();
  rs->Fields("name").SetValue("pending"s);
  rs->MoveNext();
  // There is no current row at the end, so the mode reads 0 while the name is still waiting in the
  // last row.
  EXPECT_EQ(rs->EditMode(), 0);
  EXPECT_EQ(Names(), "a,kept,c");
  rs->MoveLast();
  rs->Fields("note").SetValue("n"s);
  // Back on that row, the new note takes the waiting name along in the same update.
  EXPECT_EQ(rs->Update(), 1);
  EXPECT_EQ(Names(), "a,kept,pending");

  // A find that settles edits first.
  rs->MoveFirst();
  rs->Fields("name").SetValue("found"s);
  // The row with id 3 is at position 3, which is the result. The edit on the first row is written
  // although the cursor leaves it.
  EXPECT_EQ(rs->FindFirst("id", "3"s, 2), 3);
  EXPECT_EQ(Names(), "found,kept,pending");

  // Closing the result settles too.
  rs->Fields("name").SetValue("closed"s);
  rs->CloseRecordset();
  EXPECT_EQ(Names(), "found,kept,closed");
}

TEST_F(MysqlRsEditTest, AwkwardNamesAndValuesSurviveTheRoundTrip) {
  Exec("CREATE TABLE `we``ird` (`i``d` INT PRIMARY KEY, `va l` BLOB, `tx` VARCHAR(40))");
  Exec("INSERT INTO `we``ird` VALUES (1, NULL, NULL)");
  auto rs = Exec("SELECT * FROM `we``ird`");
  // The s suffix builds the string with its full length. Read as a plain C string, it would end at
  // the zero byte after c.
  const std::string bytes = "a\\'b\"c\0d\n\r\t\b\x1a\xff"s;
  const std::string text = "Ωμέγα 日本 \\' ; DROP TABLE t; --";
  rs->Fields("va l").SetValue(bytes);
  rs->Fields("tx").SetValue(text);
  ASSERT_EQ(rs->Update(), 1) << Cnn().Error().Description();
  ASSERT_EQ(rs->AddNew(), 0);
  // The field is looked up by its real name with one backquote. Doubling it is needed only inside
  // SQL.
  rs->Fields("i`d").SetValue(int64_t{2});
  rs->Fields("tx").SetValue(text);
  ASSERT_EQ(rs->Update(), 1) << Cnn().Error().Description();

  auto check = Exec("SELECT `va l`, tx, HEX(`va l`) FROM `we``ird` ORDER BY `i``d`");
  EXPECT_EQ(check->Fields(0).Value(), SqlValue::Text(bytes));
  EXPECT_EQ(check->Fields(1).Value(), SqlValue::Text(text));
  // The server spells out the 14 stored bytes itself, so an error in writing cannot be hidden by a
  // matching one in reading.
  EXPECT_EQ(check->Fields(2).Value(), SqlValue::Text("615C2762226300640A0D09081AFF"));
  check->MoveNext();
  EXPECT_EQ(check->Fields(1).Value(), SqlValue::Text(text));
  // The DROP TABLE inside the text stayed data: the table still has its three rows.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t"), "3");
}

TEST_F(MysqlRsEditTest, BackslashesKeepTheirMeaningWhateverTheSessionMode) {
  MYSQL_CONNECTION cnn;
  // In this mode the server takes a backslash in a string as an ordinary character, so a quote
  // written as backslash and quote would end the string.
  cnn.SetOption(kMySqlOptInitCommand, "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
  ASSERT_TRUE(Server().Open(cnn, DbName()));
  auto rs = cnn.Execute("SELECT id, name FROM t WHERE id = 1");
  // If the quote ended the string, the rest would be read as a second assignment and overwrite the
  // note.
  const std::string attack = "x\\' , note = 'owned";
  rs->Fields("name").SetValue(attack);
  ASSERT_EQ(rs->Update(), 1) << cnn.Error().Description();
  EXPECT_EQ(Scalar("SELECT name FROM t WHERE id = 1"), attack);
  EXPECT_EQ(Scalar("SELECT note FROM t WHERE id = 1"), "n1");
}

TEST_F(MysqlRsEditTest, AliasesWriteToTheTableAndColumnTheyName) {
  // Neither alias is a column of the table, so the statement has to use the underlying names
  // instead of those shown in the result.
  auto rs = Exec("SELECT x.id AS key_col, x.name AS label FROM t AS x WHERE x.id = 1");
  rs->Fields("label").SetValue("via alias"s);
  ASSERT_EQ(rs->Update(), 1) << Cnn().Error().Description();
  EXPECT_EQ(rs->Fields("label").Value(), SqlValue::Text("via alias"));
  EXPECT_EQ(Names(), "via alias,b,c");

  // A table of another database than the connection's own.
  Exec("CREATE TABLE u (id INT PRIMARY KEY, v INT)");
  Exec("INSERT INTO u VALUES (1, 1)");
  MYSQL_CONNECTION other;
  // This connection has no database of its own, so the update works only if it names the table's
  // database.
  ASSERT_TRUE(Server().Open(other));
  auto far = other.Execute("SELECT * FROM `" + DbName() + "`.u");
  far->Fields("v").SetValue(int64_t{2});
  ASSERT_EQ(far->Update(), 1) << other.Error().Description();
  EXPECT_EQ(Scalar("SELECT v FROM u"), "2");
}

TEST_F(MysqlRsEditTest, DatesAreWrittenInTheServerFormOrAsGiven) {
  Exec("CREATE TABLE d (id INT PRIMARY KEY, dd DATE, tt TIME, dt DATETIME(2))");
  Exec("INSERT INTO d VALUES (1, NULL, NULL, NULL), (2, NULL, NULL, NULL)");
  auto rs = Exec("SELECT * FROM d ORDER BY id");
  rs->Fields("dd").SetValue(DateTime{2004, 12, 25});
  // The same text goes into two columns. The TIME column is sent only its time part, 10:30:00, and
  // the DATETIME column the whole.
  rs->Fields("tt").SetValue("2004-12-25 10:30:00"s);
  rs->Fields("dt").SetValue("2004-12-25 10:30:00"s);
  ASSERT_EQ(rs->Update(), 1) << Cnn().Error().Description();
  EXPECT_EQ(Cnn().QueryString(), "UPDATE `" + DbName() +
                                     "`.`d` SET `dd`='2004-12-25',`tt`='10:30:00',`dt`='2004-12-25 10:30:00' "
                                     "WHERE `id`='1'");
  EXPECT_EQ(rs->Fields("dd").Value(), SqlValue::Text("2004-12-25"));

  // Values the date parsing rejects are sent as they are, never as zero dates.
  rs->MoveNext();
  rs->Fields("dd").SetValue("2004-00-10"s);
  // A TIME value can be negative and exceed 24 hours, so this is valid for the server although it
  // is no time of day.
  rs->Fields("tt").SetValue("-25:30:00"s);
  // The column keeps two decimals, so .75 has to come back unrounded.
  rs->Fields("dt").SetValue("2004-12-25 10:30:00.75"s);
  ASSERT_EQ(rs->Update(), 1) << Cnn().Error().Description();
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', dd, tt, dt) FROM d WHERE id = 2"),
            "2004-00-10|-25:30:00|2004-12-25 10:30:00.75");
}

}  // namespace
}  // namespace quillory
