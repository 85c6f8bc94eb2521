#pragma once

// RowCopy: the rows of one source table into its MySQL table (row_copy.cpp
// tells how they go). It works on what it is handed: the target connection,
// the server's facts and limits, the options, the source and the columns;
// what it has to tell goes out through its events. One RowCopy copies one
// table once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access2mysql/access_source.h"
#include "access2mysql/statements.h"
#include "access2mysql/target_server.h"
#include "dbaccess/mysql_connection.h"

namespace quillory {

class MySQLConnection;

namespace a2m {

// One selected column, in the order the rows are read and written.
struct CopiedColumn {
  std::string source;  // its name in the source table
  std::string target;  // its name in the MySQL table
  std::string type;    // its MySQL type, which the literals of its values follow
};

struct RowCopyInput {
  // Open; opened again when the server drops it.
  MySQLConnection& connection;
  ServerInfo server;
  const TargetLimits& limits;
  bool null_to_empty = false;
  bool null_to_zero = false;
  // Rows per INSERT statement, at most; 1: one statement per row.
  int rows_per_statement = 1;
  AccessSource& source;
  std::string source_table;
  std::vector<CopiedColumn> columns;
  std::string target;  // the MySQL table
  bool new_table = false;  // the run made it, so nobody else uses it yet
};

// Called synchronously, in the order the copy meets them.
struct RowCopyEvents {
  // Once per row the server accepted, when its statement's answer is read.
  std::function<void()> row_converted;
  // Rows refused, a source that could not be read to its end, a connection
  // lost for good.
  std::function<void(const std::string& text)> error;
  // Once per value built, so a window's event loop can turn.
  std::function<void()> yield;
  // True: no further statement is sent (a window's Cancel).
  std::function<bool()> stop_requested;
};

class RowCopy {
 public:
  RowCopy(RowCopyInput input, RowCopyEvents events) : in_(std::move(input)), events_(std::move(events)) {}
  // A copy left by an exception still reads its answers and unlocks the
  // table, so the next table's statements run.
  ~RowCopy();
  RowCopy(const RowCopy&) = delete;
  RowCopy& operator=(const RowCopy&) = delete;

  // True when every row arrived (false also when a stop cut the copy short).
  bool Run();

 private:
  // Rows sent one by one: the rows and bytes of one group.
  static constexpr size_t kGroupRows = 4096;
  static constexpr size_t kGroupBytes = 4 << 20;

  struct Row {
    size_t begin = 0, end = 0;  // its values in the batch's text
    bool sent = false;          // false: refused before sending
    int32_t number = 0;         // the server's answer (0: accepted)
    std::string text;
  };
  // The rows of one statement (or, one by one, of one group), in source
  // order. `rows` and `sql` keep their buffers from one batch to the next.
  struct Batch {
    std::string sql;
    std::vector<Row> rows;
    size_t count = 0;  // rows in use
    size_t sent = 0;   // of them sent
    int32_t number = 0;  // the answer to the multi-row statement
    std::string text;
    bool in_transaction = false;  // the statement is a transaction not yet ended
    int generation = 0;           // the connection it went out on
  };

  MYSQL_CONNECTION& Cnn();
  int32_t ErrorNumber() const;
  void ClearError();
  void RaiseError(const std::string& text);
  bool StopRequested() const;
  void Done(uint64_t tag, int32_t number, const std::string& text);
  void ChooseHowToSend(const ServerInfo& server);
  bool ReadTargetColumns();
  bool HasTriggers();
  bool Lock();
  void Unlock();
  std::optional<int64_t> Count();
  bool Reconnect();
  void AwaitLostSession();

  void AddRow(const std::vector<SourceValue>& row);
  Row& NewRow(Batch& b);
  void Submit(Batch& b);
  void Settle();
  void Resolve(Batch& b);
  std::vector<size_t> SentRows(const Batch& b, size_t from = 0) const;
  void SendEach(Batch& b, const std::vector<size_t>& rows);
  void BeginGroup();
  void SendRow(Batch& b, size_t r);
  void EndGroup(Batch& b, const std::vector<size_t>& rows);
  void Report(Batch& b);

  RowCopyInput in_;
  RowCopyEvents events_;
  const std::string target_ = in_.target;
  const bool new_table_ = in_.new_table;
  std::vector<std::string> types_;
  std::vector<char> not_null_;  // per column: the target column refuses NULL
  std::vector<char> auto_increment_;  // per column: the target column is AUTO_INCREMENT
  bool zero_is_a_value_ = false;      // the session's mode has NO_AUTO_VALUE_ON_ZERO
  std::string head_;
  LiteralOptions literal_;

  bool batching_ = false;       // multi-row statements
  bool transactional_ = false;  // a failed statement keeps nothing; groups are transactions
  bool locked_ = false;
  bool counted_ = false;  // without transactions: its row count tells what arrived
  int64_t expected_ = 0;  // then: the rows the table holds
  size_t group_rows_ = kGroupRows;
  size_t group_bytes_ = kGroupBytes;

  Batch batches_[2];
  Batch* building_ = &batches_[0];
  Batch* in_flight_ = nullptr;  // the statement on its way
  Batch* singles_ = nullptr;    // the batch whose rows go one by one
  std::optional<MYSQL_PIPELINE> pipeline_;
  std::string single_;

  bool in_transaction_ = false;
  std::optional<size_t> deadlock_;  // the row whose error rolled the transaction back
  std::optional<std::pair<int32_t, std::string>> commit_failed_;
  std::string session_;  // CONNECTION_ID() of the connection, when known
  bool reconnected_ = false;
  int generation_ = 0;  // connections opened again
  std::string reconnect_error_;
  std::optional<std::string> given_up_;
  bool stopped_ = false;
  int64_t rejected_ = 0;
  std::string first_reason_;
};

}  // namespace a2m
}  // namespace quillory
