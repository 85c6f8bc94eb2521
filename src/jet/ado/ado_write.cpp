// Writing through the ADO stand-in: statements that change the database,
// and record sets that add rows. Every connection of this process to one
// file shares one writer (so the converter's several connections to its
// target work together), taken on the first change; the writer's exclusive
// lock keeps other programs out while it lives.

#include <filesystem>
#include <mutex>

#include "jet/ado/ado.h"
#include "jet/write/row_builder.h"
#include "jet/write/writer.h"

namespace quillory::ADODB {
namespace {

std::mutex g_writers_mutex;
std::map<std::string, std::weak_ptr<jet::DatabaseWriter>> g_writers;

std::string FileKey(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

std::shared_ptr<jet::DatabaseWriter> FindWriter(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_writers_mutex);
  auto it = g_writers.find(FileKey(path));
  if (it == g_writers.end()) return nullptr;
  auto w = it->second.lock();
  if (!w) g_writers.erase(it);
  return w;
}

}  // namespace

std::shared_ptr<jet::Database> Connection::database() const {
  return writer_ ? writer_->shared_database() : db_;
}

bool Connection::AttachExistingWriter(const std::string& path, const std::string& password) {
  auto w = FindWriter(path);
  if (!w) return false;
  if (!jet::PasswordMatches(w->database().header(), password))
    throw ComError(jet::kErrAuthFailed, "Not a valid password.");
  writer_ = std::move(w);
  return true;
}

std::shared_ptr<jet::DatabaseWriter> Connection::Writer() {
  if (writer_) return writer_;
  if (!db_) throw ComError(kErrObjectClosed);
  if (AttachExistingWriter(path_, password_)) {
    db_.reset();
    return writer_;
  }
  // Our own shared lock must go before the exclusive one can be taken.
  db_.reset();
  std::unique_ptr<jet::DatabaseWriter> w;
  jet::Status s = jet::DatabaseWriter::Open(path_, password_, &w);
  if (!s.ok()) {
    std::unique_ptr<jet::Database> db;
    if (jet::Database::Open(path_, password_, &db).ok()) db_ = std::move(db);
    throw ComError(s);
  }
  writer_ = std::shared_ptr<jet::DatabaseWriter>(w.release());
  std::lock_guard<std::mutex> lock(g_writers_mutex);
  g_writers[FileKey(path_)] = writer_;
  return writer_;
}

std::shared_ptr<Recordset> Connection::ExecuteChange(const std::string& command_text, long* records_affected) {
  auto w = Writer();
  long affected = 0;
  jet::Status s = w->Execute(command_text, &affected);
  if (!s.ok()) throw ComError(s);
  if (records_affected) *records_affected = affected;
  return std::make_shared<Recordset>();  // closed, as for any statement without rows
}

void Connection::ReleaseWriter() {
  if (!writer_) return;
  std::shared_ptr<jet::DatabaseWriter> w = std::move(writer_);
  writer_.reset();
  // The last connection of the process commits and lets the file go; the
  // others leave the writer's pending rows to it.
  if (w.use_count() == 1) {
    jet::Status s = w->Close();
    if (!s.ok()) throw ComError(s);
  }
}

// ---------------------------------------------------------------------------

void Recordset::PrepareForAdding(Connection& connection, const std::string& source, int lock_type, long options) {
  if (lock_type != adLockOptimistic && lock_type != adLockPessimistic) return;
  if (options != adCmdTable && options != adCmdTableDirect) return;
  std::string table = source;
  if (table.size() >= 2 && table.front() == '[' && table.back() == ']') table = table.substr(1, table.size() - 2);
  adding_connection_ = &connection;
  adding_table_ = table;
  // The writer (and its exclusive lock) is taken now; when the file cannot
  // be written (read-only, in use, an old format), the record set still
  // reads and AddNew reports why.
  try {
    writer_ = connection.Writer();
  } catch (const ComError&) {
    writer_.reset();
  }
}

void Recordset::FinishAdding() {
  adding_ = false;
  new_row_.clear();
  adding_connection_ = nullptr;
  adding_db_.reset();
  adding_columns_.clear();
  if (!writer_) return;
  std::shared_ptr<jet::DatabaseWriter> w = std::move(writer_);
  writer_.reset();
  jet::Status s = w->Commit();
  // Without a connection left on the writer, this is the end of the run.
  if (s.ok() && w.use_count() == 1) s = w->Close();
  if (!s.ok()) throw ComError(s);
}

void Recordset::AddNew() {
  CheckOpen();
  if (!writer_ && adding_connection_) writer_ = adding_connection_->Writer();
  if (!writer_)
    throw ComError(kErrNotSupported, "Current Recordset does not support updating. This may be a limitation of the "
                                     "provider, or of the selected locktype.");
  std::shared_ptr<jet::Database> db = writer_->shared_database();
  if (db != adding_db_) {
    std::shared_ptr<const jet::TableInfo> table;
    jet::Status s = db->GetTable(adding_table_, &table);
    if (!s.ok()) throw ComError(s);
    adding_columns_.clear();
    for (const jet::ColumnDef* c : table->def.ColumnsInOrder()) adding_columns_.push_back(*c);
    adding_db_ = db;
  }
  new_row_.assign(FieldCount(), Variant());
  adding_ = true;
}

void Recordset::SetValue(size_t index, const Variant& value) {
  CheckOpen();
  if (!adding_)
    throw ComError(kErrNotSupported, "Current Recordset does not support updating. This may be a limitation of the "
                                     "provider, or of the selected locktype.");
  if (index >= adding_columns_.size() || index >= new_row_.size())
    throw ComError(kErrItemNotFound);
  jet::StoredValue probe;
  jet::Status s = jet::ConvertToStored(adding_columns_[index], value, &probe);
  if (!s.ok()) throw ComError(0x80040E21, "Multiple-step operation generated errors. " + s.description());
  new_row_[index] = value;
}

void Recordset::Update() {
  CheckOpen();
  if (!adding_) return;
  adding_ = false;
  std::vector<Variant> row = std::move(new_row_);
  new_row_.clear();
  jet::Status s = writer_->InsertRow(adding_table_, row);
  if (!s.ok()) throw ComError(s);
}

void Field::Value(const Variant& value) { rs_->SetValue(index_, value); }

}  // namespace quillory::ADODB
