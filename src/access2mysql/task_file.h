#pragma once

// The Access-to-MySQL task file (<task name>.kvt in the program's folder):
// what a scheduled run converts, written when a task is saved and read by
// the command-line runner.
//
//   version=3.0
//   False                         (the other direction's flag)
//   <log file path>
//   <Access database path>
//   <scrambled Access password>   (see EncodePasswordLine)
//   <MySQL host>
//   <MySQL user>
//   <scrambled MySQL password>
//    <port>                       (one blank, then the digits)
//   <MySQL database>
//   DefinitionOnly=True|False ... ConvertNullToZero=True|False   (11 lines)
//   <N>
//   N table lines:  source;target;date-time type;True|False;%
//   __FIELDS
//   N field lines:  field;field;...
//
// Lines end in CR LF; each line is one value, commas and quotes included.
// In the table and field lines ";", "%", CR and LF of a name are written
// as "%" and two hex digits, so every name reads back as written; the "%"
// at the end of a table line says so. Lines of older files end without it:
// their names read as they stand.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/task_files.h"

namespace quillory {

class Access2MySQL;

struct TaskTable {
  std::string TableName;
  std::string TargetName;
  std::string DateTimeType = "DATETIME";
  bool ConvertIndexes = true;
  std::vector<std::string> FieldNames;  // the selected columns
};

struct Access2MySQLTask {
  bool MySQLToAccess = false;
  std::string LogFile;
  std::string DBPath;
  std::string DBPassword;  // in clear; scrambled in the file
  std::string Host;
  std::string Username;
  std::string Password;  // in clear; scrambled in the file
  int32_t Port = 3306;
  std::string DbName;
  bool DefinitionOnly = false;
  bool ReplaceSymbols = false;
  std::string SymbolReplaceString;
  std::string GarbageSymbols;
  bool OverwriteAccessDB = false;
  bool OverwriteTables = false;
  bool AppendToDB = false;
  std::string TableType;
  int16_t ColumnNameCasing = -1;
  bool ConvertNullToEmpty = false;
  bool ConvertNullToZero = false;
  std::vector<TaskTable> ConvertedTables;
};

// Writes the file (replacing an existing one), readable by its owner only.
// Throws std::system_error when the file cannot be written, and when a path,
// a name of the server or an option text holds a line break (nothing is
// written then).
void WriteAccess2MySQLTaskFile(const std::filesystem::path& path, const Access2MySQLTask& task);

// The task of a finished conversion: the engine's connections and options
// and its converted tables with their selected columns.
Access2MySQLTask TaskFromEngine(Access2MySQL& engine, const std::string& log_file);

// Saves the task of the current engine (AccessToMySQLEngine) at `path`.
// Throws std::system_error when the file cannot be written, and
// std::logic_error when there is no engine.
void save_to_file(const std::filesystem::path& path, const std::string& log_file);

// What the reader made of a file. The stages matter to the runner, which
// can log a failure only once it knows the log path.
struct Access2MySQLTaskRead {
  bool Opened = false;       // the file could be opened
  bool ItemsRead = false;    // the 22 leading lines are there
  std::string Version;       // line 1
  std::string Error;         // a malformed leading part or table line
  std::string OptionError;   // a key=value line that does not read as its type
  bool FieldsFound = false;  // the "__FIELDS" separator was met
  std::string FieldsError;   // the field lines end early
  // Slots of the table lines: an empty line leaves an empty TableName.
  Access2MySQLTask Task;
};

Access2MySQLTaskRead ReadAccess2MySQLTaskFile(const std::filesystem::path& path);

}  // namespace quillory
