// Type mapping, date reading, Jet names and the statements built from a
// table's records: no server needed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "jet/format/property_list.h"
#include "jet/write/jet_sql.h"
#include "mysql2access/conversion.h"
#include "mysql2access/module1.h"

namespace quillory {
namespace {

TEST(MapMySqlTypeTest, BaseTypeWordDecidesAndEveryTypeGetsAJetType) {
  struct Case {
    const char* mysql;
    const char* type;
    const char* suffix;
  };
  const Case cases[] = {
      {"tinyint(4)", "integer", ""},
      {"smallint(5) unsigned", "integer", ""},
      {"mediumint(8) unsigned", "integer", ""},
      {"int(11)", "integer", ""},
      {"int(10) unsigned", "decimal", "(10,0)"},
      {"bigint(20)", "decimal", "(20,0)"},
      {"bigint(20) unsigned zerofill", "decimal", "(20,0)"},
      {"float", "double", ""},
      {"double precision", "double", ""},
      {"decimal(10,2)", "decimal", "(10,2)"},
      {"decimal(28,10)", "decimal", "(28,10)"},
      {"decimal(40,5)", "varchar", "(42)"},  // wider than Jet: exact digits as text
      {"datetime(6)", "datetime", ""},
      {"timestamp", "datetime", ""},
      {"time", "datetime", ""},
      {"year(4)", "number", ""},
      {"varchar(50)", "varchar", "(50)"},
      {"varchar(256)", "memo", ""},
      {"char(8)", "varchar", "(8)"},  // not fixed-length: no padding added
      {"tinytext", "varchar", "(255)"},
      {"mediumtext", "memo", ""},
      {"json", "memo", ""},
      {"tinyblob", "binary", "(255)"},
      {"mediumblob", "longbinary", ""},
      {"binary(16)", "binary", "(16)"},
      {"varbinary(255)", "binary", "(255)"},
      {"varbinary(256)", "longbinary", ""},
      {"bit(1)", "bit", ""},
      {"bit(8)", "integer", ""},
      {"bit(64)", "decimal", "(20,0)"},
      {"point", "longbinary", ""},
      {"geometry", "longbinary", ""},
      {"uuid", "varchar", "(36)"},
      {"inet6", "varchar", "(39)"},
      // enum/set values never decide the type; the size is the longest value
      // (set: all values and their commas), in UTF-16 units.
      {"enum('update','datetime','int')", "varchar", "(8)"},
      {"enum('tinyint','x')", "varchar", "(7)"},
      {"enum('a)b','it''s')", "varchar", "(4)"},
      {"set('a','bb','ccc')", "varchar", "(8)"},
      {"enum('\xF0\x9F\x98\x80')", "varchar", "(2)"},
      {"some_future_type", "memo", ""},
  };
  for (const Case& c : cases) {
    std::string suffix = "?";
    EXPECT_EQ(Module1::MapMySqlType(c.mysql, &suffix), c.type) << c.mysql;
    EXPECT_EQ(suffix, c.suffix) << c.mysql;
    // Every mapped type is one the Jet parser accepts.
    jet::SqlStatement st;
    std::string sql = std::string("CREATE TABLE [t]([c] ") + c.type + c.suffix + ");";
    EXPECT_TRUE(jet::ParseJetSql(sql, &st).ok()) << sql;
  }
}

TEST(MySqlDateToOleTest, DatesTimesAndValuesThatAreNoDate) {
  struct Case {
    const char* text;
    bool ok;
    double ole;
  };
  const double hour = 1.0 / 24;
  const Case cases[] = {
      {"1899-12-30", true, 0},
      {"2000-01-01", true, 36526},
      {"2000-01-01 06:00:00", true, 36526.25},
      {"2000-01-01 06:00:00.500000", true, 36526.25 + 0.5 / 86400},
      {"2024-02-29 23:59:59", true, 45351 + (86399.0 / 86400)},
      {"1899-12-29 18:00:00", true, -1.75},  // before the epoch the time still runs forward
      {"9999-12-31 23:59:59", true, 2958465 + 86399.0 / 86400},
      {"12:00:00", true, 0.5},                 // a time alone: on 1899-12-30
      {"36:00:00", true, 1.5},
      {"-06:00:00", true, -1.75},
      {"10:30:00.250000", true, 10.5 * hour + 0.25 / 86400},
      {"0000-00-00", false, 0},
      {"0000-00-00 00:00:00", false, 0},
      {"2023-02-00", false, 0},
      {"2023-02-29", false, 0},
      {"2023-13-01", false, 0},
      {"0099-01-01", false, 0},  // before Jet's first year
      {"", false, 0},
      {"yesterday", false, 0},
  };
  for (const Case& c : cases) {
    double ole = -999;
    EXPECT_EQ(MySqlDateToOle(c.text, &ole), c.ok) << c.text;
    if (c.ok) {
      EXPECT_NEAR(ole, c.ole, 1e-9) << c.text;
    }
  }
}

TEST(JetNameTest, CharactersJetRefusesAreReplaced) {
  EXPECT_EQ(JetName("plain name"), "plain name");
  EXPECT_EQ(JetName("a.b!c`d[e]f"), "a_b_c_d_e_f");
  EXPECT_EQ(JetName("  lead"), "lead");
  EXPECT_EQ(JetName(std::string("tab\there", 8)), "tab_here");
  EXPECT_EQ(JetName(""), "_");
  EXPECT_EQ(JetName(std::string(70, 'x')), std::string(64, 'x'));
  // Cut at a character, never inside one.
  std::string emoji;
  for (int i = 0; i < 40; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(JetName(emoji).size(), 32u * 4);
}

// The names a scope hands out: the first free of name, name_2, name_3, ...
// as Jet compares names. The quadratic search the set replaced serves as
// the reference on a mix of collisions.
TEST(JetNameSetTest, GivesTheFirstFreeSuffixAsJetComparesNames) {
  auto reference = [](const std::vector<std::string>& names) {
    std::vector<std::string> taken;
    std::vector<std::string> out;
    for (const std::string& name : names) {
      auto used = [&](const std::string& n) {
        return std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return jet::NamesEqual(t, n); });
      };
      std::string unique = name;
      for (int k = 2; used(unique); ++k) unique = JetName(Utf8Prefix(name, 60) + "_" + std::to_string(k));
      taken.push_back(unique);
      out.push_back(unique);
    }
    return out;
  };
  const std::string long_name(64, 'L');
  std::vector<std::string> names;
  for (int round = 0; round < 40; ++round) {
    // "T_3" before the third "t" is made; accented capitals fold to small.
    for (const char* n : {"t", "T", "T_3", "t_2", "Ãx", "Ã¤X", "Ã¤x_2", "x_y", "X_Y_2"}) names.push_back(n);
    names.push_back(long_name);
    names.push_back(long_name.substr(0, 60) + "_" + std::to_string(round + 2));
  }
  JetNameSet set;
  std::vector<std::string> got;
  for (const std::string& n : names) got.push_back(set.Unique(n));
  EXPECT_EQ(got, reference(names));

  // A few thousand of one name: each once, in order, none taken twice.
  JetNameSet many;
  many.Add("PrimaryKey");
  EXPECT_EQ(many.Unique("primarykey"), "primarykey_2");
  std::set<std::string> folded;
  for (int i = 1; i <= 5000; ++i) {
    const std::string name = many.Unique(i % 2 == 0 ? "Orders" : "orders");
    EXPECT_EQ(name, i == 1 ? "orders" : (i % 2 == 0 ? "Orders_" : "orders_") + std::to_string(i));
    EXPECT_TRUE(folded.insert(jet::FoldCase(name)).second) << name;
  }

  // Names of 64 characters (the longest Access takes) that are one name to
  // Access: from the thousandth on, the suffix does not fit beside 60
  // characters, and cut to 64 it gave a name already taken, again and
  // again. Each gets a name of its own within the 64, its suffix whole.
  std::string accented;
  for (int i = 0; i < 40; ++i) accented += "\xC3\xA9";  // é
  for (const std::string& name : {std::string(64, 'L'), accented + std::string(24, 'L'), std::string(62, 'L') + "\xF0\x9F\x98\x80"}) {
    const std::string base = JetName(name);
    JetNameSet longest;
    std::set<std::string> given;
    for (int i = 1; i <= 12000; ++i) {
      const std::string unique = longest.Unique(base);
      ASSERT_TRUE(given.insert(jet::FoldCase(unique)).second) << unique;
      ASSERT_EQ(JetName(unique), unique);
      if (i > 1) {
        const std::string suffix = "_" + std::to_string(i);
        ASSERT_TRUE(unique.ends_with(suffix)) << unique;
        ASSERT_EQ(unique.substr(0, unique.size() - suffix.size()), base.substr(0, unique.size() - suffix.size()));
      }
    }
  }
}

TableEntry Table(const std::string& name, std::vector<std::tuple<std::string, std::string, char, bool>> cols) {
  TableEntry t;
  t.Name = name;
  for (auto& [col, type, key, selected] : cols) {
    FieldEntry f;
    f.Name = "[" + col + "]";
    f.TargetType = type;
    f.IsPrimaryKey = key;
    f.Selected = selected;
    f.DefinitionRead = true;
    f.JetColumnName = JetName(col);
    t.Fields.push_back(f);
  }
  t.FieldCount = t.SelectedFieldCount = static_cast<int16_t>(t.Fields.size());
  t.Fields.emplace_back();
  return t;
}

TEST(StatementTest, CreateTableAndPrimaryKeyClause) {
  TableEntry t = Table("t", {{"id", "identity", '1', true}, {"name", "varchar", '0', true}});
  t.Fields[1].SizeSuffix = "(50)";
  EXPECT_EQ(Module1::CreateTableStatement(t),
            "CREATE TABLE [t]([id] identity,[name] varchar(50),CONSTRAINT PrimaryKey primary key([id]));");

  TableEntry two = Table("o", {{"a", "integer", '1', true}, {"b", "integer", '1', true}});
  EXPECT_EQ(Module1::PrimaryKeyClause(two), ",CONSTRAINT PrimaryKey primary key([a],[b])");
  // A key with an unselected column is left out, never made stricter.
  two.Fields[1].Selected = false;
  EXPECT_EQ(Module1::PrimaryKeyClause(two), "");
  EXPECT_EQ(Module1::PrimaryKeyClause(Table("n", {{"a", "integer", '0', true}})), "");
  // Jet cannot key a memo.
  EXPECT_EQ(Module1::PrimaryKeyClause(Table("m", {{"a", "memo", '1', true}})), "");
}

TEST(StatementTest, IsColumnSelectedComparesTheBracketedNameExactly) {
  Module1::Reset();
  Module1::TableEntries = {Table("t", {{"id", "integer", '0', true}, {"x", "integer", '0', false}})};
  EXPECT_TRUE(Module1::IsColumnSelected("id", 0));
  EXPECT_FALSE(Module1::IsColumnSelected("ID", 0));
  EXPECT_FALSE(Module1::IsColumnSelected("x", 0));
  EXPECT_FALSE(Module1::IsColumnSelected("id", 1));
  Module1::Reset();
}

}  // namespace
}  // namespace quillory
