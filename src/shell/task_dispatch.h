#pragma once

#include <filesystem>
#include <istream>
#include <string>

namespace quillory {

// Line reader of task files: the next line without its line end (LF or
// CR LF). False at the end of the file.
bool ReadTaskLine(std::istream& in, std::string* line);

// The task file of a task name: the folder (by default the program's), "/",
// the name as it stands, ".kvt".
std::filesystem::path TaskFilePath(const std::filesystem::path& folder, const std::string& taskName);
std::filesystem::path TaskFilePath(const std::string& taskName);

// First item of a task file; empty when the file cannot be read.
std::string ReadFirstTaskItem(const std::filesystem::path& file);

// Runs the task named on the command line: reports a missing task file,
// picks the runner by the file's first item ("True": MySQL to Access,
// anything else: Access to MySQL) and returns the process exit status.
int RunTask(const std::string& taskName);

}  // namespace quillory
