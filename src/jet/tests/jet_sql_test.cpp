/*
 * Checks how SQL text in the Jet dialect is turned into an SqlStatement, and which error code and
 * wording come back when it cannot be. Statements that should succeed go through Parse, which
 * reports a failure and hands back the result for field-by-field comparison. Statements that
 * should fail call ParseJetSql directly, so the returned status can be examined. No database is
 * opened: the tests stop at the parsed form.
 */
#include "jet/write/jet_sql.h"

#include <gtest/gtest.h>

namespace quillory::jet {
namespace {

// The statement is returned even after a failed parse, so callers use ASSERT on a vector's size
// before indexing where a short result is possible.
SqlStatement Parse(const std::string& sql) {
  SqlStatement st;
  Status s = ParseJetSql(sql, &st);
  EXPECT_TRUE(s.ok()) << sql << ": " << s.description();
  return st;
}

TEST(JetSql, CreateTableAsTheConverterWritesIt) {
  SqlStatement st = Parse(
      "CREATE TABLE [t]([id] identity,[name] varchar(50),[n] integer,[d] number,[x] double,[when] datetime,"
      "[c] char(8),[tt] char(255),[en] char(20),[m] memo,[b] BINARY,[lb] LONGBINARY,"
      "CONSTRAINT PrimaryKey primary key([id],[name]));");
  EXPECT_EQ(st.kind, SqlKind::kCreateTable);
  EXPECT_EQ(st.table, "t");
  struct Want {
    const char* name;
    ColumnType type;
    // The declared length for text and binary columns, 0 for the other types. BINARY without a
    // length gets 255.
    uint16_t size;
    bool autonumber;
  } want[] = {
      {"id", ColumnType::kLong, 0, true},       {"name", ColumnType::kText, 50, false},
      {"n", ColumnType::kLong, 0, false},       {"d", ColumnType::kDouble, 0, false},
      {"x", ColumnType::kDouble, 0, false},     {"when", ColumnType::kDateTime, 0, false},
      {"c", ColumnType::kText, 8, false},       {"tt", ColumnType::kText, 255, false},
      {"en", ColumnType::kText, 20, false},     {"m", ColumnType::kMemo, 0, false},
      {"b", ColumnType::kBinary, 255, false},   {"lb", ColumnType::kOle, 0, false},
  };
  // Must stop the test on a mismatch, since the loop below indexes both lists by the same count.
  ASSERT_EQ(st.columns.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(st.columns[i].name, want[i].name);
    EXPECT_EQ(st.columns[i].type, want[i].type) << want[i].name;
    EXPECT_EQ(st.columns[i].size, want[i].size) << want[i].name;
    EXPECT_EQ(st.columns[i].autonumber, want[i].autonumber) << want[i].name;
  }
  EXPECT_EQ(st.primary_key_name, "PrimaryKey");
  ASSERT_EQ(st.primary_key.size(), 2u);
  // Key columns keep the order in which the constraint names them.
  EXPECT_EQ(st.primary_key[1].name, "name");
}

TEST(JetSql, KeywordsAndTypesIgnoreCaseAndSynonymsMap) {
  // A length can change the type and not just the size: TEXT(10) is a text column, while text
  // alone is a memo. VARCHAR without a length stays text and gets 255.
  struct Case {
    const char* type;
    ColumnType want;
    uint16_t size;
  } cases[] = {
      {"INTEGER", ColumnType::kLong, 0},         {"Long", ColumnType::kLong, 0},
      {"SMALLINT", ColumnType::kInteger, 0},     {"byte", ColumnType::kByte, 0},
      {"COUNTER", ColumnType::kLong, 0},         {"AutoIncrement", ColumnType::kLong, 0},
      {"FLOAT", ColumnType::kDouble, 0},         {"double precision", ColumnType::kDouble, 0},
      {"REAL", ColumnType::kSingle, 0},          {"currency", ColumnType::kCurrency, 0},
      {"DATE", ColumnType::kDateTime, 0},        {"timestamp", ColumnType::kDateTime, 0},
      {"bit", ColumnType::kBoolean, 0},          {"YESNO", ColumnType::kBoolean, 0},
      {"TEXT(10)", ColumnType::kText, 10},       {"text", ColumnType::kMemo, 0},
      {"VARCHAR", ColumnType::kText, 255},       {"char varying(12)", ColumnType::kText, 12},
      {"LONGTEXT", ColumnType::kMemo, 0},        {"varbinary(16)", ColumnType::kBinary, 16},
      {"image", ColumnType::kOle, 0},            {"GUID", ColumnType::kGuid, 0},
      {"decimal(10,2)", ColumnType::kDecimal, 0}, {"VarChar(255)", ColumnType::kText, 255},
  };
  for (const Case& c : cases) {
    SqlStatement st = Parse(std::string("create TABLE [t]([c] ") + c.type + ")");
    ASSERT_EQ(st.columns.size(), 1u) << c.type;
    EXPECT_EQ(st.columns[0].type, c.want) << c.type;
    EXPECT_EQ(st.columns[0].size, c.size) << c.type;
  }
  // The second number of a decimal goes into scale, while size stays 0. This statement also has
  // its names without brackets.
  EXPECT_EQ(Parse("create table t (c decimal(10,2))").columns[0].scale, 2);
  // char and varchar share the type kText, so this flag is what tells them apart.
  EXPECT_TRUE(Parse("CREATE TABLE [t]([c] char(8))").columns[0].fixed_length);
  EXPECT_FALSE(Parse("CREATE TABLE [t]([c] varchar(8) NOT NULL)").columns[0].fixed_length);
  EXPECT_TRUE(Parse("CREATE TABLE [t]([c] varchar(8) NOT NULL)").columns[0].not_null);
  EXPECT_EQ(Parse("CREATE TABLE [my table]([a b] integer)").columns[0].name, "a b");
}

TEST(JetSql, ColumnDefaultsAndNotNullInEitherOrder) {
  struct Case {
    const char* column;
    // The default is kept as source text and not evaluated: quotes stay doubled, and a leading =
    // stays. Commas and parentheses inside quotes do not end it, and a NULL or NOT NULL after it
    // is not part of it.
    const char* default_value;
    bool not_null;
  } cases[] = {
      {"[c] datetime DEFAULT Now()", "Now()", false},
      {"[c] integer default 0 NOT NULL", "0", true},
      {"[c] integer NOT NULL DEFAULT -1", "-1", true},
      {"[c] varchar(10) DEFAULT 'it''s, (really)'", "'it''s, (really)'", false},
      {"[c] varchar(10) DEFAULT \"O'Brien\" NULL", "\"O'Brien\"", false},
      {"[c] datetime DEFAULT Date() + 1", "Date() + 1", false},
      {"[c] integer DEFAULT =0", "=0", false},
      {"[c] datetime DEFAULT #2004-01-31#", "#2004-01-31#", false},
      {"[c] long DEFAULT GenUniqueID()", "GenUniqueID()", false},
      {"[c] uniqueidentifier DEFAULT GenGUID()", "GenGUID()", false},
      {"[c] integer", "", false},
  };
  for (const Case& c : cases) {
    // The second column shows that the default ends at the comma and does not swallow the rest of
    // the list.
    SqlStatement st = Parse(std::string("CREATE TABLE [t](") + c.column + ",[d] integer)");
    ASSERT_EQ(st.columns.size(), 2u) << c.column;
    EXPECT_EQ(st.columns[0].default_value, c.default_value) << c.column;
    EXPECT_EQ(st.columns[0].not_null, c.not_null) << c.column;
  }
  SqlStatement st;
  for (const char* bad : {"[c] integer DEFAULT", "[c] integer DEFAULT 1 DEFAULT 2", "[c] integer NOT NULL NULL",
                          "[c] integer DEFAULT (1", "[c] varchar(5) DEFAULT 'open"}) {
    // The closing parenthesis added here completes DEFAULT (1, which leaves the column list open;
    // after 'open it becomes part of the unfinished string. Both must fail for that reason.
    EXPECT_EQ(ParseJetSql(std::string("CREATE TABLE [t](") + bad + ")", &st).code(), kErrInCommand) << bad;
  }
}

TEST(JetSql, OtherStatements) {
  // Spaces inside the column list and a semicolon at the end are accepted.
  SqlStatement ci = Parse("CREATE UNIQUE INDEX [k] ON [t] ( [a], [b]);");
  EXPECT_EQ(ci.kind, SqlKind::kCreateIndex);
  EXPECT_TRUE(ci.unique);
  EXPECT_EQ(ci.index_name, "k");
  EXPECT_EQ(ci.table, "t");
  ASSERT_EQ(ci.index_columns.size(), 2u);
  EXPECT_EQ(ci.index_columns[1].name, "b");

  SqlStatement plain = Parse("create index [k2] on [t] ([a] DESC) WITH IGNORE NULL");
  EXPECT_FALSE(plain.unique);
  EXPECT_FALSE(plain.index_columns[0].ascending);
  EXPECT_TRUE(plain.ignore_null);

  SqlStatement drop = Parse("DROP TABLE [Order Details]");
  EXPECT_EQ(drop.kind, SqlKind::kDropTable);
  EXPECT_EQ(drop.table, "Order Details");

  // The closing bracket ends the name, so no space is needed before DROP; the same goes for
  // from[t] below.
  SqlStatement alter = Parse("ALTER TABLE [orders]DROP CONSTRAINT [customersorders]");
  EXPECT_EQ(alter.kind, SqlKind::kDropConstraint);
  EXPECT_EQ(alter.table, "orders");
  EXPECT_EQ(alter.constraint, "customersorders");

  SqlStatement del = Parse("delete from[t] ");
  EXPECT_EQ(del.kind, SqlKind::kDeleteAll);
  EXPECT_EQ(del.table, "t");

  SqlStatement sel = Parse("SELECT [a],[b c] FROM [t]");
  EXPECT_EQ(sel.kind, SqlKind::kSelect);
  // Inside brackets a space belongs to the name, so this is two columns and not three.
  EXPECT_EQ(sel.select_columns, (std::vector<std::string>{"a", "b c"}));
  SqlStatement count = Parse("select count(*) as nRecords from [t]");
  EXPECT_TRUE(count.select_count);
  // The alias keeps its capital letter although keywords ignore case.
  EXPECT_EQ(count.count_alias, "nRecords");
  EXPECT_TRUE(Parse("select * from t").select_all);
}

TEST(JetSql, ErrorsCarryJetsCodeAndWords) {
  struct Case {
    const char* sql;
    // Compared word for word. The limits fall into different errors: char(300) is too long, but
    // char(0) is a syntax error in the field. Field names ignore case, so [A] repeats [a], and the
    // message quotes the second spelling.
    const char* description;
  } cases[] = {
      {"CREATE TABLE [t](", "Syntax error in CREATE TABLE statement."},
      {"CREATE TABLE [t]()", "Syntax error in CREATE TABLE statement."},
      {"CREATE TABLE [t]([a] varchar(256))", "Size of field 'a' is too long."},
      {"CREATE TABLE [t]([a] char(300))", "Size of field 'a' is too long."},
      {"CREATE TABLE [t]([a] binary(256))", "Size of field 'a' is too long."},
      {"CREATE TABLE [t]([a] char(0))", "Syntax error in field definition."},
      {"CREATE TABLE [t]([a] )", "Syntax error in field definition."},
      {"CREATE TABLE [t]([a] blob)", "Syntax error in field definition."},
      {"CREATE TABLE [t]([a] integer(4))", "Syntax error in field definition."},
      {"CREATE TABLE [t]([a] integer,[A] integer)", "Field 'A' already exists."},
      {"CREATE TABLE [t]([a.b] integer)",
       "'a.b' is not a valid name. Make sure that it does not include invalid characters or punctuation and "
       "that it is not too long."},
      {"CREATE TABLE [t]([a] decimal(30,2))", "Invalid precision for decimal data type."},
      {"CREATE TABLE [t]([a] integer,CONSTRAINT PrimaryKey primary key([b]))",
       "Column 'b' in the primary key does not exist."},
      {"CREATE TABLE [t]([a] integer) extra", "Syntax error in CREATE TABLE statement."},
      {"CREATE INDEX [k] ON [t]", "Syntax error in CREATE INDEX statement."},
      {"CREATE INDEX [k] ON [t] ([a], [a])", "Syntax error in CREATE INDEX statement."},
      {"DROP TABLE", "Syntax error in DROP TABLE or DROP INDEX."},
      {"ALTER TABLE [t] DROP [r]", "Syntax error in ALTER TABLE statement."},
      {"DELETE [t]", "Syntax error in DELETE statement."},
      {"SELECT [a] [t]", "Syntax error in FROM clause."},
      {"UPSERT [t]", "Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or 'UPDATE'."},
      {"", "Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or 'UPDATE'."},
  };
  for (const Case& c : cases) {
    // A new statement for each case, so nothing parsed earlier can carry over.
    SqlStatement st;
    Status s = ParseJetSql(c.sql, &st);
    EXPECT_EQ(s.code(), kErrInCommand) << c.sql;
    EXPECT_EQ(s.description(), c.description) << c.sql;
  }
  SqlStatement st;
  // The bracket is never closed, so the name has no end.
  EXPECT_EQ(ParseJetSql("DROP TABLE [t", &st).code(), kErrInCommand);
  std::string many = "CREATE TABLE [t](";
  // c0 to c255 are 256 different names, one more than the 255 fields a Jet table can have. They
  // must differ, or the duplicate-name error could come first.
  for (int i = 0; i < 256; ++i) many += (i ? ",[c" : "[c") + std::to_string(i) + "] integer";
  EXPECT_EQ(ParseJetSql(many + ")", &st).description(), "Too many fields defined.");
  // 64 characters is the longest name allowed: 65 fails here and 64 passes on the next line.
  EXPECT_EQ(ParseJetSql("CREATE TABLE [t]([" + std::string(65, 'x') + "] integer)", &st).code(), kErrInCommand);
  EXPECT_TRUE(ParseJetSql("CREATE TABLE [t]([" + std::string(64, 'x') + "] integer)", &st).ok());
  // Jet counts UTF-16 units: a character beyond U+FFFF counts twice.
  const std::string emoji = "\xF0\x9F\x98\x8A", accented = "\xC3\xA9";
  // 63 + 2 = 65 units, one too many; with 62 letters it is 64 and passes.
  EXPECT_EQ(ParseJetSql("CREATE TABLE [t]([" + std::string(63, 'x') + emoji + "] integer)", &st).code(), kErrInCommand);
  EXPECT_TRUE(ParseJetSql("CREATE TABLE [t]([" + std::string(62, 'x') + emoji + "] integer)", &st).ok());
  // The accented letter takes two bytes in UTF-8 but one UTF-16 unit, so 63 + 1 = 64 fits.
  // Counting bytes would refuse it.
  EXPECT_TRUE(ParseJetSql("CREATE TABLE [t]([" + std::string(63, 'x') + accented + "] integer)", &st).ok());
  // The byte FF never occurs in UTF-8. The literal is split because b is a hex digit and would
  // otherwise be read as part of the escape.
  EXPECT_EQ(ParseJetSql("CREATE TABLE [t]([a\xFF" "b] integer)", &st).description(),
            "The statement is not valid UTF-8 text.");
}

}  // namespace
}  // namespace quillory::jet
