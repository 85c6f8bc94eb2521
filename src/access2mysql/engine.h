#pragma once

// Access2MySQL: the engine of the Access-to-MySQL direction. A caller hands
// it the open source connection (AccessCon) and the open target connection
// (MySQLCon), lets it load the source schema into its table model, selects
// tables and columns, sets the options, prepares the target database and
// calls Convert. Progress and failures go out through the event callbacks,
// synchronously and in the order the engine meets them; Yield is called in
// the long loops so a window can keep its event loop turning.
//
// No window code: the wizard and the command-line runner both drive it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access2mysql/access_source.h"
#include "access2mysql/statements.h"
#include "access2mysql/target_server.h"
#include "dbaccess/table_model.h"

namespace quillory {

class AccessConnection;
class MySQLConnection;

class Access2MySQL {
 public:
  using Clock = std::chrono::system_clock;

  Access2MySQL();
  ~Access2MySQL();
  Access2MySQL(const Access2MySQL&) = delete;
  Access2MySQL& operator=(const Access2MySQL&) = delete;

  // ---- events, in their interface order
  std::function<void()> ConversionStarted;
  std::function<void()> RecordConverted;
  std::function<void(const std::string& table)> TableConverted;
  std::function<void(const std::string& table)> ConvertingTable;
  std::function<void()> ConversionFinished;
  std::function<void(const std::string& text)> ConversionError;
  std::function<void()> CreatingRelationsStarted;
  std::function<void()> CreatingRelationsFinished;
  // A note for the log that is no error: a table holding another number of
  // rows than its definition counts, a table created with another table type
  // than the one chosen. Without a handler it goes to the log.
  std::function<void(const std::string& text)> Note;

  // Lets a window's event loop run; empty when there is no window.
  std::function<void()> Yield;

  // Asks a running Convert to stop (a window's Cancel, from inside Yield or
  // an event): the rows already sent are finished and counted, no further
  // statement is sent and no further table converted, and Convert returns
  // after ConversionFinished. A table cut short is not marked Converted.
  void StopConversion() { stop_requested_ = true; }
  bool StopRequested() const { return stop_requested_; }

  // ---- properties
  int16_t ColumnNameCasing() const { return column_name_casing_; }
  void SetColumnNameCasing(int16_t v) { column_name_casing_ = v; }
  int16_t TableNameCasing() const { return table_name_casing_; }
  void SetTableNameCasing(int16_t v) { table_name_casing_ = v; }
  bool ConvertNullToEmpty() const { return convert_null_to_empty_; }
  void SetConvertNullToEmpty(bool v) { convert_null_to_empty_ = v; }
  bool ConvertNullToZero() const { return convert_null_to_zero_; }
  void SetConvertNullToZero(bool v) { convert_null_to_zero_ = v; }
  int16_t ProcessedTables() const { return processed_tables_; }
  void SetProcessedTables(int16_t v) { processed_tables_ = v; }
  bool ConvertRelations() const { return convert_relations_; }
  void SetConvertRelations(bool v) { convert_relations_ = v; }
  const std::string& TableType() const { return table_type_; }
  void SetTableType(std::string v) { table_type_ = std::move(v); }
  bool ConversionCanceled() const { return conversion_canceled_; }
  void SetConversionCanceled(bool v) { conversion_canceled_ = v; }
  const std::string& LogFilePath() const { return log_file_path_; }
  void SetLogFilePath(std::string v) { log_file_path_ = std::move(v); }
  int16_t ConvertedTables() const { return converted_tables_; }
  void SetConvertedTables(int16_t v) { converted_tables_ = v; }
  int32_t ConvertedRecords() const { return converted_records_; }
  void SetConvertedRecords(int32_t v) { converted_records_ = v; }
  // Unset until a run sets them.
  std::optional<Clock::time_point> ConversionEndTime() const { return conversion_end_time_; }
  void SetConversionEndTime(std::optional<Clock::time_point> v) { conversion_end_time_ = v; }
  std::optional<Clock::time_point> ConversionStartTime() const { return conversion_start_time_; }
  void SetConversionStartTime(std::optional<Clock::time_point> v) { conversion_start_time_ = v; }
  bool ModifyTablesStructure() const { return modify_tables_structure_; }
  void SetModifyTablesStructure(bool v) { modify_tables_structure_ = v; }
  bool OverwriteTables() const { return overwrite_tables_; }
  void SetOverwriteTables(bool v) { overwrite_tables_ = v; }
  bool OverwriteAccessDB() const { return overwrite_access_db_; }
  void SetOverwriteAccessDB(bool v) { overwrite_access_db_ = v; }
  bool AppendToDB() const { return append_to_db_; }
  void SetAppendToDB(bool v) { append_to_db_ = v; }
  int32_t TotalRecords() const { return total_records_; }
  void SetTotalRecords(int32_t v) { total_records_ = v; }
  const std::string& SymbolReplaceString() const { return symbol_replace_string_; }
  void SetSymbolReplaceString(std::string v) { symbol_replace_string_ = std::move(v); }
  bool ReplaceSymbols() const { return replace_symbols_; }
  void SetReplaceSymbols(bool v) { replace_symbols_ = v; }
  const std::string& GarbageSymbols() const { return garbage_symbols_; }
  void SetGarbageSymbols(std::string v) { garbage_symbols_ = std::move(v); }
  bool DefinitionOnly() const { return definition_only_; }
  void SetDefinitionOnly(bool v) { definition_only_ = v; }
  const std::string& LastError() const { return last_error_; }
  void SetLastError(std::string v) { last_error_ = std::move(v); }
  // Rows per INSERT statement of the row copy (at most; a statement also
  // stays well under the server's max_allowed_packet). 1 sends each row in
  // a statement of its own.
  int RowsPerStatement() const { return rows_per_statement_; }
  void SetRowsPerStatement(int v) { rows_per_statement_ = v; }
  static constexpr int kDefaultRowsPerStatement = 5000;

  // ---- object properties
  // Created empty on first read; always the same object afterwards.
  const std::shared_ptr<quillory::Tables>& Tables();
  void SetTables(std::shared_ptr<quillory::Tables> v) { tables_ = std::move(v); }
  // Owned by the caller; null when unset.
  AccessConnection* AccessCon() const { return source_.Connection(); }
  void SetAccessCon(AccessConnection* v) { source_.SetConnection(v); }
  MySQLConnection* MySQLCon() const { return mysql_con_; }
  void SetMySQLCon(MySQLConnection* v) { mysql_con_ = v; }

  // ---- methods
  bool ReadQueries() { return false; }
  // "OK", or why the chosen table type cannot hold some selected table.
  std::string CheckTableType();
  void ExcludeConflictedTables();
  // Appends (or, with append false, starts the file with) one line: the
  // text in double quotes. The file is readable by its owner only (it may
  // hold values of rows). False when the line could not be written, with
  // the reason in LogError; true when written or when there is no log.
  bool LogInfo(const std::string& text, bool append);
  const std::string& LogError() const { return log_error_; }
  // False when the server reports an error, or (nothing sent, the reason in
  // LastError) when `name` is one of the server's own databases.
  bool DropDatabase(const std::string& name);
  bool Convert();
  // Lists the source's own tables into Tables.
  bool ReadTables();
  // Loads the columns and row counts of the named tables. The last element
  // of TableNames ends the list and is not read (callers pass one empty
  // name after the names).
  bool LoadTablesData(const std::vector<std::string>& TableNames, bool TablesSelected, bool FieldsSelected);
  std::string ModifyStringSpaces(const std::string& name) const;
  bool CreateDatabase();
  bool UseDatabase();
  bool CheckTargetStructure(Table& table);
  bool ModifyTargetTableStructure(Table& table);
  bool CreateRelationships() { return false; }
  // The table type the tables of the last Convert were created with, as the
  // server tells it: TableType when no table was created or each has that
  // type (letter case ignored); else the types used, in the order of the
  // tables, followed by the one chosen, "InnoDB (chosen: BDB)".
  std::string TableTypeSummary() const;
  // "" when every selected table has a target name of its own (letter case
  // ignored), else which two tables share one. Convert converts nothing
  // when they do.
  std::string CheckTargetNames();
  // "" when the chosen overwrite may be done to the database `name`, else
  // why not: the server's own databases are never dropped, and those that
  // cannot hold tables get none replaced. DropDatabase refuses them, and
  // Convert converts nothing into them when they are refused.
  std::string CheckTargetDatabase(const std::string& name) const;
  void CheckNameCase(Table& table);

  // Used inside the engine: the source's indexes and rows.
  using SourceIndex = a2m::SourceIndex;
  using RowSource = a2m::RowSource;

 private:
  std::string Cleaned(const std::string& name) const;
  a2m::ServerInfo Server() const;
  void Execute(const std::string& sql);
  int32_t ErrorNumber() const;
  std::string ErrorText() const;
  void ClearError();
  void RaiseError(const std::string& text) {
    if (ConversionError) ConversionError(text);
  }
  void DoYield() {
    if (Yield) Yield();
  }

  // What the target server allows, read once per Convert.
  using TargetLimits = a2m::TargetLimits;
  void ReadTargetLimits();
  a2m::RowLimits TargetRowLimits() const;
  // The last statement failed because the connection is gone.
  bool ConnectionLost() const;

  // Index clauses of the table as definitions, with the auto-number key.
  std::vector<a2m::IndexDefinition> BuildIndexesString(Table& table);
  // The CREATE TABLE statement of `table` under the name `name`.
  std::string CreateStatement(Table& table, const std::string& name, const std::vector<a2m::IndexColumn>* primary_key,
                              const std::vector<a2m::IndexDefinition>& indexes, int max_key_bytes);
  // What the server tells of the table `name` of the target database.
  a2m::TargetTable ReadTargetTable(const std::string& name);
  void RaiseNote(const std::string& text);
  // Opens the target connection again when it is closed; false when it
  // stays closed.
  bool EnsureConnection();
  // Records the table type `name` was created with in `table`, with a note
  // when it is not the one chosen.
  void NoteTableType(Table& table, const std::string& name);
  // How putting a complete replacement in place of an existing table went.
  enum class Replaced { kDone, kOldKept, kStop };
  Replaced PutReplacementInPlace(const std::string& target, const std::string& replacement);
  // Drops an incomplete replacement and says that `target` keeps its old
  // contents.
  void DiscardReplacement(const std::string& target, const std::string& replacement, const std::string& why);
  // Copies the rows of the table at TableIndex into the target table named
  // `target` (through a2m::RowCopy), which this run made when `new_table`.
  // True when every row arrived (false also when a stop cut the copy short).
  bool ConvertTableData(int16_t TableIndex, const std::string& target, bool new_table);

  int16_t column_name_casing_ = -1;
  int16_t table_name_casing_ = -1;
  bool convert_null_to_empty_ = false;
  bool convert_null_to_zero_ = false;
  int16_t processed_tables_ = 0;
  bool convert_relations_ = false;
  std::string table_type_;
  bool conversion_canceled_ = false;
  std::string log_file_path_;
  int16_t converted_tables_ = 0;
  int32_t converted_records_ = 0;
  std::optional<Clock::time_point> conversion_end_time_;
  std::optional<Clock::time_point> conversion_start_time_;
  bool modify_tables_structure_ = false;
  bool overwrite_tables_ = false;
  bool overwrite_access_db_ = false;
  bool append_to_db_ = false;
  int32_t total_records_ = 0;
  std::string symbol_replace_string_;
  bool replace_symbols_ = false;
  std::string garbage_symbols_;
  bool definition_only_ = false;
  int rows_per_statement_ = kDefaultRowsPerStatement;
  std::string last_error_;
  std::string log_error_;
  bool stop_requested_ = false;

  std::shared_ptr<quillory::Tables> tables_;
  MySQLConnection* mysql_con_ = nullptr;
  // The source database, read through its connection (AccessCon).
  a2m::AccessSource source_;
  TargetLimits limits_;
  // Column types of the target table CheckTargetStructure last listed.
  std::vector<std::string> target_column_types_;
};

// The engine of the running conversion: the wizard's one engine, or the
// task runner's while it converts.
inline std::shared_ptr<Access2MySQL> AccessToMySQLEngine;

}  // namespace quillory
