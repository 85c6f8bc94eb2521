#include "wizard_a2m/wizard_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <fstream>
#include <system_error>

#include "platform/app_paths.h"
#include "shell/scramble.h"
#include "shell/task_dispatch.h"

namespace quillory {

namespace {

constexpr std::string_view kLastAccessDB = "LastAccessDB;";

// Writes `text` as the whole file. With `ownerOnly` the file is made
// readable by its owner only, also when it existed before.
void WriteWholeFile(const std::filesystem::path& path, const std::string& text, bool ownerOnly) {
  const mode_t mode = ownerOnly ? 0600 : 0644;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
  if (ownerOnly && ::fchmod(fd, 0600) != 0) {
    const int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), "cannot protect " + path.string());
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
}

// A line's text between its enclosing double quotes (the first and the
// last character); a line without them as it stands.
std::string_view Unquoted(std::string_view line) {
  if (line.size() >= 2 && line.front() == '"' && line.back() == '"') return line.substr(1, line.size() - 2);
  if (!line.empty() && line.front() == '"') return line.substr(1);
  return line;
}

bool NeedsCode(char c) { return c == '%' || c == ';' || c == '"' || c == '\r' || c == '\n'; }

std::string EncodeField(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (NeedsCode(c)) {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string DecodeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexDigit(text[i + 1]);
      const int lo = HexDigit(text[i + 2]);
      if (hi >= 0 && lo >= 0 && NeedsCode(static_cast<char>(hi * 16 + lo))) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::filesystem::path SettingsFilePath() { return AppFolder() / "Settings.conf"; }
std::filesystem::path ConnectionsFilePath() { return AppFolder() / "Connections.conf"; }

std::optional<std::string> ReadLastAccessDB(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  if (!ReadTaskLine(in, &line)) return std::nullopt;
  // The path is everything after the first ";" up to the closing quote, so
  // a path holding ";" or a double quote reads back whole.
  const std::string_view item = Unquoted(line);
  const size_t semi = item.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  std::string path(item.substr(semi + 1));
  if (path.empty()) return std::nullopt;
  return path;
}

void WriteLastAccessDB(const std::filesystem::path& file, const std::string& path) {
  WriteWholeFile(file, "\"" + std::string(kLastAccessDB) + path + "\"\r\n", false);
}

std::string SavedConnectionLine(const SavedConnection& c) {
  return EncodeField(c.Name) + ";" + EncodeField(c.User) + ";" + EncodeField(ScramblePassword(c.Password)) + ";" +
         EncodeField(c.Host) + ";" + EncodeField(c.Port);
}

SavedConnection ParseSavedConnectionLine(std::string_view line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t semi = line.find(';', start);
    fields.push_back(DecodeField(line.substr(start, semi == std::string_view::npos ? semi : semi - start)));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  fields.resize(std::max<size_t>(fields.size(), 5));
  SavedConnection c;
  c.Name = fields[0];
  c.User = fields[1];
  c.Password = ScramblePassword(fields[2]);
  c.Host = fields[3];
  c.Port = fields[4];
  return c;
}

std::vector<std::string> ReadSavedConnectionLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  if (!in) return lines;
  std::string line;
  while (ReadTaskLine(in, &line)) {
    std::string_view item = Unquoted(line);
    if (!item.empty()) lines.emplace_back(item);
  }
  return lines;
}

void WriteSavedConnectionLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) {
    if (!l.empty()) text += "\"" + l + "\"\r\n";
  }
  WriteWholeFile(file, text, true);
}

std::string DefaultConnectionLine() {
  return SavedConnectionLine(SavedConnection{"Default", "root", "", kLoopbackHost, "3306"});
}

}  // namespace quillory
