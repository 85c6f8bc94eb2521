/*
 * Opens and closes a connection to a MySQL server through the C client library and runs statements
 * on it, handing results back as recordsets. The connection object is a thin layer over a Session
 * that it shares with the recordsets it binds. The Session's state is 0 while open and 1 while
 * closed, and it becomes 0 only as the last step of OpenConnection. Execute picks a recordset and
 * binds it, then Session::ExecuteInto closes that recordset's old result, runs the statement and
 * copies the library's error. Options and timeouts act only on the next OpenConnection.
 */
#include "dbaccess/mysql_connection.h"

#include <charconv>
#include <cstring>
#include <strings.h>

#include "dbaccess/conversion_direction.h"
#include "dbaccess/internal/mysql_session.h"
#include "dbaccess/mysql_rs.h"

namespace quillory {

namespace mysql_detail {

namespace {

// Removes the space character only: a statement made of a tab or a line break does not count as
// blank. The result points into the caller's text.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A null name makes mysql_real_connect choose no default database.
const char* NullIfEmpty(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

void ApplyOption(MYSQL* h, const ConnectionOption& o) {
  switch (o.option) {
    case 0: {
      unsigned int seconds = 0;
      std::string_view v = TrimSpaces(o.value);
      auto r = std::from_chars(v.data(), v.data() + v.size(), seconds);
      // The whole trimmed value must be a number that fits: " 30 " sets 30 seconds, while "30s",
      // "-1" and an empty value are ignored.
      if (r.ec == std::errc() && r.ptr == v.data() + v.size()) {
        mysql_options(h, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
      }
      break;
    }
    case 1:
      mysql_options(h, MYSQL_OPT_COMPRESS, nullptr);
      break;
    case 2:
      // Named pipes exist on Windows only; elsewhere the option would make
      // every connection attempt fail.
#ifdef _WIN32
      mysql_options(h, MYSQL_OPT_NAMED_PIPE, nullptr);
#endif
      break;
    case 3:
      mysql_options(h, MYSQL_INIT_COMMAND, o.value.c_str());
      break;
    case 4:
      mysql_options(h, MYSQL_READ_DEFAULT_FILE, o.value.c_str());
      break;
    case 5:
      mysql_options(h, MYSQL_READ_DEFAULT_GROUP, o.value.c_str());
      break;
    default:
      break;
  }
}

}  // namespace

// Leaves the earlier error in place when the library reports none, so callers clear it beforehand.
// It reads from the handle and therefore has to run before ReleaseHandle.
void Session::CheckError() {
  if (!handle) return;
  unsigned int n = mysql_errno(handle.get());
  if (n != 0) error->SetError(static_cast<int32_t>(n), ReadCString(mysql_error(handle.get())));
}

void Session::ReleaseHandle() {
  // Answers still on their way can be read only while the handle is open, so this comes before the
  // reset.
  SettlePipeline();
  handle.reset();
  queryString.clear();
  state = 1;
}

void Session::ExecuteInto(MYSQL_RS& rs, std::string_view statement, int32_t* affected) {
  SettlePipeline();
  error->Clear();
  std::string_view trimmed = TrimSpaces(statement);
  // Nothing is sent here, so the recordset and *affected keep what they held and the error stays
  // clear; only the query text is recorded.
  if (trimmed.empty() || state == 1) {
    queryString.assign(statement);
    return;
  }
  // Settle the recordset's pending edits before this statement's own
  // bookkeeping, so that their statements do not leave their error or text
  // behind as this statement's.
  std::string text(trimmed);
  rs.CloseRecordset();
  error->Clear();
  queryString.assign(statement);
  // Closing the recordset may have run statements, so the state is tested again before the handle
  // is used.
  if (state == 1) return;
  rs.RunQuery(text, handle.get());
  if (affected != nullptr) *affected = rs.AffectedRecords();
  CheckError();
}

}  // namespace mysql_detail

using mysql_detail::Session;

namespace {

MysqlTimeouts& Timeouts() {
  static MysqlTimeouts timeouts;
  return timeouts;
}

// A value of zero leaves the library's own default in force.
void ApplyTimeouts(MYSQL* h) {
  const MysqlTimeouts t = Timeouts();
  if (t.connect > 0) mysql_options(h, MYSQL_OPT_CONNECT_TIMEOUT, &t.connect);
  if (t.read > 0) mysql_options(h, MYSQL_OPT_READ_TIMEOUT, &t.read);
  if (t.write > 0) mysql_options(h, MYSQL_OPT_WRITE_TIMEOUT, &t.write);
}

}  // namespace

MysqlTimeouts DefaultMysqlTimeouts() { return Timeouts(); }
// Connections already open keep the timeouts they were opened with.
void SetDefaultMysqlTimeouts(const MysqlTimeouts& timeouts) { Timeouts() = timeouts; }

MYSQL_CONNECTION::MYSQL_CONNECTION() : s_(std::make_shared<Session>()) {}

MYSQL_CONNECTION::~MYSQL_CONNECTION() {
  CloseConnection();
  // The shared recordset may outlive us in a caller's hands; its result
  // does not depend on the connection handle.
}

bool MYSQL_CONNECTION::AutoUpdate() const { return s_->autoUpdate; }
void MYSQL_CONNECTION::SetAutoUpdate(bool bAuto) { s_->autoUpdate = bAuto; }
const std::string& MYSQL_CONNECTION::QueryString() const { return s_->queryString; }
MYSQL_ERR& MYSQL_CONNECTION::Error() const { return *s_->error; }
// Shares ownership, so the error object can outlive the connection.
std::shared_ptr<MYSQL_ERR> MYSQL_CONNECTION::ErrorRef() const { return s_->error; }
int32_t MYSQL_CONNECTION::State() const { return s_->state; }
const std::string& MYSQL_CONNECTION::DbName() const { return s_->dbName; }
const std::string& MYSQL_CONNECTION::Password() const { return s_->password; }
const std::string& MYSQL_CONNECTION::Username() const { return s_->username; }
const std::string& MYSQL_CONNECTION::Hostname() const { return s_->hostname; }

// Entries add up in call order and are applied again at each open until ClearOptions.
void MYSQL_CONNECTION::SetOption(int32_t eOption, std::string sArg) {
  s_->options.push_back({eOption, std::move(sArg)});
}

void MYSQL_CONNECTION::ClearOptions() { s_->options.clear(); }

// Returns the state: 0 when open, 1 on failure. The arguments are stored before the attempt, so
// Reopen can retry after a failed one.
int32_t MYSQL_CONNECTION::OpenConnection(const std::string& sHostName, const std::string& sUserName,
                                         const std::string& sPassword, const std::string& sDbName, int32_t lPortNum,
                                         int32_t lFlags) {
  Session& s = *s_;
  s.error->Clear();
  CloseConnection();
  s.hostname = sHostName;
  s.username = sUserName;
  s.password = sPassword;
  s.dbName = sDbName;
  s.port = lPortNum;
  s.clientFlags = lFlags;

  mysql_detail::MysqlHandle handle(mysql_init(nullptr));
  if (!handle) {
    // Without a handle there is no library error to read, hence the fixed number and text.
    s.error->SetError(-1, "Couldn't obtain a connection handler.");
    return s.state;
  }
  mysql_options(handle.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // The defaults go first so that a connection's own option 0 wins: a default of 10 seconds with
  // an option of "30" connects with 30.
  ApplyTimeouts(handle.get());
  for (const auto& o : s.options) mysql_detail::ApplyOption(handle.get(), o);

  const std::string host = sHostName.empty() ? std::string("127.0.0.1") : sHostName;
  // The client library takes "localhost" for its default Unix socket and
  // ignores the port; a port given with it means TCP to that port.
  if (lPortNum > 0 && strcasecmp(host.c_str(), "localhost") == 0) {
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(handle.get(), MYSQL_OPT_PROTOCOL, &protocol);
  }
  // A port of zero or less becomes 0, the library's default. The flags pass through uint32_t so
  // that a set top bit is not extended into the upper half of a 64-bit long.
  MYSQL* ok = mysql_real_connect(handle.get(), host.c_str(), sUserName.c_str(), sPassword.c_str(),
                                 mysql_detail::NullIfEmpty(sDbName), lPortNum > 0 ? static_cast<unsigned>(lPortNum) : 0,
                                 nullptr, static_cast<unsigned long>(static_cast<uint32_t>(lFlags)));
  // The Session takes the handle even after a failed connect, because CheckError reads the message
  // from there; ReleaseHandle then closes it.
  s.handle = std::move(handle);
  if (ok == nullptr) {
    s.CheckError();
    s.ReleaseHandle();
    return s.state;
  }
  // An option file may have named another character set.
  const char* charset = mysql_character_set_name(s.handle.get());
  if (charset == nullptr || std::strcmp(charset, "utf8mb4") != 0) {
    if (mysql_set_character_set(s.handle.get(), "utf8mb4") != 0) {
      s.CheckError();
      s.ReleaseHandle();
      return s.state;
    }
  }
  // Statement texts escape with backslashes; a session that takes the
  // backslash literally would let an escaped apostrophe end the text. (No
  // empty literal here: a mode with EMPTY_STRING_IS_NULL reads it as NULL,
  // and REPLACE would then empty the whole mode.)
  if ((s.handle.get()->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) != 0) {
    static constexpr char kSql[] =
        "SET SESSION sql_mode = REPLACE(@@SESSION.sql_mode, 'NO_BACKSLASH_ESCAPES', SPACE(0))";
    // Sent directly because the state is still 1, and ExecuteInto would send nothing. The length
    // leaves out the terminating zero.
    if (mysql_real_query(s.handle.get(), kSql, sizeof kSql - 1) != 0) {
      s.CheckError();
      s.ReleaseHandle();
      return s.state;
    }
  }
  s.state = 0;
  return s.state;
}

void MYSQL_CONNECTION::CloseConnection() {
  // The state test makes a second close do nothing.
  if (s_->state == 0) s_->ReleaseHandle();
}

int32_t MYSQL_CONNECTION::Reopen() {
  const Session& s = *s_;
  // Copies, so that the arguments do not refer to the fields OpenConnection is assigning.
  const std::string host = s.hostname, user = s.username, password = s.password, db = s.dbName;
  return OpenConnection(host, user, password, db, s.port, s.clientFlags);
}

void MYSQL_CONNECTION::Ping() {
  s_->SettlePipeline();
  // The outcome is dropped: neither the state nor the error object changes here.
  if (s_->state == 0) mysql_ping(s_->handle.get());
}

bool MYSQL_CONNECTION::SelectDb(const std::string& sDbName) {
  s_->SettlePipeline();
  s_->error->Clear();
  if (s_->state == 1) return false;
  if (mysql_select_db(s_->handle.get(), sDbName.c_str()) == 0) {
    // Changed only on success, so a later Reopen returns to the last database that was really
    // selected.
    s_->dbName = sDbName;
    return true;
  }
  s_->CheckError();
  return false;
}

std::shared_ptr<MYSQL_RS> MYSQL_CONNECTION::Execute(std::string_view sSQL, int32_t& lRecordsAffected) {
  std::shared_ptr<MYSQL_RS> rs;
  // With direction 1 each call returns the same recordset, so a new statement replaces the rows an
  // earlier caller still holds.
  if (ConversionDirection == 1) {
    if (!s_->shared) s_->shared = std::make_shared<MYSQL_RS>();
    rs = s_->shared;
  } else {
    rs = std::make_shared<MYSQL_RS>();
  }
  rs->BindConnection(s_);
  s_->ExecuteInto(*rs, sSQL, &lRecordsAffected);
  return rs;
}

std::shared_ptr<MYSQL_RS> MYSQL_CONNECTION::Execute(std::string_view sSQL) {
  int32_t ignored = 0;
  return Execute(sSQL, ignored);
}

// Uses the caller's recordset whatever the conversion direction is.
void MYSQL_CONNECTION::ExecuteInto(MYSQL_RS& rs, std::string_view statement, int32_t* affected) {
  rs.BindConnection(s_);
  s_->ExecuteInto(rs, statement, affected);
}

std::string MYSQL_CONNECTION::QueryInfo() {
  if (s_->state != 0) return {};
  // mysql_info gives null for statements that have no such text, which becomes an empty string.
  return mysql_detail::ReadCString(mysql_info(s_->handle.get()));
}

void MYSQL_CONNECTION::Flush(int32_t FlushType) {
  static constexpr const char* kTargets[] = {"HOSTS, LOGS, PRIVILEGES, STATUS, TABLES", "HOSTS", "LOGS", "PRIVILEGES",
                                             "STATUS", "TABLES"};
  // Other values are ignored; 3, for example, sends FLUSH PRIVILEGES. As it goes through Execute,
  // it also replaces the shared recordset's result when the direction is 1.
  if (FlushType < 0 || FlushType > 5) return;
  Execute(std::string("FLUSH ") + kTargets[FlushType]);
}

int32_t MYSQL_CONNECTION::LastInsertID() {
  if (s_->state != 0) return 0;
  // Ids beyond the 32-bit range are capped: 3000000000 comes back as 2147483647.
  return mysql_detail::ClampCount(mysql_insert_id(s_->handle.get()));
}

}  // namespace quillory
