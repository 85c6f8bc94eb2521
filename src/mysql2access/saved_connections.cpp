#include "mysql2access/saved_connections.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/app_paths.h"
#include "shell/scramble.h"

namespace quillory {

namespace {

std::string Encode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%') out += "%25";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

// Only the three sequences Encode writes are read back; any other "%" is
// kept as it stands.
std::string Decode(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '%' && i + 2 < line.size()) {
      const char a = line[i + 1];
      const char b = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i + 2])));
      if (a == '2' && b == '5') {
        out += '%';
        i += 2;
        continue;
      }
      if (a == '0' && (b == 'D' || b == 'A')) {
        out += b == 'D' ? '\r' : '\n';
        i += 2;
        continue;
      }
    }
    out += line[i];
  }
  return out;
}

}  // namespace

std::filesystem::path SavedConnectionsFile() { return AppFolder() / "conn.zcx"; }

std::vector<SavedConnection> ReadSavedConnections(const std::filesystem::path& file) {
  std::vector<SavedConnection> records;
  std::ifstream in(file, std::ios::binary);
  if (!in) return records;
  std::vector<std::string> group;
  auto flush = [&] {
    bool any = false;
    for (const std::string& m : group) any = any || !m.empty();
    if (any) {
      group.resize(5);
      records.push_back(SavedConnection{group[0], group[1], group[2], ScramblePassword(group[3]), group[4]});
    }
    group.clear();
  };
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    group.push_back(Decode(line));
    if (group.size() == 5) flush();
  }
  flush();
  return records;
}

bool WriteSavedConnections(const std::filesystem::path& file, const std::vector<SavedConnection>& records,
                           std::string* error) {
  std::string text;
  for (const SavedConnection& r : records) {
    for (const std::string* m : {&r.Name, &r.Host, &r.User}) text += Encode(*m) + "\r\n";
    text += Encode(ScramblePassword(r.Password)) + "\r\n";
    text += Encode(r.Port) + "\r\n";
  }
  const std::string target = file.string();
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    *error = "'" + target + "' cannot be written: " + std::strerror(errno);
    return false;
  }
  ::fchmod(fd, 0600);
  size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    *error = "'" + target + "' cannot be written: " + std::strerror(err);
    return false;
  }
  return true;
}

}  // namespace quillory
