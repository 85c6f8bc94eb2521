#include "jet/writer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "jet/database.h"
#include "jet/index_key.h"
#include "jet/new_database.h"
#include "jet/tests/mdb_walk.h"

namespace quillory::jet {
namespace {

std::string TempPath(const char* name) {
  const char* dir = std::getenv("QUILLORY_TEST_TMP");
  std::filesystem::path base = dir ? dir : std::filesystem::temp_directory_path().string();
  std::filesystem::create_directories(base);
  std::filesystem::path p = base / name;
  std::filesystem::remove(p);
  std::filesystem::remove(PageStore::JournalPath(p.string()));
  return p.string();
}

std::string CopyFixture(const char* fixture, const char* name) {
  const char* dir = std::getenv("QUILLORY_FIXTURES");
  EXPECT_NE(dir, nullptr);
  std::string path = TempPath(name);
  std::filesystem::copy_file(std::string(dir ? dir : ".") + "/jet4/" + fixture, path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  return path;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = p ? pclose(p) : -1;
  return out;
}

// Every index of every table lists every live row exactly once, in order,
// with the key our encoder gives; no page in use is marked free.
void CheckFile(const std::string& path) {
  auto file = testing::MdbFile::Load(path);
  // Pages marked free in the global map.
  const uint8_t* g = file.page(1);
  uint16_t start = Get16(g + 14) & 0x1FFF;
  uint16_t end = kJet4PageSize;
  std::vector<bool> free_page(file.page_count(), false);
  for (uint32_t p = 0; p < file.page_count() && 5 + p / 8 < uint32_t(end - start); ++p)
    free_page[p] = (g[start + 5 + p / 8] >> (p % 8)) & 1;
  for (auto& [name, tdef] : file.Tables()) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(free_page[tdef]);
    TableDef t = file.ParseTdef(tdef);
    auto rows = file.TableRows(tdef);
    EXPECT_EQ(rows.size(), t.row_count);
    for (auto& [ref, row] : rows) EXPECT_FALSE(free_page[ref.page]) << "row page " << ref.page;
    for (const RealIndex& r : t.real_indexes) {
      auto walk = testing::WalkIndexTree([&](uint32_t n) { return file.page(n); }, r.root_page, tdef);
      for (uint32_t p : walk.pages) EXPECT_FALSE(free_page[p]) << "index page " << p;
      size_t expected = 0;
      std::set<std::pair<uint32_t, int>> seen;
      for (const auto& e : walk.entries) {
        ASSERT_TRUE(seen.insert({e.row.page, e.row.row}).second) << "row indexed twice";
        std::string key;
        bool all_null = true;
        for (const IndexColumn& ic : r.columns) {
          const ColumnDef* c = t.ColumnByNumber(ic.column_number);
          auto [present, stored] = file.Value(t, file.Row(e.row), *c);
          all_null = all_null && !present;
          if ((c->type == ColumnType::kText || c->type == ColumnType::kMemo) && stored.size() > 510) stored.resize(510);
          ASSERT_TRUE(AppendStoredValueKey(key, c->type, present, stored, ic.ascending).ok());
        }
        EXPECT_EQ(key, e.key);
      }
      for (auto& [ref, row] : rows) {
        bool all_null = true;
        for (const IndexColumn& ic : r.columns)
          all_null = all_null && !file.Value(t, row, *t.ColumnByNumber(ic.column_number)).first;
        if (!(r.ignore_nulls() && all_null)) ++expected;
      }
      EXPECT_EQ(walk.entries.size(), expected);
    }
  }
}

std::unique_ptr<DatabaseWriter> OpenWriter(const std::string& path) {
  std::unique_ptr<DatabaseWriter> w;
  Status s = DatabaseWriter::Open(path, "", &w);
  EXPECT_TRUE(s.ok()) << s.description();
  return w;
}

TEST(DatabaseWriter, CreatesTablesAndAddsRows) {
  std::string path = TempPath("rows.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  {
    auto w = OpenWriter(path);
    ASSERT_TRUE(w);
    Status s = w->Execute(
        "CREATE TABLE [people]([id] identity,[name] varchar(50),[age] integer,[score] double,[born] datetime,"
        "[notes] memo,[photo] LONGBINARY,[code] char(8),[raw] BINARY,CONSTRAINT PrimaryKey primary key([id]));");
    ASSERT_TRUE(s.ok()) << s.description();
    ASSERT_TRUE(w->Execute("CREATE UNIQUE INDEX [byname] ON [people] ( [name], [age]);").ok());
    ASSERT_TRUE(w->Execute("CREATE INDEX [byborn] ON [people] ( [born]);").ok());
    for (int i = 0; i < 3000; ++i) {
      std::vector<Variant> row = {Variant(), Variant("person " + std::to_string(i)), Variant(std::to_string(i % 90)),
                                  Variant(std::to_string(i) + ".5"), Variant("2001-02-03 04:05:06"),
                                  Variant::MakeNull(), Variant::MakeNull(), Variant("c" + std::to_string(i % 7)),
                                  Variant(Binary{std::string(3, char(i))})};
      if (i % 500 == 1) row[5] = Variant(std::string(size_t(i) * 11, 'm'));  // inline, one row and chained memos
      if (i == 2) row[6] = Variant(Binary{std::string(3 << 20, 'p')});       // 3 MB
      if (i == 3) row[6] = Variant(Binary{std::string()});
      if (i == 4) row[2] = Variant::MakeNull();
      s = w->InsertRow("people", row);
      ASSERT_TRUE(s.ok()) << i << ": " << s.description();
    }
    ASSERT_TRUE(w->Close().ok());
  }
  CheckFile(path);

  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  std::shared_ptr<const TableInfo> people;
  ASSERT_TRUE(db->GetTable("people", &people).ok());
  EXPECT_EQ(people->def.row_count, 3000u);
  EXPECT_EQ(people->def.autonumber_last, 3000u);
  auto scan = db->Scan(*people);
  int n = 0;
  for (bool has = false; scan->Next(&has).ok() && has; ++n) {
    auto value = [&](const char* name) {
      for (size_t i = 0; i < people->def.columns.size(); ++i)
        if (people->def.columns[i].name == name) {
          Variant v;
          EXPECT_TRUE(scan->Value(i, &v).ok());
          return v;
        }
      return Variant();
    };
    EXPECT_EQ(value("id").AsInt64(), n + 1);
    EXPECT_EQ(value("name").ToText(), "person " + std::to_string(n));
    EXPECT_EQ(value("score").AsDouble(), n + 0.5);
    EXPECT_EQ(FormatOleDate(value("born").date().days), "2001-02-03 04:05:06");
    if (n % 500 == 1) {
    EXPECT_EQ(value("notes").ToText(), std::string(size_t(n) * 11, 'm'));
    }
    if (n == 2) {
    EXPECT_EQ(value("photo").binary().bytes.size(), size_t(3) << 20);
    }
    if (n == 4) {
    EXPECT_TRUE(value("age").null());
    }
  }
  EXPECT_EQ(n, 3000);

  int status = 0;
  std::string csv = RunCommand("mdb-export '" + path + "' people | wc -l", &status);
  EXPECT_EQ(status, 0);
  EXPECT_GE(std::atoi(csv.c_str()), 3001);
  RunCommand("mdb-schema '" + path + "'", &status);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace quillory::jet
