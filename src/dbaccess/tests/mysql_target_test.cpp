#include "dbaccess/mysql_target.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dbaccess/app_state.h"
#include "dbaccess/tests/mysql_test_env.h"

namespace quillory {
namespace {

class MySQLConnectionTest : public test::MysqlTest {};

TEST_F(MySQLConnectionTest, ConnectReportsSuccessThroughItsEvent) {
  MySQLConnection con;
  std::vector<std::string> events;
  con.Connected = [&] { events.push_back("Connected"); };
  con.ConnectionError = [&](const std::string& t) { events.push_back("Error " + t); };
  con.SetLastError("old");
  ASSERT_TRUE(con.Connect(Server().port, Server().host, Server().user, Server().password));
  EXPECT_EQ(events, (std::vector<std::string>{"Connected"}));
  EXPECT_EQ(con.LastError(), "");
  EXPECT_EQ(con.Port(), Server().port);
  EXPECT_EQ(con.Host(), Server().host);
  EXPECT_EQ(con.MySQLerr.get(), &con.MysqlCnn->Error());
  EXPECT_NE(con.ServerVersion(), "");
  EXPECT_EQ(con.MysqlCnn->DbName(), "") << "no database is selected";

  // The session reads backslash escapes whatever the server's default mode.
  auto rs = con.MysqlCnn->Execute("SELECT 'a\\'b'");
  EXPECT_EQ(rs->Fields(0).Value().Text(), "a'b");
}

TEST_F(MySQLConnectionTest, WrongPasswordAndASecondConnect) {
  MySQLConnection con;
  std::vector<std::string> events;
  std::string last_error_during_event = "unset";
  con.Connected = [&] { events.push_back("Connected"); };
  con.ConnectionError = [&](const std::string& t) {
    events.push_back(t);
    last_error_during_event = con.LastError();
  };
  ASSERT_TRUE(con.Connect(Server().port, Server().host, Server().user, Server().password));
  auto first_error = con.MySQLerr;
  events.clear();

  EXPECT_FALSE(con.Connect(Server().port, Server().host, Server().user, Server().password + "x"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("Access denied"), std::string::npos) << events[0];
  EXPECT_EQ(last_error_during_event, "");
  EXPECT_EQ(con.LastError(), events[0]);
  EXPECT_NE(con.MySQLerr->Number(), 0);
  EXPECT_EQ(first_error->Number(), 0) << "the first connection's error object no longer changes";
  EXPECT_EQ(con.MysqlCnn->State(), 1);
  EXPECT_TRUE(con.GetExistingDatabases().empty()) << "a closed connection lists nothing";

  // A port above 32767 is kept as given.
  con.SetPort(33060);
  EXPECT_EQ(con.Port(), 33060);
}

TEST_F(MySQLConnectionTest, ExistingDatabasesEndWithAnEmptyName) {
  Exec("CREATE DATABASE `" + DbName() + "_a;b`");
  MySQLConnection con;
  ASSERT_TRUE(con.Connect(Server().port, Server().host, Server().user, Server().password));
  ConversionDirection = 1;
  auto names = con.GetExistingDatabases();
  ConversionDirection = 0;
  Exec("DROP DATABASE `" + DbName() + "_a;b`");
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.back(), "");
  EXPECT_EQ(std::count(names.begin(), names.end(), std::string()), 1);
  EXPECT_NE(std::find(names.begin(), names.end(), DbName()), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), DbName() + "_a;b"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "mysql"), names.end());
}

}  // namespace
}  // namespace quillory
