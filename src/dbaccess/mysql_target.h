#pragma once

// MySQLConnection: the Access-to-MySQL side's connection to the target
// server. Keeps the server parameters and the target database name, opens a
// MYSQL_CONNECTION without selecting a database and lists the server's
// databases. Reports through its result, two events and LastError.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbaccess/mysql_connection.h"
#include "dbaccess/mysql_err.h"

namespace quillory {

class MySQLConnection {
 public:
  // The client connection; a new one for every Connect.
  std::unique_ptr<MYSQL_CONNECTION> MysqlCnn;
  // The Error object of the current MysqlCnn (the same object).
  std::shared_ptr<MYSQL_ERR> MySQLerr;

  // Events, raised synchronously from Connect.
  std::function<void(const std::string&)> ConnectionError;
  std::function<void()> Connected;

  // Ports run up to 65535 on every platform: the port is kept whole.
  int32_t Port() const { return port_; }
  void SetPort(int32_t port) { port_ = port; }
  const std::string& Host() const { return host_; }
  void SetHost(std::string v) { host_ = std::move(v); }
  const std::string& LastError() const { return last_error_; }
  void SetLastError(std::string v) { last_error_ = std::move(v); }
  const std::string& DbName() const { return db_name_; }
  void SetDbName(std::string v) { db_name_ = std::move(v); }
  const std::string& Username() const { return username_; }
  void SetUsername(std::string v) { username_ = std::move(v); }
  const std::string& Password() const { return password_; }
  void SetPassword(std::string v) { password_ = std::move(v); }

  // The server's version text ("10.11.6-MariaDB..."), asked once per
  // successful Connect; empty before.
  const std::string& ServerVersion() const { return server_version_; }

  // The databases of the server, in its order, followed by one empty text;
  // no element at all when nothing could be listed.
  std::vector<std::string> GetExistingDatabases();
  void Disconnect() {}
  // After the server went away: opens the same connection again, with the
  // same session settings, and selects DbName when it is set. Raises no
  // event; false (with MySQLerr set) when the server cannot be reached.
  bool Reconnect();
  // True when the server accepted the connection.
  bool Connect(int32_t PortNumber, const std::string& Host, const std::string& Username, const std::string& Password);

 private:
  void PrepareSession();

  int32_t port_ = 0;
  std::string host_;
  std::string last_error_;
  std::string db_name_;
  std::string username_;
  std::string password_;
  std::string server_version_;
};

}  // namespace quillory
