#pragma once

#include <cstddef>
#include <filesystem>
#include <istream>
#include <string>

namespace quillory {

// Longest line a task file may hold. Task files are a few kilobytes; a
// longer line is no task file (and is not read into memory whole).
inline constexpr std::size_t kMaxTaskLineBytes = 1 << 20;

// Line reader of task files: the next line without its line end (LF or
// CR LF). False at the end of the file. Throws std::length_error for a line
// longer than kMaxTaskLineBytes.
bool ReadTaskLine(std::istream& in, std::string* line);

// ReadTaskLine for the program's other files (settings, saved
// connections): a line longer than kMaxTaskLineBytes throws
// DamagedFileError (platform/file_text.h) naming `file`.
bool ReadSettingsLine(const std::filesystem::path& file, std::istream& in, std::string* line);

// The task file of a task name: the folder (by default the program's), "/",
// the name as it stands, ".kvt".
std::filesystem::path TaskFilePath(const std::filesystem::path& folder, const std::string& taskName);
std::filesystem::path TaskFilePath(const std::string& taskName);

// Why a task name names no file of the program's folder ("" when it does):
// a name is one file name, without "/" and other than "." and "..".
std::string TaskNameProblem(const std::string& taskName);

// First item of a task file; empty when the file cannot be read.
std::string ReadFirstTaskItem(const std::filesystem::path& file);

// Runs the task named on the command line: refuses a name that is no plain
// file name and reports a missing task file, takes the task's lock (so two
// runs of one task never overlap), picks the runner by the file's first item
// ("True": MySQL to Access, anything else: Access to MySQL) and returns the
// process exit status.
int RunTask(const std::string& taskName);

}  // namespace quillory
