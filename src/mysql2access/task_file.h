#pragma once

// The MySQL-to-Access task file (<task name>.kvt in the program's folder):
// what a scheduled run converts, written when a task is saved and read by
// the command-line runner.
//
//   True                     (this direction)
//   v3
//   <log file path>
//   1 | 0                    (append to an existing database | create a new one)
//   <Access database path>
//   <scrambled Access password>   (see EncodePasswordLine)
//   <MySQL host>
//   <MySQL user>
//   <scrambled MySQL password>
//   <port>
//   <MySQL database>
//   <number of tables>
//   True|False x 5           (NullToZero, NullToEmpty, SpareOption,
//                             ConvertIndexes, ConvertAutoIncrement)
//   one line per table:      table([column],[column],...)
//
// Lines end in CR LF. In the table lines, "%", "(", ")", "," , "[" and "]"
// inside a table or column name are written as "%" and two hex digits, so
// plain names keep the form orders([id],[total]) and every name reads back
// whole.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mysql2access/module1.h"

namespace quillory {

struct MySQL2AccessTask {
  std::string LogFile;
  int16_t Option = 0;  // 1 append to an existing database, 0 create a new one
  std::string TargetDbPath;
  std::string TargetDbPassword;  // in clear; scrambled in the file
  std::string MySqlHost;
  std::string MySqlUser;
  std::string MySqlPassword;  // in clear; scrambled in the file
  int32_t MySqlPort = 3306;  // 0 to 65535
  std::string MySqlDatabase;
  bool NullToZero = false;
  bool NullToEmpty = false;
  bool SpareOption = false;
  bool ConvertIndexes = true;
  bool ConvertAutoIncrement = true;
  // Name, Selected and the selected columns (Name, Selected) of each table.
  std::vector<TableEntry> Tables;
};

// Writes the file (replacing an existing one), readable by its owner only.
// Throws std::system_error when it cannot be written, also when the log
// file, database path, host, user or database name holds a line break.
void WriteMySQL2AccessTaskFile(const std::filesystem::path& path, const MySQL2AccessTask& task);

// The task of the wizard's current state (Module1): the first TableCount
// tables with their selected columns.
MySQL2AccessTask TaskFromModule1(const std::string& logFile, bool append);

// Puts a task into Module1 (connection data, options, TableEntries with one
// empty entry after the tables, TableCount).
void LoadTaskIntoModule1(const MySQL2AccessTask& task);

struct MySQL2AccessTaskRead {
  bool Opened = false;     // the file could be opened
  bool ItemsRead = false;  // the 17 leading lines are there
  std::string Version;     // line 2
  std::string Error;       // what is wrong with the file, empty when nothing
  MySQL2AccessTask Task;   // as far as it could be read (LogFile once line 3 is there)
};

MySQL2AccessTaskRead ReadMySQL2AccessTaskFile(const std::filesystem::path& path);

// One table line and back.
std::string TaskColumnListLine(const TableEntry& table);
bool ParseTaskColumnListLine(std::string_view line, TableEntry* table);

}  // namespace quillory
