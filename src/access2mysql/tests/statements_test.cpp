/*
 * Checks the pieces of SQL text that a conversion is built from, without connecting to a server.
 * Most tests walk a table of cases and compare exact strings, spaces included, so a change of
 * spacing in the builders shows up here too. Parsed server versions decide which defaults a column
 * may have, and the MySQL type names that the mapping yields are also what the key, row size and
 * literal functions take as input. Some of these functions write back into the field or the limits
 * they are given, which several tests check separately from the returned text.
 */
#include "access2mysql/statements.h"

#include <gtest/gtest.h>

namespace quillory::a2m {
namespace {

// The four servers stand for different abilities: one too old to count as modern, a MariaDB and a
// MySQL with current defaults, and 5.5, which is modern but cannot give a DATETIME column the
// current time as default.
const ServerInfo kOld = ParseServerVersion("4.0.27-log");
const ServerInfo kMaria = ParseServerVersion("10.11.6-MariaDB-0+deb12u1");
const ServerInfo kMySql8 = ParseServerVersion("8.0.36");
const ServerInfo kMySql55 = ParseServerVersion("5.5.62");

// Makes a column with the least a builder needs. Nullability is the text True or False, not a
// bool; key, auto-number and default settings are left for the test to add.
field Col(std::string type, std::string size = "", std::string nullable = "True") {
  field f;
  f.SetFieldName("c");
  f.SetDataType(std::move(type));
  f.SetSize(std::move(size));
  f.SetIsNullable(std::move(nullable));
  return f;
}

TEST(Statements, ServerVersions) {
  // A version is packed as major * 10000 + minor * 100 + patch: 10.11.6 gives 100000 + 1100 + 6 =
  // 101106, so versions compare as plain integers.
  EXPECT_EQ(kMaria.version, 101106);
  EXPECT_TRUE(kMaria.mariadb);
  // MariaDB may put 5.5.5- before its real version. Reading the first number would take a 10.6
  // server for a 5.5 one.
  EXPECT_EQ(ParseServerVersion("5.5.5-10.6.12-MariaDB-log").version, 100612);
  EXPECT_EQ(kMySql8.version, 80036);
  EXPECT_FALSE(kMySql8.mariadb);
  EXPECT_FALSE(kOld.Modern());
  EXPECT_TRUE(kMySql55.Modern());
  EXPECT_FALSE(kMySql55.DatetimeDefaultsNow());
  EXPECT_TRUE(kMaria.ExpressionDefaults());
  EXPECT_EQ(ParseServerVersion("").version, 0);
}

// A server with lower_case_table_names 1 tells the table `Kept` as `kept`.
TEST(Statements, TableNamesAsTheServerComparesThem) {
  struct Case {
    const char* stored;
    const char* name;
    bool folded;
    bool same;
  };
  // Folding must cover letters beyond ASCII: the bytes C3 A4 and C3 84 are ä and Ä in UTF-8.
  // Without folding a difference of case makes two names, and with it the whole name still has to
  // match, so kept is not Kept2.
  const Case cases[] = {
      {"Kept", "Kept", false, true},         {"kept", "Kept", false, false},
      {"kept", "Kept", true, true},          {"\xC3\xA4rger", "\xC3\x84rger", true, true},
      {"kept~new", "Kept~new", true, true},  {"kept", "Kept2", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameTableName(c.stored, c.name, c.folded), c.same) << c.stored << " " << c.name << " " << c.folded;
  }
}

TEST(Statements, QuotingNamesAndStrings) {
  // A backtick inside a name is doubled, since a single one would end the name.
  EXPECT_EQ(QuoteIdentifier("a`b"), "`a``b`");
  EXPECT_EQ(QuoteIdentifier("x\\y"), "`x\\y`") << "a backslash in a name is an ordinary character";
  // The zero byte is appended as a char, because within the literal it would end the C string. It
  // comes out as \0 and the byte 0x1A as \Z.
  EXPECT_EQ(QuoteText(std::string("a'b\"c\\d\ne\rf\x1a") + '\0' + "g"), "'a\\'b\\\"c\\\\d\\ne\\rf\\Z\\0g'");
}

TEST(Statements, TypeMapping) {
  struct Case {
    const char* type;
    const char* size;
    const char* date_time_type;
    const char* create;
    const char* sync;
  };
  // Size 0 marks a text without a length limit, which becomes LONGTEXT. The date type is a setting
  // that goes into the statement, so text that names no date type falls back to DATETIME. Type
  // names are matched by case: a lower-case varchar is not recognised and passes through without
  // its size.
  const Case cases[] = {
      {"VARCHAR", "0", "DATETIME", "LONGTEXT", "LONGTEXT"},
      {"VARCHAR", "255", "DATETIME", "VARCHAR(255)", "VARCHAR(255)"},
      {"DECIMAL", "18,2", "DATETIME", "DECIMAL(18,2)", "DECIMAL(18,2)"},
      {"LONG", "", "DATETIME", "INT", "INT"},
      {"SINGLE", "", "DATETIME", "FLOAT", "FLOAT"},
      {"CURRENCY", "", "DATETIME", "DECIMAL(19,4)", "DECIMAL(19,4)"},
      {"BIT", "", "DATETIME", "TINYINT(1)", "TINYINT(1)"},
      {"SHORT", "", "DATETIME", "SMALLINT", "SMALLINT"},
      {"BYTE", "", "DATETIME", "TINYINT UNSIGNED", "TINYINT UNSIGNED"},
      {"DATETIME", "", "YEAR", "YEAR", "YEAR"},
      {"DATETIME", "", "DATE", "DATE", "DATE"},
      {"DATETIME", "", "INT) ENGINE=MyISAM; --", "DATETIME", "DATETIME"},
      {"DATETIME", "", "", "DATETIME", "DATETIME"},
      {"DOUBLE", "", "DATETIME", "DOUBLE", "DOUBLE"},
      {"VARBINARY", "255", "DATETIME", "LONGBLOB", "LONGBLOB"},
      {"LONGBINARY", "", "DATETIME", "LONGBLOB", "LONGBLOB"},
      {"BIGBINARY", "", "DATETIME", "LONGBLOB", "LONGBLOB"},
      {"varchar", "10", "DATETIME", "varchar", "varchar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.size);
    field f = Col(c.type, c.size, "False");
    // Runs before MapCreateType because both get the same field and MapCreateType may change it,
    // as the check on nullability below shows.
    EXPECT_EQ(MapSyncType(f, c.date_time_type), c.sync);
    EXPECT_EQ(MapCreateType(f, c.date_time_type), c.create);
  }
  field bin = Col("VARBINARY", "50", "False");
  // Called for its effect on the field; the returned type was covered by the cases above.
  MapCreateType(bin, "DATETIME");
  EXPECT_EQ(bin.IsNullable(), "True") << "binary columns become nullable";
}

TEST(Statements, ColumnOptions) {
  // The type is already a MySQL type and the default is written as Access stores it. An empty
  // expected type goes with the old server's cases, where the options text carries the type
  // TIMESTAMP itself.
  struct Case {
    const char* what;
    const char* type;
    const char* nullable;
    bool key, autoinc, has_default;
    const char* dflt;
    ServerInfo server;
    const char* out_type;
    const char* out_options;
  };
  // Access stores true as -1, which becomes 1. A date that cannot be read becomes day zero,
  // 1899-12-30. Now() needs a type that can default to the current time, so a YEAR column turns
  // into DATETIME, and on 5.5 into TIMESTAMP. Doubled quotes in an Access text stand for one
  // quote, which is then escaped for MySQL. Defaults that MySQL cannot express, or that are no
  // plain number in a number column, are dropped.
  const Case cases[] = {
      {"required text", "VARCHAR(50)", "False", false, false, false, "", kMaria, "VARCHAR(50)", " NOT NULL "},
      {"key column is never null", "INT", "True", true, false, false, "", kMaria, "INT", " NOT NULL "},
      {"auto number key", "INT", "False", true, true, false, "", kMaria, "INT", " NOT NULL  AUTO_INCREMENT "},
      {"yes/no No", "TINYINT(1)", "True", false, false, true, "No", kMaria, "TINYINT(1)", " DEFAULT 0"},
      {"yes/no False", "TINYINT(1)", "True", false, false, true, "False", kMaria, "TINYINT(1)", " DEFAULT 0"},
      {"yes/no 0", "TINYINT(1)", "True", false, false, true, "0", kMaria, "TINYINT(1)", " DEFAULT 0"},
      {"yes/no Yes", "TINYINT(1)", "True", false, false, true, "Yes", kMaria, "TINYINT(1)", " DEFAULT 1"},
      {"yes/no -1", "TINYINT(1)", "True", false, false, true, "-1", kMaria, "TINYINT(1)", " DEFAULT 1"},
      {"date literal, old server", "DATETIME", "True", false, false, true, "#1/31/2004#", kOld, "DATETIME",
       " DEFAULT \"2004-01-31 00:00:00\""},
      {"date literal", "DATETIME", "True", false, false, true, "#1/31/2004#", kMaria, "DATETIME",
       " DEFAULT '2004-01-31 00:00:00'"},
      {"date literal in a DATE column", "DATE", "True", false, false, true, "#1/31/2004 10:30:00 PM#", kMaria, "DATE",
       " DEFAULT '2004-01-31'"},
      {"date literal in a TIME column", "TIME", "True", false, false, true, "#10:30:00 PM#", kMaria, "TIME",
       " DEFAULT '22:30:00'"},
      {"unreadable date", "DATETIME", "True", false, false, true, "#soon#", kMaria, "DATETIME",
       " DEFAULT '1899-12-30 00:00:00'"},
      {"Now(), old server", "DATETIME", "False", false, false, true, "Now()", kOld, "", " TIMESTAMP  NOT NULL "},
      {"Date(), old server", "DATE", "True", false, false, true, "Date()", kOld, "", " TIMESTAMP(8) "},
      {"Now()", "YEAR", "True", false, false, true, "Now()", kMaria, "DATETIME", " DEFAULT CURRENT_TIMESTAMP "},
      {"=Now()", "DATETIME", "False", false, false, true, "=Now()", kMySql8, "DATETIME",
       " NOT NULL  DEFAULT CURRENT_TIMESTAMP "},
      {"Time() on 5.5", "DATETIME", "True", false, false, true, "time()", kMySql55, "TIMESTAMP",
       " DEFAULT CURRENT_TIMESTAMP "},
      {"Date()", "DATE", "True", false, false, true, "Date()", kMaria, "DATE", " DEFAULT (CURRENT_DATE) "},
      {"Date() on 5.5", "DATE", "True", false, false, true, "Date()", kMySql55, "TIMESTAMP",
       " DEFAULT CURRENT_TIMESTAMP "},
      {"an expression has no MySQL default", "DATETIME", "True", false, false, true, "Date()+1", kMaria, "DATETIME",
       ""},
      {"quoted text after =", "VARCHAR(50)", "True", false, false, true, "=\"abc\"", kMaria, "VARCHAR(50)",
       " DEFAULT 'abc'"},
      {"quotes and backslash are escaped", "VARCHAR(50)", "True", false, false, true, "\"it's \"\"x\"\" \\\"",
       kMaria, "VARCHAR(50)", " DEFAULT 'it\\'s \\\"x\\\" \\\\'"},
      {"memo default dropped", "LONGTEXT", "True", false, false, true, "\"x\"", kMaria, "LONGTEXT", ""},
      {"blob default dropped", "LONGBLOB", "True", false, false, true, "0", kMaria, "LONGBLOB", ""},
      {"number", "INT", "True", false, false, true, "5", kMaria, "INT", " DEFAULT 5"},
      {"a statement is no number", "INT", "True", false, false, true, "0); DROP TABLE x; --", kMaria, "INT", ""},
      {"quoted number", "DOUBLE", "True", false, false, true, "\"2.5\"", kMaria, "DOUBLE", " DEFAULT 2.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    field f = Col(c.type, "", c.nullable);
    f.SetPrimaryKey(c.key);
    f.SetAutoIncrement(c.autoinc);
    f.SetHasDefault(c.has_default);
    f.SetDefaultValue(c.dflt);
    ColumnDefinition d = BuildColumnOptions(f, c.server);
    EXPECT_EQ(d.type, c.out_type);
    EXPECT_EQ(d.options, c.out_options);
  }

  // Besides returning the options, the function records in the field that a key column cannot be
  // null, so later users of the field agree with the created table.
  field key = Col("INT", "", "True");
  key.SetPrimaryKey(true);
  BuildColumnOptions(key, kMaria);
  EXPECT_EQ(key.IsNullable(), "False");

  // The field must lose its default as well; otherwise it would claim one that the created column
  // does not have.
  field memo = Col("LONGTEXT");
  memo.SetHasDefault(true);
  memo.SetDefaultValue("\"x\"");
  BuildColumnOptions(memo, kMaria);
  EXPECT_FALSE(memo.HasDefault());

  // Here the type itself changes, from YEAR to DATETIME, and the default is cleared because the
  // column definition now carries it.
  field now = Col("YEAR");
  now.SetHasDefault(true);
  now.SetDefaultValue("Now()");
  BuildColumnOptions(now, kMaria);
  EXPECT_EQ(now.DataType(), "DATETIME") << "the row copy formats values for the column's real type";
  EXPECT_EQ(now.DefaultValue(), "");
}

TEST(Statements, AccessDates) {
  // Between number signs Access writes the month first, so 1/31 is the 31st of January.
  EXPECT_EQ(FormatDateTime(*ParseAccessDate("#1/31/2004#")), "2004-01-31 00:00:00");
  // A two-digit 99 is read as 1999, and 12:05:09 AM is five minutes past midnight, not noon.
  EXPECT_EQ(FormatDateTime(*ParseAccessDate("#12/1/99 12:05:09 AM#")), "1999-12-01 00:05:09");
  EXPECT_EQ(FormatDateTime(*ParseAccessDate("2004-02-29 13:01")), "2004-02-29 13:01:00");
  EXPECT_EQ(FormatDateTime(*ParseAccessDate("'2004-01-31 00:00:00'")), "2004-01-31 00:00:00");
  // The pattern fits but the day does not exist. It is refused and not carried over into March.
  EXPECT_FALSE(ParseAccessDate("#2/30/2004#"));
  EXPECT_FALSE(ParseAccessDate("Date()+1"));
  EXPECT_EQ(FormatDateTime(DateFromOle(0)), "1899-12-30 00:00:00");
  EXPECT_EQ(FormatDateTime(DateFromOle(38017.5)), "2004-01-31 12:00:00");
  // The whole part counts days back and the fraction counts time forward: -1.25 is one day before
  // 1899-12-30, at 06:00. Plain addition would give 18:00 on the 28th.
  EXPECT_EQ(FormatDateTime(DateFromOle(-1.25)), "1899-12-29 06:00:00");
  // 0.99999999 of a day is 86399.999 seconds, which rounds to 86400 and so has to carry into the
  // next day.
  EXPECT_EQ(FormatDateTime(DateFromOle(0.99999999)), "1899-12-31 00:00:00") << "rounds to the second";
}

TEST(Statements, IndexClauses) {
  // The widths are keyed by lower-case names while the indexes below say Code or ID, so the lookup
  // has to ignore case.
  std::map<std::string, ColumnWidth> widths = {
      {"a", WidthOfType("INT")},          {"b", WidthOfType("VARCHAR(50)")},
      {"code", WidthOfType("VARCHAR(255)")}, {"notes", WidthOfType("LONGTEXT")},
      {"t", WidthOfType("TEXT")},         {"id", WidthOfType("INT")},
  };
  // An index is its name, whether it is unique, and its columns. The flag on the Notes column asks
  // for the prefix of 10 that a memo gets.
  std::vector<IndexDefinition> ix = {
      {"A", false, {{"A"}}},
      {"B", true, {{"B"}}},
      {"Notes", false, {{"Notes", true}}},
  };
  // The clauses begin with a comma because they are appended after the column list. With no index
  // the result has to be empty, or a stray comma would break the CREATE TABLE.
  EXPECT_EQ(RenderIndexes(ix, widths, 4, 1000), " , KEY `A` (`A`) , UNIQUE KEY `B` (`B`) , KEY `Notes` (`Notes`(10))");
  EXPECT_EQ(RenderIndexes({}, widths, 4, 1000), "");
  EXPECT_EQ(RenderIndexes({{"", false, {{"ID"}}}}, widths, 4, 1000), " , KEY (`ID`)");
  EXPECT_EQ(RenderIndexes({{"A", false, {{"A"}}}, {"", false, {{"ID"}}}}, widths, 4, 1000),
            " , KEY `A` (`A`), KEY (`ID`)");

  // 255 characters of utf8mb4 pass MyISAM's 1000 bytes: the key gets a prefix.
  EXPECT_EQ(RenderIndexes({{"Code", true, {{"Code"}}}}, widths, 4, 1000), " , UNIQUE KEY `Code` (`Code`(250))");
  // At 3072 bytes the same column, 255 * 4 = 1020 bytes, fits whole and needs no prefix.
  EXPECT_EQ(RenderIndexes({{"Code", true, {{"Code"}}}}, widths, 4, 3072), " , UNIQUE KEY `Code` (`Code`)");
  // The prefix gets what the other columns leave: 1000 less 4 for the INT and 200 for VARCHAR(50)
  // is 796 bytes, or 199 characters of four bytes. B comes after Code, so its share has to be
  // known beforehand.
  EXPECT_EQ(RenderKeyColumns({{"A"}, {"Code"}, {"B"}}, widths, 4, 1000), "`A`,`Code`(199),`B`");
  EXPECT_EQ(RenderKeyColumns({{"T"}}, widths, 4, 3072), "`T`(255)") << "a TEXT column always needs a length";
  // This name has no entry in the widths; it is quoted and gets no prefix.
  EXPECT_EQ(RenderKeyColumns({{"we`ird"}}, widths, 4, 3072), "`we``ird`");
}

TEST(Statements, RowSize) {
  // 70 * 255 characters make 71,400 bytes at four bytes each, over the limit, but 17,850 at one
  // byte each.
  std::vector<std::string> wide(70, "VARCHAR(255)");
  EXPECT_GT(RowBytes(wide, 4), kMaxRowBytes);
  EXPECT_LT(RowBytes(wide, 1), kMaxRowBytes);
  std::vector<std::string> some(60, "VARCHAR(255)");
  // The 60 text columns already take 61,200 bytes. The LONGTEXT may add only a little, since its
  // contents do not count towards the row limit.
  some.push_back("LONGTEXT");
  EXPECT_LT(RowBytes(some, 4), kMaxRowBytes);
}

// COMPACT rows keep 768 bytes of every long column in the row, so TEXT does
// not help a row of many short text columns: such a table is made with
// DYNAMIC rows where the server knows them, and fitted to their limits.
TEST(Statements, RowsThatOnlyDynamicRowsHold) {
  struct Case {
    const char* what;
    int columns;              // of VARCHAR(50)
    const char* table_type;
    const char* row_format;   // the server's default; "" when it names none
    bool dynamic;
  };
  // At four bytes a character a VARCHAR(50) takes up to 200 bytes, so 89 of them need 17,800
  // bytes, far over what InnoDB allows in a 16 KB page, while 30 need 6,000. No column reaches 768
  // bytes, so COMPACT rows would keep each one whole even as TEXT.
  const Case cases[] = {
      {"89 columns, COMPACT", 89, "InnoDB", "compact", true},
      {"89 columns, REDUNDANT", 89, "InnoDB", "redundant", true},
      {"89 columns, DYNAMIC already", 89, "InnoDB", "dynamic", false},
      {"89 columns, a server too old to know DYNAMIC", 89, "InnoDB", "", false},
      {"89 columns, MyISAM", 89, "MyISAM", "compact", false},
      {"30 columns fit COMPACT rows", 30, "InnoDB", "compact", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> types(size_t(c.columns), "VARCHAR(50)");
    types.insert(types.begin(), "INT");
    RowLimits limits = RowLimitsFor(c.table_type, 16384, c.row_format);
    // The copy is needed because NeedsDynamicRows changes the limits it is given: when it answers
    // true, the 768-byte prefix no longer applies. Otherwise the setting has to stay as it was.
    const RowLimits before = limits;
    EXPECT_EQ(NeedsDynamicRows(types, 4, limits), c.dynamic);
    EXPECT_EQ(limits.keeps_768_prefix, c.dynamic ? false : before.keeps_768_prefix);
    // Changes the types in place until the row fits, using the limits as updated by the call
    // before.
    FitRow(types, {}, 4, limits);
    // MyISAM has no such limit; an old server's COMPACT rows stay too wide.
    if (limits.in_page_bytes > 0 && (!limits.keeps_768_prefix || c.columns < 89)) {
      // 8126 bytes is InnoDB's largest row within a 16 KB page.
      EXPECT_LT(InnodbRowBytes(types, 4, limits.keeps_768_prefix), 8126) << "the fitted row fits";
    }
  }
}

TEST(Statements, Literals) {
  using K = SourceValue::Kind;
  // AppendLiteral adds to a string, as a row of values is built up, so each case starts with a new
  // one.
  auto lit = [](SourceValue v, std::string_view type, LiteralOptions o = {}) {
    std::string out;
    AppendLiteral(out, v, type, o);
    return out;
  };
  // A value with nothing set counts as null.
  SourceValue null;
  // Only the member that belongs to the kind matters: text for Text, Binary and Decimal, real for
  // Single, Double and Date. The others keep their defaults.
  auto V = [](K kind, std::string text = "", int64_t i = 0, double d = 0, bool b = false) {
    SourceValue v;
    v.kind = kind;
    v.text = std::move(text);
    v.integer = i;
    v.real = d;
    v.boolean = b;
    return v;
  };
  // The flags are, in order: null text becomes empty, null numbers become zero, and the server
  // takes zero dates. The third is on by default, as the cases without options show.
  LiteralOptions empty{true, false, true}, zero{false, true, true}, both{true, true, true};
  struct Case {
    const char* what;
    SourceValue v;
    const char* type;
    LiteralOptions opt;
    const char* literal;
  };
  // The target column's type shapes the literal as much as the value does: 38017.5 is a date with
  // time, a date, a time or a year. Dates and binary values stay NULL under both null options.
  // Bytes are written in hex and so need no escaping. A single, widened to double, must still
  // print as 1.1, and a decimal travels as text and keeps its trailing zeros.
  const Case cases[] = {
      {"null text", null, "VARCHAR(50)", {}, "NULL"},
      {"null text to empty", null, "VARCHAR(50)", empty, "''"},
      {"null memo to empty", null, "LONGTEXT", empty, "''"},
      {"null int to zero", null, "INT", zero, "0"},
      {"null decimal to zero", null, "DECIMAL(19,4)", zero, "0"},
      {"null double to zero", null, "DOUBLE", zero, "0"},
      {"null float to zero", null, "FLOAT", zero, "0"},
      {"null int stays", null, "INT", empty, "NULL"},
      {"null date stays", null, "DATETIME", both, "NULL"},
      {"null blob", null, "LONGBLOB", both, "NULL"},
      {"bytes", V(K::Binary, std::string("\x00\xff'\\", 4)), "LONGBLOB", {}, "X'00FF275C'"},
      {"no bytes", V(K::Binary), "LONGBLOB", {}, "X''"},
      {"yes", V(K::Bool, "", 0, 0, true), "TINYINT(1)", {}, "1"},
      {"no", V(K::Bool), "TINYINT(1)", {}, "0"},
      {"text TRUE", V(K::Text, "True"), "TINYINT(1)", {}, "1"},
      {"text", V(K::Text, "say \"hi\" \\ o'k"), "VARCHAR(50)", {}, "'say \\\"hi\\\" \\\\ o\\'k'"},
      {"guid text", V(K::Text, "{6A0E2E33-0000-4D7E-A5D5-4E2F4B1A9C11}"), "VARCHAR(50)", {},
       "'{6A0E2E33-0000-4D7E-A5D5-4E2F4B1A9C11}'"},
      {"integer", V(K::Integer, "", -42), "INT", {}, "-42"},
      {"double keeps a point", V(K::Double, "", 0, 1234.5), "DOUBLE", {}, "1234.5"},
      {"double round trip", V(K::Double, "", 0, 0.1), "DOUBLE", {}, "0.1"},
      {"single", V(K::Single, "", 0, static_cast<double>(1.1f)), "FLOAT", {}, "1.1"},
      {"decimal", V(K::Decimal, "-12.3400"), "DECIMAL(19,4)", {}, "-12.3400"},
      {"datetime", V(K::Date, "", 0, 38017.5), "DATETIME", {}, "'2004-01-31 12:00:00'"},
      {"the first day Access holds", V(K::Date, "", 0, -657434.0), "DATETIME", {}, "'0100-01-01 00:00:00'"},
      {"time only", V(K::Date, "", 0, 14.0 / 24 + 5.0 / 1440), "DATETIME", {}, "'0000-00-00 14:05:00'"},
      {"date", V(K::Date, "", 0, 38017.5), "DATE", {}, "'2004-01-31'"},
      {"zero date", V(K::Date, "", 0, 0.25), "DATE", {}, "'0000-00-00'"},
      {"zero date, old server", V(K::Date, "", 0, 0.25), "DATE", {false, false, false}, "''"},
      {"time", V(K::Date, "", 0, 38017.5), "TIME", {}, "'12:00:00'"},
      {"year", V(K::Date, "", 0, 38017.5), "YEAR", {}, "'2004'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lit(c.v, c.type, c.opt), c.literal);
  }
}

}  // namespace
}  // namespace quillory::a2m
