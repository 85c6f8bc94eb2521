#pragma once

// The Access-to-MySQL wizard's own files in the program's folder:
//
//   Settings.conf     one line, "LastAccessDB;<path of the last source>"
//                     in double quotes.
//   Connections.conf  one saved MySQL connection per line, in double quotes:
//                     name;user;scrambled password;host;port.
//
// Lines end in CR LF; either line ending is read. The fields of a saved
// connection are written with "%", ";", double quotes, CR and LF as "%" and
// two hex digits, so every field reads back as it was typed; a line without
// such codes (an older file) reads as it stands.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory {

std::filesystem::path SettingsFilePath();     // <program folder>/Settings.conf
std::filesystem::path ConnectionsFilePath();  // <program folder>/Connections.conf

// The last source path of Settings.conf; nullopt when the file is missing
// or holds no path. Throws DamagedFileError for a file that cannot be read
// or is no settings file (a line longer than any the program writes, a
// folder, a named pipe or a device; see OpenSettingsFile).
std::optional<std::string> ReadLastAccessDB(const std::filesystem::path& file);
// Recreates Settings.conf with the path. Throws std::system_error when the
// file cannot be written.
void WriteLastAccessDB(const std::filesystem::path& file, const std::string& path);

// One saved connection; Password is in clear here.
struct SavedConnectionFields {
  std::string Name;
  std::string User;
  std::string Password;
  std::string Host;
  std::string Port;
};

// The text of a Connections.conf line (without its quotes) and back. The
// password is scrambled on the way out and unscrambled on the way in.
std::string SavedConnectionLine(const SavedConnectionFields& c);
// Missing fields of a short (hand-edited) line stay empty.
SavedConnectionFields ParseSavedConnectionLine(std::string_view line);

// The lines of Connections.conf, quotes removed, empty lines skipped; no
// element when the file is missing. Throws DamagedFileError as
// ReadLastAccessDB does.
std::vector<std::string> ReadSavedConnectionLines(const std::filesystem::path& file);
// Rewrites Connections.conf with the non-empty lines, readable by its owner
// only (it holds passwords). Throws std::system_error on failure.
void WriteSavedConnectionLines(const std::filesystem::path& file, const std::vector<std::string>& lines);

// Adds `c` as the last line of Connections.conf unless a connection of that
// name is there (letter case ignored, as the save dialog compares names):
// false then, and the file is left as it was; with `replace`, `c` takes
// that connection's line instead. The file is written readable by its
// owner only. Throws std::system_error when it cannot be written,
// DamagedFileError for a damaged file (left as it was).
bool AddSavedConnectionLine(const std::filesystem::path& file, const SavedConnectionFields& c, bool replace = false);

// The line that "clear saved connections" leaves: Default, root, no
// password, the loopback host, 3306.
std::string DefaultConnectionLine();
inline constexpr const char* kLoopbackHost = "localhost";

}  // namespace quillory
