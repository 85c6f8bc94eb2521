/*
 * Exercises opening, losing and restoring a MySQL session, and running many statements on one
 * connection. Connect reports its outcome through its return value, an event and LastError, while
 * Reconnect opens a fresh session from the settings already held and raises no success event. The
 * later tests send statements through ExecuteEach or a pipeline and collect the answers in a
 * callback. There the rule is one answer per statement, in sending order, even when statements
 * fail or the connection ends midway.
 */
#include "dbaccess/mysql_target.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dbaccess/conversion_direction.h"
#include "dbaccess/tests/mysql_test_env.h"

namespace quillory {
namespace {

class MySQLConnectionTest : public test::MysqlTest {};

TEST_F(MySQLConnectionTest, ConnectReportsSuccessThroughItsEvent) {
  MySQLConnection con;
  std::vector<std::string> events;
  con.Connected = [&] { events.push_back("Connected"); };
  con.ConnectionError = [&](const std::string& t) { events.push_back("Error " + t); };
  // The leftover text proves that a successful Connect clears LastError; without it the check for
  // an empty text would pass anyway.
  con.SetLastError("old");
  ASSERT_TRUE(con.Connect(Server().port, Server().host, Server().user, Server().password));
  EXPECT_EQ(events, (std::vector<std::string>{"Connected"}));
  EXPECT_EQ(con.LastError(), "");
  EXPECT_EQ(con.Port(), Server().port);
  EXPECT_EQ(con.Host(), Server().host);
  // MySQLerr is the connection's own error object, compared here by address, so it shows the
  // outcome of later statements without being fetched again.
  EXPECT_EQ(con.MySQLerr.get(), &con.MysqlCnn->Error());
  EXPECT_NE(con.ServerVersion(), "");
  EXPECT_EQ(con.MysqlCnn->DbName(), "") << "no database is selected";

  // The session reads backslash escapes whatever the server's default mode.
  auto rs = con.MysqlCnn->Execute("SELECT 'a\\'b'");
  EXPECT_EQ(rs->Fields(0).Value().Text(), "a'b");
}

// The server drops the connection (here: another session kills it); one
// Reconnect brings back the same session, in the target database.
TEST_F(MySQLConnectionTest, ReconnectAfterTheServerWentAway) {
  MySQLConnection con;
  ASSERT_TRUE(con.Connect(Server().port, Server().host, Server().user, Server().password));
  con.SetDbName(DbName());
  con.MysqlCnn->Execute("USE `" + DbName() + "`");
  // The id lets the fixture's connection kill this session, and later proves that Reconnect opened
  // a different one.
  const std::string id = con.MysqlCnn->Execute("SELECT CONNECTION_ID()")->Fields(0).Value().Text();
  Exec("KILL " + id);
  // The client notices the kill when it next talks to the server, so this statement is run for its
  // error. Whether that is 2006 or 2013 depends on when the loss is detected.
  con.MysqlCnn->Execute("SELECT 1");
  const int32_t lost = con.MySQLerr->Number();
  EXPECT_TRUE(lost == 2006 || lost == 2013) << lost << " " << con.MySQLerr->Description();

  int events = 0;
  con.Connected = [&] { ++events; };
  ASSERT_TRUE(con.Reconnect()) << con.MySQLerr->Description();
  EXPECT_EQ(events, 0);
  EXPECT_EQ(con.MysqlCnn->Execute("SELECT DATABASE()")->Fields(0).Value().Text(), DbName());
  // Session settings end with the old session, so a plain reopening would not be enough: they have
  // to be applied again.
  EXPECT_EQ(con.MysqlCnn->Execute("SELECT 'a\\'b'")->Fields(0).Value().Text(), "a'b");
  EXPECT_NE(con.MysqlCnn->Execute("SELECT CONNECTION_ID()")->Fields(0).Value().Text(), id);
}

// Whatever the server's mode, the session reads the conversion's statements
// as they are written: backslash escapes, double-quoted and empty strings,
// and a bad value stops a statement on a table without transactions too.
TEST_F(MySQLConnectionTest, TheSessionReadsStatementsAsWritten) {
  struct Case {
    const char* server_mode;
    const char* strict_all;  // "1" when STRICT_ALL_TABLES must be in the session's mode
  };
  // Strictness is extended but not introduced: STRICT_TRANS_TABLES or TRADITIONAL must lead to
  // STRICT_ALL_TABLES, while a mode without either, such as ANSI, must stay without it.
  const Case cases[] = {
      {"", "0"},
      {"STRICT_TRANS_TABLES", "1"},
      {"TRADITIONAL", "1"},
      {"NO_BACKSLASH_ESCAPES,ANSI_QUOTES,EMPTY_STRING_IS_NULL,PAD_CHAR_TO_FULL_LENGTH", "0"},
      {"ANSI", "0"},
      {"ORACLE,EMPTY_STRING_IS_NULL", "0"},
      {"STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES,EMPTY_STRING_IS_NULL", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_mode);
    MySQLConnection con;
    ASSERT_TRUE(con.Connect(Server().port, Server().host, Server().user, Server().password));
    // The mode every new session starts with, as a server's default would.
    con.MysqlCnn->SetOption(kMySqlOptInitCommand, std::string("SET SESSION sql_mode = '") + c.server_mode + "'");
    // An init command runs when a session opens, so the mode set above takes effect through this
    // new session and not in the current one.
    ASSERT_TRUE(con.Reconnect()) << con.MySQLerr->Description();
    // One query probes four settings. Under NO_BACKSLASH_ESCAPES the first text would end at its
    // second apostrophe, and under ANSI_QUOTES "q" would be a column name, so either mode left on
    // makes the query itself fail.
    auto rs = con.MysqlCnn->Execute(
        "SELECT 'a\\'b', \"q\", '' IS NULL, FIND_IN_SET('STRICT_ALL_TABLES', @@SESSION.sql_mode) > 0");
    ASSERT_EQ(con.MySQLerr->Number(), 0) << con.MySQLerr->Description();
    EXPECT_EQ(rs->Fields(0).Value().Text(), "a'b");
    EXPECT_EQ(rs->Fields(1).Value().Text(), "q");
    EXPECT_EQ(rs->Fields(2).Value().Text(), "0") << "an empty string stays one";
    EXPECT_EQ(rs->Fields(3).Value().Text(), c.strict_all);
  }
}

TEST_F(MySQLConnectionTest, WrongPasswordAndASecondConnect) {
  MySQLConnection con;
  std::vector<std::string> events;
  // The marker tells a handler that saw an empty LastError from a handler that never ran.
  std::string last_error_during_event = "unset";
  con.Connected = [&] { events.push_back("Connected"); };
  con.ConnectionError = [&](const std::string& t) {
    events.push_back(t);
    // The error text reaches the handler as its argument; LastError receives it after the event,
    // so it is still empty here and equals the text once Connect has returned.
    last_error_during_event = con.LastError();
  };
  ASSERT_TRUE(con.Connect(Server().port, Server().host, Server().user, Server().password));
  // A second Connect puts a new error object into MySQLerr. This copy keeps the first one, which
  // still reads 0 while the new one carries the failure.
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
  // A signed 16-bit port would come back as 33060 - 65536 = -32476.
  EXPECT_EQ(con.Port(), 33060);
}

TEST_F(MySQLConnectionTest, ExistingDatabasesEndWithAnEmptyName) {
  // The semicolon in the name shows that a database name comes back as one entry and is not split.
  Exec("CREATE DATABASE `" + DbName() + "_a;b`");
  MySQLConnection con;
  ASSERT_TRUE(con.Connect(Server().port, Server().host, Server().user, Server().password));
  // ConversionDirection is shared by the whole program, so it is 1 just for this call and back to
  // 0 before the fixture runs more SQL.
  ConversionDirection = 1;
  auto names = con.GetExistingDatabases();
  ConversionDirection = 0;
  // TearDown drops DbName() and not this second database. Dropping it before the assertions keeps
  // it from staying behind when one of them ends the test early.
  Exec("DROP DATABASE `" + DbName() + "_a;b`");
  // The two databases of this test and the closing empty name make at least three, and stopping
  // here keeps back() from being called on an empty list.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.back(), "");
  EXPECT_EQ(std::count(names.begin(), names.end(), std::string()), 1);
  EXPECT_NE(std::find(names.begin(), names.end(), DbName()), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), DbName() + "_a;b"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "mysql"), names.end());
}

class ExecuteEachTest : public test::MysqlTest {};

TEST_F(ExecuteEachTest, EveryStatementSucceedsOrFailsAlone) {
  Exec("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10))");
  struct Case {
    const char* what;
    std::vector<int> ids;  // -1: a statement the server rejects as a whole, -2: a query
    std::vector<int> errors;
  };
  // The cases share one table and depend on their order. After the first has stored 1, 2 and 3,
  // the ids 3, 4, 4, 5, 1 give duplicate, stored, duplicate, stored, duplicate. 1062 is the
  // server's duplicate-key error and 1064 its syntax error.
  const Case cases[] = {
      {"all good", {1, 2, 3}, {0, 0, 0}},
      {"duplicates in the middle and at the ends", {3, 4, 4, 5, 1}, {1062, 0, 1062, 0, 1062}},
      {"a broken statement", {6, -1, 7}, {0, 1064, 0}},
      {"a query with rows among them", {8, -2, 9}, {0, 0, 0}},
      {"everything refused", {1, 2, 3}, {1062, 1062, 1062}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> sql;
    for (int id : c.ids) {
      // The stored text 'a;b' has a semicolon inside quotes, which must not end the statement.
      sql.push_back(id == -1   ? "INSERT INTO t VALUES (;"
                    : id == -2 ? "SELECT id FROM t;"
                               : "INSERT INTO t VALUES (" + std::to_string(id) + ", 'a;b');");
    }
    std::vector<int> got;
    std::vector<size_t> order;
    Cnn().ExecuteEach(sql, [&](size_t index, int32_t number, const std::string& text) {
      order.push_back(index);
      got.push_back(number);
      EXPECT_EQ(number == 0, text.empty()) << text;
    });
    EXPECT_EQ(got, c.errors);
    // With one number per statement already checked, this shows that the answers also came in
    // statement order.
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
  }
  // The ids 1 to 9 were each stored once, so a failed neighbour neither stopped nor undid the
  // others, as seen from a second connection.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(id ORDER BY id) FROM t"), "1,2,3,4,5,6,7,8,9");

  // Many statements, more than one batch; afterwards the connection takes
  // one statement per text again.
  std::vector<std::string> many;
  for (int id = 100; id < 1100; ++id) many.push_back("INSERT INTO t VALUES (" + std::to_string(id) + ", 'x');");
  // Index 500 held id 600. Replacing it with the existing id 1 leaves 999 of the 1000 new rows and
  // one failure.
  many[500] = "INSERT INTO t VALUES (1, 'dup');";
  int failures = 0;
  Cnn().ExecuteEach(many, [&](size_t, int32_t number, const std::string&) { failures += number != 0; });
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t WHERE id >= 100"), "999");
  Cnn().Execute("SELECT 1; SELECT 2");
  EXPECT_EQ(Cnn().Error().Number(), 1064) << "multi-statement texts stay off";
}

// Other work on the connection, and closing it, while answers are due.
TEST_F(ExecuteEachTest, PipelineAnswersComeFirst) {
  Exec("CREATE TABLE t (id INT PRIMARY KEY)");
  std::vector<std::pair<uint64_t, int32_t>> got;
  {
    // The inner block destroys the pipeline before the answers are counted, so an answer may
    // arrive as late as its destruction.
    MYSQL_PIPELINE pipeline(Cnn(), [&](uint64_t tag, int32_t number, const std::string&) {
      got.emplace_back(tag, number);
    });
    // The second argument is a tag of the caller's choice, which comes back with the answer; using
    // the id lets the order be checked at the end.
    for (int id = 1; id <= 10; ++id) pipeline.Send("INSERT INTO t VALUES (" + std::to_string(id) + ")", id);
    auto rs = Cnn().Execute("SELECT COUNT(*) FROM t");
    EXPECT_EQ(got.size(), 10u) << "the answers due are read before the query";
    EXPECT_EQ(rs->Fields(0).Value().Text(), "10");
    // Tag 11 repeats id 1 and must report 1062, while tag 12 stores id 11. Both answers are still
    // due when the connection closes, and closing must deliver them. Tag 13 is sent after that and
    // gets 2006 instead of being dropped.
    pipeline.Send("INSERT INTO t VALUES (1)", 11);
    pipeline.Send("INSERT INTO t VALUES (11)", 12);
    Cnn().CloseConnection();
    pipeline.Send("INSERT INTO t VALUES (12)", 13);
  }
  const std::vector<int32_t> expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1062, 0, 2006};
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, i + 1);
    EXPECT_EQ(got[i].second, expected[i]) << i;
  }
  // Ten rows plus id 11 make 11. Scalar opens a connection of its own, so it works although Cnn()
  // is closed.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t"), "11");
}

TEST_F(ExecuteEachTest, ConnectionLostAmongTheStatements) {
  Exec("CREATE TABLE t (id INT PRIMARY KEY)");
  // Knowing its own id, the connection can end itself from within the batch.
  const std::string self = Exec("SELECT CONNECTION_ID()")->Fields(0).Value().Text();
  std::vector<std::string> sql;
  // Statement 300, at index 299, is the KILL: ids 1 to 299 run before it, and 301 to 600 come too
  // late.
  for (int id = 1; id <= 600; ++id) {
    sql.push_back(id == 300 ? "KILL " + self + ";" : "INSERT INTO t VALUES (" + std::to_string(id) + ");");
  }
  std::vector<int32_t> got;
  Cnn().ExecuteEach(sql, [&](size_t index, int32_t number, const std::string&) {
    // The index must equal the number of answers so far, so none may be skipped, repeated or out
    // of order.
    EXPECT_EQ(index, got.size());
    got.push_back(number);
  });
  ASSERT_EQ(got.size(), sql.size());
  // The statements before the KILL all ran; the answers the server sent
  // last may be lost with the connection, and then count as failed (a
  // success is never reported for a statement whose outcome is unknown).
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t"), "299");
  // The leading successes are counted first; after them no success may follow. If the last 9
  // answers before the KILL were lost, ok would be 290 and indexes 290 to 298 would have to report
  // 2013.
  size_t ok = 0;
  while (ok < got.size() && got[ok] == 0) ++ok;
  EXPECT_LE(ok, 299u);
  for (size_t i = ok; i < got.size(); ++i) {
    EXPECT_NE(got[i], 0) << i;
    if (i < 299) {
      EXPECT_EQ(got[i], 2013) << i << ": only a lost connection hides a statement that ran";
    }
  }
  EXPECT_NE(Cnn().Error().Number(), 0);
}

}  // namespace
}  // namespace quillory
