#pragma once

// The Access-to-MySQL side's connection to the source .mdb file: opens it
// through our ADO stand-in, loads the schema rowsets the conversion engine
// reads, and fills the application-wide ProviderTypeNames.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jet/ado/ado.h"

namespace quillory {

// Upper-case provider type name by type number, 0 to 132 (empty where the
// provider lists no type). Filled by AccessConnection::Connect.
extern std::vector<std::string> ProviderTypeNames;

class AccessConnection {
 public:
  std::shared_ptr<ADODB::Connection> cnn1;
  std::shared_ptr<ADODB::Recordset> rsTables;
  std::shared_ptr<ADODB::Recordset> rsFields;
  std::shared_ptr<ADODB::Recordset> rsPKeys;
  std::shared_ptr<ADODB::Recordset> rsFKeys;
  std::shared_ptr<ADODB::Recordset> rsDataTypes;

  // Events, raised synchronously from inside Connect.
  std::function<void(const std::string&)> onConnectionError;
  std::function<void()> onConnected;

  const std::string& ConnectionString() const { return connection_string_; }
  void ConnectionString(const std::string& v) { connection_string_ = v; }
  const std::string& LastError() const { return last_error_; }
  void LastError(const std::string& v) { last_error_ = v; }
  const std::string& DbName() const { return db_name_; }
  void DbName(const std::string& v) { db_name_ = v; }
  const std::string& Username() const { return username_; }
  void Username(const std::string& v) { username_ = v; }
  const std::string& Password() const { return password_; }
  void Password(const std::string& v) { password_ = v; }
  const std::string& DBPath() const { return db_path_; }
  // Also derives DbName: the file name (after the last '/' or '\') up to
  // its first '.'.
  void DBPath(const std::string& v);

  // Opens the file and loads the schema rowsets and ProviderTypeNames.
  // False on failure, with LastError set and ConnectionError raised. A
  // missing, locked or damaged file gives "File not found or already in use
  // by another program: " and the reader's reason.
  bool Connect();

 private:
  std::string connection_string_;
  std::string last_error_;
  std::string db_name_;
  std::string username_;
  std::string password_;
  std::string db_path_;
  std::string connection_text_;  // what Connect built
};

}  // namespace quillory
