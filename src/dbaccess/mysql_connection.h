#pragma once

// MYSQL_CONNECTION: one connection to a MySQL server through the client
// library. Runs one statement at a time and hands back its result as a
// MYSQL_RS; the outcome of every operation is read from Error(), no
// operation throws.
//
// Text is UTF-8 throughout; the connection's character set is utf8mb4.
//
// Recordsets: while ConversionDirection is 1 every Execute returns the
// connection's one shared recordset (the previous result is closed when the
// next statement runs); otherwise every Execute returns a recordset of its
// own. Recordsets refer back to the connection without keeping it alive.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbaccess/mysql_err.h"

namespace quillory {

class MYSQL_RS;
namespace mysql_detail {
class Session;
}

// Option numbers of SetOption.
inline constexpr int32_t kMySqlOptConnectTimeout = 0;
inline constexpr int32_t kMySqlOptCompress = 1;
inline constexpr int32_t kMySqlOptNamedPipe = 2;
inline constexpr int32_t kMySqlOptInitCommand = 3;
inline constexpr int32_t kMySqlOptReadDefaultFile = 4;
inline constexpr int32_t kMySqlOptReadDefaultGroup = 5;

// How long a connection waits for the server, in seconds, for every
// connection opened from then on: a server that accepts and never answers
// fails the statement (error 2013) instead of hanging the program. 0 leaves
// the client library's own (no limit).
struct MysqlTimeouts {
  unsigned connect = 30;
  unsigned read = 300;
  unsigned write = 300;
};
MysqlTimeouts DefaultMysqlTimeouts();
void SetDefaultMysqlTimeouts(const MysqlTimeouts& timeouts);

class MYSQL_CONNECTION {
 public:
  MYSQL_CONNECTION();
  ~MYSQL_CONNECTION();
  MYSQL_CONNECTION(const MYSQL_CONNECTION&) = delete;
  MYSQL_CONNECTION& operator=(const MYSQL_CONNECTION&) = delete;

  // Whether a recordset writes (true) or drops (false) the pending edit of
  // a row it leaves.
  bool AutoUpdate() const;
  void SetAutoUpdate(bool bAuto);
  // The statement last given to Execute, untrimmed; empty once closed.
  const std::string& QueryString() const;
  // Always the same object while the connection lives.
  MYSQL_ERR& Error() const;
  // A second owner of the same error object, which outlives the connection.
  std::shared_ptr<MYSQL_ERR> ErrorRef() const;
  // 0 open, 1 closed.
  int32_t State() const;
  const std::string& DbName() const;
  const std::string& Password() const;
  const std::string& Username() const;
  const std::string& Hostname() const;

  // Queues an option for every later OpenConnection (numbers above).
  void SetOption(int32_t eOption, std::string sArg);
  void ClearOptions();

  // Returns the State after the attempt. An empty host connects to the
  // loopback address over TCP; port 0 is the library's default port.
  int32_t OpenConnection(const std::string& sHostName, const std::string& sUserName, const std::string& sPassword,
                         const std::string& sDbName, int32_t lPortNum, int32_t lFlags = 0);
  void CloseConnection();
  // Opens the connection again with the parameters and options of the last
  // OpenConnection (after the server went away); returns the State.
  int32_t Reopen();
  void Ping();
  bool SelectDb(const std::string& sDbName);

  // Runs one statement. lRecordsAffected is written only when a statement
  // was sent (not for a blank statement or a closed connection).
  std::shared_ptr<MYSQL_RS> Execute(std::string_view sSQL, int32_t& lRecordsAffected);
  std::shared_ptr<MYSQL_RS> Execute(std::string_view sSQL);

  std::string QueryInfo();
  // 0 all of HOSTS, LOGS, PRIVILEGES, STATUS, TABLES; 1 to 5 one of them in
  // that order; any other number does nothing.
  void Flush(int32_t FlushType);
  // The last AUTO_INCREMENT value, clamped to 32 bits; 0 when closed.
  int32_t LastInsertID();

  // Runs statements one after another without waiting for each answer
  // (see MYSQL_PIPELINE), each still a statement of its own: one the server
  // rejects fails alone, and those after it run all the same. `done` is
  // called once per statement, in order, with the error number (0 when it
  // succeeded) and the error text. No result set is kept. Error() holds the
  // outcome of the last statement afterwards.
  void ExecuteEach(const std::vector<std::string>& statements,
                   const std::function<void(size_t index, int32_t number, const std::string& text)>& done);

  // Used inside the client layer.
  void ExecuteInto(MYSQL_RS& rs, std::string_view statement, int32_t* affected);

 private:
  friend class MYSQL_PIPELINE;
  friend class MYSQL_STREAM;
  std::shared_ptr<mysql_detail::Session> s_;
};

// Sends statements to the server one after another without waiting for the
// answer to each, and reads the answers back in the order the statements
// went out. Every statement travels alone, so one the server rejects fails
// alone and those after it run all the same. `done` is called once per
// statement, from Send or Finish, in the order of sending, with the tag the
// caller gave, the error number (0 when it succeeded) and the error text.
// Result sets are read and dropped. A closed connection, or one that
// compresses its traffic, runs each statement at once instead.
class MYSQL_PIPELINE {
 public:
  using Done = std::function<void(uint64_t tag, int32_t number, const std::string& text)>;

  MYSQL_PIPELINE(MYSQL_CONNECTION& connection, Done done);
  // Reads the answers still due.
  ~MYSQL_PIPELINE();
  MYSQL_PIPELINE(const MYSQL_PIPELINE&) = delete;
  MYSQL_PIPELINE& operator=(const MYSQL_PIPELINE&) = delete;

  void Send(std::string_view statement, uint64_t tag);
  // Reads the answers of the `count` oldest statements still due (of all
  // of them when fewer are due).
  void Read(size_t count);
  // Reads every answer still due.
  void Finish();

 private:
  struct Due {
    uint64_t tag;
    size_t bytes;
  };
  void ReadOne();
  bool Writable() const;

  MYSQL_CONNECTION& connection_;
  Done done_;
  std::vector<Due> due_;  // a ring of the statements sent and not answered
  size_t due_first_ = 0;
  size_t due_count_ = 0;
  size_t due_bytes_ = 0;
  size_t window_;
  size_t successes_ = 0;
  bool pipelined_ = false;
};

}  // namespace quillory
