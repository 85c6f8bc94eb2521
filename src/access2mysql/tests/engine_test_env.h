#pragma once

// Test helpers for the engine against the test server: a fixture with an
// engine whose target is the test's own database (selected) and whose
// source connection is there to be connected, and a scratch folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access2mysql/engine.h"
#include "dbaccess/access_connection.h"
#include "dbaccess/conversion_direction.h"
#include "dbaccess/mysql_target.h"
#include "dbaccess/tests/mysql_test_env.h"
#include "jet/write/writer.h"

namespace quillory::test {

// The test executable's scratch folder (QUILLORY_TEST_TMP), or `fallback`
// under the system's temporary folder; created.
inline std::filesystem::path TempDir(const std::string& fallback) {
  const char* env = std::getenv("QUILLORY_TEST_TMP");
  std::filesystem::path dir = env && *env ? std::filesystem::path(env) : std::filesystem::temp_directory_path() / fallback;
  std::filesystem::create_directories(dir);
  return dir;
}

// A new Access file at `path` (replacing one of that name), filled by `fill`.
inline std::filesystem::path NewSourceDatabase(const std::filesystem::path& path,
                                               const std::function<void(jet::DatabaseWriter&)>& fill) {
  std::filesystem::remove(path);
  std::unique_ptr<jet::DatabaseWriter> w;
  const jet::Status created = jet::DatabaseWriter::Create(path.string(), {}, &w);
  EXPECT_TRUE(created.ok()) << created.description();
  if (!created.ok()) return path;
  fill(*w);
  const jet::Status closed = w->Close();
  EXPECT_TRUE(closed.ok()) << closed.description();
  return path;
}

class EngineTest : public MysqlTest {
 protected:
  void SetUp() override {
    MysqlTest::SetUp();
    if (HasFatalFailure()) return;
    ConversionDirection = 1;
    ASSERT_TRUE(mysql_.Connect(Server().port, Server().host, Server().user, Server().password));
    mysql_.SetDbName(DbName());
    engine_ = std::make_shared<Access2MySQL>();
    engine_->SetMySQLCon(&mysql_);
    engine_->SetAccessCon(&access_);
    ASSERT_TRUE(engine_->UseDatabase()) << engine_->LastError();
    AccessToMySQLEngine = engine_;
  }
  void TearDown() override {
    AccessToMySQLEngine.reset();
    MysqlTest::TearDown();
  }

  // Connects the source to `file` and loads the named tables, all selected
  // with all their columns.
  void OpenSource(const std::filesystem::path& file, std::vector<std::string> names) {
    access_.DBPath(file.string());
    ASSERT_TRUE(access_.Connect()) << access_.LastError();
    engine_->Tables()->ClearAll();
    ASSERT_TRUE(engine_->ReadTables()) << engine_->LastError();
    names.emplace_back();  // the list's end
    engine_->LoadTablesData(names, true, true);
  }

  // A new engine (a run of its own) over the same connections, converting
  // the source table `table`, selected with all its columns, into `target`.
  void NewRun(const std::string& table, const std::string& target) {
    engine_ = std::make_shared<Access2MySQL>();
    engine_->SetMySQLCon(&mysql_);
    engine_->SetAccessCon(&access_);
    EXPECT_TRUE(engine_->UseDatabase()) << engine_->LastError();
    AccessToMySQLEngine = engine_;
    EXPECT_TRUE(engine_->ReadTables());
    engine_->LoadTablesData({table, ""}, true, true);
    if (auto t = engine_->Tables()->Item(table)) t->SetTargetName(target);
  }

  AccessConnection access_;
  MySQLConnection mysql_;
  std::shared_ptr<Access2MySQL> engine_;
};

}  // namespace quillory::test
