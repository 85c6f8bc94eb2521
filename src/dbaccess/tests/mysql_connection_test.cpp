/*
 * Runs MYSQL_CONNECTION against a real server and checks opening, timeouts, queued options,
 * statement results and how long the returned objects stay usable. The plain tests build their own
 * connection from the environment's server details, while the fixture tests mostly go through the
 * inherited Cnn() and Exec(). The outcome of a statement is read back from Error(), QueryString()
 * and the recordset, and the next statement replaces the first two, so the checks follow directly.
 * ConversionDirection and the default timeouts are set outside the connection and change how it
 * behaves.
 */
#include "dbaccess/mysql_connection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "dbaccess/tests/mysql_test_env.h"

namespace quillory {
namespace {

using test::MysqlServer;
using test::MysqlTest;

class MysqlConnectionTest : public MysqlTest {};

TEST(MysqlConnection, WrongPasswordLeavesItClosedWithTheServerError) {
  MysqlServer server;
  ASSERT_TRUE(server.FromEnvironment());
  MYSQL_CONNECTION cnn;
  // State() gives 1 for a closed connection and OpenConnection() gives 1 for a failure, 0 for
  // success, so both ones here mean that nothing is open.
  EXPECT_EQ(cnn.State(), 1);
  EXPECT_EQ(cnn.OpenConnection(server.host, server.user, server.password + "x", "somedb", server.port, 0), 1);
  EXPECT_EQ(cnn.State(), 1);
  EXPECT_EQ(cnn.Error().Number(), 1045);
  EXPECT_NE(cnn.Error().Description().find("Access denied"), std::string::npos) << cnn.Error().Description();
  // The settings of the failed attempt stay readable, even the database name, which was not
  // selected because the login came first.
  EXPECT_EQ(cnn.Hostname(), server.host);
  EXPECT_EQ(cnn.Username(), server.user);
  EXPECT_EQ(cnn.Password(), server.password + "x");
  EXPECT_EQ(cnn.DbName(), "somedb");

  // A later successful open clears the error.
  EXPECT_EQ(cnn.OpenConnection("", server.user, server.password, "", server.port, 0), 0)
      << "an empty host connects to the loopback address: " << cnn.Error().Description();
  EXPECT_EQ(cnn.Error().Number(), 0);
  EXPECT_EQ(cnn.Error().Description(), "");
}

TEST(MysqlConnection, RefusedPortReportsTheClientError) {
  MysqlServer server;
  ASSERT_TRUE(server.FromEnvironment());
  MYSQL_CONNECTION cnn;
  cnn.SetOption(kMySqlOptConnectTimeout, "3");
  // Port 1 is expected to have no listener. The error then comes from the client library, whose
  // numbers start at 2000, and not from a server. The three seconds set above bound the wait if
  // the host drops the packets.
  EXPECT_EQ(cnn.OpenConnection(server.host, server.user, server.password, "", 1, 0), 1);
  EXPECT_EQ(cnn.Error().Number(), 2002);  // cannot connect
}

// Short timeouts for one test; the program's own come back afterwards.
class ShortTimeouts {
 public:
  // The member initializer runs before the body, so saved_ holds the previous limits and not the
  // new ones.
  ShortTimeouts() : saved_(DefaultMysqlTimeouts()) { SetDefaultMysqlTimeouts({1, 1, 1}); }
  // An ASSERT that returns early from the test still runs this, so the one-second limits do not
  // leak into later tests.
  ~ShortTimeouts() { SetDefaultMysqlTimeouts(saved_); }

 private:
  MysqlTimeouts saved_;
};

// A server that takes the connection and never says a word, and one that
// takes too long over a statement: both end in an error, not a hang.
TEST(MysqlConnection, ASilentServerTimesOut) {
  // The defaults have to be read before ShortTimeouts replaces them.
  const MysqlTimeouts defaults = DefaultMysqlTimeouts();
  EXPECT_EQ(defaults.connect, 30u);
  EXPECT_GT(defaults.read, 0u);
  EXPECT_GT(defaults.write, 0u);
  ShortTimeouts short_timeouts;

  // The kernel completes the handshake of a listening socket; nobody accepts.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, so the kernel picks a free one. getsockname() below reads it back
  // into the same structure.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  MYSQL_CONNECTION cnn;
  const auto start = std::chrono::steady_clock::now();
  // The TCP connect succeeds at once. What times out is the wait for the greeting, since in this
  // protocol the server speaks first.
  EXPECT_EQ(cnn.OpenConnection("127.0.0.1", "u", "p", "", ntohs(addr.sin_port), 0), 1);
  // Ten seconds leaves room for a slow machine but stays below the default connect limit of 30, so
  // a pass shows that the short limits were applied.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(cnn.Error().Number(), 0);
  ::close(listener);

  MysqlServer server;
  ASSERT_TRUE(server.FromEnvironment());
  // short_timeouts lives to the end of the test, so this connection is opened with the one-second
  // limits too.
  ASSERT_TRUE(server.Open(cnn));
  const auto sleeping = std::chrono::steady_clock::now();
  cnn.Execute("SELECT SLEEP(20)");
  // The sleep outlasts the read limit, and the client reports 2013, a connection lost during the
  // query. Ending within 10 seconds shows that the 20 were not waited out.
  EXPECT_EQ(cnn.Error().Number(), 2013) << cnn.Error().Description();
  EXPECT_LT(std::chrono::steady_clock::now() - sleeping, std::chrono::seconds(10));
}

TEST_F(MysqlConnectionTest, QueuedOptionsApplyAtEveryOpenUntilCleared) {
  MYSQL_CONNECTION cnn;
  cnn.SetOption(kMySqlOptConnectTimeout, "5");
  cnn.SetOption(kMySqlOptCompress, "");
  cnn.SetOption(kMySqlOptNamedPipe, "");
  // A user variable belongs to one session. Finding it again after the reopen shows that the
  // command was run a second time.
  cnn.SetOption(kMySqlOptInitCommand, "SET @quillory_probe = 'set at connect'");
  // An unrecognised option number must not make the open below fail.
  cnn.SetOption(99, "ignored");
  ASSERT_TRUE(Server().Open(cnn));
  EXPECT_EQ(cnn.Execute("SELECT @quillory_probe")->Fields(0).Value(), SqlValue::Text("set at connect"));

  cnn.CloseConnection();
  ASSERT_TRUE(Server().Open(cnn));
  EXPECT_EQ(cnn.Execute("SELECT @quillory_probe")->Fields(0).Value(), SqlValue::Text("set at connect"));

  cnn.ClearOptions();
  ASSERT_TRUE(Server().Open(cnn));
  // A user variable that was not set reads as NULL, so the init command did not run at this open.
  EXPECT_EQ(cnn.Execute("SELECT @quillory_probe")->Fields(0).Value(), SqlValue::Null());
}

TEST_F(MysqlConnectionTest, ConnectionSpeaksUtf8mb4) {
  EXPECT_EQ(Exec("SELECT @@character_set_client, @@character_set_results")->Fields(0).Value(),
            SqlValue::Text("utf8mb4"));
  Exec("CREATE TABLE t (s VARCHAR(20), b BLOB)");
  // The emoji takes four bytes in UTF-8, more than the server's three-byte utf8 can hold, so only
  // a utf8mb4 connection brings it through.
  const std::string text = "Ωμέγα 日本 😀";
  Exec("INSERT INTO t VALUES ('" + text + "', NULL)");
  auto rs = Exec("SELECT s, CHAR_LENGTH(s) FROM t");
  EXPECT_EQ(rs->Fields("s").Value(), SqlValue::Text(text));
  // CHAR_LENGTH counts characters: 5 + 1 + 2 + 1 + 1 = 10. A connection taken for a single-byte
  // set would give the byte count, 22. Numbers arrive as text.
  EXPECT_EQ(rs->Fields(1).Value(), SqlValue::Text("10"));
}

TEST_F(MysqlConnectionTest, ReopeningClosesTheOldHandleFirst) {
  // The server numbers its sessions, so a different id after the reopen proves a new connection.
  const std::string first_id = Exec("SELECT CONNECTION_ID()")->Fields(0).Value().Text();
  EXPECT_EQ(Cnn().QueryString(), "SELECT CONNECTION_ID()");
  ASSERT_TRUE(Server().Open(Cnn()));
  // Reopening forgets the last statement and, as no database is passed to this open, the database
  // name as well.
  EXPECT_EQ(Cnn().QueryString(), "");
  EXPECT_EQ(Cnn().DbName(), "");
  EXPECT_NE(Exec("SELECT CONNECTION_ID()")->Fields(0).Value().Text(), first_id);
}

TEST_F(MysqlConnectionTest, BlankStatementSendsNothing) {
  // 77 is a marker that no statement here produces, so it shows whether Execute() wrote the
  // argument at all.
  int32_t affected = 77;
  auto rs = Cnn().Execute("SELECT nonsense_column", affected);
  ASSERT_NE(Cnn().Error().Number(), 0);
  rs = Cnn().Execute("   ", affected);
  EXPECT_EQ(Cnn().Error().Number(), 0);  // cleared, and nothing sent
  EXPECT_EQ(affected, 0);                // written by the rejected statement only
  affected = 77;
  rs = Cnn().Execute("   ", affected);
  EXPECT_EQ(affected, 77);
  // The blank text is still recorded as the last statement, although it was not sent.
  EXPECT_EQ(Cnn().QueryString(), "   ");
  EXPECT_EQ(rs->State(), 1);
}

TEST_F(MysqlConnectionTest, RejectedStatementSetsTheServerErrorAndAnEmptyResult) {
  Exec("CREATE TABLE t (id INT)");
  int32_t affected = 5;
  auto rs = Cnn().Execute("CREATE TABLE t (id INT)", affected);
  EXPECT_EQ(Cnn().Error().Number(), 1050);
  EXPECT_NE(Cnn().Error().Description().find("already exists"), std::string::npos);
  EXPECT_EQ(affected, 0);
  // A rejected statement still hands back a recordset object, closed and without rows, so these
  // calls on it are valid.
  EXPECT_EQ(rs->State(), 1);
  EXPECT_EQ(rs->RecordCount(), 0);

  Exec("CREATE DATABASE IF NOT EXISTS `" + DbName() + "`");  // a warning, not an error
  EXPECT_EQ(Cnn().Error().Description(), "");
}

TEST_F(MysqlConnectionTest, StatementWithoutRowsGivesTheAffectedCount) {
  Exec("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v INT)");
  int32_t affected = -9;
  auto rs = Cnn().Execute("INSERT INTO t (v) VALUES (1),(2),(3)", affected);
  EXPECT_EQ(affected, 3);
  EXPECT_EQ(rs->State(), 1);
  EXPECT_EQ(rs->AffectedRecords(), 3);
  // A result without rows starts at its end, and a search in it finds nothing.
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_EQ(rs->FindFirst(0, "1"), -1);
  EXPECT_EQ(Cnn().QueryInfo(), "Records: 3  Duplicates: 0  Warnings: 0");
  EXPECT_EQ(Cnn().LastInsertID(), 1);  // the first id of a multi-row insert
  Cnn().Execute("INSERT INTO t (v) VALUES (4)");
  // The first insert used up the ids 1 to 3.
  EXPECT_EQ(Cnn().LastInsertID(), 4);

  rs = Cnn().Execute("SELECT * FROM t", affected);
  // For a SELECT the affected count is the number of rows returned, here 3 + 1.
  EXPECT_EQ(affected, 4);
  EXPECT_EQ(rs->AffectedRecords(), 4);
  EXPECT_EQ(rs->RecordCount(), 4);
  EXPECT_EQ(rs->FieldCount(), 2);
  // Positions count from 1, and a new result stands on its first row.
  EXPECT_EQ(rs->AbsolutePosition(), 1);
}

TEST_F(MysqlConnectionTest, ClosedConnectionSendsNothing) {
  Cnn().CloseConnection();
  EXPECT_EQ(Cnn().State(), 1);
  // Without a connection the accessors fall back to empty and zero, and Ping() simply returns.
  EXPECT_EQ(Cnn().QueryInfo(), "");
  EXPECT_EQ(Cnn().LastInsertID(), 0);
  Cnn().Ping();
  EXPECT_FALSE(Cnn().SelectDb(DbName()));

  int32_t affected = 12;
  auto rs = Cnn().Execute("SELECT 1", affected);
  // No error is raised, so a caller learns that the connection is closed from State(), not from
  // Error(). The affected count keeps its old value, as with a blank statement.
  EXPECT_EQ(Cnn().Error().Number(), 0);
  EXPECT_EQ(affected, 12);
  EXPECT_EQ(rs->State(), 1);
  Cnn().CloseConnection();  // closing twice is harmless
}

TEST_F(MysqlConnectionTest, SharedRecordsetInTheAccessToMySqlDirection) {
  ConversionDirection = 1;
  auto first = Exec("SELECT 'a' UNION SELECT 'b'");
  ASSERT_EQ(first->RecordCount(), 2);
  auto blank = Cnn().Execute("  ");
  // In this direction the connection hands out one recordset object again and again. A blank
  // statement returns it with the earlier rows intact.
  EXPECT_EQ(blank.get(), first.get());
  EXPECT_EQ(blank->RecordCount(), 2);
  EXPECT_EQ(blank->Fields(0).Value(), SqlValue::Text("a"));

  auto second = Exec("SELECT 'c'");
  EXPECT_EQ(second.get(), first.get());
  // The holder of first now sees the second result, so values needed later have to be copied out
  // before the next statement.
  EXPECT_EQ(first->RecordCount(), 1);
  EXPECT_EQ(first->Fields(0).Value(), SqlValue::Text("c"));

  Cnn().CloseConnection();
  auto closed = Cnn().Execute("SELECT 'd'");
  EXPECT_EQ(closed.get(), first.get());
  EXPECT_EQ(closed->Fields(0).Value(), SqlValue::Text("c"));  // unchanged
}

TEST_F(MysqlConnectionTest, NewRecordsetPerStatementInTheOtherDirection) {
  ConversionDirection = 0;
  auto first = Exec("SELECT 'a'");
  auto second = Exec("SELECT 'b'");
  EXPECT_NE(first.get(), second.get());
  // The second statement leaves the first result untouched, as each has its own object.
  EXPECT_EQ(first->Fields(0).Value(), SqlValue::Text("a"));
  EXPECT_EQ(second->Fields(0).Value(), SqlValue::Text("b"));
}

TEST_F(MysqlConnectionTest, RecordsetOutlivesItsConnection) {
  Exec("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(5))");
  Exec("INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  std::shared_ptr<MYSQL_RS> own;
  std::shared_ptr<MYSQL_RS> shared;
  {
    auto cnn = std::make_unique<MYSQL_CONNECTION>();
    ASSERT_TRUE(Server().Open(*cnn, DbName()));
    // With AutoUpdate on, leaving an edited row would write it, which makes the MoveNext() below a
    // real test of the lost connection.
    cnn->SetAutoUpdate(true);
    own = cnn->Execute("SELECT * FROM t ORDER BY id");
    // Switched for this one statement, so that a recordset of the shared kind is covered as well.
    ConversionDirection = 1;
    shared = cnn->Execute("SELECT * FROM t ORDER BY id");
    ConversionDirection = 0;
  }
  for (MYSQL_RS* rs : {own.get(), shared.get()}) {
    EXPECT_EQ(rs->Fields("v").Value(), SqlValue::Text("a"));
    rs->Fields("v").SetValue(std::string("z"));
    rs->MoveNext();  // would write with AutoUpdate; the connection is gone
    EXPECT_EQ(rs->Fields("v").Value(), SqlValue::Text("b"));
    // Edits without a connection report 0, no row written, and not the -1 of a refused call.
    EXPECT_EQ(rs->Delete(), 0);
    EXPECT_EQ(rs->AddNew(), 0);
    rs->Fields("id").SetValue(int64_t{3});
    EXPECT_EQ(rs->Update(), 0);
    rs->Requery();
    // Requery() cannot fetch anything now and keeps the two buffered rows.
    EXPECT_EQ(rs->RecordCount(), 2);
    rs->CloseRecordset();
  }
  // Read through the fixture's own connection: none of the edits above reached the table.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(v ORDER BY id) FROM t"), "a,b");
}

TEST_F(MysqlConnectionTest, SelectDbOfAMissingDatabaseKeepsTheOldOne) {
  EXPECT_FALSE(Cnn().SelectDb(DbName() + "_missing"));
  EXPECT_EQ(Cnn().Error().Number(), 1049);
  // DbName() changes only when the server accepts the switch, so it still names the database in
  // use.
  EXPECT_EQ(Cnn().DbName(), DbName());
  EXPECT_TRUE(Cnn().SelectDb(DbName()));
  EXPECT_EQ(Cnn().Error().Number(), 0);
}

TEST_F(MysqlConnectionTest, FlushSendsOnlyKnownTargets) {
  // This statement serves as a marker: a Flush() that sends nothing leaves it in QueryString().
  Exec("SELECT 1");
  Cnn().Flush(7);
  EXPECT_EQ(Cnn().QueryString(), "SELECT 1");
  Cnn().Flush(-1);
  EXPECT_EQ(Cnn().QueryString(), "SELECT 1");
  Cnn().Flush(5);
  EXPECT_EQ(Cnn().QueryString(), "FLUSH TABLES");
  EXPECT_EQ(Cnn().Error().Number(), 0) << Cnn().Error().Description();
  Cnn().Flush(0);  // MariaDB refuses TABLES in a list; MySQL takes it
  // Only the text is compared, not the error, because the outcome depends on the server.
  EXPECT_EQ(Cnn().QueryString(), "FLUSH HOSTS, LOGS, PRIVILEGES, STATUS, TABLES");
}

TEST_F(MysqlConnectionTest, ErrorObjectOutlivesTheConnection) {
  std::shared_ptr<MYSQL_ERR> err;
  {
    MYSQL_CONNECTION cnn;
    ASSERT_TRUE(Server().Open(cnn));
    // Taken before the failing statement. The error seen after the connection is gone shows that
    // this is the live object and not a snapshot.
    err = cnn.ErrorRef();
    EXPECT_EQ(err.get(), &cnn.Error());
    cnn.Execute("SELECT * FROM no_such_db.no_such_table");
  }
  EXPECT_EQ(err->Number(), 1146);
}

}  // namespace
}  // namespace quillory
