#pragma once

// Test helpers for the MySQL-to-Access conversion against the test server:
// a fixture whose Module1 source is the test's own database, and readers of
// the Access files the conversion writes.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbaccess/tests/mysql_test_env.h"
#include "jet/format/database.h"
#include "jet/format/index_page.h"
#include "jet/tests/test_files.h"
#include "mysql2access/conversion.h"
#include "mysql2access/module1.h"

namespace quillory::test {

struct AccessTable {
  std::vector<jet::ColumnDef> columns;  // in column order
  std::vector<std::vector<jet::Variant>> rows;
  size_t indexes = 0;
  bool primary_key = false;
  std::map<std::string, bool> unique;  // index name -> unique
};

// A table of an Access file through our reader; also checks that every
// index of the table lists every row.
inline AccessTable ReadAccessTable(const std::string& path, const std::string& table, const std::string& password = "") {
  AccessTable out;
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::Open(path, password, &db);
  EXPECT_TRUE(s.ok()) << path << ": " << s.description();
  if (!s.ok()) return out;
  std::shared_ptr<const jet::TableInfo> t;
  s = db->GetTable(table, &t);
  EXPECT_TRUE(s.ok()) << table << ": " << s.description();
  if (!s.ok()) return out;
  const std::vector<const jet::ColumnDef*> order = t->def.ColumnsInOrder();
  for (const jet::ColumnDef* c : order) out.columns.push_back(*c);
  auto scan = db->Scan(*t);
  for (;;) {
    bool has_row = false;
    EXPECT_TRUE(scan->Next(&has_row).ok());
    if (!has_row) break;
    std::vector<jet::Variant> values;
    for (const jet::ColumnDef* c : order) {
      jet::Variant v;
      EXPECT_TRUE(scan->Value(static_cast<size_t>(c - t->def.columns.data()), &v).ok());
      values.push_back(std::move(v));
    }
    out.rows.push_back(std::move(values));
  }
  for (const jet::RealIndex& r : t->def.real_indexes) {
    std::vector<jet::IndexEntry> entries;
    EXPECT_TRUE(jet::ReadIndexEntries(db->pager(), db->version(), r, &entries).ok());
    if (!r.ignore_nulls()) {
      EXPECT_EQ(entries.size(), out.rows.size()) << table << ": an index misses rows";
    }
  }
  out.indexes = t->def.logical_indexes.size();
  for (const auto& li : t->def.logical_indexes) {
    out.primary_key = out.primary_key || li.kind == jet::IndexKind::kPrimaryKey;
    out.unique[li.name] = t->def.real_indexes[li.real_index].unique();
  }
  return out;
}

class M2ATest : public MysqlTest {
 protected:
  void SetUp() override {
    MysqlTest::SetUp();
    if (HasFatalFailure()) return;
    Module1::Reset();
    Module1::MySqlDatabase = DbName();
    ASSERT_TRUE(Server().Open(Module1::SourceConnectionRef(), DbName()));
  }
  void TearDown() override {
    Module1::Reset();
    MysqlTest::TearDown();
  }

  // Selects the tables with all their columns, as the table selection does.
  void SelectTables(const std::vector<std::string>& names) {
    Module1::TableEntries.assign(names.size() + 1, TableEntry{});
    for (size_t i = 0; i < names.size(); ++i) {
      Module1::TableEntries[i].Name = names[i];
      Module1::TableEntries[i].Selected = true;
      ASSERT_TRUE(Module1::LoadMySqlColumns(names[i], static_cast<int16_t>(i)))
          << names[i] << ": " << Module1::SourceConnectionRef().Error().Description();
    }
    Module1::TableCount = static_cast<int16_t>(names.size());
  }

  // Runs a conversion, collecting what it reports.
  ConversionResult Convert(const std::string& path, bool existing = false, ConversionEvents events = {},
                           ConversionOptions options = {}) {
    options.TargetPath = path;
    if (!events.Warning) events.Warning = [this](const std::string& t) { warnings_.push_back(t); };
    if (!events.ConversionError) events.ConversionError = [this](const std::string& t) { errors_.push_back(t); };
    return existing ? ConvertIntoExistingDatabase(options, events) : ConvertToNewDatabase(options, events);
  }

  // The rows of a query as text (null as "<null>"), from a connection of its own.
  std::vector<std::vector<SqlValue>> Rows(const std::string& sql) {
    MYSQL_CONNECTION other;
    std::vector<std::vector<SqlValue>> out;
    if (!Server().Open(other, DbName())) return out;
    auto rs = other.Execute(sql);
    EXPECT_EQ(other.Error().Number(), 0) << sql << ": " << other.Error().Description();
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
      std::vector<SqlValue> row;
      for (int c = 0; c < rs->FieldCount(); ++c) row.push_back(rs->Fields(c).Value());
      out.push_back(std::move(row));
    }
    return out;
  }

  std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }

  std::vector<std::string> warnings_;
  std::vector<std::string> errors_;
};

}  // namespace quillory::test
