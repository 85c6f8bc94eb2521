#pragma once

// The command-line runner of a scheduled MySQL-to-Access task: reads the
// task file named by the argument, converts without any window and appends
// what happens to the task's log. Failures also go to standard error.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillory {

// Shows one message (text, button set, icon) and returns the pressed button.
using M2ATaskMessageFn = std::function<int(const std::string& text, int buttons, int icon)>;

// Runs the task `argument` (its file is <folder>/<argument>.kvt) and returns
// the process exit status: 0 done, 1 failed or finished with errors, 2 no
// such task file, 3 a task file of an older version.
int VornCmdConvert(const std::string& argument, const std::filesystem::path& folder, const M2ATaskMessageFn& message);

// Runs a task from the program's folder: what the start-up dispatch calls.
int VornCmdConvert(const std::string& argument, const M2ATaskMessageFn& message);

// The log's header written when a task is saved (by the schedule dialog):
// replaces the file, readable by its owner only. Throws std::system_error.
void WriteTaskLogCreationHeader(const std::filesystem::path& logFile, const std::string& taskName,
                                const std::string& mysqlDatabase, const std::string& targetDbPath,
                                const std::vector<std::string>& convertedTables);

}  // namespace quillory
