/*
 * Reads and writes the wizard's two small text files, whose lines are quoted and split by
 * semicolons. Reading strips the quotes and takes the fields apart; writing builds the whole text
 * in memory and then replaces the file. A saved connection has its password scrambled first and
 * its fields coded second, and parsing undoes the two steps in reverse.
 */
#include "wizard_a2m/wizard_files.h"

#include <QString>

#include <algorithm>
#include <fstream>

#include "platform/app_paths.h"
#include "platform/file_text.h"
#include "tasks/scramble.h"
#include "tasks/task_files.h"

namespace quillory {

namespace {

constexpr std::string_view kLastAccessDB = "LastAccessDB;";

// A line's text between its enclosing double quotes (the first and the
// last character); a line without them as it stands.
std::string_view Unquoted(std::string_view line) {
  if (line.size() >= 2 && line.front() == '"' && line.back() == '"') return line.substr(1, line.size() - 2);
  // An opening quote without its partner is dropped alone, so a line that lost its end still
  // reads.
  if (!line.empty() && line.front() == '"') return line.substr(1);
  return line;
}

// These characters have a meaning in the line format: the code sign itself, the field separator,
// the enclosing quote and the line ends.
bool NeedsCode(char c) { return c == '%' || c == ';' || c == '"' || c == '\r' || c == '\n'; }

std::string EncodeField(std::string_view text) { return PercentEncode(text, NeedsCode); }
std::string DecodeField(std::string_view text) { return PercentDecode(text, NeedsCode); }

}  // namespace

std::filesystem::path SettingsFilePath() { return AppFolder() / "Settings.conf"; }
std::filesystem::path ConnectionsFilePath() { return AppFolder() / "Connections.conf"; }

std::optional<std::string> ReadLastAccessDB(const std::filesystem::path& file) {
  std::ifstream in;
  if (!OpenSettingsFile(file, in)) return std::nullopt;
  std::string line;
  if (!ReadSettingsLine(file, in, &line)) return std::nullopt;
  // The path is everything after the first ";" up to the closing quote, so
  // a path holding ";" or a double quote reads back whole.
  const std::string_view item = Unquoted(line);
  // For "LastAccessDB;C:\a;b.mdb" the first semicolon is at index 12, so the path is C:\a;b.mdb.
  const size_t semi = item.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  std::string path(item.substr(semi + 1));
  if (path.empty()) return std::nullopt;
  return path;
}

// The path is written without codes, as ReadLastAccessDB does not decode it. It is no secret, so
// the file is not limited to its owner.
void WriteLastAccessDB(const std::filesystem::path& file, const std::string& path) {
  WriteFileText(file, "\"" + std::string(kLastAccessDB) + path + "\"\r\n", {.ownerOnly = false});
}

std::string SavedConnectionLine(const SavedConnectionFields& c) {
  // Scrambling comes before coding, because the scrambled text may itself hold a semicolon or a
  // quote.
  return EncodeField(c.Name) + ";" + EncodeField(c.User) + ";" + EncodeField(ScramblePassword(c.Password)) + ";" +
         EncodeField(c.Host) + ";" + EncodeField(c.Port);
}

SavedConnectionFields ParseSavedConnectionLine(std::string_view line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t semi = line.find(';', start);
    // The last field has no semicolon after it and runs to the end of the line.
    fields.push_back(DecodeField(line.substr(start, semi == std::string_view::npos ? semi : semi - start)));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  // "A;root;;h" gives four fields, the third empty; the fifth is added here, so Port is empty.
  // Fields after the fifth are ignored.
  fields.resize(std::max<size_t>(fields.size(), 5));
  SavedConnectionFields c;
  c.Name = fields[0];
  c.User = fields[1];
  // The same function scrambles and unscrambles, so applying it again restores the clear password.
  c.Password = ScramblePassword(fields[2]);
  c.Host = fields[3];
  c.Port = fields[4];
  return c;
}

std::vector<std::string> ReadSavedConnectionLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in;
  if (!OpenSettingsFile(file, in)) return lines;
  std::string line;
  while (ReadSettingsLine(file, in, &line)) {
    std::string_view item = Unquoted(line);
    // The view points into `line`, which the next read overwrites, so the text is copied here.
    if (!item.empty()) lines.emplace_back(item);
  }
  return lines;
}

void WriteSavedConnectionLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) {
    if (!l.empty()) text += "\"" + l + "\"\r\n";
  }
  WriteFileText(file, text);
}

bool AddSavedConnectionLine(const std::filesystem::path& file, const SavedConnectionFields& c, bool replace) {
  // Read before anything is written, so a damaged file throws here and stays unchanged.
  std::vector<std::string> lines = ReadSavedConnectionLines(file);
  // Both names are put in upper case, so "Default" and "DEFAULT" count as one connection. Only the
  // first match is replaced.
  const QString name = QString::fromStdString(c.Name).toUpper();
  const auto same = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return QString::fromStdString(ParseSavedConnectionLine(line).Name).toUpper() == name;
  });
  if (same == lines.end()) {
    lines.push_back(SavedConnectionLine(c));
  } else if (replace) {
    *same = SavedConnectionLine(c);
  } else {
    return false;
  }
  WriteSavedConnectionLines(file, lines);
  return true;
}

// Goes through SavedConnectionLine, so the default entry has the same coding as one the user
// saved.
std::string DefaultConnectionLine() {
  return SavedConnectionLine(SavedConnectionFields{"Default", "root", "", kLoopbackHost, "3306"});
}

}  // namespace quillory
