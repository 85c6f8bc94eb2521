#pragma once

// Our stand-in for ADO (ADODB), its catalog (ADOX) and the Jet 4.0 OLE DB
// provider, over the .mdb reader of this folder. It offers what the
// converter calls: connections opened with a Jet connection string, schema
// rowsets with filters, record sets over simple SELECT statements and
// tables, and the catalog's columns and indexes.
//
// Failures are thrown as ComError, carrying the provider's error number
// (see jet/status.h) and a description.
//
// `EOF` and `BOF` are macros of the C library, so the record set offers
// them as Eof() and Bof().

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/database.h"
#include "jet/format/status.h"
#include "jet/format/variant.h"

namespace quillory::jet {
class DatabaseWriter;
}

namespace quillory::ADODB {

using Variant = jet::Variant;

// Error numbers of the ADO layer itself (the provider's are in jet/status.h).
inline constexpr uint32_t kErrBofOrEof = 0x800A0BCD;        // no current record
inline constexpr uint32_t kErrItemNotFound = 0x800A0CC1;    // no such field, table or index
inline constexpr uint32_t kErrObjectClosed = 0x800A0E78;    // operation on a closed object
inline constexpr uint32_t kErrObjectOpen = 0x800A0E79;      // operation on an open object
inline constexpr uint32_t kErrWrongArguments = 0x800A0BB9;  // bad argument (e.g. a filter)
inline constexpr uint32_t kErrProviderNotFound = 0x800A0E7A;
inline constexpr uint32_t kErrNotSupported = 0x800A0CB3;    // the record set cannot do this

class ComError : public std::exception {
 public:
  ComError(uint32_t number, std::string description) : Number(number), Description(std::move(description)) {}
  // One of the errors above with ADO's own text for it.
  explicit ComError(uint32_t number) : ComError(number, StandardText(number)) {}
  explicit ComError(const jet::Status& s) : Number(s.code()), Description(s.description()) {}
  const char* what() const noexcept override { return Description.c_str(); }

  uint32_t Number;
  std::string Description;

 private:
  static std::string StandardText(uint32_t number);
};

enum ObjectStateEnum { adStateClosed = 0, adStateOpen = 1 };
enum SchemaEnum {
  adSchemaColumns = 4,
  adSchemaTables = 20,
  adSchemaProviderTypes = 22,
  adSchemaForeignKeys = 27,
  adSchemaPrimaryKeys = 28,
};
enum CursorTypeEnum { adOpenUnspecified = -1, adOpenForwardOnly = 0, adOpenKeyset = 1, adOpenDynamic = 2, adOpenStatic = 3 };
enum LockTypeEnum {
  adLockUnspecified = -1,
  adLockReadOnly = 1,
  adLockPessimistic = 2,
  adLockOptimistic = 3,
  adLockBatchOptimistic = 4,
};
enum CommandTypeEnum { adCmdUnspecified = -1, adCmdText = 1, adCmdTable = 2, adCmdUnknown = 8, adCmdTableDirect = 512 };
enum ConnectModeEnum {
  adModeUnknown = 0,
  adModeRead = 1,
  adModeWrite = 2,
  adModeReadWrite = 3,
  adModeShareDenyRead = 4,
  adModeShareDenyWrite = 8,
  adModeShareExclusive = 12,
  adModeShareDenyNone = 16,
};

// The parts of a connection string this provider understands. Keys are
// matched without regard to case or surrounding blanks; a value may be
// enclosed in double or single quotes (a doubled quote inside stands for
// one), so that it can hold ';'.
struct ConnectionString {
  std::string provider;
  std::string data_source;
  std::string database_password;
  int mode = adModeUnknown;
  std::map<std::string, std::string> all;  // every key (folded) and value

  static ConnectionString Parse(const std::string& text);
  // Quotes a value when it holds characters that would change the string's
  // meaning (';', quotes, leading or trailing blanks); returns it unchanged
  // otherwise.
  static std::string QuoteValue(const std::string& value);
};

class Connection;
class Recordset;
class RecordSource;

// One column of a record set. It reads the record set's current row.
class Field {
 public:
  const std::string& Name() const;
  int Type() const;
  Variant Value() const;
  // Sets the field of the record being added (after AddNew), converted as
  // the field converts (ado_write.cpp); a value the field refuses throws
  // and leaves the field as it was.
  void Value(const Variant& value);
  int64_t DefinedSize() const;

 private:
  friend class Recordset;
  Field(Recordset* rs, size_t index) : rs_(rs), index_(index) {}
  Recordset* rs_;
  size_t index_;
};

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the database the connection string names. Errors: kErrAuthFailed
  // (wrong or missing database password), kErrFail (missing, locked or
  // damaged file), kErrProviderNotFound (another provider).
  void Open(const std::string& connection_string, const std::string& user_id = "", const std::string& password = "",
            long options = -1);
  int State() const;
  void Close();

  std::shared_ptr<Recordset> OpenSchema(SchemaEnum schema);
  // Runs a statement; a SELECT gives an open record set.
  std::shared_ptr<Recordset> Execute(const std::string& command_text, long* records_affected = nullptr,
                                     long options = -1);

  std::string ConnectionString() const { return connection_string_; }
  int Mode() const { return mode_; }

  // Event: a warning that stops nothing, e.g. a table read to its end that
  // held another number of rows than its definition counts (a sign of
  // damage). Record sets take the handler set when they are opened.
  std::function<void(const std::string&)> InfoMessage;

  // The open database (null when closed); shared with the record sets.
  std::shared_ptr<jet::Database> database() const;

  // The file's writer, taken on the first change (ado_write.cpp); every
  // connection of this process to the same file shares it.
  std::shared_ptr<jet::DatabaseWriter> Writer();

 private:
  bool AttachExistingWriter(const std::string& path, const std::string& password);
  std::shared_ptr<Recordset> ExecuteChange(const std::string& command_text, long* records_affected);
  void ReleaseWriter();

  std::shared_ptr<jet::Database> db_;
  std::shared_ptr<jet::DatabaseWriter> writer_;
  std::string path_;
  std::string password_;
  std::string connection_string_;
  int mode_ = adModeUnknown;
};

class Recordset {
 public:
  Recordset();
  ~Recordset();
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  // Opens a SELECT statement or a table on the connection. Accepted forms:
  // "SELECT [a],[b] FROM [t]", "SELECT * FROM t", "SELECT COUNT(*) AS n
  // FROM [t]" and, with adCmdTable or as a plain name, "[t]".
  void Open(const std::string& source, Connection& connection, int cursor_type = adOpenUnspecified,
            int lock_type = adLockUnspecified, long options = adCmdUnspecified);
  void Close();
  int State() const;

  bool Eof() const;
  bool Bof() const;
  void MoveFirst();
  void MoveNext();

  // Fields by position (0-based) or by name (without regard to case).
  size_t FieldCount() const;
  Field Fields(size_t index);
  Field Fields(int index) { return Fields(size_t(index < 0 ? SIZE_MAX : size_t(index))); }
  Field Fields(const std::string& name);
  Field Fields(const char* name) { return Fields(std::string(name)); }
  // The current row's value of a column, by name: the untyped access the
  // schema loader uses.
  Variant operator[](const std::string& name) { return Fields(name).Value(); }

  // Filters (schema rowsets and other in-memory record sets): criteria of
  // the form `name op value` joined by AND / OR, op one of = <> < > <= >=
  // LIKE, values 'text' (a doubled quote inside for one), numbers, #date#
  // or NULL. Filter(0) or an empty text clears it. Moves to the first row.
  void Filter(std::string_view criteria);
  void Filter(int zero);
  const std::string& Filter() const { return filter_text_; }

  int LockType() const { return lock_type_; }
  void LockType(int lock) { lock_type_ = lock; }

  // Adding rows belongs to the writer; a read-only record set refuses.
  void AddNew();
  void Update();

 private:
  friend class Field;
  friend class Connection;
  void Attach(std::unique_ptr<RecordSource> source);
  void CheckOpen() const;
  // Adding rows (ado_write.cpp).
  void PrepareForAdding(Connection& connection, const std::string& source, int lock_type, long options);
  void FinishAdding();
  void SetValue(size_t index, const Variant& value);
  Connection* adding_connection_ = nullptr;  // a table opened for changes; must stay open
  std::shared_ptr<jet::DatabaseWriter> writer_;
  std::string adding_table_;
  std::shared_ptr<jet::Database> adding_db_;  // the database the columns below come from
  std::vector<jet::ColumnDef> adding_columns_;  // in column order
  std::vector<Variant> new_row_;
  bool adding_ = false;
  size_t FieldIndex(const std::string& name) const;
  Variant ValueAt(size_t index);

  std::unique_ptr<RecordSource> source_;
  std::string filter_text_;
  int lock_type_ = adLockReadOnly;
};

}  // namespace quillory::ADODB

namespace quillory::ADOX {

using ADODB::ComError;
using ADODB::Variant;

struct Property {
  std::string Name;
  Variant Value;
};

// A 0-based collection with lookup by position or by name (without regard
// to case); a missing item throws ComError kErrItemNotFound.
template <typename T>
class Collection {
 public:
  size_t Count() const { return items_.size(); }
  T& Item(size_t index);
  T& Item(const std::string& name);
  T& operator()(size_t index) { return Item(index); }
  T& operator()(const std::string& name) { return Item(name); }
  typename std::vector<T>::iterator begin() { return items_.begin(); }
  typename std::vector<T>::iterator end() { return items_.end(); }
  void Append(T item) { items_.push_back(std::move(item)); }

 private:
  std::vector<T> items_;
};

class Column {
 public:
  std::string Name;
  int Type = 0;          // ADO type (202 text, 203 memo, ...)
  int64_t DefinedSize = 0;
  int NumericScale = 0;
  int Precision = 0;
  // Provider properties; position 0 is "Autoincrement".
  Collection<Property>& Properties() { return properties_; }
  Property& Properties(size_t index) { return properties_.Item(index); }
  Property& Properties(const std::string& name) { return properties_.Item(name); }

 private:
  friend class Catalog;
  Collection<Property> properties_;
};

class Index {
 public:
  std::string Name;
  bool PrimaryKey = false;
  bool Unique = false;
  bool IgnoreNulls = false;
  Collection<Column>& Columns() { return columns_; }
  Column& Columns(size_t index) { return columns_.Item(index); }
  Column& Columns(const std::string& name) { return columns_.Item(name); }

 private:
  friend class Catalog;
  Collection<Column> columns_;
};

class Table {
 public:
  std::string Name;
  std::string Type;  // "TABLE", "SYSTEM TABLE", "ACCESS TABLE", "LINK", "VIEW"
  Collection<Column>& Columns() { return columns_; }
  Column& Columns(size_t index) { return columns_.Item(index); }
  Column& Columns(const std::string& name) { return columns_.Item(name); }
  // The table's indexes (foreign-key indexes are not listed).
  Collection<Index>& Indexes() { return indexes_; }
  Index& Indexes(size_t index) { return indexes_.Item(index); }
  Index& Indexes(const std::string& name) { return indexes_.Item(name); }

 private:
  friend class Catalog;
  Collection<Column> columns_;
  Collection<Index> indexes_;
};

class Catalog {
 public:
  // Binds the catalog to an open connection (a closed one throws).
  void ActiveConnection(ADODB::Connection& connection);
  // Tables and queries of the database with their columns and indexes,
  // read when the catalog is bound.
  Collection<Table>& Tables();
  Table& Tables(size_t index) { return Tables().Item(index); }
  Table& Tables(const std::string& name) { return Tables().Item(name); }

 private:
  std::shared_ptr<jet::Database> db_;
  Collection<Table> tables_;
};

}  // namespace quillory::ADOX
