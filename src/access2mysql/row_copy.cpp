// The row copy: the rows of one source table into its MySQL table.
//
// Rows go to the server in multi-row INSERT statements of up to
// rows_per_statement rows, each statement well under the server's
// max_allowed_packet; one statement is on its way while the next is built.
// What the server keeps, and what is counted and reported, is what sending
// every row alone would give: the same rows refused, with the same reasons.
//
//  - A table of a transactional type (InnoDB) keeps nothing of a statement
//    that failed: its rows are sent again one by one. Each statement is a
//    transaction committed once its answer is read, so that one whose answer
//    the connection lost is known not to have arrived.
//  - A table of a type without transactions (MyISAM, MEMORY) keeps the rows
//    of a failed statement that came before the row that failed it. A table
//    the run made is locked for the copy, so that its row count tells how
//    many went in; the row that failed and those after it are sent again one
//    by one. A user's table of such a type is not locked (its other users
//    may go on reading it), and its rows go one per statement. So do the
//    rows of an Aria table: after multi-row statements into a new Aria table
//    under LOCK TABLES, the server shows other sessions a wrong row count.
//    (The session's strict mode is that of all tables, so that a bad value
//    stops a statement as it stops the row's own statement instead of being
//    changed: see ConversionSqlMode.)
//  - A row that gives NULL to a NOT NULL column goes in a statement of its
//    own: outside strict mode a multi-row statement would store the column's
//    implicit default where the row alone is refused.
//  - So does a row that gives NULL, or 0 (unless the session's mode is
//    NO_AUTO_VALUE_ON_ZERO), to an AUTO_INCREMENT column: the value the
//    server makes for it depends on the statement (InnoDB reserves values
//    for the rows of a statement, and keeps them reserved when the statement
//    fails).
//  - A row whose statement alone would reach max_allowed_packet is refused
//    here, alone: sent, it would end the connection.
//  - Any other table (an older server, a table type that keeps no exact row
//    count, an account that may not lock tables, one row per statement
//    asked for) gets one statement per row, as one row at a time does. So
//    does a user's table with triggers: what a trigger does beside the
//    table (rows in a table without transactions, a sequence) stays when
//    its statement fails, and would be done again for the rows sent again.
//
// Rows sent one by one go out without a wait for each answer, in groups;
// on a table with transactions a group is one transaction: its accepted
// rows are committed together, a refused row fails alone. A deadlock rolls
// the transaction back up to the row that met it, and the rows after it run
// on their own; the rolled-back rows are then sent again without a
// transaction. So do a full lock table, and a lock wait timeout on a server
// set to roll the transaction back for it (innodb_rollback_on_timeout).
// When the commit fails, the rows it held count as refused.
//
// A connection the server drops is opened again once per table: what did not
// arrive is sent again (a table without transactions is counted first, as
// the answers of statements it ran may be lost with the connection); lost a
// second time, the copy of the table ends. The answer to a COMMIT may be
// lost after the server committed: a table the run made is counted then,
// so that a transaction that did commit is not sent again. Before anything
// is counted, the statement the lost session may still be running (a COMMIT
// above all) is awaited, a few seconds at most. (It is not killed: behind a
// proxy its number may be another session's on another server.)
//
// The events stay those of single rows: row_converted once per row the
// server accepted, raised when its statement's answer is read. A stop (a
// window's Cancel) sends no further statement: the rows counted are the
// rows in the table.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "access2mysql/row_copy.h"
#include "access2mysql/server_errors.h"
#include "dbaccess/mysql_connection.h"
#include "dbaccess/mysql_rs.h"
#include "dbaccess/mysql_target.h"
#include "dbaccess/sql_text.h"

namespace quillory::a2m {

namespace {

constexpr uint64_t kBegin = UINT64_MAX;
constexpr uint64_t kCommit = UINT64_MAX - 1;
constexpr uint64_t kStatement = UINT64_MAX - 2;
constexpr uint64_t kStatementBegin = UINT64_MAX - 3;
constexpr uint64_t kRollback = UINT64_MAX - 4;

// The longest multi-row statement, whatever the server would take.
constexpr size_t kStatementBytes = 1 << 20;
// A buffer that grew past this for a large row is given back afterwards.
constexpr size_t kKeptBytes = 8 << 20;

bool Lost(int32_t n) { return n == kErrServerGone || n == kErrServerLost || n == -1; }

// A literal that the server reads as the number 0 ("0", "0.00", "'0'").
bool IsZeroLiteral(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  bool digit = false, point = false;
  for (char c : text) {
    if (c == '0') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

// Table types that keep the rows of a failed statement and an exact count
// of their rows.
std::string UpperEngine(const std::string& engine) {
  std::string e = engine;
  for (char& c : e) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return e;
}
bool KeepsExactRowCount(const std::string& engine) {
  const std::string e = UpperEngine(engine);
  return e == "MYISAM" || e == "MEMORY" || e == "HEAP" || e == "ARIA";
}

}  // namespace

RowCopy::~RowCopy() {
  try {
    pipeline_.reset();
    Unlock();
  } catch (...) {
  }
}

MYSQL_CONNECTION& RowCopy::Cnn() { return *in_.connection.MysqlCnn; }
int32_t RowCopy::ErrorNumber() const { return a2m::ErrorNumber(&in_.connection); }
void RowCopy::ClearError() { a2m::ClearError(&in_.connection); }
void RowCopy::RaiseError(const std::string& text) {
  if (events_.error) events_.error(text);
}
bool RowCopy::StopRequested() const { return events_.stop_requested && events_.stop_requested(); }

bool RowCopy::Run() {
  const ServerInfo server = in_.server;
  std::string source_list, target_list;
  for (const CopiedColumn& c : in_.columns) {
    types_.push_back(c.type);
    if (!source_list.empty()) source_list += ",";
    source_list += "[" + c.source + "]";
    if (!target_list.empty()) target_list += ",";
    AppendQuotedIdentifier(target_list, c.target);
  }
  if (types_.empty()) return true;
  head_ = "INSERT INTO ";
  AppendQuotedIdentifier(head_, target_);
  head_ += "  ( " + target_list + " )  VALUES ( ";
  const std::string select = "SELECT " + source_list + " FROM [" + in_.source_table + "]";

  // A source that cannot be read to its end is reported: the rows read
  // before it stay.
  const auto read_failed = [&](const std::string& what) {
    RaiseError("Reading the rows of table '" + in_.source_table + "' stopped: " + what);
  };
  std::unique_ptr<RowSource> rows;
  try {
    rows = in_.source.OpenRows(select);
  } catch (const std::exception& ex) {
    read_failed(ex.what());
    return false;
  }
  if (!rows) return true;

  literal_.null_to_empty = in_.null_to_empty;
  literal_.null_to_zero = in_.null_to_zero;
  literal_.modern = server.Modern();
  ChooseHowToSend(server);
  pipeline_.emplace(Cnn(), [this](uint64_t tag, int32_t number, const std::string& text) { Done(tag, number, text); });

  std::optional<std::string> read_error;
  std::vector<SourceValue> row;
  while (!given_up_) {
    bool more = false;
    try {
      more = rows->Next(row);
    } catch (const std::exception& ex) {
      read_error.emplace(ex.what());
    }
    if (!more) break;
    if (StopRequested()) {
      stopped_ = true;
      break;
    }
    AddRow(row);
  }
  Submit(*building_);
  if (in_flight_ != nullptr) Settle();
  Unlock();
  pipeline_.reset();
  ClearError();
  if (rejected_ > 0) {
    RaiseError(std::to_string(rejected_) + (rejected_ == 1 ? " row" : " rows") + " of table '" + in_.source_table +
               "' could not be inserted; the server's first reason: " + first_reason_);
  }
  if (given_up_) {
    RaiseError("The connection to the server was lost while the rows of table '" + in_.source_table +
               "' were copied, and opening it again did not help (" + *given_up_ +
               "); the rest of its rows were not copied");
  }
  if (read_error) read_failed(*read_error);
  return rejected_ == 0 && !given_up_ && !read_error && !stopped_;
}

// ---- how the rows go

void RowCopy::ChooseHowToSend(const ServerInfo& server) {
  // One row per statement unless the table is known to allow more. Rows
  // sent one by one are a transaction unless the table is known to have
  // none: a lost transaction is then sent again whole, where rows that ran
  // on their own are sent again only when they were lost.
  transactional_ = server.Modern();
  if (!server.Modern()) return;
  if (auto rs = Cnn().Execute("SELECT CONNECTION_ID()"); ErrorNumber() == 0 && rs && !rs->IsEOF()) {
    session_ = rs->Fields(0).Value().Text();
  }
  ClearError();
  const TargetTable info = ReadTargetTable(&in_.connection, target_, in_.limits.names_folded);
  if (!info.found || !info.transactional) return;
  transactional_ = *info.transactional;
  // Without transactions, what a statement that failed or whose answer was
  // lost left in the table is told by its row count. A table this run made
  // is locked for the copy, so that nobody else's rows are counted; a user's
  // table is not kept from its other users, and is counted as it is.
  if (!transactional_ && KeepsExactRowCount(info.engine)) {
    if (new_table_ && UpperEngine(info.engine) != "ARIA") Lock();
    if (const auto count = Count()) {
      counted_ = true;
      expected_ = *count;
    } else {
      Unlock();
    }
  }
  if (in_.rows_per_statement <= 1 || (!new_table_ && HasTriggers()) || !ReadTargetColumns()) return;
  if (!transactional_ && !locked_) return;
  batching_ = true;
  group_rows_ = static_cast<size_t>(in_.rows_per_statement);
  group_bytes_ = kStatementBytes;
  if (in_.limits.max_packet > 0) group_bytes_ = std::min(group_bytes_, static_cast<size_t>(in_.limits.max_packet / 2));
}

bool RowCopy::ReadTargetColumns() {
  struct Column {
    std::string folded_name;
    bool not_null = false;
    bool auto_increment = false;
  };
  std::vector<Column> columns;
  auto rs = Cnn().Execute(
      "SELECT TABLE_NAME, COLUMN_NAME, IS_NULLABLE, EXTRA, @@SESSION.sql_mode FROM information_schema.COLUMNS "
      "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = " +
      QuoteText(target_));
  if (ErrorNumber() != 0 || !rs) {
    ClearError();
    return false;
  }
  for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
    if (!SameTableName(rs->Fields(0).Value().Text(), target_, in_.limits.names_folded)) continue;
    const std::string extra = rs->Fields(3).Value().Text();
    columns.push_back({FoldKey(rs->Fields(1).Value().Text()), rs->Fields(2).Value().Text() == "NO",
                       FoldKey(extra).find("auto_increment") != std::string::npos});
    const std::string mode = "," + rs->Fields(4).Value().Text() + ",";
    zero_is_a_value_ = mode.find(",NO_AUTO_VALUE_ON_ZERO,") != std::string::npos;
  }
  if (columns.empty()) return false;
  for (const CopiedColumn& copied : in_.columns) {
    const std::string name = FoldKey(copied.target);
    const auto it =
        std::find_if(columns.begin(), columns.end(), [&](const Column& c) { return c.folded_name == name; });
    // A column not found is taken to refuse NULL: its rows go alone.
    not_null_.push_back(it == columns.end() || it->not_null ? 1 : 0);
    auto_increment_.push_back(it != columns.end() && it->auto_increment ? 1 : 0);
  }
  return true;
}

bool RowCopy::HasTriggers() {
  auto rs = Cnn().Execute(
      "SELECT EVENT_OBJECT_TABLE FROM information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = DATABASE() AND "
      "EVENT_OBJECT_TABLE = " +
      QuoteText(target_));
  bool found = false;
  if (ErrorNumber() == 0 && rs) {
    for (rs->MoveFirst(); !rs->IsEOF() && !found; rs->MoveNext()) {
      found = SameTableName(rs->Fields(0).Value().Text(), target_, in_.limits.names_folded);
    }
  }
  ClearError();
  return found;
}

bool RowCopy::Lock() {
  Cnn().Execute("LOCK TABLES " + QuoteIdentifier(target_) + " WRITE");
  locked_ = ErrorNumber() == 0;
  ClearError();
  return locked_;
}

void RowCopy::Unlock() {
  if (!locked_) return;
  Cnn().Execute("UNLOCK TABLES");
  locked_ = false;
  ClearError();
}

std::optional<int64_t> RowCopy::Count() {
  auto rs = Cnn().Execute("SELECT COUNT(*) FROM " + QuoteIdentifier(target_));
  std::optional<int64_t> out;
  if (ErrorNumber() == 0 && rs && !rs->IsEOF()) out = std::atoll(rs->Fields(0).Value().Text().c_str());
  ClearError();
  return out;
}

bool RowCopy::Reconnect() {
  if (reconnected_) return false;
  reconnected_ = true;
  // The answers still due are those of the lost connection.
  pipeline_.reset();
  const bool locked = locked_;
  locked_ = false;
  const bool open = in_.connection.Reconnect();
  if (open) {
    ++generation_;
    AwaitLostSession();
  }
  if (!open) reconnect_error_ = ErrorText(&in_.connection);
  // Without the lock the count still tells what arrived, unless another
  // program writes into the table meanwhile.
  if (open && locked) Lock();
  pipeline_.emplace(Cnn(), [this](uint64_t tag, int32_t number, const std::string& text) { Done(tag, number, text); });
  return open;
}

void RowCopy::AwaitLostSession() {
  const bool known = !session_.empty() && std::all_of(session_.begin(), session_.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  if (known) {
    // The server may not have noticed yet that the connection is gone: a
    // statement that the session still runs ends as it will end.
    for (int wait = 0; wait < 100; ++wait) {
      auto rs = Cnn().Execute("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + session_ +
                              " AND COMMAND NOT IN ('Sleep', 'Killed')");
      if (ErrorNumber() != 0 || !rs || rs->IsEOF() || rs->Fields(0).Value().Text() == "0") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  session_.clear();
  if (auto rs = Cnn().Execute("SELECT CONNECTION_ID()"); ErrorNumber() == 0 && rs && !rs->IsEOF()) {
    session_ = rs->Fields(0).Value().Text();
  }
  ClearError();
}

void RowCopy::Done(uint64_t tag, int32_t number, const std::string& text) {
  if (tag == kCommit) {
    if (number != 0) commit_failed_.emplace(number, text);
    return;
  }
  if (tag == kBegin) {
    if (number != 0) in_transaction_ = false;  // the rows run on their own
    return;
  }
  if (tag == kStatementBegin) {
    if (number != 0 && in_flight_ != nullptr) in_flight_->in_transaction = false;  // it commits on its own
    return;
  }
  if (tag == kRollback) return;
  if (tag == kStatement) {
    if (in_flight_ != nullptr) {
      in_flight_->number = number;
      in_flight_->text = text;
    }
    return;
  }
  Row& r = singles_->rows[tag];
  r.number = number;
  r.text = text;
  const bool rolled_back = number == kErrDeadlock || number == kErrLockTableFull ||
                           (number == kErrLockWaitTimeout && in_.limits.rollback_on_timeout);
  if (rolled_back && in_transaction_ && !deadlock_) deadlock_ = tag;
}

// ---- building

RowCopy::Row& RowCopy::NewRow(Batch& b) {
  if (b.count == b.rows.size()) b.rows.emplace_back();
  Row& r = b.rows[b.count++];
  r.sent = false;
  r.number = 0;
  r.text.clear();
  return r;
}

void RowCopy::AddRow(const std::vector<SourceValue>& row) {
  Batch* b = building_;
  if (b->count == 0) b->sql.assign(batching_ ? head_ : std::string());
  const size_t mark = b->sql.size();
  if (batching_ && b->sent > 0) b->sql += " ), ( ";
  size_t begin = b->sql.size();
  bool alone = false;
  for (size_t c = 0; c < types_.size(); ++c) {
    if (events_.yield) events_.yield();
    if (c) b->sql += ", ";
    const size_t at = b->sql.size();
    AppendLiteral(b->sql, c < row.size() ? row[c] : SourceValue{}, types_[c], literal_);
    if (batching_ && (not_null_[c] || auto_increment_[c])) {
      const std::string_view literal = std::string_view(b->sql).substr(at);
      const bool null = literal == "NULL";
      if ((not_null_[c] && null) || (auto_increment_[c] && (null || (!zero_is_a_value_ && IsZeroLiteral(literal))))) {
        alone = true;
      }
    }
  }
  size_t end = b->sql.size();

  // The packet holds the statement and one byte of command, and the server
  // takes only packets shorter than its max_allowed_packet.
  const size_t single = head_.size() + (end - begin) + 3;
  const int64_t packet = in_.limits.max_packet;
  if (packet > 0 && static_cast<int64_t>(single) + 1 >= packet) {
    b->sql.resize(mark);
    Row& r = NewRow(*b);
    r.number = kErrPacketTooLarge;
    r.text = "the row's statement takes " + std::to_string(single) +
             " bytes, more than the server's max_allowed_packet of " + std::to_string(packet) + " bytes";
    return;
  }

  if (!batching_) {
    if (b->sent == 0) {
      singles_ = b;
      BeginGroup();
    }
    Row& r = NewRow(*b);
    r.begin = begin;
    r.end = end;
    r.sent = true;
    ++b->sent;
    SendRow(*b, b->count - 1);
    if (b->count >= group_rows_ || b->sql.size() >= group_bytes_) Submit(*b);
    return;
  }

  // A row that must go alone, or would make the statement too long, starts
  // the next one.
  if (b->sent > 0 && (alone || b->sql.size() + 3 > group_bytes_)) {
    const std::string values = b->sql.substr(begin, end - begin);
    b->sql.resize(mark);
    Submit(*b);
    b = building_;
    b->sql.assign(head_);
    begin = b->sql.size();
    b->sql += values;
    end = b->sql.size();
  }
  Row& r = NewRow(*b);
  r.begin = begin;
  r.end = end;
  r.sent = true;
  ++b->sent;
  if (alone || b->sent >= group_rows_ || b->sql.size() + 3 >= group_bytes_) Submit(*b);
}

// ---- sending

void RowCopy::Submit(Batch& b) {
  if (!batching_) {
    // Its rows are on their way already: their answers are read.
    if (b.sent > 0) EndGroup(b, SentRows(b));
    Report(b);
    return;
  }
  // The statement before: its answer is read. On a table with transactions
  // it is a transaction, committed only once that answer was read (the
  // answer of a statement that committed on its own could be lost with the
  // connection, and its rows sent again). The commit goes out with the next
  // statement, so that the server goes on without waiting for us, and its
  // answer is read at once.
  Batch* committing = nullptr;
  if (in_flight_ != nullptr) {
    Batch& before = *in_flight_;
    pipeline_->Finish();
    in_flight_ = nullptr;
    if (before.in_transaction && before.number == 0) {
      before.in_transaction = false;
      commit_failed_.reset();
      pipeline_->Send("COMMIT", kCommit);
      committing = &before;
    } else {
      Resolve(before);
      Report(before);
    }
  }
  const bool stop = given_up_ || StopRequested();
  if (b.sent > 0 && !stop) {
    b.sql += " );";
    b.number = 0;
    b.text.clear();
    b.in_transaction = transactional_;
    b.generation = generation_;
    in_flight_ = &b;
    building_ = &b == &batches_[0] ? &batches_[1] : &batches_[0];
    if (transactional_) pipeline_->Send("START TRANSACTION", kStatementBegin);
    pipeline_->Send(b.sql, kStatement);
  }
  if (committing != nullptr) {
    pipeline_->Read(1);
    if (commit_failed_) {
      // Rare: the answers of the statement just sent are read too, and the
      // two are settled in their order.
      if (in_flight_ != nullptr) pipeline_->Finish();
      committing->number = commit_failed_->first;
      committing->text = commit_failed_->second;
      commit_failed_.reset();
    }
    Resolve(*committing);
    Report(*committing);
  }
  if (in_flight_ == &b || b.count == 0) return;
  if (stop) {
    // Not sent: neither counted nor refused.
    stopped_ = stopped_ || StopRequested();
    b.count = b.sent = 0;
    return;
  }
  Report(b);  // rows refused before sending only
}

void RowCopy::Settle() {
  Batch& b = *in_flight_;
  pipeline_->Finish();
  in_flight_ = nullptr;
  Resolve(b);
  Report(b);
}

std::vector<size_t> RowCopy::SentRows(const Batch& b, size_t from) const {
  std::vector<size_t> out;
  for (size_t r = 0, k = 0; r < b.count; ++r) {
    if (b.rows[r].sent && k++ >= from) out.push_back(r);
  }
  return out;
}

// The outcome of each row of a multi-row statement that was answered.
void RowCopy::Resolve(Batch& b) {
  if (b.in_transaction) {
    b.in_transaction = false;
    commit_failed_.reset();
    pipeline_->Send(b.number == 0 ? "COMMIT" : "ROLLBACK", b.number == 0 ? kCommit : kRollback);
    pipeline_->Finish();
    if (commit_failed_) {
      b.number = commit_failed_->first;
      b.text = commit_failed_->second;
      commit_failed_.reset();
      if (!Lost(b.number)) {
        // The rows of a commit that failed count as refused.
        for (size_t r : SentRows(b)) b.rows[r].number = b.number, b.rows[r].text = b.text;
        return;
      }
    }
  }
  if (b.number == 0) {
    expected_ += static_cast<int64_t>(b.sent);
    return;
  }
  const std::vector<size_t> sent = SentRows(b);
  if (Lost(b.number)) {
    // Unless the connection it went out on was opened again already.
    if (b.generation == generation_ && !Reconnect()) {
      for (size_t r : sent) b.rows[r].number = b.number, b.rows[r].text = b.text;
      given_up_ = reconnect_error_.empty() ? b.text : reconnect_error_;
      return;
    }
    // Its transaction may have committed, with the answer to the COMMIT
    // lost: the count of a table the run made tells.
    if (transactional_ && new_table_) {
      if (const auto count = Count(); count && *count - expected_ == static_cast<int64_t>(sent.size())) {
        for (size_t r : sent) b.rows[r].number = 0, b.rows[r].text.clear();
        expected_ += static_cast<int64_t>(sent.size());
        return;
      }
    }
  } else if (sent.size() == 1) {
    // A statement of one row is that row's own.
    b.rows[sent[0]].number = b.number;
    b.rows[sent[0]].text = b.text;
    return;
  }
  // Without transactions the rows before the one that failed are in.
  size_t in = 0;
  if (!transactional_) {
    const auto count = Count();
    in = count ? static_cast<size_t>(std::clamp<int64_t>(*count - expected_, 0, static_cast<int64_t>(sent.size()))) : 0;
    expected_ += static_cast<int64_t>(in);
  }
  SendEach(b, std::vector<size_t>(sent.begin() + static_cast<std::ptrdiff_t>(in), sent.end()));
}

void RowCopy::SendEach(Batch& b, const std::vector<size_t>& rows) {
  if (rows.empty()) return;
  singles_ = &b;
  BeginGroup();
  for (size_t r : rows) SendRow(b, r);
  EndGroup(b, rows);
}

void RowCopy::BeginGroup() {
  commit_failed_.reset();
  deadlock_.reset();
  if (!transactional_) return;
  in_transaction_ = true;
  pipeline_->Send("START TRANSACTION", kBegin);
}

void RowCopy::SendRow(Batch& b, size_t r) {
  Row& row = b.rows[r];
  row.number = 0;
  row.text.clear();
  single_.assign(head_);
  single_.append(b.sql, row.begin, row.end - row.begin);
  single_ += " );";
  pipeline_->Send(single_, r);
}

// Reads the answers of rows sent one by one, and sends again what the
// connection or a deadlock lost.
void RowCopy::EndGroup(Batch& b, const std::vector<size_t>& rows) {
  const auto finish = [&] {
    if (in_transaction_) pipeline_->Send("COMMIT", kCommit);
    pipeline_->Finish();
    in_transaction_ = false;
  };
  const auto lost_reason = [&]() -> std::optional<std::string> {
    if (commit_failed_ && Lost(commit_failed_->first)) return commit_failed_->second;
    for (size_t r : rows) {
      if (Lost(b.rows[r].number)) return b.rows[r].text;
    }
    return std::nullopt;
  };
  const int64_t before = expected_;
  finish();
  if (std::optional<std::string> reason = lost_reason()) {
    if (Reconnect()) {
      // A transaction that never committed goes again whole; rows that ran
      // on their own, only those that did not arrive. They ran in order, so
      // when the table's count tells how many arrived, those are the first
      // ones whose answers were lost; else every lost row goes again.
      //
      // A transaction whose COMMIT was answered by the lost connection alone
      // may have committed: in a table the run made, the count tells. Then
      // the rows whose answers were read stand, and those whose answers were
      // lost all arrived when the count says so; else they go again.
      std::optional<int64_t> arrived;
      int64_t accepted = 0, lost = 0;
      for (size_t r : rows) {
        accepted += b.rows[r].number == 0 ? 1 : 0;
        lost += Lost(b.rows[r].number) ? 1 : 0;
      }
      if (counted_ || (transactional_ && new_table_)) {
        if (const auto count = Count()) arrived = *count - before - accepted;
      }
      const bool committed = !transactional_ || (arrived && *arrived >= 0 && accepted + *arrived > 0);
      std::vector<size_t> again;
      for (size_t r : rows) {
        Row& row = b.rows[r];
        if (committed && !Lost(row.number)) continue;
        if (committed && arrived && Lost(row.number) && (transactional_ ? *arrived == lost : *arrived > 0)) {
          row.number = 0;
          row.text.clear();
          if (!transactional_) --*arrived;
          continue;
        }
        again.push_back(r);
      }
      BeginGroup();
      for (size_t r : again) SendRow(b, r);
      finish();
    } else {
      reason = reconnect_error_;
    }
    if (lost_reason()) given_up_ = *reason;
  }
  if (commit_failed_ && !deadlock_) {
    for (size_t r : rows) {
      if (b.rows[r].number == 0) b.rows[r].number = commit_failed_->first, b.rows[r].text = commit_failed_->second;
    }
  }
  commit_failed_.reset();
  if (deadlock_) {
    for (size_t r : rows) {
      SendRow(b, r);
      if (r == *deadlock_) break;
    }
    pipeline_->Finish();
    deadlock_.reset();
  }
  for (size_t r : rows) expected_ += b.rows[r].number == 0 ? 1 : 0;
}

void RowCopy::Report(Batch& b) {
  for (size_t r = 0; r < b.count; ++r) {
    const Row& row = b.rows[r];
    if (row.number == 0) {
      if (events_.row_converted) events_.row_converted();
    } else if (rejected_++ == 0) {
      first_reason_ = row.text;
    }
  }
  b.count = b.sent = 0;
  if (b.sql.capacity() > kKeptBytes) std::string().swap(b.sql);
}

}  // namespace quillory::a2m
