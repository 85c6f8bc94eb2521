// The ADO/ADOX stand-in: connection strings, opening, schema rowsets and
// their filters, record sets and the catalog, on the real Access files.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jet/ado/ado.h"
#include "jet/format/coding.h"
#include "jet/tests/test_files.h"

namespace quillory::ADODB {
namespace {

using jet::testing::FixturePath;
using jet::testing::ReadFileBytes;
using jet::testing::TmpPath;
using jet::testing::WriteFileBytes;

// Path and password go through QuoteValue, so a semicolon in either, as in the password "pw;1"
// used below, does not end the value early.
std::string JetString(const std::string& path, const std::string& password = "") {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + ConnectionString::QuoteValue(path) +
         ";Persist Security Info=False;Jet OLEDB:Database Password=" + ConnectionString::QuoteValue(password);
}

// A copy of a fixture (in the scratch folder) with column flag bits set by
// hand on one column, or with the table definition's row count changed
// (row_count >= 0). The definition must fit on its first page.
std::string PatchedCopy(const std::string& fixture, const std::string& table, const std::string& column,
                        uint8_t flag_bits, int64_t row_count = -1) {
  std::string file = ReadFileBytes(FixturePath(fixture));
  std::unique_ptr<jet::Database> db;
  // The copy is opened from memory only to learn where the table's definition lies; the edits then
  // go into the raw bytes in `file`.
  EXPECT_TRUE(jet::Database::OpenFile(jet::NewMemoryFile(file), "", &db).ok());
  // ASSERT macros need a function returning void, so failures here are recorded with EXPECT and
  // the function leaves with an empty path.
  if (!db) return "";
  std::shared_ptr<const jet::TableInfo> t;
  EXPECT_TRUE(db->GetTable(table, &t).ok()) << table;
  if (!t) return "";
  const bool j3 = db->version() == jet::JetVersion::kJet3;
  const size_t tdef = size_t(t->def.tdef_page) * db->header().page_size;
  if (!column.empty()) {
    const int i = jet::FindColumn(t->def, column.c_str());
    EXPECT_GE(i, 0) << column;
    // The flag byte lies behind the entries of all real indexes and of the preceding columns. In a
    // Jet 4 file with one real index, column 2 gives 63 + 12 + 50 + 15 = 140.
    const size_t at = j3 ? 43 + 8 * t->def.real_indexes.size() + 18 * size_t(i) + 13
                         : 63 + 12 * t->def.real_indexes.size() + 25 * size_t(i) + 15;
    // The offset is simply added to the definition's first page, so a larger one would land in an
    // unrelated page.
    EXPECT_LT(at, db->header().page_size);
    // The bits are added by OR, so the flags the column already has stay set.
    file[tdef + at] = char(uint8_t(file[tdef + at]) | flag_bits);
  }
  // Zero is a count a test may want to set, so only a negative value means "leave it". The field
  // lies at offset 12 in Jet 3 and 16 in Jet 4.
  if (row_count >= 0) jet::Put32(reinterpret_cast<uint8_t*>(file.data()) + tdef + (j3 ? 12 : 16), uint32_t(row_count));
  // The name does not include the fixture, so copies for the same table and column share one path.
  // Callers use a copy before they make the next one.
  std::string path = TmpPath("patched-" + table + "-" + column + ".mdb");
  WriteFileBytes(path, file);
  return path;
}

// Runs `f` and returns the number of the ComError it throws (0 if none).
template <typename F>
uint32_t ErrorOf(F&& f) {
  // Only ComError is caught; another exception type passes through and fails the test. Each
  // ComError must also carry a description.
  try {
    f();
  } catch (const ComError& e) {
    EXPECT_FALSE(e.Description.empty());
    return e.Number;
  }
  return 0;
}

TEST(ConnectionStringTest, ParsesTheFormsTheCallersBuild) {
  // The cases cover a leading blank, an empty password, keys in other letter case with blanks
  // around the equals sign, and quoted values. In the last one, 'it''s;x' must come out as it's;x:
  // the doubled quote becomes one and the semicolon stays.
  struct Case {
    std::string text;
    std::string provider, source, password;
    int mode;
  } cases[] = {
      {" Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/data/sales.mdb;Mode=ReadWrite;Persist Security Info=False;"
       "Jet OLEDB:Database Password=",
       "Microsoft.Jet.OLEDB.4.0", "/data/sales.mdb", "", adModeReadWrite},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\a b\\x.mdb;Persist Security Info=False;"
       "Jet OLEDB:Database Password=s3cret",
       "Microsoft.Jet.OLEDB.4.0", "C:\\a b\\x.mdb", "s3cret", adModeUnknown},
      {"provider = Microsoft.Jet.OLEDB.4.0 ; DATA SOURCE=x.mdb;jet oledb:database password=p;Mode=Share Exclusive",
       "Microsoft.Jet.OLEDB.4.0", "x.mdb", "p", adModeShareExclusive},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"/a;b.mdb\";Jet OLEDB:Database Password='it''s;x'",
       "Microsoft.Jet.OLEDB.4.0", "/a;b.mdb", "it's;x", adModeUnknown},
  };
  for (const Case& c : cases) {
    ConnectionString cs = ConnectionString::Parse(c.text);
    EXPECT_EQ(cs.provider, c.provider) << c.text;
    EXPECT_EQ(cs.data_source, c.source) << c.text;
    EXPECT_EQ(cs.database_password, c.password) << c.text;
    EXPECT_EQ(cs.mode, c.mode) << c.text;
  }
  // Quoting keeps a value from adding keys of its own.
  for (std::string value : {"plain", "a;Data Source=/etc/passwd", "say \"hi\"", " lead", "'q'", ""}) {
    // If quoting failed, the second value would replace the data source with its own. Mode stands
    // last to show that parsing resumes correctly after the quoted value.
    ConnectionString cs = ConnectionString::Parse("Data Source=x.mdb;Jet OLEDB:Database Password=" +
                                                  ConnectionString::QuoteValue(value) + ";Mode=Read");
    EXPECT_EQ(cs.database_password, value);
    EXPECT_EQ(cs.data_source, "x.mdb");
    EXPECT_EQ(cs.mode, adModeRead);
  }
  // A value without special characters is passed through with no quotes added.
  EXPECT_EQ(ConnectionString::QuoteValue("plain"), "plain");
}

TEST(ConnectionTest, OpenCloseAndFailures) {
  Connection cnn;
  EXPECT_EQ(cnn.State(), adStateClosed);
  cnn.Open(JetString(FixturePath("jet4/indexTest.mdb")), "", "", -1);
  EXPECT_EQ(cnn.State(), adStateOpen);
  // Opening an open connection is an error of its own; the connection has to be closed first.
  EXPECT_EQ(ErrorOf([&] { cnn.Open(JetString(FixturePath("jet4/indexTest.mdb"))); }), kErrObjectOpen);
  cnn.Close();
  EXPECT_EQ(cnn.State(), adStateClosed);
  // Closing twice is an error, not a silent no-op.
  EXPECT_EQ(ErrorOf([&] { cnn.Close(); }), kErrObjectClosed);
  EXPECT_EQ(ErrorOf([&] { cnn.OpenSchema(adSchemaTables); }), kErrObjectClosed);

  std::string file = ReadFileBytes(FixturePath("jet4/indexTest.mdb"));
  // The semicolon in the password makes the "right password" case below depend on quoting as well.
  jet::testing::SetJet4Password(file, u"pw;1");
  std::string protected_path = TmpPath("ado-password.mdb");
  WriteFileBytes(protected_path, file);

  struct Case {
    const char* what;
    std::string text;
    uint32_t number;
  } cases[] = {
      {"missing file", JetString(TmpPath("missing.mdb")), jet::kErrFail},
      {"no data source", "Provider=Microsoft.Jet.OLEDB.4.0;", jet::kErrFail},
      {"another provider", "Provider=SQLOLEDB;Data Source=x", kErrProviderNotFound},
      {"missing password", JetString(protected_path), jet::kErrAuthFailed},
      {"wrong password", JetString(protected_path, "pw;2"), jet::kErrAuthFailed},
      {"right password", JetString(protected_path, "pw;1"), 0},
  };
  for (const Case& c : cases) {
    // A new connection for each case, so that a successful open cannot affect the next one.
    Connection k;
    EXPECT_EQ(ErrorOf([&] { k.Open(c.text, "", "", -1); }), c.number) << c.what;
    // After a failed open the connection must report itself closed.
    EXPECT_EQ(k.State(), c.number == 0 ? adStateOpen : adStateClosed) << c.what;
  }
}

// Holds one connection per test. GoogleTest builds a new fixture object for each test, so each
// starts with cnn_ closed.
class SchemaTest : public ::testing::Test {
 protected:
  void Open(const char* fixture) { cnn_.Open(JetString(FixturePath(fixture))); }
  // The rows of the columns rowset for one table, by column name.
  std::map<std::string, std::map<std::string, Variant>> Columns(const std::string& table) {
    auto rs = cnn_.OpenSchema(adSchemaColumns);
    // The name is put into the filter unchanged, so a caller must double any single quote in it,
    // as the test with Tab'e3 does.
    rs->Filter("table_name = '" + table + "'");
    std::map<std::string, std::map<std::string, Variant>> out;
    for (; !rs->Eof(); rs->MoveNext()) {
      // Keyed by column name, the result loses the rowset's order; tests that care about order
      // look at ordinal_position.
      auto& row = out[(*rs)["column_name"].ToText()];
      // The record set finds a column in any letter case, but the map keeps the spelling used
      // here, so lookups in the result must match it exactly.
      for (const char* name : {"ordinal_position", "data_type", "COLUMN_DEFAULT", "column_hasdefault",
                               "numeric_precision", "numeric_scale", "character_maximum_length", "is_nullable"})
        row[name] = (*rs)[name];
    }
    return out;
  }
  Connection cnn_;
};

TEST_F(SchemaTest, TablesFilterKeepsExactlyTheUserTables) {
  Open("jet4/indexTest.mdb");
  auto rs = cnn_.OpenSchema(adSchemaTables);
  size_t all = 0;
  for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) ++all;
  rs->Filter("table_type = 'table'");
  std::vector<std::string> names;
  for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) names.push_back((*rs)["table_name"].ToText());
  EXPECT_EQ(names, (std::vector<std::string>{"Table1", "Table2", "Table3"}));
  EXPECT_GT(all, names.size());  // the system tables are there too
  // Filter(0) removes the filter and returns to the first row: the loop below counts all rows
  // without calling MoveFirst.
  rs->Filter(0);
  size_t again = 0;
  for (; !rs->Eof(); rs->MoveNext()) ++again;
  EXPECT_EQ(again, all);
  // A filter that matches nothing leaves the set at both ends at once, and then moving or reading
  // a field throws.
  rs->Filter("table_type = 'table' AND table_name = 'nosuch'");
  EXPECT_TRUE(rs->Eof());
  EXPECT_TRUE(rs->Bof());
  EXPECT_EQ(ErrorOf([&] { rs->MoveNext(); }), kErrBofOrEof);
  EXPECT_EQ(ErrorOf([&] { (*rs)["table_name"]; }), kErrBofOrEof);
  // An incomplete expression and an unknown column are told apart by their error numbers.
  EXPECT_EQ(ErrorOf([&] { rs->Filter("table_type = "); }), kErrWrongArguments);
  EXPECT_EQ(ErrorOf([&] { rs->Filter("no_such_column = 1"); }), kErrItemNotFound);
}

TEST_F(SchemaTest, ColumnValuesTheSchemaLoaderCompares) {
  // Variants compare equal only when kind and value both agree. The expected numbers are therefore
  // spelled as int32_t; the same number held as int16_t would not match.
  struct Expect {
    const char* fixture;
    const char* table;
    const char* column;
    int data_type;
    // Zero and null differ here: PROJ_PROP_AUTHOR has length 0 and PROJ_NAME 255, both with data
    // type 130, while a numeric column has null.
    Variant max_length;   // character_maximum_length (null where none)
    Variant column_default;
    bool nullable;
    Variant precision, scale;
  };
  const Variant null = Variant::MakeNull();
  const Expect cases[] = {
      {"jet4/test2.mdb", "MSP_PROJECTS", "PROJ_PROP_AUTHOR", 130, Variant(int32_t(0)), null, true, null, null},
      {"jet4/test2.mdb", "MSP_PROJECTS", "PROJ_NAME", 130, Variant(int32_t(255)), null, true, null, null},
      {"jet4/test2.mdb", "MSP_PROJECTS", "RESERVED_BINARY_DATA", 128, Variant(int32_t(0)), null, true, null, null},
      {"jet4/index-codes.mdb", "Table13", "data", 72, null, Variant("GenGUID()"), true, null, null},
      {"jet4/index-codes.mdb", "Table7", "data", 131, null, Variant("0"), true, Variant(int32_t(20)),
       Variant(int32_t(10))},
      {"jet4/index-codes.mdb", "Table9", "data", 17, null, Variant("0"), true, Variant(int32_t(3)), null},
      {"jet4/fixedTextTest.mdb", "users", "i_user_id", 3, null, null, false, Variant(int32_t(10)), null},
      {"jet3/test.mdb", "Table3", "a", 3, null, null, true, Variant(int32_t(10)), null},
      {"jet3/test.mdb", "Table1", "B", 130, Variant(int32_t(100)), null, true, null, null},
      {"jet3/test.mdb", "Table1", "I", 11, null, null, true, null, null},
  };
  for (const Expect& e : cases) {
    // Each case opens its own fixture through a local connection; cnn_ is not used.
    Connection cnn;
    cnn.Open(JetString(FixturePath(e.fixture)));
    auto rs = cnn.OpenSchema(adSchemaColumns);
    rs->Filter(std::string("table_name = '") + e.table + "' AND column_name = '" + e.column + "'");
    // Fatal, because reading a field without a current row throws.
    ASSERT_FALSE(rs->Eof()) << e.table << "." << e.column;
    std::string where = std::string(e.fixture) + " " + e.table + "." + e.column;
    EXPECT_EQ((*rs)["data_type"].AsInt64(), e.data_type) << where;
    EXPECT_EQ((*rs)["character_maximum_length"], e.max_length) << where;
    EXPECT_EQ((*rs)["COLUMN_DEFAULT"], e.column_default) << where;
    // The flag and the default must agree: a null default means column_hasdefault is false.
    EXPECT_EQ((*rs)["column_hasdefault"].AsBool(), !e.column_default.null()) << where;
    EXPECT_EQ((*rs)["is_nullable"].AsBool(), e.nullable) << where;
    EXPECT_EQ((*rs)["numeric_precision"], e.precision) << where;
    EXPECT_EQ((*rs)["numeric_scale"], e.scale) << where;
    // Table and column name together must select exactly one row.
    rs->MoveNext();
    EXPECT_TRUE(rs->Eof()) << where;
  }
}

TEST_F(SchemaTest, ColumnsComeInOrdinalOrderPerTable) {
  Open("jet4/delColTest.mdb");  // columns were deleted and added
  auto cols = Columns("Table1");
  // The lookups below use operator[], which would quietly add a missing column, so the count is
  // checked first.
  ASSERT_EQ(cols.size(), 4u);
  // The ordinals run from 1 to 4 without gaps, although columns were deleted from this table.
  EXPECT_EQ(cols["id"]["ordinal_position"].AsInt64(), 1);
  EXPECT_EQ(cols["id2"]["ordinal_position"].AsInt64(), 2);
  EXPECT_EQ(cols["data"]["ordinal_position"].AsInt64(), 3);
  EXPECT_EQ(cols["data2"]["ordinal_position"].AsInt64(), 4);
}

TEST_F(SchemaTest, PrimaryKeysForeignKeysAndProviderTypes) {
  Open("jet4/indexTest.mdb");
  auto pk = cnn_.OpenSchema(adSchemaPrimaryKeys);
  pk->Filter("table_name = 'Table1'");
  ASSERT_FALSE(pk->Eof());
  EXPECT_EQ((*pk)["column_name"].ToText(), "id");
  // A second row would mean a key of more than one column.
  pk->MoveNext();
  EXPECT_TRUE(pk->Eof());

  auto fk = cnn_.OpenSchema(adSchemaForeignKeys);
  fk->Filter("FK_NAME = 'Table2Table1'");
  ASSERT_FALSE(fk->Eof());
  // The relationship's primary side is Table2 and its foreign side Table1, in the same order as in
  // its name.
  EXPECT_EQ((*fk)["PK_TABLE_NAME"].ToText(), "Table2");
  EXPECT_EQ((*fk)["FK_TABLE_NAME"].ToText(), "Table1");
  EXPECT_EQ((*fk)["FK_COLUMN_NAME"].ToText(), "otherfk1");
  EXPECT_EQ((*fk)["DELETE_RULE"].ToText(), "CASCADE");

  auto types = cnn_.OpenSchema(adSchemaProviderTypes);
  std::map<int64_t, std::string> last;
  // If several rows share a DATA_TYPE, the last one wins, so the test fixes which name comes last
  // for each code, such as VARCHAR for 130.
  for (; !types->Eof(); types->MoveNext()) last[(*types)["DATA_TYPE"].AsInt64()] = (*types)["type_name"].ToText();
  std::map<int64_t, std::string> expected = {{2, "SHORT"},   {3, "LONG"},      {4, "SINGLE"},    {5, "DOUBLE"},
                                             {6, "CURRENCY"}, {7, "DATETIME"}, {11, "BIT"},      {17, "BYTE"},
                                             {72, "GUID"},    {128, "LONGBINARY"}, {130, "VARCHAR"}, {131, "DECIMAL"}};
  EXPECT_EQ(last, expected);
}

TEST_F(SchemaTest, TableNameWithAQuoteFiltersToItsOwnColumns) {
  // Rename Table3 to Tab'e3 in a copy (the UTF-16 name in the catalog and
  // in the relationships table).
  std::string file = ReadFileBytes(FixturePath("jet4/indexTest.mdb"));
  // The explicit length of 12 is needed because the text contains zero bytes. The literal is split
  // before the 3, since "\03" would be read as a single octal escape.
  const std::string from("T\0a\0b\0l\0e\0" "3\0", 12), to("T\0a\0b\0'\0e\0" "3\0", 12);
  // Both names take 12 bytes, so the replacement moves nothing else in the file.
  for (size_t at = file.find(from); at != std::string::npos; at = file.find(from, at + 1)) file.replace(at, 12, to);
  std::string path = TmpPath("quote.mdb");
  WriteFileBytes(path, file);
  cnn_.Open(JetString(path));
  // In a filter the quote is written twice; in the bracketed SQL name below it stands once.
  auto cols = Columns("Tab''e3");
  EXPECT_EQ(cols.size(), 2u);
  EXPECT_TRUE(cols.count("id") && cols.count("data"));
  auto rs = std::make_shared<Recordset>();
  rs->Open("select count(*) as nRecords from [Tab'e3]", cnn_, adOpenKeyset);
  EXPECT_EQ(rs->Fields("nRecords").Value().AsInt64(), 4);
}

TEST(RecordsetTest, CountSelectAndTable) {
  Connection cnn;
  cnn.Open(JetString(FixturePath("jet3/test.mdb")));
  Recordset count;
  count.Open("select count(*) as nRecords from [Table1]", cnn, adOpenKeyset);
  EXPECT_EQ(count.Fields(0).Name(), "nRecords");
  // Fields are found by position or by name in any letter case. A count has type 3, a 32-bit
  // integer, and so its value is compared as int32_t.
  EXPECT_EQ(count.Fields("NRECORDS").Type(), 3);
  EXPECT_EQ(count.Fields("nRecords").Value(), Variant(int32_t(2)));
  count.Close();
  EXPECT_EQ(count.State(), adStateClosed);

  Recordset rs;
  rs.Open("SELECT [A],[C],[E],[G],[H],[I] FROM [Table1]", cnn, adOpenKeyset, adLockOptimistic);
  ASSERT_EQ(rs.FieldCount(), 6u);
  std::vector<int> types;
  for (size_t i = 0; i < rs.FieldCount(); ++i) types.push_back(rs.Fields(i).Type());
  // Text column A has type 202 here, whereas the columns rowset reports text as 130. The others
  // keep the rowset's codes, such as 17 for a byte and 7 for a date.
  EXPECT_EQ(types, (std::vector<int>{202, 17, 3, 7, 6, 11}));
  int rows = 0;
  for (; !rs.Eof(); rs.MoveNext()) {
    EXPECT_EQ(rs.Fields("a").Value().kind(), Variant::Kind::kText);
    ++rows;
  }
  EXPECT_EQ(rows, 2);
  // Reaching the end is fine, but moving on from there throws; MoveFirst then makes the rows
  // readable again.
  EXPECT_EQ(ErrorOf([&] { rs.MoveNext(); }), kErrBofOrEof);
  rs.MoveFirst();
  EXPECT_FALSE(rs.Eof());
  EXPECT_EQ(ErrorOf([&] { rs.Fields("nosuch"); }), kErrItemNotFound);
  // Adding rows is refused even though the set was opened with adLockOptimistic.
  EXPECT_EQ(ErrorOf([&] { rs.AddNew(); }), kErrNotSupported);

  Recordset table;
  // The lock type is set beforehand and left unspecified in Open. With adCmdTable the text is a
  // table name, not a SELECT statement.
  table.LockType(adLockOptimistic);
  table.Open("[Table3]", cnn, adOpenUnspecified, adLockUnspecified, adCmdTable);
  EXPECT_EQ(table.FieldCount(), 2u);
  EXPECT_TRUE(table.Eof());  // an empty table
  EXPECT_TRUE(table.Bof());

  // A missing column, a missing table, a misspelt keyword, an absent table name and a WHERE clause
  // all give the same error number.
  struct Bad {
    const char* sql;
  } bad[] = {{"SELECT [nosuch] FROM [Table1]"}, {"SELECT * FROM [NoTable]"}, {"SELEC * FROM [Table1]"},
             {"SELECT [A] FROM"}, {"SELECT [A] FROM [Table1] WHERE x"}};
  for (const Bad& b : bad) {
    Recordset r;
    EXPECT_EQ(ErrorOf([&] { r.Open(b.sql, cnn, adOpenKeyset, adLockOptimistic); }), jet::kErrInCommand) << b.sql;
  }
}

// A table read to its end that held another number of rows than its
// definition counts is told through the connection's InfoMessage, once,
// after the last row (Access itself leaves such counts behind at times;
// damage does too).
TEST(RecordsetTest, RowsOffTheDefinitionsCountAreTold) {
  struct Case {
    const char* what;
    const char* fixture;
    const char* table;
    int64_t row_count;  // set by hand when >= 0
    std::vector<std::string> told;
  } cases[] = {
      {"a count Access left one short", "jet4/index-codes.mdb", "Table1", -1,
       {"The table 'Table1' holds 275 rows, but its definition counts 274."}},
      {"a count that matches", "jet4/compIndexTest.mdb", "Table1", -1, {}},
      {"a Jet 4 count too high", "jet4/compIndexTest.mdb", "Table1", 600,
       {"The table 'Table1' holds 512 rows, but its definition counts 600."}},
      {"a Jet 3 count of none", "jet3/test.mdb", "Table1", 0,
       {"The table 'Table1' holds 2 rows, but its definition counts 0."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only a case with a count of zero or more needs a patched copy; -1 reads the fixture itself.
    std::string path = c.row_count >= 0 ? PatchedCopy(c.fixture, c.table, "", 0, c.row_count) : FixturePath(c.fixture);
    Connection cnn;
    cnn.Open(JetString(path));
    std::vector<std::string> told;
    cnn.InfoMessage = [&](const std::string& text) { told.push_back(text); };
    Recordset count;
    count.Open(std::string("SELECT COUNT(*) AS n FROM [") + c.table + "]", cnn, adOpenKeyset);
    // This holds for the mismatched tables too: a COUNT(*) query does not trigger the message.
    EXPECT_EQ(told, std::vector<std::string>{}) << "counting alone tells nothing";

    Recordset rs;
    rs.Open(std::string("SELECT * FROM [") + c.table + "]", cnn, adOpenKeyset, adLockOptimistic);
    // Checked on every row, so a message sent before the end is caught at the row where it
    // appears.
    for (; !rs.Eof(); rs.MoveNext()) ASSERT_EQ(told, std::vector<std::string>{}) << "told before the end";
    EXPECT_EQ(told, c.told);
    // A second pass over the same record set must not repeat the message.
    rs.MoveFirst();
    while (!rs.Eof()) rs.MoveNext();
    EXPECT_EQ(told, c.told) << "once per record set";

    // The message is due once per record set, not once per connection, so a new set on the same
    // table tells it again.
    told.clear();
    auto table = cnn.Execute(std::string("[") + c.table + "]", nullptr, adCmdTable);
    while (!table->Eof()) table->MoveNext();
    EXPECT_EQ(told, c.told) << "a table opened through Execute";
  }
}

TEST(RecordsetTest, ValuesKeepTheirTypesAndNulls) {
  Connection cnn;
  cnn.Open(JetString(FixturePath("jet4/overflowTest.mdb")));
  Recordset rs;
  rs.Open("SELECT * FROM Table1", cnn, adOpenKeyset, adLockOptimistic);
  ASSERT_FALSE(rs.Eof());
  EXPECT_EQ(rs.Fields("data1").Value(), Variant("row1col1"));
  // A missing value in a row is null, which is a different kind from an empty Variant.
  EXPECT_TRUE(rs.Fields("data3").Value().null());
  EXPECT_FALSE(rs.Fields("data3").Value().empty());
}

TEST(CatalogTest, ColumnsPropertiesAndIndexes) {
  Connection cnn;
  cnn.Open(JetString(FixturePath("jet3/test.mdb")));
  ADOX::Catalog cat;
  // A catalog without a connection reports the same error as a closed connection.
  EXPECT_EQ(ErrorOf([&] { cat.Tables("Table3"); }), kErrObjectClosed);
  cat.ActiveConnection(cnn);
  // The property is reached by position here and by name in the auto GUID test; table names match
  // in any letter case.
  EXPECT_EQ(cat.Tables("table3").Columns("a").Properties(0).Name, "Autoincrement");
  EXPECT_TRUE(cat.Tables("Table3").Columns("a").Properties(0).Value.AsBool());
  EXPECT_FALSE(cat.Tables("Table3").Columns("b").Properties(0).Value.AsBool());
  EXPECT_EQ(ErrorOf([&] { cat.Tables("nosuch"); }), kErrItemNotFound);
  EXPECT_EQ(ErrorOf([&] { cat.Tables("Table3").Columns("nosuch"); }), kErrItemNotFound);

  Connection cnn4;
  cnn4.Open(JetString(FixturePath("jet4/test2.mdb")));
  // The same catalog can be pointed at another database, and lookups then go to the new
  // connection.
  cat.ActiveConnection(cnn4);
  // The catalog tells apart two text columns that the columns rowset both reports as 130: 203 for
  // the one of length 0, 202 for the one of length 255.
  EXPECT_EQ(cat.Tables("MSP_PROJECTS").Columns("PROJ_PROP_AUTHOR").Type, 203);
  EXPECT_EQ(cat.Tables("MSP_PROJECTS").Columns("PROJ_NAME").Type, 202);

  Connection cnn5;
  cnn5.Open(JetString(FixturePath("jet4/indexTest.mdb")));
  cat.ActiveConnection(cnn5);
  auto& indexes = cat.Tables("Table1").Indexes();
  std::vector<std::string> names;
  for (size_t i = 0; i < indexes.Count(); ++i) names.push_back(indexes(i).Name);
  // Foreign-key indexes are not the table's own.
  EXPECT_EQ(names, (std::vector<std::string>{"id", "PrimaryKey"}));
  ADOX::Index& pk = cat.Tables("Table1").Indexes("PrimaryKey");
  EXPECT_TRUE(pk.PrimaryKey);
  EXPECT_TRUE(pk.Unique);
  ASSERT_EQ(pk.Columns().Count(), 1u);
  EXPECT_EQ(pk.Columns(0).Name, "id");
  // The index named "id" is not unique, so uniqueness is reported for each index separately.
  EXPECT_FALSE(cat.Tables("Table1").Indexes("id").Unique);
}

// Column flag 0x40 makes a GUID column of a Jet 4 file an auto GUID, and
// means nothing on other columns or in Jet 3 files, where Access 97 leaves
// it on columns of other kinds (an Access 97 auto GUID has its GenGUID()
// default property instead).
TEST(CatalogTest, AutoGuidOnlyOnGuidColumnsOfJet4Files) {
  struct Case {
    const char* what;
    const char* fixture;
    const char* table;
    const char* column;
    bool set_flag;           // 0x40 set by hand in a copy
    Variant column_default;  // in the columns rowset
    bool auto_generate;      // ADOX "Jet OLEDB:AutoGenerate"
  };
  const Variant null = Variant::MakeNull();
  // The first and last cases use fixtures as they are. The others set the flag by hand on columns
  // that must ignore it, so that neither the flag alone nor a GenGUID() default alone is taken for
  // an auto GUID.
  const Case cases[] = {
      {"Jet 4 auto GUID", "jet4/index-codes.mdb", "Table13", "data", false, Variant("GenGUID()"), true},
      {"Jet 4 byte column with the flag", "jet4/index-codes.mdb", "Table9", "data", true, Variant("0"), false},
      {"Jet 3 date column with the flag", "jet3/test.mdb", "Table1", "G", true, null, false},
      {"Jet 3 byte column with the flag", "jet3/test.mdb", "Table1", "C", true, Variant("0"), false},
      {"Jet 3 text column with the flag", "jet3/test.mdb", "Table1", "A", true, null, false},
      {"Jet 3 auto GUID, flag and default property", "jet3/test.mdb", "Table4", "data", false, Variant("GenGUID()"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The copy differs from its fixture only in this one column's flag byte.
    std::string path = c.set_flag ? PatchedCopy(c.fixture, c.table, c.column, 0x40) : FixturePath(c.fixture);
    Connection cnn;
    cnn.Open(JetString(path));
    auto rs = cnn.OpenSchema(adSchemaColumns);
    rs->Filter(std::string("table_name = '") + c.table + "' AND column_name = '" + c.column + "'");
    ASSERT_FALSE(rs->Eof());
    EXPECT_EQ((*rs)["COLUMN_DEFAULT"], c.column_default);
    // Setting the flag must not make a default appear: the Jet 3 date and text columns still have
    // none.
    EXPECT_EQ((*rs)["column_hasdefault"].AsBool(), !c.column_default.null());
    ADOX::Catalog cat;
    cat.ActiveConnection(cnn);
    EXPECT_EQ(cat.Tables(c.table).Columns(c.column).Properties("Jet OLEDB:AutoGenerate").Value.AsBool(),
              c.auto_generate);
    // The row values are read as before.
    Recordset rows;
    // Reading to the end checks that the flag does not make a row of the column fail to decode
    // with an exception.
    rows.Open(std::string("SELECT [") + c.column + "] FROM [" + c.table + "]", cnn, adOpenKeyset);
    while (!rows.Eof()) rows.MoveNext();
  }
}

}  // namespace
}  // namespace quillory::ADODB
