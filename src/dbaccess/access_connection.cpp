#include "dbaccess/access_connection.h"

#include <stdexcept>

#include "jet/format/status.h"

namespace quillory {

std::vector<std::string> ProviderTypeNames;

namespace {

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

}  // namespace

void AccessConnection::DBPath(const std::string& v) {
  db_path_ = v;
  size_t slash = v.find_last_of("/\\");
  std::string name = slash == std::string::npos ? v : v.substr(slash + 1);
  size_t dot = name.find('.');
  db_name_ = dot == std::string::npos ? name : name.substr(0, dot);
}

bool AccessConnection::Connect() {
  bool result = true;
  last_error_.clear();
  try {
    cnn1 = std::make_shared<ADODB::Connection>();
    // Path and password go in quoted when they hold ';' or quotes, so that
    // they cannot add keys of their own to the string.
    connection_text_ = " Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + ADODB::ConnectionString::QuoteValue(db_path_) +
                       ";Mode=ReadWrite;Persist Security Info=False;Jet OLEDB:Database Password=" +
                       ADODB::ConnectionString::QuoteValue(password_);
    if (cnn1->State() != ADODB::adStateOpen) cnn1->Open(connection_text_, "", "", -1);
    if (onConnected) onConnected();
    rsTables = cnn1->OpenSchema(ADODB::adSchemaTables);
    rsDataTypes = cnn1->OpenSchema(ADODB::adSchemaProviderTypes);
    rsFields = cnn1->OpenSchema(ADODB::adSchemaColumns);
    rsPKeys = cnn1->OpenSchema(ADODB::adSchemaPrimaryKeys);
    rsFKeys = cnn1->OpenSchema(ADODB::adSchemaForeignKeys);
    ProviderTypeNames.assign(133, std::string());
    rsDataTypes->MoveFirst();
    while (!rsDataTypes->Eof()) {
      int64_t number = (*rsDataTypes)["data_type"].AsInt64();
      if (number < 0 || number > 132) throw std::out_of_range("Subscript out of range");
      ProviderTypeNames[size_t(number)] = Upper((*rsDataTypes)["type_name"].ToText());
      rsDataTypes->MoveNext();
    }
  } catch (const ADODB::ComError& e) {
    if (e.Number == jet::kErrAuthFailed)
      last_error_ = "Not a valid password ";
    else if (e.Number == jet::kErrFail)
      // The general failure covers a missing or locked file and a damaged
      // one alike: the reader's own reason tells the user which.
      last_error_ = "File not found or already in use by another program" +
                    (e.Description.empty() ? std::string() : ": " + e.Description);
    else
      last_error_ = e.Description;
    result = false;
  } catch (const std::exception& e) {
    last_error_ = e.what();
    result = false;
  }
  if (!result && onConnectionError) onConnectionError(last_error_);
  return result;
}

}  // namespace quillory
