// Writing through the ADO stand-in, in the call sequences of the
// converter: a new target with its tables and indexes, rows added through a
// second connection, an existing target with relationships.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "jet/ado/ado.h"
#include "jet/format/database.h"
#include "jet/tests/test_files.h"
#include "jet/write/new_database.h"
#include "jet/write/writer.h"

namespace quillory::ADODB {
namespace {

using jet::testing::CopyFixture;
using jet::testing::Leftovers;
using jet::testing::ScratchPath;

// Creates and changes Jet files through Connection and Recordset; the tests that add rows then
// open the file afresh to see what reached it. A Connection carries statements and schema rowsets,
// while a Recordset opened on a table adds rows by AddNew, then Value on the fields, then Update.
// Errors arrive as thrown ComError values, which ErrorOf turns into numbers to compare. The order
// matters: a table exists before rows go in, and the writing connections are closed before the
// path is opened again for checking.
std::string NewDbString(const std::string& path) {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path + ";Persist Security Info=False";
}

// Gives 0 when f throws nothing. An exception other than ComError passes through and fails the
// calling test.
template <typename F>
uint32_t ErrorOf(F f) {
  try {
    f();
  } catch (const ComError& e) {
    return e.Number;
  }
  return 0;
}

TEST(AdoWrite, NewTargetTablesIndexesAndRowsFromASecondConnection) {
  std::string path = ScratchPath("ado-target.mdb");
  ASSERT_TRUE(jet::CreateEmptyDatabase(path).ok());
  Connection target;
  target.Open(NewDbString(path));
  target.Execute("CREATE TABLE [t]([id] identity,[name] varchar(20),[born] datetime,[n] integer,"
                 "CONSTRAINT PrimaryKey primary key([id]));");
  target.Execute("CREATE INDEX [byname] ON [t] ( [name]);");
  EXPECT_EQ(ErrorOf([&] { target.Execute("CREATE TABLE [t]([x] integer)"); }), jet::kErrInCommand);

  // Another program cannot open the file while we write it.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::unique_ptr<jet::DatabaseWriter> w;
    jet::Status s = jet::DatabaseWriter::Open(path, "", &w);
    // _exit ends the child at once, so the test objects and the test runner copied by fork are not
    // torn down a second time. Code 0 means that the open failed with kErrFail.
    _exit(s.code() == jet::kErrFail ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  {
    Connection rows;  // the row copy's own connection to the same file
    rows.Open(NewDbString(path) + ";Jet OLEDB:Database Password=");
    Recordset rs;
    // The lock type is set before Open, since the Open call below passes adLockUnspecified and
    // names none itself.
    rs.LockType(adLockOptimistic);
    rs.Open("[t]", rows, adOpenUnspecified, adLockUnspecified, adCmdTable);
    EXPECT_EQ(rs.Fields(2).Type(), 7);
    for (int i = 0; i < 3; ++i) {
      rs.AddNew();
      rs.Fields(0).Value(Variant(std::to_string(10 + i)));
      rs.Fields(1).Value(i == 1 ? Variant::MakeNull() : Variant("name " + std::to_string(i)));
      rs.Fields(2).Value(Variant(jet::OleDate{36000.0 + i}));
      // A value the field refuses leaves the field as it was.
      EXPECT_NE(ErrorOf([&] { rs.Fields(3).Value(Variant("not a number")); }), 0u);
      // The refused value does not spoil the row: it is still stored, with n null, as the list at
      // the end expects.
      rs.Update();
    }
    rs.AddNew();
    rs.Fields(0).Value(Variant("10"));
    EXPECT_NE(ErrorOf([&] { rs.Update(); }), 0u);  // duplicate key: not written
    rs.Close();
    rows.Close();
  }
  target.Close();

  std::unique_ptr<jet::Database> db;
  ASSERT_TRUE(jet::Database::Open(path, "", &db).ok());
  std::shared_ptr<const jet::TableInfo> t;
  ASSERT_TRUE(db->GetTable("t", &t).ok());
  // The refused duplicate must not be counted in the table's definition either.
  EXPECT_EQ(t->def.row_count, 3u);
  Connection check;
  check.Open(NewDbString(path));
  Recordset back;
  back.Open("SELECT [id],[name],[n] FROM [t]", check, adOpenKeyset, adLockOptimistic);
  std::vector<std::string> seen;
  // A null turns into empty text, so the second row reads 11//null; n is tested for null directly.
  for (; !back.Eof(); back.MoveNext())
    seen.push_back(back.Fields(0).Value().ToText() + "/" + back.Fields(1).Value().ToText() + "/" +
                   (back.Fields(2).Value().null() ? "null" : "set"));
  EXPECT_EQ(seen, (std::vector<std::string>{"10/name 0/null", "11//null", "12/name 2/null"}));
}

TEST(AdoWrite, RowsIntoAnExistingTableWithoutAnyStatementFirst) {
  std::string path = ScratchPath("ado-rows-only.mdb");
  ASSERT_TRUE(jet::CreateEmptyDatabase(path).ok());
  {
    // The writer is closed and gone before the connection opens the file, so the connection's
    // first change is the recordset's row and not a statement.
    std::unique_ptr<jet::DatabaseWriter> w;
    ASSERT_TRUE(jet::DatabaseWriter::Open(path, "", &w).ok());
    ASSERT_TRUE(w->Execute("CREATE TABLE [t]([a] integer)").ok());
    ASSERT_TRUE(w->Close().ok());
  }
  Connection cnn;
  cnn.Open(NewDbString(path));
  Recordset rs;
  rs.LockType(adLockOptimistic);
  rs.Open("[t]", cnn, adOpenUnspecified, adLockUnspecified, adCmdTable);
  rs.AddNew();
  rs.Fields(0).Value(Variant("42"));
  rs.Update();
  rs.Close();
  cnn.Close();
  Connection check;
  check.Open(NewDbString(path));
  Recordset back;
  back.Open("SELECT * FROM [t]", check);
  ASSERT_FALSE(back.Eof());
  EXPECT_EQ(back.Fields(0).Value().ToText(), "42");
}

TEST(AdoWrite, OverwritingATableThatOthersReference) {
  std::string path = CopyFixture("jet4/indexTest.mdb", "ado-existing.mdb");
  Connection cnn;
  cnn.Open(NewDbString(path) + ";");
  // The drop of a referenced table is refused; its relationships go first.
  EXPECT_EQ(ErrorOf([&] { cnn.Execute("DROP TABLE [Table2]"); }), jet::kErrFail);
  auto fks = cnn.OpenSchema(adSchemaForeignKeys);
  // The names are collected first, so no constraint is dropped while the rowset is still being
  // walked.
  std::vector<std::pair<std::string, std::string>> drops;
  for (; !fks->Eof(); fks->MoveNext())
    if ((*fks)["PK_Table_name"].ToText() == "Table2")
      drops.push_back({(*fks)["fk_Table_name"].ToText(), (*fks)["fk_name"].ToText()});
  ASSERT_EQ(drops.size(), 1u);
  for (auto& [table, name] : drops) cnn.Execute("ALTER TABLE [" + table + "]DROP CONSTRAINT [" + name + "]");
  cnn.Execute("DROP TABLE [Table2]");
  cnn.Execute("CREATE TABLE [Table2]([id] integer,[data] varchar(50),CONSTRAINT PrimaryKey primary key([id]));");
  auto tables = cnn.OpenSchema(adSchemaTables);
  tables->Filter("table_type = 'TABLE'");
  int n = 0;
  for (; !tables->Eof(); tables->MoveNext()) ++n;
  // Dropping and re-creating Table2 leaves the count at three; the filter keeps other table types
  // out of it.
  EXPECT_EQ(n, 3);
  cnn.Close();
  EXPECT_TRUE(Leftovers(std::filesystem::path(path).parent_path()).empty()) << "a copy left behind";
}

}  // namespace
}  // namespace quillory::ADODB
