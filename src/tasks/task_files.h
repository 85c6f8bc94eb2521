#pragma once

// What the task files of both directions share: reading their lines,
// where a task's file lies, and the encodings of their items.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace quillory {

// Longest line a task file may hold. Task files are a few kilobytes; a
// longer line is no task file (and is not read into memory whole).
inline constexpr std::size_t kMaxTaskLineBytes = 1 << 20;

// Line reader of task files: the next line without its line end (LF or
// CR LF). False at the end of the file. Throws std::length_error for a line
// longer than kMaxTaskLineBytes.
bool ReadTaskLine(std::istream& in, std::string* line);

// Largest settings or saved-connections file the program reads: thousands
// of saved connections take a few hundred kilobytes; a larger file would
// fill a window's list with millions of lines.
inline constexpr std::uintmax_t kMaxSettingsFileBytes = 4 << 20;

// Opens one of the program's other files (settings, saved connections) for
// reading into `in`: false when it is missing. Throws DamagedFileError
// (platform/file_text.h) naming `file` for a file that is there but cannot
// be read (so that nobody writes over what it holds), for what is no
// regular file (a folder reads as nothing, and opening a named pipe would
// wait for a writer for ever) and for a file larger than
// kMaxSettingsFileBytes.
bool OpenSettingsFile(const std::filesystem::path& file, std::ifstream& in);

// ReadTaskLine for the program's other files (settings, saved
// connections): a line longer than kMaxTaskLineBytes, or a read that
// fails, throws DamagedFileError (platform/file_text.h) naming `file`.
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

// Why a file is no task file of any version ("" when it may be one): its
// reading fails, binary data (a zero byte in its first 64 KiB) or a first
// line that is no text (control characters, or bytes that are no UTF-8).
std::string TaskFileDamage(const std::filesystem::path& file);

// Why a task's log cannot be written at `path` (not a full path, a folder);
// empty when it can. Cron starts tasks in the home folder, so a log needs a
// full path.
std::string LogPathProblem(const std::filesystem::path& path);

// Scrambled passwords may hold any byte, line breaks included; in the file
// CR, LF, NUL and "%" are written as "%" and two hex digits.
std::string EncodePasswordLine(std::string_view scrambled);
std::string DecodePasswordLine(std::string_view line);

// "True"/"False" in any case, or a number (0 is false); nullopt otherwise.
std::optional<bool> ParseTaskBool(std::string_view text);
// The leading whole number of a text, blanks ignored; 0 when there is none.
int64_t LeadingNumber(std::string_view text);

}  // namespace quillory
