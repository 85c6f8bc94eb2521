/*
 * Checks the task file format from both ends: what WriteAccess2MySQLTaskFile puts on disk, and
 * what ReadAccess2MySQLTaskFile makes of written, hand-made and malformed text. The round-trip
 * tests fill an Access2MySQLTask, write it, look at the raw bytes and compare the task read back.
 * The others build text with HandMade, put it on disk with Spit and look at which of the result's
 * flags and error strings are set. The tests share one folder that is not emptied, so each uses
 * its own file name and overwrites what an earlier run left.
 */
#include "access2mysql/task_file.h"

#include "tasks/scramble.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quillory {
namespace {

namespace fs = std::filesystem;

// An unset and an empty QUILLORY_TEST_TMP are treated alike: both fall back to a folder under the
// system's temp directory. The folder may exist already, since create_directories does not mind
// that.
fs::path TempDir() {
  const char* env = std::getenv("QUILLORY_TEST_TMP");
  fs::path dir = env && *env ? fs::path(env) : fs::temp_directory_path() / "a2m_task_file_test";
  fs::create_directories(dir);
  return dir;
}

// Reads in binary mode so that CRLF pairs arrive as they are on disk. A file that cannot be opened
// yields an empty string, so a check on its content fails rather than the helper.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Binary mode keeps the line ends just as the test spells them, mixed ones included. Truncation
// matters because tests write several texts, long and short, to the same path.
void Spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// The values are picked to strain the format: a comma in a path, quotes and line breaks in
// passwords, '=' and ',' inside an option value. OverwriteAccessDB, AppendToDB and
// ConvertNullToEmpty are left at their defaults, which the round trip expects to read back as
// false.
Access2MySQLTask SampleTask() {
  Access2MySQLTask t;
  t.LogFile = "/var/log/quillory/shop.log";
  t.DBPath = "/data,old/shop.mdb";
  t.DBPassword = "a,b\"c";
  t.Host = "db.example.com";
  t.Username = "conv";
  t.Password = "line1\nline2\r\"%,;=";
  t.Port = 3307;
  t.DbName = "shop";
  t.DefinitionOnly = true;
  t.ReplaceSymbols = true;
  t.SymbolReplaceString = "_";
  t.GarbageSymbols = " -=.,";
  t.OverwriteTables = true;
  t.TableType = "MYISAM";
  t.ColumnNameCasing = 2;
  t.ConvertNullToZero = true;
  // The two tables differ in type, index flag and number of fields, so a reader that mixed up
  // their lines would be noticed.
  t.ConvertedTables = {
      {"Orders", "orders", "DATETIME", true, {"OrderID", "CustomerID", "OrderDate"}},
      {"Order Details", "Order_Details", "DATE", false, {"OrderID"}},
  };
  return t;
}

TEST(TaskFile, WrittenFileReadsBackWhole) {
  fs::path p = TempDir() / "roundtrip.kvt";
  const Access2MySQLTask task = SampleTask();
  WriteAccess2MySQLTaskFile(p, task);

  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the nine permission bits; 0600 is read
  // and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds passwords";

  const std::string text = Slurp(p);
  // rfind with position 0 can match at the start and nowhere else, which makes this a prefix test:
  // the first four lines must be exactly these.
  EXPECT_EQ(text.rfind("version=3.0\r\nFalse\r\n/var/log/quillory/shop.log\r\n/data,old/shop.mdb\r\n", 0), 0u);
  // The port is written with a space in front, which LeadingNumber skips on reading.
  EXPECT_NE(text.find("\r\n 3307\r\nshop\r\nDefinitionOnly=True\r\nReplaceSymbols=True\r\n"), std::string::npos);
  // The end of the file in order: the count 2, one line per table, the separator, then one field
  // line per table in the same order. The fifth part of a table line, "%", marks that the names of
  // this table are coded.
  EXPECT_NE(text.find("\r\nColumnNameCasing=2\r\nConvertNullToEmpty=False\r\nConvertNullToZero=True\r\n2\r\n"
                      "Orders;orders;DATETIME;True;%\r\nOrder Details;Order_Details;DATE;False;%\r\n__FIELDS\r\n"
                      "OrderID;CustomerID;OrderDate\r\nOrderID\r\n"),
            std::string::npos);
  EXPECT_EQ(text.find("line1"), std::string::npos) << "passwords are scrambled";
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // 21 fixed lines and the table count make 22, the separator adds 1, and each of the two tables
  // adds a table line and a field line: 27. A raw LF from the password would make it 28.
  EXPECT_EQ(lines, 22u + 1 + 2 * 2) << "a line break in a password must not add lines";

  const Access2MySQLTaskRead r = ReadAccess2MySQLTaskFile(p);
  // An assertion, not an expectation, because the comparisons below mean nothing if the items were
  // not read.
  ASSERT_TRUE(r.ItemsRead);
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.OptionError, "");
  EXPECT_TRUE(r.FieldsFound);
  EXPECT_EQ(r.Version, "version=3.0");
  const Access2MySQLTask& got = r.Task;
  EXPECT_EQ(got.LogFile, task.LogFile);
  EXPECT_EQ(got.DBPath, task.DBPath);
  EXPECT_EQ(got.DBPassword, task.DBPassword);
  EXPECT_EQ(got.Password, task.Password);
  EXPECT_EQ(got.Host, task.Host);
  EXPECT_EQ(got.Username, task.Username);
  EXPECT_EQ(got.Port, 3307);
  EXPECT_EQ(got.DbName, "shop");
  EXPECT_TRUE(got.DefinitionOnly);
  EXPECT_TRUE(got.ReplaceSymbols);
  EXPECT_EQ(got.SymbolReplaceString, "_");
  EXPECT_EQ(got.GarbageSymbols, " -=.,") << "a value holding '=' and ',' comes back whole";
  EXPECT_FALSE(got.OverwriteAccessDB);
  EXPECT_TRUE(got.OverwriteTables);
  EXPECT_FALSE(got.AppendToDB);
  EXPECT_EQ(got.TableType, "MYISAM");
  EXPECT_EQ(got.ColumnNameCasing, 2);
  EXPECT_FALSE(got.ConvertNullToEmpty);
  EXPECT_TRUE(got.ConvertNullToZero);
  ASSERT_EQ(got.ConvertedTables.size(), 2u);
  EXPECT_EQ(got.ConvertedTables[1].TableName, "Order Details");
  EXPECT_EQ(got.ConvertedTables[1].TargetName, "Order_Details");
  EXPECT_EQ(got.ConvertedTables[1].DateTimeType, "DATE");
  EXPECT_FALSE(got.ConvertedTables[1].ConvertIndexes);
  EXPECT_EQ(got.ConvertedTables[0].FieldNames, (std::vector<std::string>{"OrderID", "CustomerID", "OrderDate"}));

  // Rewriting an existing, more open file keeps it private.
  ::chmod(p.c_str(), 0644);
  // The mode given when a file is opened counts only if that call creates it, so a writer relying
  // on it alone would leave 0644 here.
  WriteAccess2MySQLTaskFile(p, task);
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TaskFile, PasswordsOfEveryByteSurvive) {
  std::string all;
  // Byte 0 is left out; the string holds the 255 values from 1 to 255, among them CR, LF, '%' and
  // bytes that are not valid UTF-8 in this order.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  // The last case looks like a coded CR followed by a lone '%'. It must come back as the four
  // characters it is, so a '%' in the stored line cannot be taken for a code by mistake. It also
  // follows the longest case on the same path, where leftover bytes would show.
  for (const std::string& pw : {std::string(), std::string("x"), all, std::string("%0D%")}) {
    Access2MySQLTask t;
    t.Password = pw;
    t.DBPassword = pw;
    fs::path p = TempDir() / "bytes.kvt";
    WriteAccess2MySQLTaskFile(p, t);
    auto r = ReadAccess2MySQLTaskFile(p);
    ASSERT_TRUE(r.ItemsRead);
    EXPECT_EQ(r.Task.Password, pw);
    EXPECT_EQ(r.Task.DBPassword, pw);
  }
}

// A hand-made file: 21 lines, then the table count and what follows.
std::string HandMade(const std::string& tail, const std::string& version = "version=3.0",
                     const std::string& garbage = "GarbageSymbols=-=.") {
  // Goes through the program's own scrambling and line coding, so the eighth line reads back as
  // "secret" without a stored sample in the test.
  std::string pw = EncodePasswordLine(ScramblePassword("secret"));
  // The spellings vary on purpose: flags as words in different case and as 1 or 0, a port between
  // blanks, an option with nothing after '='. The empty fifth line is the Access password.
  return version + "\r\nFalse\r\n/tmp/log.txt\r\n/data/shop.mdb\r\n\r\nlocalhost\r\nroot\r\n" + pw +
         "\r\n 3306 \r\nshop\r\nDefinitionOnly=false\r\nReplaceSymbols=1\r\nSymbolReplaceString=\r\n" + garbage +
         "\r\nOverwriteAccessDB=FALSE\r\nOverwriteTables=TRUE\r\nAppendToDB=0\r\nTableType=InnoDB\r\n"
         "ColumnNameCasing=-1\r\nConvertNullToEmpty=False\r\nConvertNullToZero=False\r\n" +
         tail;
}

TEST(TaskFile, HandMadeFiles) {
  fs::path p = TempDir() / "hand.kvt";

  // N = 0: the separator follows at once; LF-only line ends are read too.
  Spit(p, HandMade("0\r\n__FIELDS\n"));
  auto r = ReadAccess2MySQLTaskFile(p);
  EXPECT_EQ(r.Error, "");
  EXPECT_TRUE(r.FieldsFound);
  EXPECT_TRUE(r.Task.ConvertedTables.empty());
  EXPECT_EQ(r.Task.DBPassword, "") << "an empty line is an empty password";
  EXPECT_EQ(r.Task.Password, "secret");
  EXPECT_EQ(r.Task.Port, 3306);
  EXPECT_TRUE(r.Task.ReplaceSymbols) << "a number other than 0 is true";
  EXPECT_TRUE(r.Task.OverwriteTables);
  EXPECT_FALSE(r.Task.AppendToDB);
  EXPECT_EQ(r.Task.GarbageSymbols, "-=.");
  EXPECT_EQ(r.Task.SymbolReplaceString, "");
  EXPECT_EQ(r.Task.TableType, "InnoDB");

  // An empty table line keeps its slot; field lines after extra lines.
  Spit(p, HandMade("2\r\n\r\nB;b;DATE;False\r\nnoise\r\n__FIELDS\r\nx;y\r\nz\r\n"));
  // The count 2 takes the empty line and the B line as tables. "noise" is skipped while looking
  // for the separator, then "x;y" goes to the empty slot and "z" to B. Dropping the empty slot
  // would hand B the wrong fields.
  r = ReadAccess2MySQLTaskFile(p);
  ASSERT_EQ(r.Task.ConvertedTables.size(), 2u);
  EXPECT_EQ(r.Task.ConvertedTables[0].TableName, "");
  EXPECT_EQ(r.Task.ConvertedTables[1].TableName, "B");
  EXPECT_EQ(r.Task.ConvertedTables[1].FieldNames, (std::vector<std::string>{"z"}));

  // No separator: no field line is read, and that is no error.
  Spit(p, HandMade("1\r\nA;a;DATETIME;True\r\n"));
  r = ReadAccess2MySQLTaskFile(p);
  EXPECT_EQ(r.Error, "");
  // FieldsFound tells a file without the separator apart from one whose tables simply list no
  // fields.
  EXPECT_FALSE(r.FieldsFound);
  EXPECT_TRUE(r.Task.ConvertedTables[0].FieldNames.empty());

  // Field lines that end early.
  Spit(p, HandMade("2\r\nA;a;DATETIME;True\r\nB;b;DATE;False\r\n__FIELDS\r\nx\r\n"));
  r = ReadAccess2MySQLTaskFile(p);
  EXPECT_EQ(r.Error, "");
  // One field line for two tables. The shortfall is told in FieldsError, apart from Error, so a
  // caller can still use the table lines.
  EXPECT_NE(r.FieldsError, "");
}

TEST(TaskFile, MalformedFilesAreReportedByStage) {
  fs::path p = TempDir() / "bad.kvt";
  // The three flags say which part of the result must report: ItemsRead for the fixed lines, Error
  // for a failed read, OptionError for an option value that cannot be understood.
  struct Case {
    const char* what;
    std::string text;
    bool items_read;
    bool error;
    bool option_error;
  };
  // The count and the table lines come after the fixed items, so a fault there leaves ItemsRead
  // true while Error is set. A file of two lines ends before the items do, so ItemsRead is false.
  const Case cases[] = {
      {"older version still reads its items", HandMade("0\r\n__FIELDS\r\n", "version=2.5"), true, false, false},
      {"too few lines", "version=3.0\r\nFalse\r\n", false, true, false},
      {"table count not a number", HandMade("two\r\n"), true, true, false},
      {"fewer table lines than the count", HandMade("3\r\nA;a;DATETIME;True\r\n"), true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Spit(p, c.text);
    auto r = ReadAccess2MySQLTaskFile(p);
    EXPECT_EQ(r.ItemsRead, c.items_read);
    EXPECT_EQ(!r.Error.empty(), c.error) << r.Error;
    EXPECT_EQ(!r.OptionError.empty(), c.option_error) << r.OptionError;
  }
  std::string bad_flag = HandMade("0\r\n");
  // 20 is the length of "DefinitionOnly=false". The text must stand in HandMade exactly so, or
  // find returns npos and replace throws.
  bad_flag.replace(bad_flag.find("DefinitionOnly=false"), 20, "DefinitionOnly=maybe");
  Spit(p, bad_flag);
  EXPECT_NE(ReadAccess2MySQLTaskFile(p).OptionError, "");

  // A file that cannot be opened is told by Opened. No test may create missing.kvt in the shared
  // folder.
  EXPECT_EQ(ReadAccess2MySQLTaskFile(TempDir() / "missing.kvt").Opened, false);
}

// Table, target and field names hold the line's separators at times; each
// reads back as written.
TEST(TaskFile, NamesReadBackAsWritten) {
  // Covers the part separator, the '%' that starts a code, text that looks like a code, line
  // breaks, bytes outside ASCII, the section separator as a name, and the empty name.
  const std::string names[] = {"x;y", "a;b;c;", ";", "100%", "50%3B", "%25", "%", "two\r\nlines", "tab\there",
                               "Bücher \"alt\", neu", "__FIELDS", ""};
  fs::path p = TempDir() / "names.kvt";
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Access2MySQLTask t;
    // For "" the fields are "", "id" and "2", so an empty first part must survive. The plain
    // second table follows as a check: a name that spilled into another part or line would shift
    // its values.
    t.ConvertedTables = {{name + "src", name, "DATETIME", true, {name, "id", name + "2"}},
                         {"Other", "other", "DATE", false, {"a"}}};
    WriteAccess2MySQLTaskFile(p, t);
    const Access2MySQLTaskRead r = ReadAccess2MySQLTaskFile(p);
    ASSERT_EQ(r.Error, "");
    ASSERT_EQ(r.FieldsError, "");
    ASSERT_EQ(r.Task.ConvertedTables.size(), 2u);
    const TaskTable& got = r.Task.ConvertedTables[0];
    EXPECT_EQ(got.TableName, name + "src");
    EXPECT_EQ(got.TargetName, name);
    EXPECT_EQ(got.DateTimeType, "DATETIME");
    EXPECT_TRUE(got.ConvertIndexes);
    EXPECT_EQ(got.FieldNames, (std::vector<std::string>{name, "id", name + "2"}));
    EXPECT_EQ(r.Task.ConvertedTables[1].TargetName, "other");
    EXPECT_EQ(r.Task.ConvertedTables[1].DateTimeType, "DATE");
  }
  // A plain name is written as it stands; the line says that its names are coded.
  Access2MySQLTask t;
  t.ConvertedTables = {{"Orders", "orders", "DATETIME", true, {"OrderID"}}};
  WriteAccess2MySQLTaskFile(p, t);
  EXPECT_NE(Slurp(p).find("\r\nOrders;orders;DATETIME;True;%\r\n__FIELDS\r\nOrderID\r\n"), std::string::npos);
}

// Files written before names were coded: a "%" that codes none of the
// coded characters is the name's own.
TEST(TaskFile, OlderFilesReadAsBefore) {
  fs::path p = TempDir() / "older.kvt";
  // These table lines have four parts and no closing "%" mark. In common percent coding "%4A" and
  // "%41" would be "J" and "A"; here they must stay three characters each.
  Spit(p, HandMade("2\r\n100%;50%off;DATETIME;True\r\n%zz;%4A;DATE;False\r\n__FIELDS\r\n%;a%b;%41\r\nx\r\n"));
  const Access2MySQLTaskRead r = ReadAccess2MySQLTaskFile(p);
  ASSERT_EQ(r.Error, "");
  ASSERT_EQ(r.Task.ConvertedTables.size(), 2u);
  EXPECT_EQ(r.Task.ConvertedTables[0].TableName, "100%");
  EXPECT_EQ(r.Task.ConvertedTables[0].TargetName, "50%off");
  EXPECT_EQ(r.Task.ConvertedTables[1].TableName, "%zz");
  EXPECT_EQ(r.Task.ConvertedTables[1].TargetName, "%4A");
  EXPECT_EQ(r.Task.ConvertedTables[0].FieldNames, (std::vector<std::string>{"%", "a%b", "%41"}));
}

// An older file's name that holds one of the codes as text ("%25", "%3B",
// "%0A", "%0D") reads as written too: its table lines do not say that their
// names are coded.
TEST(TaskFile, OlderFilesWithCodeLikeNamesReadAsBefore) {
  fs::path p = TempDir() / "older-codes.kvt";
  // The same texts in a marked line would be decoded: there "%25" stands for a single "%". The
  // mark on the table line also decides how its field line is read.
  Spit(p, HandMade("1\r\nRate%25;Rate%3Bx;DATETIME;True\r\n__FIELDS\r\nA%25;B%0A;C%0d\r\n"));
  const Access2MySQLTaskRead r = ReadAccess2MySQLTaskFile(p);
  ASSERT_EQ(r.Error, "");
  ASSERT_EQ(r.Task.ConvertedTables.size(), 1u);
  EXPECT_EQ(r.Task.ConvertedTables[0].TableName, "Rate%25");
  EXPECT_EQ(r.Task.ConvertedTables[0].TargetName, "Rate%3Bx");
  EXPECT_EQ(r.Task.ConvertedTables[0].FieldNames, (std::vector<std::string>{"A%25", "B%0A", "C%0d"}));
}

// A line break in a value that is a line of its own would shift every later
// line: such a task is not written at all.
TEST(TaskFile, LineBreaksInPathsAndNamesAreRefused) {
  struct Case {
    const char* what;
    // A pointer to member lets one loop put the bad value into a different field each time.
    std::string Access2MySQLTask::*member;
  } cases[] = {
      {"log file name", &Access2MySQLTask::LogFile},
      {"Access database name", &Access2MySQLTask::DBPath},
      {"MySQL host name", &Access2MySQLTask::Host},
      {"MySQL user name", &Access2MySQLTask::Username},
      {"MySQL database name", &Access2MySQLTask::DbName},
      {"symbols to replace", &Access2MySQLTask::GarbageSymbols},
  };
  const fs::path p = TempDir() / "breaks.kvt";
  for (const auto& c : cases) {
    for (const char* brk : {"\n", "\r"}) {
      SCOPED_TRACE(std::string(c.what) + (brk[0] == '\n' ? " LF" : " CR"));
      // Clears the path each round, so the check that no file exists speaks of this write.
      fs::remove(p);
      Access2MySQLTask t = SampleTask();
      // The member access binds tighter than ".*", so this reads as t.*(c.member).
      t.*c.member = "two" + std::string(brk) + "lines";
      try {
        WriteAccess2MySQLTaskFile(p, t);
        ADD_FAILURE() << "written";
      } catch (const std::system_error& e) {
        // The case's label is part of the expected message, for example "the log file name holds a
        // line break", so changing a label changes what is tested.
        EXPECT_NE(std::string(e.what()).find("the " + std::string(c.what) + " holds a line break"), std::string::npos)
            << e.what();
      }
      EXPECT_FALSE(fs::exists(p));
    }
  }
}

TEST(TaskFile, ValueHelpers) {
  EXPECT_EQ(LeadingNumber(" 3306 "), 3306);
  EXPECT_EQ(LeadingNumber("3306abc"), 3306);
  // Text without a leading number gives 0, so the result alone does not tell "abc" from "0".
  EXPECT_EQ(LeadingNumber("abc"), 0);
  EXPECT_EQ(ParseTaskBool("tRuE"), true);
  EXPECT_EQ(ParseTaskBool("-1"), true);
  EXPECT_EQ(ParseTaskBool("0"), false);
  // Empty text is neither true nor false. The empty optional is what lets a caller report a bad
  // value instead of taking it for false.
  EXPECT_EQ(ParseTaskBool(""), std::nullopt);
}

}  // namespace
}  // namespace quillory
