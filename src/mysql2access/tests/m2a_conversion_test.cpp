// The conversion against the test server: every MySQL type at its limits
// into a new file, read back with our reader, mdbtools and mdb-reader;
// keys, names and existing Access files.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <algorithm>
#include <filesystem>

#include "jet/tests/compare_readers.h"
#include "mysql2access/tests/m2a_test_env.h"

namespace quillory::test {
namespace {

using jet::testing::ExpectSameAsOtherReaders;
using jet::testing::ReadFileBytes;
using jet::testing::ScratchPath;
using jet::testing::WriteFileBytes;

std::string Hex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// The user tables of an Access database, sorted.
std::vector<std::string> UserTables(jet::Database& db) {
  std::vector<std::string> names;
  for (const jet::CatalogEntry* e : db.TableEntries()) {
    if (jet::Database::KindOf(*e) == jet::TableKind::kUser) names.push_back(e->name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ConversionTest : public M2ATest {
 protected:
  // Checks every value of an Access table against the MySQL rows of the
  // same columns, by the MySQL column type.
  void ExpectSameValues(const std::string& mysql_table, const std::string& access_path, const std::string& access_table,
                        const std::string& order_by) {
    auto types = Rows("SELECT COLUMN_NAME, DATA_TYPE, COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                      "DATABASE() AND TABLE_NAME = '" + mysql_table + "' ORDER BY ORDINAL_POSITION");
    auto rows = Rows("SELECT * FROM `" + mysql_table + "` ORDER BY " + order_by);
    AccessTable t = ReadAccessTable(access_path, access_table);
    ASSERT_EQ(t.columns.size(), types.size());
    ASSERT_EQ(t.rows.size(), rows.size());
    // Our reader's rows come in the order they were written, the server's order.
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t c = 0; c < types.size(); ++c) {
        const std::string& name = types[c][0].Text();
        const std::string& type = types[c][1].Text();
        const SqlValue& m = rows[r][c];
        const jet::Variant& a = t.rows[r][c];
        const std::string where = mysql_table + " row " + std::to_string(r) + " column " + name;
        if (m.IsNull()) {
          if (type == "bit" && types[c][2].Text() == "bit(1)") {
            EXPECT_FALSE(a.AsBool()) << where;  // Yes/No holds no Null
          } else {
            EXPECT_TRUE(a.null()) << where << ": " << a.ToText();
          }
          continue;
        }
        const std::string& v = m.Text();
        if (type == "datetime" || type == "timestamp" || type == "date" || type == "time") {
          double ole = 0;
          if (!MySqlDateToOle(v, &ole)) {
            EXPECT_TRUE(a.null()) << where << ": " << v;
          } else {
            ASSERT_EQ(a.kind(), jet::Variant::Kind::kDate) << where;
            EXPECT_NEAR(a.date().days, ole, 1e-9) << where << ": " << v;
          }
        } else if (type == "float") {
          // Six digits of text name the float these rows hold.
          EXPECT_EQ(a.AsDouble(), static_cast<double>(std::strtof(v.c_str(), nullptr))) << where;
        } else if (type == "double") {
          EXPECT_EQ(a.AsDouble(), std::strtod(v.c_str(), nullptr)) << where;
        } else if (type == "bit") {
          uint64_t n = 0;
          for (unsigned char b : v) n = (n << 8) | b;
          if (types[c][2].Text() == "bit(1)") {
            EXPECT_EQ(a.AsBool(), n != 0) << where;
          } else {
            EXPECT_EQ(a.ToText(), std::to_string(n)) << where;
          }
        } else if (type.find("blob") != std::string::npos || type.find("binary") != std::string::npos ||
                   type == "point" || type == "geometry") {
          ASSERT_EQ(a.kind(), jet::Variant::Kind::kBinary) << where;
          EXPECT_EQ(Hex(a.binary().bytes), Hex(v)) << where;
        } else {
          // Numbers and text: the same text (decimals with all their digits).
          EXPECT_EQ(a.ToText(), v) << where;
        }
      }
    }
  }
};

TEST_F(ConversionTest, EveryTypeAtItsLimitsReadsBackEqualEverywhere) {
  Exec("SET SESSION sql_mode = ''");
  Exec(R"(CREATE TABLE all_types (
      id INT AUTO_INCREMENT PRIMARY KEY,
      ti TINYINT, tu TINYINT UNSIGNED, si SMALLINT, mi MEDIUMINT UNSIGNED,
      i INT, iu INT UNSIGNED, bi BIGINT, bu BIGINT UNSIGNED,
      f FLOAT, d DOUBLE, dec28 DECIMAL(28,10), dec10 DECIMAL(10,2), dec40 DECIMAL(40,5),
      dt DATETIME(6), ts TIMESTAMP(3) NULL DEFAULT NULL, dd DATE, tm TIME(6), yy YEAR,
      vc VARCHAR(50), vlong VARCHAR(400), ch CHAR(10), tt TINYTEXT, tx TEXT, mt MEDIUMTEXT, lt LONGTEXT,
      en ENUM('update','x,y','datetime'), st SET('a','b','c'), js JSON,
      b1 BIT(1) NOT NULL DEFAULT b'0', b8 BIT(8), b40 BIT(40),
      bn BINARY(4), vb VARBINARY(300), vbs VARBINARY(16), tb TINYBLOB, bl BLOB, lb LONGBLOB,
      pt POINT, g GEOMETRY, uu UUID, i6 INET6
    ) CHARACTER SET utf8mb4)");
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  const std::string bytes_literal = "X'" + Hex(all_bytes) + "'";
  Exec("INSERT INTO all_types VALUES (NULL, -128, 255, -32768, 16777215, -2147483648, 4294967295, "
       "-9223372036854775808, 18446744073709551615, -3.40282e38, -1.2345678901234567e300, "
       "-999999999999999999.9999999999, -99999999.99, -99999999999999999999999999999999999.99999, "
       "'1000-01-01 00:00:00.000001', '1970-01-01 00:00:01.500', '1000-01-01', '-838:59:59.000000', 1901, "
       "'', '', '', '', '', '', '', 'update', '', '{}', b'0', b'0', b'0', X'00', X'', X'', X'', X'', X'', "
       "POINT(0,0), ST_GeomFromText('LINESTRING(0 0,1 1)'), '00000000-0000-0000-0000-000000000000', '::')");
  Exec("INSERT INTO all_types VALUES (NULL, 127, 0, 32767, 0, 2147483647, 0, 9223372036854775807, 0, "
       "1.17549e-38, 2.2250738585072014e-308, 999999999999999999.9999999999, 99999999.99, "
       "99999999999999999999999999999999999.99999, '9999-12-31 23:59:59', '2038-01-19 03:14:07.999', "
       "'9999-12-31', '838:59:59.000000', 2155, 'x\xF0\x9F\x98\x80y\xC3\xA4', REPEAT('\xE2\x82\xAC', 400), "
       "'  pad', REPEAT('\xF0\x9F\x98\x80', 63), 'it''s \"quoted\" \\\\ back', "
       "REPEAT('\xF0\x9F\x98\x80', 1000), REPEAT('abcdefghij', 300000), 'datetime', 'a,b,c', '{\"k\": [1, 2]}', "
       "b'1', b'11111111', b'1111111111111111111111111111111111111111', X'FF00FF00', " + bytes_literal + ", X'0102', " +
       bytes_literal.substr(0, 2 + 2 * 255) + "', " + bytes_literal + ", REPEAT(" + bytes_literal + ", 16384), "
       "POINT(1.5,-2.25), ST_GeomFromText('POLYGON((0 0,1 0,1 1,0 0))'), 'ffffffff-ffff-ffff-ffff-ffffffffffff', "
       "'2001:db8::ff00:42:8329')");
  // Zero dates, an invalid date and nulls everywhere else.
  Exec("INSERT INTO all_types (dt, ts, dd) VALUES ('0000-00-00 00:00:00', NULL, '2023-02-00')");
  Exec("INSERT INTO all_types (id, dt, tm) VALUES (NULL, '2023-06-15 10:20:30.123456', '10:20:30.5')");
  SelectTables({"all_types"});

  const std::string path = ScratchPath("all_types.mdb");
  ConversionResult result = Convert(path);
  EXPECT_EQ(result.Status, ConversionStatus::kDone) << result.Message;
  EXPECT_TRUE(errors_.empty()) << Joined(errors_);
  EXPECT_EQ(result.TablesConverted, 1);
  EXPECT_EQ(result.RowsCopied, 4);
  EXPECT_EQ(result.ValuesNulled, 2);  // the zero datetime and the invalid date
  EXPECT_TRUE(Module1::TableEntries[0].Converted);
  EXPECT_NE(Joined(warnings_).find("zero or invalid dates"), std::string::npos) << Joined(warnings_);

  ExpectSameValues("all_types", path, "all_types", "id");
  AccessTable t = ReadAccessTable(path, "all_types");
  EXPECT_TRUE(t.primary_key);
  ASSERT_FALSE(t.columns.empty());
  EXPECT_TRUE(t.columns[0].auto_long());  // the auto-increment key is an AutoNumber
  auto type_of = [&](const std::string& name) {
    for (const auto& c : t.columns)
      if (c.name == name) return c.type;
    ADD_FAILURE() << "no column " << name;
    return jet::ColumnType::kUnknown0D;
  };
  EXPECT_EQ(type_of("bu"), jet::ColumnType::kDecimal);
  EXPECT_EQ(type_of("dec40"), jet::ColumnType::kText);
  EXPECT_EQ(type_of("vlong"), jet::ColumnType::kMemo);
  EXPECT_EQ(type_of("b1"), jet::ColumnType::kBoolean);
  EXPECT_EQ(type_of("en"), jet::ColumnType::kText);
  EXPECT_EQ(type_of("pt"), jet::ColumnType::kOle);
  // mdb-reader reads every value as we do. mdbtools prints characters
  // outside the BMP as "??", dates after 9999-12-30 as before 1900 and cuts
  // long memos, so it reads the same types without row 2's values.
  ExpectSameAsOtherReaders(path, "--no-mdbtools");
  Exec("CREATE TABLE common_values LIKE all_types");
  Exec("INSERT INTO common_values SELECT * FROM all_types WHERE id <> 2");
  Module1::TableEntries[0].Name = "common_values";
  const std::string common = ScratchPath("common_values.mdb");
  ASSERT_TRUE(Convert(common).Status == ConversionStatus::kDone);
  ExpectSameValues("common_values", common, "common_values", "id");
  ExpectSameAsOtherReaders(common);
}

// The server's text of a FLOAT has six significant digits (16777216 reads
// 16777200): the Access column gets the float itself, to the last bit,
// from its extremes to its smallest denormal, in every form of the type.
TEST_F(ConversionTest, FloatValuesArriveToTheLastBit) {
  Exec("CREATE TABLE floats (id INT PRIMARY KEY, f FLOAT, fu FLOAT UNSIGNED, fp FLOAT(20), f73 FLOAT(7,3))");
  struct Case {
    const char* value;  // f and fp; fu gets it without its sign
    const char* f73;    // FLOAT(7,3) keeps three decimals
  };
  const Case cases[] = {
      {"16777216", "3.14159274"},   {"16777217", "-2.5"},          {"3.14159274", "0.1"},
      {"1.1754944e-38", "9999.999"}, {"1.4e-45", "-9999.999"},     {"3.4028234e38", "0.0126"},
      {"-3.4028234e38", "1"},       {"0.1", "123.4567"},           {"-7.0000005", "0"},
  };
  int id = 0;
  for (const Case& c : cases) {
    std::string unsigned_value = c.value;
    if (unsigned_value[0] == '-') unsigned_value.erase(0, 1);
    Exec("INSERT INTO floats VALUES (" + std::to_string(++id) + ", " + c.value + ", " + unsigned_value + ", " +
         c.value + ", " + c.f73 + ")");
  }
  Exec("INSERT INTO floats VALUES (100, NULL, NULL, NULL, NULL)");
  SelectTables({"floats"});
  const std::string path = ScratchPath("floats.mdb");
  ASSERT_TRUE(Convert(path).Succeeded()) << Joined(errors_);
  const AccessTable t = ReadAccessTable(path, "floats");
  ASSERT_EQ(t.rows.size(), std::size(cases) + 1);
  for (size_t c = 1; c < t.columns.size(); ++c) EXPECT_EQ(t.columns[c].type, jet::ColumnType::kDouble) << c;
  // The float the server holds: the literal rounded to a float (FLOAT(7,3)
  // first to three decimals, as the server does).
  auto as_float = [](const std::string& text) { return static_cast<double>(std::strtof(text.c_str(), nullptr)); };
  auto three_decimals = [](const char* text) {
    char rounded[32];
    std::snprintf(rounded, sizeof rounded, "%.3f", std::strtod(text, nullptr));
    return std::string(rounded);
  };
  for (size_t r = 0; r < std::size(cases); ++r) {
    const Case& c = cases[r];
    SCOPED_TRACE(c.value);
    const std::vector<jet::Variant>& row = t.rows[r];
    std::string unsigned_value = c.value;
    if (unsigned_value[0] == '-') unsigned_value.erase(0, 1);
    EXPECT_EQ(row[1].AsDouble(), as_float(c.value));
    EXPECT_EQ(row[2].AsDouble(), as_float(unsigned_value));
    EXPECT_EQ(row[3].AsDouble(), as_float(c.value));
    EXPECT_EQ(row[4].AsDouble(), as_float(three_decimals(c.f73))) << c.f73;
  }
  for (size_t c = 1; c < 5; ++c) EXPECT_TRUE(t.rows.back()[c].null()) << c;
}

// Two MySQL columns whose Access names differ only in the case of an
// accented letter are one name to Access: the second gets a suffix.
TEST_F(ConversionTest, ColumnNamesDifferingInTheCaseOfAccentedLettersStayTwoColumns) {
  Exec("CREATE TABLE acc (`\xC3\x84.x` INT, `\xC3\xA4!x` INT)");  // Ä.x, ä!x
  Exec("INSERT INTO acc VALUES (1, 2)");
  SelectTables({"acc"});
  const std::string path = ScratchPath("accented_columns.mdb");
  ASSERT_TRUE(Convert(path).Succeeded()) << Joined(errors_);
  AccessTable t = ReadAccessTable(path, "acc");
  ASSERT_EQ(t.columns.size(), 2u);
  EXPECT_EQ(t.columns[0].name, "\xC3\x84_x");
  EXPECT_EQ(t.columns[1].name, "\xC3\xA4_x_2");
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0][1].ToText(), "2");
}

TEST_F(ConversionTest, KeysIndexesAndNamesJetRefuses) {
  Exec("CREATE TABLE `we.ird[name]` (`a``b` INT NOT NULL, `c d` VARCHAR(20), `e!f` INT, note TEXT, "
       "PRIMARY KEY (`a``b`, `c d`), UNIQUE KEY `PrimaryKey` (`e!f`), KEY multi (`c d`, `e!f`), "
       "UNIQUE KEY partial (`e!f`, note(10)), FULLTEXT KEY ft (note)) ENGINE=InnoDB");
  Exec("INSERT INTO `we.ird[name]` VALUES (1, 'x', 1, 'n1'), (1, 'y', 2, NULL), (2, 'x', NULL, ''), (3, '', NULL, 'z')");
  SelectTables({"we.ird[name]"});
  const std::string path = ScratchPath("names.mdb");
  ConversionResult result = Convert(path);
  ASSERT_EQ(result.Status, ConversionStatus::kDone) << result.Message;
  EXPECT_TRUE(errors_.empty()) << Joined(errors_);
  EXPECT_EQ(Module1::TableEntries[0].JetTableName, "we_ird_name_");
  AccessTable t = ReadAccessTable(path, "we_ird_name_");
  ASSERT_EQ(t.rows.size(), 4u);
  EXPECT_EQ(t.columns[0].name, "a_b");
  EXPECT_EQ(t.columns[2].name, "e_f");
  EXPECT_TRUE(t.primary_key);
  // "PrimaryKey" is the primary key's name in Access: the MySQL index of
  // that name is renamed; a unique index over a column Access cannot key
  // (a memo) and the full-text index are left out and said so.
  EXPECT_EQ(t.unique.count("PrimaryKey_2"), 1u);
  EXPECT_TRUE(t.unique["PrimaryKey_2"]);
  EXPECT_EQ(t.unique.count("multi"), 1u);
  EXPECT_EQ(t.unique.count("partial"), 0u);
  EXPECT_EQ(t.unique.count("ft"), 0u);
  const std::string w = Joined(warnings_);
  EXPECT_NE(w.find("Index 'partial'"), std::string::npos) << w;
  EXPECT_NE(w.find("Index 'ft'"), std::string::npos) << w;
  EXPECT_NE(w.find("is named 'we_ird_name_' in Access"), std::string::npos) << w;
  // Empty strings stay empty strings, nulls stay null.
  EXPECT_EQ(t.rows[3][1].ToText(), "");
  EXPECT_TRUE(t.rows[3][1].is_text());
  EXPECT_TRUE(t.rows[1][3].null());
  ExpectSameAsOtherReaders(path);
}

TEST_F(ConversionTest, DefinitionGivesTypesFlagsAndIndexStatements) {
  Exec("CREATE TABLE t (a INT NOT NULL, b VARCHAR(10) DEFAULT 'x', c TEXT, d INT UNSIGNED ZEROFILL, "
       "PRIMARY KEY (a), UNIQUE KEY k (a, b), KEY p (b))");
  SelectTables({"t"});
  ASSERT_EQ(Module1::TableEntries[0].FieldCount, 4);
  EXPECT_EQ(Module1::TableEntries[0].Fields[1].Name, "[b]");
  ASSERT_TRUE(Module1::ReadMySqlTableDefinition("t", 0));
  EXPECT_EQ(Module1::IndexStatements, (std::vector<std::string>{"CREATE UNIQUE INDEX [k] ON [t] ( [a], [b]);",
                                                                "CREATE INDEX [p] ON [t] ( [b]);", ""}));
  const auto& f = Module1::TableEntries[0].Fields;
  EXPECT_EQ(f[0].TargetType, "integer");
  EXPECT_EQ(f[0].IsPrimaryKey, '1');
  EXPECT_EQ(f[1].TargetType + f[1].SizeSuffix, "varchar(10)");
  EXPECT_EQ(f[1].DefaultValue, "x");
  EXPECT_EQ(f[2].TargetType, "memo");
  EXPECT_EQ(f[3].TargetType + f[3].SizeSuffix, "decimal(10,0)");
  EXPECT_EQ(f[3].IsUnsigned, '1');
  EXPECT_EQ(f[3].IsZerofill, '1');
  EXPECT_EQ(Module1::CreateTableStatement(Module1::TableEntries[0]),
            "CREATE TABLE [t]([a] integer,[b] varchar(10),[c] memo,[d] decimal(10,0),"
            "CONSTRAINT PrimaryKey primary key([a]));");

  // Without column b: the unique key loses its uniqueness, the key on b goes.
  Module1::TableEntries[0].Fields[1].Selected = false;
  ASSERT_TRUE(Module1::ReadMySqlTableDefinition("t", 0));
  EXPECT_EQ(Module1::IndexStatements, (std::vector<std::string>{"CREATE INDEX [k] ON [t] ( [a]);", ""}));
  // A table without other keys leaves two empty statements.
  Exec("CREATE TABLE plain (x INT)");
  SelectTables({"plain"});
  ASSERT_TRUE(Module1::ReadMySqlTableDefinition("plain", 0));
  EXPECT_EQ(Module1::IndexStatements, (std::vector<std::string>{"", ""}));
  EXPECT_FALSE(Module1::ReadMySqlTableDefinition("no_such_table", 0));
}

TEST_F(ConversionTest, DefinitionsOnlyAndWithoutIndexes) {
  Exec("CREATE TABLE a (id INT PRIMARY KEY, v INT, KEY kv (v))");
  Exec("INSERT INTO a VALUES (1, 1), (2, 2)");
  Exec("CREATE TABLE b (id INT)");
  SelectTables({"a", "b"});
  Module1::ConvertIndexes = false;
  std::vector<int> done;
  ConversionEvents events;
  events.TableDone = [&](int i) { done.push_back(i); };
  ConversionOptions options;
  options.DefinitionOnly = true;
  const std::string path = ScratchPath("definitions.mdb");
  ConversionResult result = Convert(path, false, events, options);
  ASSERT_TRUE(result.Succeeded()) << Joined(errors_);
  EXPECT_EQ(done, (std::vector<int>{0, 1}));
  AccessTable t = ReadAccessTable(path, "a");
  EXPECT_TRUE(t.rows.empty());
  EXPECT_TRUE(t.primary_key);  // the key is part of the table, not an index statement
  EXPECT_EQ(t.unique.count("kv"), 0u);
  EXPECT_TRUE(ReadAccessTable(path, "b").rows.empty());
}

TEST_F(ConversionTest, UnselectedKeyColumnsAndColumnsMatchedByName) {
  Exec("CREATE TABLE t (a INT, b INT, c VARCHAR(5), PRIMARY KEY (a, b), UNIQUE KEY ub (a, c))");
  Exec("INSERT INTO t VALUES (1, 1, 'x'), (2, 1, 'x'), (3, 2, 'y')");
  SelectTables({"t"});
  // The table selection dropped column a; the server now lists the columns
  // in another order than when they were loaded.
  Module1::TableEntries[0].Fields[0].Selected = false;
  Exec("ALTER TABLE t MODIFY c VARCHAR(5) FIRST");
  const std::string path = ScratchPath("unselected.mdb");
  ConversionResult result = Convert(path);
  ASSERT_EQ(result.Status, ConversionStatus::kDone) << result.Message;
  EXPECT_TRUE(result.Succeeded()) << Joined(errors_);
  AccessTable t = ReadAccessTable(path, "t");
  ASSERT_EQ(t.columns.size(), 2u);
  EXPECT_EQ(t.columns[0].name, "b");
  EXPECT_EQ(t.columns[0].type, jet::ColumnType::kLong);
  EXPECT_EQ(t.columns[1].name, "c");
  EXPECT_EQ(t.columns[1].type, jet::ColumnType::kText);
  // No key over fewer columns that would refuse the rows (1,x) twice.
  EXPECT_FALSE(t.primary_key);
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[1][0].ToText(), "1");
  EXPECT_EQ(t.rows[1][1].ToText(), "x");
  EXPECT_NE(Joined(warnings_).find("primary key of table 't' is left out"), std::string::npos);
}

// A task lists its columns as they were named when it was saved; MySQL
// names a column in any letter case. A column renamed since only in case
// is the same column, for its index as for its values.
TEST_F(ConversionTest, AColumnListedInAnotherCaseKeepsItsIndexes) {
  Exec("CREATE TABLE u (id INT, code VARCHAR(5), PRIMARY KEY (id, code), UNIQUE KEY uc (code))");
  Exec("INSERT INTO u VALUES (1, 'a'), (2, 'b')");
  SelectTables({"u"});
  Module1::TableEntries[0].Fields[1].Name = "[CODE]";
  const std::string path = ScratchPath("case.mdb");
  const ConversionResult result = Convert(path);
  ASSERT_TRUE(result.Succeeded()) << result.Message << Joined(errors_);
  const AccessTable t = ReadAccessTable(path, "u");
  EXPECT_TRUE(t.primary_key);
  EXPECT_EQ(t.unique, (std::map<std::string, bool>{{"PrimaryKey", true}, {"uc", true}}));
  EXPECT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(Joined(warnings_).find("not unique"), std::string::npos) << Joined(warnings_);
}

TEST_F(ConversionTest, RowsAccessRefusesAreCountedAndTheTableIsNotConverted) {
  // MySQL compares this column by its bytes, Jet's unique index without
  // regard to case.
  Exec("CREATE TABLE cs (id INT PRIMARY KEY, code VARCHAR(10) COLLATE utf8mb4_bin, UNIQUE KEY uc (code))");
  Exec("INSERT INTO cs VALUES (1, 'abc'), (2, 'ABC'), (3, 'def')");
  Exec("CREATE TABLE Cs2 (id INT)");
  Exec("CREATE TABLE cS2 (id INT)");
  Exec("INSERT INTO cS2 VALUES (7)");
  SelectTables({"cs", "Cs2", "cS2"});
  const std::string path = ScratchPath("refused.mdb");
  ConversionResult result = Convert(path);
  ASSERT_EQ(result.Status, ConversionStatus::kDone) << result.Message;
  EXPECT_FALSE(result.Succeeded());
  EXPECT_EQ(result.RowsRejected, 1);
  EXPECT_EQ(result.TablesFailed, 1);
  EXPECT_FALSE(Module1::TableEntries[0].Converted);
  EXPECT_NE(Joined(errors_).find("Table 'cs': 1 rows were refused"), std::string::npos) << Joined(errors_);
  EXPECT_EQ(ReadAccessTable(path, "cs").rows.size(), 2u);
  // Two MySQL tables whose names differ in case stay two Access tables.
  EXPECT_EQ(Module1::TableEntries[2].JetTableName, "cS2_2");
  EXPECT_EQ(ReadAccessTable(path, "Cs2").rows.size(), 0u);
  EXPECT_EQ(ReadAccessTable(path, "cS2_2").rows.size(), 1u);
}

TEST_F(ConversionTest, TextWithAByteOrderMarkKeepsIt) {
  Exec("CREATE TABLE bom (id INT, v VARCHAR(10), m TEXT)");
  Exec("INSERT INTO bom VALUES (1, CONCAT('a', _utf8mb4 X'EFBBBF'), CONCAT(_utf8mb4 X'EFBBBF', 'b')), "
       "(2, _utf8mb4 X'EFBBBF', 'plain')");
  SelectTables({"bom"});
  const std::string path = ScratchPath("bom.mdb");
  ASSERT_TRUE(Convert(path).Succeeded()) << Joined(errors_);
  ExpectSameValues("bom", path, "bom", "id");
  ExpectSameAsOtherReaders(path, "--no-mdbtools");
}

TEST_F(ConversionTest, NullOptionsTouchOnlyTheirKindOfColumn) {
  Exec("CREATE TABLE n (id INT, v VARCHAR(5), m TEXT, b BLOB, d DECIMAL(5,2), dt DATETIME)");
  Exec("INSERT INTO n VALUES (NULL, NULL, NULL, NULL, NULL, NULL)");
  SelectTables({"n"});
  Module1::NullToZero = true;
  Module1::NullToEmpty = true;
  const std::string path = ScratchPath("nulls.mdb");
  ASSERT_TRUE(Convert(path).Succeeded()) << Joined(errors_);
  AccessTable t = ReadAccessTable(path, "n");
  ASSERT_EQ(t.rows.size(), 1u);
  const auto& r = t.rows[0];
  EXPECT_EQ(r[0].ToText(), "0");
  EXPECT_EQ(r[1].ToText(), "");
  EXPECT_TRUE(r[1].is_text());
  EXPECT_TRUE(r[2].null());  // memo
  EXPECT_TRUE(r[3].null());  // OLE
  EXPECT_EQ(r[4].ToText(), "0.00");
  EXPECT_TRUE(r[5].null());  // date
}

TEST_F(ConversionTest, AutoIncrementBeyond32BitsIsAPlainNumber) {
  Exec("CREATE TABLE big (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, v INT)");
  Exec("INSERT INTO big VALUES (18446744073709551614, 1)");
  Exec("CREATE TABLE small (id BIGINT AUTO_INCREMENT PRIMARY KEY, v INT)");
  Exec("INSERT INTO small VALUES (5, 1), (2147483647, 2)");
  Exec("CREATE TABLE below (id BIGINT AUTO_INCREMENT PRIMARY KEY, v INT)");
  Exec("INSERT INTO below VALUES (-3000000000, 1), (7, 2)");
  SelectTables({"big", "small", "below"});
  const std::string path = ScratchPath("auto.mdb");
  ASSERT_TRUE(Convert(path).Succeeded()) << Joined(errors_);
  AccessTable big = ReadAccessTable(path, "big");
  EXPECT_FALSE(big.columns[0].auto_long());
  EXPECT_EQ(big.rows.at(0)[0].ToText(), "18446744073709551614");
  AccessTable small = ReadAccessTable(path, "small");
  EXPECT_TRUE(small.columns[0].auto_long());
  EXPECT_EQ(small.rows.at(1)[0].ToText(), "2147483647");
  AccessTable below = ReadAccessTable(path, "below");  // values below the range of an AutoNumber
  EXPECT_FALSE(below.columns[0].auto_long());
  ASSERT_EQ(below.rows.size(), 2u);
  EXPECT_EQ(below.rows[0][0].ToText(), "-3000000000");
  // With the option off, the column keeps its number type.
  Module1::ConvertAutoIncrement = false;
  const std::string off = ScratchPath("auto_off.mdb");
  ASSERT_TRUE(Convert(off).Succeeded()) << Joined(errors_);
  EXPECT_FALSE(ReadAccessTable(off, "small").columns[0].auto_long());
}

// Text sizes, auto-numbers that fit 32 bits and Nulls in single bits are
// read from the data in one query; each column gets its own answer whatever
// the order of the columns.
TEST_F(ConversionTest, TypesTheDataDecidesKeepEachColumnsOwnAnswer) {
  // The server lists the emoji of the SET as "?".
  Exec("CREATE TABLE probe (name VARCHAR(10), id BIGINT AUTO_INCREMENT PRIMARY KEY, wide DECIMAL(30,2), "
       "flag BIT(1), flag_set BIT(1), flag_strict BIT(1) NOT NULL, "
       "tags SET('a', '\xF0\x9F\x98\x80\xF0\x9F\x98\x80')) CHARACTER SET utf8mb4");
  Exec("INSERT INTO probe VALUES ('abc', 5000000000, -1234567890123456789012345678.25, NULL, b'1', b'1', "
       "'a,\xF0\x9F\x98\x80\xF0\x9F\x98\x80'), ('de', 5000000001, 0.5, b'1', b'0', b'0', 'a')");
  SelectTables({"probe"});
  const std::string path = ScratchPath("probe.mdb");
  ASSERT_TRUE(Convert(path).Succeeded()) << Joined(errors_);
  AccessTable t = ReadAccessTable(path, "probe");
  ASSERT_EQ(t.columns.size(), 7u);
  EXPECT_EQ(t.columns[0].type, jet::ColumnType::kText);
  EXPECT_EQ(t.columns[1].type, jet::ColumnType::kDecimal);
  EXPECT_FALSE(t.columns[1].auto_long());
  EXPECT_EQ(t.columns[2].type, jet::ColumnType::kText);
  EXPECT_EQ(t.columns[3].type, jet::ColumnType::kLong);  // holds a Null
  EXPECT_EQ(t.columns[4].type, jet::ColumnType::kBoolean);
  EXPECT_EQ(t.columns[5].type, jet::ColumnType::kBoolean);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0][1].ToText(), "5000000000");
  EXPECT_EQ(t.rows[0][2].ToText(), "-1234567890123456789012345678.25");
  EXPECT_TRUE(t.rows[0][3].null());
  EXPECT_EQ(t.rows[1][3].ToText(), "1");
  EXPECT_TRUE(t.rows[0][4].AsBool());
  EXPECT_FALSE(t.rows[1][4].AsBool());
  EXPECT_EQ(t.rows[0][6].ToText(), "a,\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
  const std::string said = Joined(warnings_);
  EXPECT_NE(said.find("Column 'flag' of table 'probe' holds Nulls"), std::string::npos) << said;
  EXPECT_EQ(said.find("Column 'flag_set'"), std::string::npos) << said;
  EXPECT_NE(said.find("Column 'wide' of table 'probe' is decimal(30,2), wider than the decimals of Access"),
            std::string::npos)
      << said;
}

// A row must fit one Jet data page: the widest text columns of a table
// whose values would not fit become memo (the primary key stays text); wide
// columns with short values stay text.
TEST_F(ConversionTest, RowsTooLargeForAccessMoveTheirWidestTextOutOfTheRow) {
  std::string columns = "k VARCHAR(255) PRIMARY KEY";
  std::string values = "REPEAT('k', 255)";
  for (int i = 0; i < 20; ++i) {
    columns += ", c" + std::to_string(i) + " VARCHAR(255)";
    values += ", REPEAT('\xC3\xA9', " + std::to_string(200 + i) + ")";
  }
  Exec("CREATE TABLE wide (" + columns + ") CHARACTER SET utf8mb4");
  Exec("CREATE TABLE narrow LIKE wide");
  Exec("INSERT INTO wide VALUES (" + values + ")");
  Exec("INSERT INTO narrow (k, c0) VALUES ('a', 'b')");
  SelectTables({"wide", "narrow"});
  const std::string path = ScratchPath("wide.mdb");
  ASSERT_TRUE(Convert(path).Succeeded()) << Joined(errors_);
  AccessTable wide = ReadAccessTable(path, "wide");
  EXPECT_TRUE(wide.primary_key);
  ASSERT_EQ(wide.columns.size(), 21u);
  EXPECT_EQ(wide.columns[0].type, jet::ColumnType::kText);
  EXPECT_EQ(wide.columns[20].type, jet::ColumnType::kMemo) << "the widest goes first";
  EXPECT_EQ(wide.columns[1].type, jet::ColumnType::kText) << "only as many as the row needs";
  ExpectSameValues("wide", path, "wide", "k");
  EXPECT_NE(Joined(warnings_).find("Column 'c19' of table 'wide' becomes memo"), std::string::npos)
      << Joined(warnings_);
  for (const auto& c : ReadAccessTable(path, "narrow").columns) EXPECT_EQ(c.type, jet::ColumnType::kText) << c.name;
}

// Dates beyond what Access holds become Null with a line, not a lost row;
// times outside one day are kept as a date after 1899-12-30 and named.
TEST_F(ConversionTest, DatesAccessCannotHoldAndTimesBeyondADay) {
  Exec("CREATE TABLE d (id INT, dt DATETIME(6), tm TIME)");
  Exec("INSERT INTO d VALUES (1, '9999-12-31 23:59:59.999999', '838:59:59'), (2, '0001-01-01 00:00:00', '-00:00:01'), "
       "(3, '9999-12-31 23:59:59', '23:59:59')");
  SelectTables({"d"});
  const std::string path = ScratchPath("dates.mdb");
  ConversionResult result = Convert(path);
  ASSERT_TRUE(result.Succeeded()) << Joined(errors_);
  EXPECT_EQ(result.ValuesNulled, 2);
  AccessTable t = ReadAccessTable(path, "d");
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_TRUE(t.rows[0][1].null());
  EXPECT_TRUE(t.rows[1][1].null());
  EXPECT_EQ(t.rows[2][1].ToText(), "9999-12-31 23:59:59");
  EXPECT_NEAR(t.rows[0][2].AsDouble(), (838 * 3600 + 59 * 60 + 59) / 86400.0, 1e-9);
  const std::string said = Joined(warnings_);
  EXPECT_NE(said.find("column 'dt': 2 zero or invalid dates or dates outside 100-01-01 to 9999-12-31 23:59:59 "
                      "(first: '9999-12-31 23:59:59.999999')"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("column 'tm': 2 times outside 00:00:00 to 23:59:59 (first: '838:59:59')"), std::string::npos)
      << said;
}

// ---- existing Access files

class ExistingFileTest : public ConversionTest {};

TEST_F(ExistingFileTest, ReplacedTableLosesItsRelationshipsAndTheRestStays) {
  // indexTest.mdb: Table1 is referenced by Table2 and Table3.
  const std::string path = jet::testing::CopyFixture("jet4/indexTest.mdb", "existing.mdb");
  std::unique_ptr<jet::Database> before;
  ASSERT_TRUE(jet::Database::Open(path, "", &before).ok());
  std::vector<jet::Relationship> rels;
  ASSERT_TRUE(before->Relationships(&rels).ok());
  auto user = std::find_if(rels.begin(), rels.end(), [](const jet::Relationship& r) { return r.table.rfind("MSys", 0) != 0; });
  ASSERT_NE(user, rels.end());
  const std::string referenced = user->referenced_table;
  const std::string referencing = user->table;
  const size_t referencing_rows = ReadAccessTable(path, referencing).rows.size();
  before.reset();

  Exec("CREATE TABLE `" + referenced + "` (id INT PRIMARY KEY, v VARCHAR(10))");
  Exec("INSERT INTO `" + referenced + "` VALUES (1, 'new')");
  Exec("CREATE TABLE fresh (id INT)");
  SelectTables({referenced, "fresh"});
  std::vector<std::string> asked;
  ConversionEvents events;
  events.TableExists = [&](const std::string& t) {
    asked.push_back(t);
    return TableExistsAnswer::kOverwrite;
  };
  ConversionResult result = Convert(path, true, events);
  ASSERT_EQ(result.Status, ConversionStatus::kDone) << result.Message;
  EXPECT_TRUE(result.Succeeded()) << Joined(errors_) << Joined(warnings_);
  EXPECT_EQ(asked, std::vector<std::string>{referenced});
  AccessTable t = ReadAccessTable(path, referenced);
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0][1].ToText(), "new");
  EXPECT_EQ(ReadAccessTable(path, referencing).rows.size(), referencing_rows);
  EXPECT_NE(Joined(warnings_).find("was dropped with table '" + referenced + "'"), std::string::npos)
      << Joined(warnings_);
  std::unique_ptr<jet::Database> after;
  ASSERT_TRUE(jet::Database::Open(path, "", &after).ok());
  std::vector<jet::Relationship> left;
  ASSERT_TRUE(after->Relationships(&left).ok());
  for (const auto& r : left) EXPECT_NE(r.referenced_table, referenced) << r.name;
  ExpectSameAsOtherReaders(path);
}

// A table replaced by a run is put in place only when its replacement is
// complete: rows Access refuses or a read that fails part way keep the old
// table, rows and relationships, while the run's other tables are
// converted.
TEST_F(ExistingFileTest, AReplacementThatFailsKeepsTheOldTable) {
  Exec("CREATE TABLE fresh (id INT)");
  Exec("INSERT INTO fresh VALUES (1), (2)");
  struct Case {
    const char* name;
    const char* table;  // the MySQL table that replaces Table1
    const char* rows;
    int kill_at_yield;  // 0: none
    bool replaced;
  };
  const Case cases[] = {
      {"rows refused", "(id INT PRIMARY KEY, v VARCHAR(10) COLLATE utf8mb4_bin, UNIQUE KEY uv (v))",
       "VALUES (1, 'abc'), (2, 'ABC'), (3, 'def')", 0, false},
      {"the read fails part way", "(id INT PRIMARY KEY, v VARCHAR(200))",
       "SELECT seq, REPEAT('v', 200) FROM seq_1_to_60000", 6, false},
      {"complete", "(id INT PRIMARY KEY, v VARCHAR(10))", "VALUES (1, 'new')", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = jet::testing::CopyFixture("jet4/indexTest.mdb", "kept.mdb");
    std::unique_ptr<jet::Database> before;
    ASSERT_TRUE(jet::Database::Open(path, "", &before).ok());
    const std::vector<std::string> old_rows = jet::testing::RowsAsText(*before, "Table1");
    std::vector<jet::Relationship> old_rels;
    ASSERT_TRUE(before->Relationships(&old_rels).ok());
    before.reset();
    Exec("DROP TABLE IF EXISTS Table1");
    Exec(std::string("CREATE TABLE Table1 ") + c.table);
    Exec(std::string("INSERT INTO Table1 ") + c.rows);
    SelectTables({"Table1", "fresh"});
    errors_.clear();
    const std::string source_id = [&] {
      auto rs = Module1::SourceConnectionRef().Execute("SELECT CONNECTION_ID()");
      return rs->Fields(0).Value().Text();
    }();
    int yields = 0;
    ConversionEvents events;
    events.Yield = [&] {
      if (++yields == c.kill_at_yield) Exec("KILL QUERY " + source_id);
      return false;
    };
    ConversionOptions overwrite;
    overwrite.OverwriteAll = true;
    const ConversionResult result = Convert(path, true, events, overwrite);
    ASSERT_EQ(result.Status, ConversionStatus::kDone) << result.Message;
    EXPECT_EQ(result.TablesConverted, c.replaced ? 2 : 1);
    // Rows of a replacement that was dropped again are no rows converted.
    EXPECT_EQ(result.RowsCopied, c.replaced ? 3 : 2);
    EXPECT_EQ(ReadAccessTable(path, "fresh").rows.size(), 2u);
    const std::string said = Joined(errors_);
    EXPECT_EQ(said.find("Table 'Table1' was not replaced: it keeps its old contents") != std::string::npos, !c.replaced)
        << said;
    EXPECT_EQ(said.find("~quillory"), std::string::npos) << said;
    std::unique_ptr<jet::Database> after;
    ASSERT_TRUE(jet::Database::Open(path, "", &after).ok());
    EXPECT_EQ(UserTables(*after), (std::vector<std::string>{"Table1", "Table2", "Table3", "fresh"}));
    std::vector<jet::Relationship> rels;
    ASSERT_TRUE(after->Relationships(&rels).ok());
    if (c.replaced) {
      EXPECT_EQ(jet::testing::RowsAsText(*after, "Table1"), std::vector<std::string>{"1|new|"});
      EXPECT_LT(rels.size(), old_rels.size());
    } else {
      EXPECT_EQ(jet::testing::RowsAsText(*after, "Table1"), old_rows);
      EXPECT_EQ(rels.size(), old_rels.size());
    }
    after.reset();
    ExpectSameAsOtherReaders(path);
  }
}

TEST_F(ExistingFileTest, SkipCancelAndFailuresLeaveTheFileByteIdentical) {
  const std::string path = jet::testing::CopyFixture("jet4/indexTest.mdb", "untouched.mdb");
  const std::string original = ReadFileBytes(path);
  std::unique_ptr<jet::Database> db;
  ASSERT_TRUE(jet::Database::Open(path, "", &db).ok());
  std::string existing;
  for (const jet::CatalogEntry* e : db->TableEntries()) {
    if (existing.empty() && jet::Database::KindOf(*e) == jet::TableKind::kUser) existing = e->name;
  }
  ASSERT_FALSE(existing.empty());
  db.reset();
  Exec("CREATE TABLE `" + existing + "` (id INT)");
  Exec("CREATE TABLE rows_table (id INT)");
  Exec("INSERT INTO rows_table VALUES (1), (2), (3)");
  SelectTables({"rows_table", existing});

  // Cancel in the table-exists question, after a table was already written.
  ConversionEvents cancel_question;
  cancel_question.TableExists = [](const std::string&) { return TableExistsAnswer::kCancel; };
  EXPECT_EQ(Convert(path, true, cancel_question).Status, ConversionStatus::kCancelled);
  EXPECT_TRUE(ReadFileBytes(path) == original) << "the file changed";

  // Cancel between rows.
  ConversionEvents cancel_rows;
  int yields = 0;
  // Stops after the first table (its start and three rows), before the second.
  cancel_rows.Yield = [&] { return ++yields == 5; };
  EXPECT_EQ(Convert(path, true, cancel_rows).Status, ConversionStatus::kCancelled);
  EXPECT_TRUE(ReadFileBytes(path) == original) << "the file changed";
  EXPECT_FALSE(Module1::TableEntries[0].Converted) << "nothing of a stopped run is converted";

  // A wrong password.
  std::string locked_bytes = original;
  jet::testing::SetJet4Password(locked_bytes, u"secret");
  const std::string locked = jet::testing::TmpPath("locked.mdb");
  jet::testing::WriteFileBytes(locked, locked_bytes);
  ConversionOptions wrong;
  wrong.TargetPassword = "nope";
  EXPECT_EQ(Convert(locked, true, {}, wrong).Status, ConversionStatus::kWrongPassword);
  EXPECT_TRUE(ReadFileBytes(locked) == locked_bytes) << "the file changed";

  // A new database over the file, stopped part way.
  yields = 0;
  EXPECT_EQ(Convert(path, false, cancel_rows).Status, ConversionStatus::kCancelled);
  EXPECT_TRUE(ReadFileBytes(path) == original) << "the file changed";
  EXPECT_TRUE(jet::testing::Leftovers(std::filesystem::path(path).parent_path().string()).empty());

  // The server connection breaks while rows are read.
  const std::string source_id = [&] {
    auto rs = Module1::SourceConnectionRef().Execute("SELECT CONNECTION_ID()");
    return rs->Fields(0).Value().Text();
  }();
  ConversionEvents kill;
  int rows_seen = 0;
  kill.Yield = [&] {
    if (++rows_seen == 3) Exec("KILL CONNECTION " + source_id);
    return false;
  };
  ConversionResult lost = Convert(path, true, kill);
  EXPECT_EQ(lost.Status, ConversionStatus::kFailed);
  EXPECT_NE(lost.Message.find("connection to the MySQL server was lost"), std::string::npos) << lost.Message;
  EXPECT_TRUE(ReadFileBytes(path) == original) << "the file changed";
  ASSERT_TRUE(Server().Open(Module1::SourceConnectionRef(), DbName()));

  // Skip keeps the existing table as it was.
  ConversionEvents skip;
  skip.TableExists = [](const std::string&) { return TableExistsAnswer::kSkip; };
  ConversionResult result = Convert(path, true, skip);
  EXPECT_EQ(result.TablesSkipped, 1);
  EXPECT_EQ(result.TablesConverted, 1);
  EXPECT_EQ(ReadAccessTable(path, "rows_table").rows.size(), 3u);
}

// A file that cannot grow (a full disk: here a limit on file sizes) stops
// the run at the first failed write instead of counting every later row as
// refused; the file stays as it was.
TEST_F(ExistingFileTest, AFullDiskStopsTheRunAndLeavesTheFile) {
  const std::string path = jet::testing::CopyFixture("jet4/indexTest.mdb", "full.mdb");
  const std::string original = ReadFileBytes(path);
  Exec("CREATE TABLE blobs (id INT PRIMARY KEY, b LONGBLOB)");
  Exec("INSERT INTO blobs SELECT seq, REPEAT('b', 20000) FROM seq_1_to_600");  // more than the writer caches
  Exec("CREATE TABLE later (id INT)");
  Exec("INSERT INTO later VALUES (1)");
  SelectTables({"blobs", "later"});

  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = original.size() + 1024 * 1024;
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  ConversionResult result = Convert(path, true);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(result.Status, ConversionStatus::kFailed);
  EXPECT_EQ(result.Message.rfind("The Access database cannot be written: Disk or network error", 0), 0u)
      << result.Message;
  EXPECT_EQ(Joined(errors_).find("refused"), std::string::npos) << Joined(errors_);
  EXPECT_EQ(result.TablesConverted, 0);
  EXPECT_FALSE(Module1::TableEntries[1].Converted);
  EXPECT_TRUE(ReadFileBytes(path) == original) << "the file changed";
  EXPECT_TRUE(jet::testing::Leftovers(std::filesystem::path(path).parent_path().string()).empty());
}

// Access compares table names without regard to letter case, accented
// Latin letters included: such names get a suffix in a new file and replace
// each other in an existing one.
TEST_F(ExistingFileTest, NamesDifferingInTheCaseOfAccentedLettersAreOneName) {
  const std::string upper = "\xC3\x84pfel";  // Äpfel
  const std::string lower = "\xC3\xA4pfel";  // äpfel
  const std::string shouted = "\xC3\xA4PFEL";
  Exec("CREATE TABLE `" + upper + "` (id INT)");
  Exec("CREATE TABLE `" + lower + "` (id INT)");
  Exec("CREATE TABLE `" + shouted + "` (id INT)");
  Exec("INSERT INTO `" + upper + "` VALUES (1)");
  Exec("INSERT INTO `" + lower + "` VALUES (2)");
  Exec("INSERT INTO `" + shouted + "` VALUES (3), (4)");
  SelectTables({upper, lower});
  const std::string path = ScratchPath("apfel.mdb");
  ASSERT_TRUE(Convert(path).Succeeded()) << Joined(errors_);
  SelectTables({shouted});
  ConversionOptions overwrite;
  overwrite.OverwriteAll = true;
  ASSERT_TRUE(Convert(path, true, {}, overwrite).Succeeded()) << Joined(errors_);

  std::unique_ptr<jet::Database> db;
  ASSERT_TRUE(jet::Database::Open(path, "", &db).ok());
  std::vector<std::string> names;
  for (const jet::CatalogEntry* e : db->TableEntries()) {
    if (jet::Database::KindOf(*e) == jet::TableKind::kUser) names.push_back(e->name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{shouted, lower + "_2"}));
  EXPECT_EQ(ReadAccessTable(path, shouted).rows.size(), 2u);
  EXPECT_EQ(ReadAccessTable(path, lower + "_2").rows.size(), 1u);
}

TEST_F(ExistingFileTest, ANewDatabaseReplacesTheFileOnlyWhenComplete) {
  const std::string path = jet::testing::CopyFixture("jet4/test2.mdb", "replaced.mdb");
  Exec("CREATE TABLE only (id INT)");
  Exec("INSERT INTO only VALUES (42)");
  SelectTables({"only"});
  ConversionResult result = Convert(path);
  ASSERT_TRUE(result.Succeeded()) << result.Message << Joined(errors_);
  std::unique_ptr<jet::Database> db;
  ASSERT_TRUE(jet::Database::Open(path, "", &db).ok());
  EXPECT_EQ(UserTables(*db), std::vector<std::string>{"only"});
  EXPECT_TRUE(jet::testing::Leftovers(std::filesystem::path(path).parent_path().string()).empty());

  // A folder of that name is no file to replace: refused before any work.
  const std::string folder = jet::testing::TmpPath("a-folder.mdb");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(std::filesystem::path(folder) / "inside");
  int yields = 0;
  ConversionEvents count;
  count.Yield = [&] { return ++yields < 0; };
  ConversionResult refused = Convert(folder, false, count);
  EXPECT_EQ(refused.Status, ConversionStatus::kFailed);
  EXPECT_NE(refused.Message.find("a folder or another object that is no file has that name"), std::string::npos)
      << refused.Message;
  EXPECT_EQ(yields, 0) << "nothing was converted";
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(folder) / "inside"));
  EXPECT_TRUE(jet::testing::Leftovers(std::filesystem::path(folder).parent_path().string()).empty());
}

// ---- a new database over an existing file

class ReplacedFileTest : public ConversionTest {
 protected:
  void SetUp() override {
    ConversionTest::SetUp();
    if (HasFatalFailure()) return;
    Exec("CREATE TABLE only (id INT)");
    Exec("INSERT INTO only VALUES (42)");
    SelectTables({"only"});
    dir_ = jet::testing::TmpPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    old_ = ReadFileBytes(jet::testing::FixturePath("jet4/test2.mdb"));
  }

  // The new database's password, or "<not a new database>".
  std::string NewPassword(const std::string& path) {
    const std::string bytes = ReadFileBytes(path);
    jet::DatabaseHeader header;
    if (!jet::ParseHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &header).ok()) return "<no header>";
    const std::string password = header.password;
    const AccessTable t = ReadAccessTable(path, "only", password);
    return t.rows.size() == 1 && t.rows[0][0].ToText() == "42" ? password : "<not a new database>";
  }

  std::string dir_;
  std::string old_;  // the file that is replaced
};

// The new file takes the old one's place with what protected it: its owner
// and permission bits, the link that leads to it, its database password.
TEST_F(ReplacedFileTest, TheNewFileKeepsOwnerModeLinkAndPassword) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    mode_t mode;
    bool other_owner;
    bool through_link;
    std::u16string old_password;
    std::string given;     // ConversionOptions::TargetPassword
    std::string expected;  // the new file's password
  };
  const Case cases[] = {
      {"private to another user", 0600, true, false, u"", "", ""},
      {"read-only (we may write it as root)", 0444, false, false, u"", "", ""},
      {"reached through a link", 0640, false, true, u"", "", ""},
      {"with a password, none given", 0644, false, false, u"old", "", "old"},
      {"with a password, the task's", 0644, false, false, u"old", "task", "task"},
      {"without a password", 0644, false, false, u"", "task", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.other_owner || c.mode == 0444) && !root) continue;
    const std::string real = dir_ + "/real.mdb";
    std::string bytes = old_;
    if (!c.old_password.empty()) jet::testing::SetJet4Password(bytes, c.old_password);
    WriteFileBytes(real, bytes);
    ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
    }
    std::string path = real;
    if (c.through_link) {
      path = dir_ + "/link.mdb";
      std::filesystem::create_symlink("real.mdb", path);
    }
    ConversionOptions options;
    options.TargetPassword = c.given;
    const ConversionResult result = Convert(path, false, {}, options);
    ASSERT_TRUE(result.Succeeded()) << result.Message << Joined(errors_);
    EXPECT_EQ(NewPassword(real), c.expected);
    struct stat st {};
    ASSERT_EQ(::lstat(real.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.other_owner ? 65534u : ::geteuid());
    if (c.through_link) {
      EXPECT_TRUE(std::filesystem::is_symlink(path));
    }
    EXPECT_TRUE(jet::testing::Leftovers(dir_).empty());
    std::filesystem::remove(path);
    std::filesystem::remove(real);
  }
}

// A file another program holds (a lock of any kind), changes while we
// work, or that we may not write is never replaced; a file in use is
// refused before anything is converted.
TEST_F(ReplacedFileTest, AFileInUseChangedMeanwhileOrNotOursToWriteIsLeftAlone) {
  const std::string path = dir_ + "/held.mdb";
  WriteFileBytes(path, old_);
  int yields = 0;
  ConversionEvents count;
  count.Yield = [&] {
    ++yields;
    return false;
  };
  for (jet::testing::LockKind kind : jet::testing::kEveryLockKind) {
    SCOPED_TRACE(jet::testing::LockName(kind));
    jet::testing::LockHeldElsewhere lock(path, kind);
    ASSERT_TRUE(lock.held());
    const ConversionResult result = Convert(path, false, count);
    EXPECT_EQ(result.Status, ConversionStatus::kFileInUse);
    EXPECT_EQ(result.Message, "Could not use '" + path + "'; file already in use.");
    EXPECT_EQ(yields, 0) << "something was converted";
    EXPECT_TRUE(ReadFileBytes(path) == old_) << "the file changed";
  }

  // A program that ignores locks writes to the file during the run.
  ConversionEvents change;
  change.Yield = [&] {
    if (yields++ == 0) std::ofstream(path, std::ios::binary | std::ios::app) << "theirs";
    return false;
  };
  const ConversionResult changed = Convert(path, false, change);
  EXPECT_EQ(changed.Status, ConversionStatus::kFailed);
  EXPECT_NE(changed.Message.find("another program changed or replaced the file meanwhile"), std::string::npos)
      << changed.Message;
  EXPECT_TRUE(ReadFileBytes(path) == old_ + "theirs") << "their change was lost";
  EXPECT_TRUE(jet::testing::Leftovers(dir_).empty());

  // A read-only file, and another user's file the folder would let us
  // replace: refused (root is another user for the second).
  WriteFileBytes(path, old_);
  auto refused = [&] {
    yields = 0;
    const ConversionResult result = Convert(path, false, count);
    return result.Status == ConversionStatus::kFailed &&
           result.Message.find("read-only or you lack permission") != std::string::npos && yields == 0;
  };
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_TRUE(refused());
  } else {
    ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(refused() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_TRUE(ReadFileBytes(path) == old_) << "the file changed";
  EXPECT_TRUE(jet::testing::Leftovers(dir_).empty());
}

// A new database that is not complete (a table failed: rows refused, a
// column gone) does not take the place of the file it would replace: that
// file keeps yesterday's complete tables, and the run says why. Where no
// file was, the new one is written with what could be converted.
TEST_F(ReplacedFileTest, AnIncompleteNewDatabaseLeavesTheFileItWouldReplace) {
  Exec("CREATE TABLE cs (id INT PRIMARY KEY, code VARCHAR(10) COLLATE utf8mb4_bin, UNIQUE KEY uc (code))");
  Exec("INSERT INTO cs VALUES (1, 'abc'), (2, 'ABC'), (3, 'def')");
  SelectTables({"only", "cs"});
  const std::string path = dir_ + "/kept.mdb";
  WriteFileBytes(path, old_);
  const ConversionResult kept = Convert(path);
  EXPECT_EQ(kept.Status, ConversionStatus::kFailed);
  EXPECT_NE(kept.Message.find("The database '" + path + "' was not replaced, as the new one is not complete: "
                              "1 table failed (first: Table 'cs': 1 rows were refused by Access"),
            std::string::npos)
      << kept.Message;
  EXPECT_NE(kept.Message.find("; it keeps its old contents"), std::string::npos) << kept.Message;
  EXPECT_EQ(kept.TablesConverted, 0);
  EXPECT_FALSE(Module1::TableEntries[0].Converted);
  EXPECT_TRUE(ReadFileBytes(path) == old_) << "the file changed";
  EXPECT_TRUE(jet::testing::Leftovers(dir_).empty());

  const std::string fresh = dir_ + "/fresh.mdb";
  const ConversionResult written = Convert(fresh);
  EXPECT_EQ(written.Status, ConversionStatus::kDone) << written.Message;
  EXPECT_EQ(written.TablesFailed, 1);
  EXPECT_EQ(ReadAccessTable(fresh, "only").rows.size(), 1u);
  EXPECT_EQ(ReadAccessTable(fresh, "cs").rows.size(), 2u);
}

// Every run removes the hidden copies of its own target that killed runs
// left (both forms), except one that another process holds.
TEST_F(ReplacedFileTest, EveryRunRemovesStaleCopiesOfItsTarget) {
  const std::string path = dir_ + "/t.mdb";
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "appending" : "a new database");
    WriteFileBytes(path, old_);
    for (const char* name : {"/.t.mdb.quillory-AbC123", "/.t.mdb.quillory-new-31337-4711", "/.t.mdb.quillory-new-1-1"})
      WriteFileBytes(dir_ + name, old_);
    jet::testing::LockHeldElsewhere held(dir_ + "/.t.mdb.quillory-new-1-1", jet::testing::LockKind::kOfdShared);
    ASSERT_TRUE(held.held());
    ConversionOptions overwrite;
    overwrite.OverwriteAll = true;
    const ConversionResult result = Convert(path, existing, {}, overwrite);
    ASSERT_TRUE(result.Succeeded()) << result.Message << Joined(errors_);
    EXPECT_EQ(jet::testing::Leftovers(dir_), std::vector<std::string>{".t.mdb.quillory-new-1-1"});
  }
}

}  // namespace
}  // namespace quillory::test
