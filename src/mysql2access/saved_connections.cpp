/*
 * Loads and stores the remembered connections as plain text lines, percent-coding each member and
 * scrambling the password on top. Adding a connection reads the whole list, compares names, then
 * rewrites the whole file through a temporary one. Nothing is cached between calls, so the file
 * itself is the only state.
 */
#include "mysql2access/saved_connections.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/app_paths.h"
#include "platform/file_text.h"
#include "tasks/scramble.h"
#include "tasks/task_files.h"

namespace quillory {

namespace {

// "%" must be coded along with the line ends: a name holding the literal text "%0D" is stored as
// "%250D" and so doesn't come back as a CR.
bool NeedsCode(char c) { return c == '%' || c == '\r' || c == '\n'; }

std::string Encode(const std::string& text) { return PercentEncode(text, NeedsCode); }

// Only the three codes Encode writes are read back; any other "%" is
// kept as it stands.
std::string Decode(const std::string& line) { return PercentDecode(line, NeedsCode); }

}  // namespace

std::filesystem::path SavedConnectionsFile() { return AppFolder() / "conn.zcx"; }

std::vector<SavedConnection> ReadSavedConnections(const std::filesystem::path& file) {
  std::vector<SavedConnection> records;
  std::ifstream in;
  if (!OpenSettingsFile(file, in)) return records;
  std::vector<std::string> group;
  auto flush = [&] {
    bool any = false;
    for (const std::string& m : group) any = any || !m.empty();
    if (any) {
      // A last group cut short by the end of the file is padded with empty members: seven lines
      // give two records, the second with only name and host.
      group.resize(5);
      // Reading and writing call the same ScramblePassword, so it has to stay its own inverse.
      records.push_back(SavedConnection{group[0], group[1], group[2], ScramblePassword(group[3]), group[4]});
    }
    group.clear();
  };
  std::string line;
  while (ReadSettingsLine(file, in, &line)) {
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
  // The temporary file sits in the target's folder because rename cannot cross file systems.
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
    // write may take fewer bytes than asked, so the loop goes on from here.
    done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that the new name never stands for data that failed to reach the
  // disk.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // The descriptor is closed even after a failure, and the first error is the one kept.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    *error = "'" + target + "' cannot be written: " + std::strerror(err);
    return false;
  }
  return true;
}

bool AddSavedConnection(const std::filesystem::path& file, const SavedConnection& record) {
  std::vector<SavedConnection> records = ReadSavedConnections(file);
  for (const SavedConnection& r : records) {
    if (r.Name == record.Name) return false;
  }
  records.push_back(record);
  if (std::string error; !WriteSavedConnections(file, records, &error)) {
    throw std::system_error(std::make_error_code(std::errc::io_error), error);
  }
  return true;
}

}  // namespace quillory
