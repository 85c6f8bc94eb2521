#pragma once

// The MySQL-to-Access conversion: creates the selected tables of
// Module1::TableEntries (0 .. TableCount - 1) in a new or an existing Access
// database and copies their rows from Module1::SourceConnection.
//
// The target is written through the Jet writer: a new database appears
// under its path only when the conversion is complete (an existing file of
// that name is replaced in one step then), and an existing database changes
// only when the conversion commits its work at the end. A failed, cancelled
// or crashed run leaves the user's file as it was. Within a run, a table
// that replaces an existing one is built under a temporary name and takes
// the old one's place only when it is complete; otherwise the old table
// stays as it was.
//
// The conversion never shows anything: it reports through the callbacks of
// ConversionEvents, in the order it meets things, and asks the caller
// through them (the table-exists question, Yield). Rows are streamed from
// the server, one at a time.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quillory {

// Answers to the table-exists question.
enum class TableExistsAnswer { kOverwrite, kOverwriteAll, kSkip, kSkipAll, kCancel };

struct ConversionOptions {
  std::string TargetPath;      // the Access database
  // The existing database's password (empty: none). A new database that
  // replaces a file with a password gets this one (empty: that file's own).
  std::string TargetPassword;
  bool DefinitionOnly = false;  // create the tables, copy no rows
  // Existing database: replace an existing table of the same name without
  // asking (the task runner); otherwise TableExists is asked.
  bool OverwriteAll = false;
};

struct ConversionEvents {
  // Before a table is created: "Converting Table: " + name.
  std::function<void(const std::string& table)> ConvertingTable;
  // A table was created, indexed and (unless definitions only) filled.
  std::function<void(const std::string& table)> TableConverted;
  // One more source row was read (copied or refused); the total of the run
  // so far. Progress is rows / Module1::TotalRecords, or per table in
  // definition-only runs.
  std::function<void(double rowsSoFar)> RecordConverted;
  // Definition-only runs: table i of TableCount is done.
  std::function<void(int tableIndex)> TableDone;
  // Something the log should say that is not a failure: a value that
  // became Null (a zero date), a relationship dropped with a table, a name
  // that had to change, a type kept in a wider form.
  std::function<void(const std::string& text)> Warning;
  // A failure: a table that could not be created, rows the target refused.
  // The run goes on with the next table; the result counts them.
  std::function<void(const std::string& text)> ConversionError;
  // Existing database: the table exists. Empty: skip it.
  std::function<TableExistsAnswer(const std::string& table)> TableExists;
  // Called once per table and once per row; returning true stops the run
  // (nothing is written to the target).
  std::function<bool()> Yield;
};

enum class ConversionStatus {
  kDone,            // every table was processed (see errors for failures)
  kCancelled,       // Yield or the table-exists question stopped the run; target untouched
  kWrongPassword,   // the existing database refused the password
  kFileInUse,       // another program holds the target file (a lock of any kind)
  kFailed,          // the target cannot be opened, created or written; see message
};

struct ConversionResult {
  ConversionStatus Status = ConversionStatus::kDone;
  std::string Message;     // the failure's description for kFailed
  int TablesConverted = 0;
  int TablesFailed = 0;    // tables not created or whose rows could not all be copied
  int TablesSkipped = 0;   // existing tables the user chose to keep
  double RowsCopied = 0;
  double RowsRejected = 0;
  double ValuesNulled = 0;  // zero or invalid dates stored as Null
  bool Succeeded() const { return Status == ConversionStatus::kDone && TablesFailed == 0 && RowsRejected == 0; }
};

// Creates a new database at options.TargetPath holding the tables. An
// existing file of that name is locked for the run (kFileInUse when another
// program holds it) and replaced only when the conversion is complete; the
// new file keeps its owner, mode and password protection (see
// TargetPassword), and a link to it stays a link.
ConversionResult ConvertToNewDatabase(const ConversionOptions& options, const ConversionEvents& events);

// Adds the tables to the existing database at options.TargetPath.
ConversionResult ConvertIntoExistingDatabase(const ConversionOptions& options, const ConversionEvents& events);

// A MySQL date, time or date-and-time text as an OLE date (days since
// 1899-12-30, the fraction the time of day). A time alone ("HH:MM:SS[.f]",
// also negative or beyond 24 hours) counts from 1899-12-30. False for zero
// dates ("0000-00-00") and texts that are no valid date.
bool MySqlDateToOle(std::string_view text, double* oleDate);

}  // namespace quillory
