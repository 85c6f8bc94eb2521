#pragma once

// Test helpers for code that talks to MySQL. The server comes from the
// environment that the test command sets (QUILLORY_TEST_MYSQL_HOST, _PORT,
// _USER, _PASSWORD); a missing variable fails the test.
//
//   class MyTest : public quillory::test::MysqlTest {};
//   TEST_F(MyTest, Something) {
//     Exec("CREATE TABLE t (id INT PRIMARY KEY)");   // in the test's own database
//     EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t"), "0");
//   }
//
// Each test gets its own database (DbName()), selected on Cnn() and dropped
// afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include "dbaccess/conversion_direction.h"
#include "dbaccess/mysql_connection.h"
#include "dbaccess/mysql_rs.h"

namespace quillory {

inline void PrintTo(const SqlValue& v, std::ostream* os) {
  if (v.IsEmpty()) *os << "<empty>";
  else if (v.IsNull()) *os << "<null>";
  else *os << '"' << v.Text() << '"';
}

}  // namespace quillory

namespace quillory::test {

struct MysqlServer {
  std::string host;
  int32_t port = 0;
  std::string user;
  std::string password;

  // Fills in the server from the environment; false (with a test failure
  // recorded) when a variable is missing.
  bool FromEnvironment() {
    const char* h = std::getenv("QUILLORY_TEST_MYSQL_HOST");
    const char* p = std::getenv("QUILLORY_TEST_MYSQL_PORT");
    const char* u = std::getenv("QUILLORY_TEST_MYSQL_USER");
    const char* w = std::getenv("QUILLORY_TEST_MYSQL_PASSWORD");
    if (h == nullptr || p == nullptr || u == nullptr || w == nullptr) {
      ADD_FAILURE() << "QUILLORY_TEST_MYSQL_HOST/_PORT/_USER/_PASSWORD are not set; run the tests "
                       "through scripts/test.sh";
      return false;
    }
    host = h;
    port = std::atoi(p);
    user = u;
    password = w;
    return true;
  }

  // Opens `cnn` on the server; false (with a test failure) when it fails.
  bool Open(MYSQL_CONNECTION& cnn, const std::string& db = {}) const {
    if (cnn.OpenConnection(host, user, password, db, port, 0) != 0) {
      ADD_FAILURE() << "cannot connect to the test server: " << cnn.Error().Number() << " "
                    << cnn.Error().Description();
      return false;
    }
    return true;
  }
};

// A name no other test uses at the same time.
inline std::string UniqueDatabaseName() {
  static int counter = 0;
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return "qt_" + std::to_string(static_cast<long>(::getpid())) + "_" + std::to_string(++counter) + "_" +
         std::to_string(static_cast<unsigned long long>(ticks) % 1000000ULL);
}

class MysqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDirection_ = ConversionDirection;
    ConversionDirection = 0;
    ASSERT_TRUE(server_.FromEnvironment());
    cnn_ = std::make_unique<MYSQL_CONNECTION>();
    ASSERT_TRUE(server_.Open(*cnn_));
    db_ = UniqueDatabaseName();
    Exec("CREATE DATABASE `" + db_ + "` CHARACTER SET utf8mb4");
    ASSERT_TRUE(cnn_->SelectDb(db_)) << cnn_->Error().Description();
  }

  void TearDown() override {
    ConversionDirection = savedDirection_;
    if (db_.empty() || !server_.port) return;
    MYSQL_CONNECTION admin;
    if (server_.Open(admin)) {
      admin.Execute("DROP DATABASE IF EXISTS `" + db_ + "`");
      EXPECT_EQ(admin.Error().Number(), 0) << admin.Error().Description();
    }
  }

  MYSQL_CONNECTION& Cnn() { return *cnn_; }
  const MysqlServer& Server() const { return server_; }
  const std::string& DbName() const { return db_; }

  // Runs a statement on Cnn() and fails the test when the server rejects it.
  std::shared_ptr<MYSQL_RS> Exec(const std::string& sql) {
    auto rs = cnn_->Execute(sql);
    EXPECT_EQ(cnn_->Error().Number(), 0) << sql << ": " << cnn_->Error().Description();
    return rs;
  }

  // The first column of the first row of a query run on a connection of its
  // own (so Cnn()'s recordsets stay untouched); "<null>" for NULL.
  std::string Scalar(const std::string& sql) {
    int16_t direction = ConversionDirection;
    ConversionDirection = 0;
    MYSQL_CONNECTION other;
    std::string out = "<no row>";
    if (server_.Open(other, db_)) {
      auto rs = other.Execute(sql);
      EXPECT_EQ(other.Error().Number(), 0) << sql << ": " << other.Error().Description();
      SqlValue v = rs->Fields(0).Value();
      if (v.IsNull()) out = "<null>";
      else if (v.IsText()) out = v.Text();
    }
    ConversionDirection = direction;
    return out;
  }

 private:
  MysqlServer server_;
  std::unique_ptr<MYSQL_CONNECTION> cnn_;
  std::string db_;
  int16_t savedDirection_ = 0;
};

}  // namespace quillory::test
