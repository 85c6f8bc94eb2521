#pragma once

// Helpers for tests that use the real Access files and a scratch folder.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jet/format/coding.h"
#include "jet/format/database.h"
#include "jet/format/header.h"
#include "jet/format/usage_map.h"

#include "jet/format/variant.h"

namespace quillory::jet {
// Readable values in test failures.
inline void PrintTo(const Variant& v, std::ostream* os) {
  if (v.null()) *os << "Null";
  else if (v.empty()) *os << "Empty";
  else *os << "kind " << int(v.kind()) << " \"" << v.ToText() << "\"";
}
}  // namespace quillory::jet

namespace quillory::jet::testing {

// A fixture by its path under QUILLORY_FIXTURES ("jet4/test2.mdb").
// A missing folder or file fails the test with a message saying which.
inline std::string FixturePath(const std::string& name) {
  const char* dir = std::getenv("QUILLORY_FIXTURES");
  if (dir == nullptr) {
    ADD_FAILURE() << "QUILLORY_FIXTURES is not set (CTest sets it to the repository's testdata folder)";
    return name;
  }
  std::string path = std::string(dir) + "/" + name;
  if (!std::filesystem::is_regular_file(path)) ADD_FAILURE() << "fixture missing: " << path;
  return path;
}

inline std::string TmpPath(const std::string& name) {
  const char* dir = std::getenv("QUILLORY_TEST_TMP");
  std::filesystem::path p = dir ? dir : std::filesystem::temp_directory_path() / "quillory-jet-test";
  std::filesystem::create_directories(p);
  return (p / name).string();
}

// A path in the scratch folder where no file is yet.
inline std::string ScratchPath(const std::string& name) {
  std::string p = TmpPath(name);
  std::filesystem::remove(p);
  return p;
}

// The data pages a table's usage map names, read from a database held in
// memory (tests damage them in their copy of the file).
inline std::vector<uint32_t> TableDataPages(const std::string& file, const std::string& table) {
  std::vector<uint32_t> pages;
  std::unique_ptr<Database> db;
  std::shared_ptr<const TableInfo> t;
  if (!Database::OpenFile(NewMemoryFile(file), "", &db).ok() || !db->GetTable(table, &t).ok() ||
      !ReadUsageMap(db->pager(), db->version(), t->def.owned_map, &pages).ok())
    ADD_FAILURE() << "cannot read the data pages of " << table;
  return pages;
}

// Every row of a table as text, in scan order: each column's value (NULL
// for Null) followed by "|".
inline std::vector<std::string> RowsAsText(Database& db, const std::string& table) {
  std::shared_ptr<const TableInfo> info;
  EXPECT_TRUE(db.GetTable(table, &info).ok()) << table;
  std::vector<std::string> out;
  if (!info) return out;
  auto scan = db.Scan(*info);
  for (bool has = false; scan->Next(&has).ok() && has;) {
    std::string row;
    for (const ColumnDef* c : info->def.ColumnsInOrder()) {
      Variant v;
      EXPECT_TRUE(scan->Value(size_t(c - info->def.columns.data()), &v).ok());
      row += (v.null() ? std::string("NULL") : v.ToText()) + "|";
    }
    out.push_back(std::move(row));
  }
  return out;
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a file whose lines end in CR LF; a last line without CR LF
// is marked "<no CR LF>".
inline std::vector<std::string> CrLfLines(const std::filesystem::path& path) {
  const std::string text = ReadFileBytes(path.string());
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A scratch copy of a fixture (fixtures themselves stay untouched).
inline std::string CopyFixture(const std::string& name, const std::string& copy_name) {
  std::string to = TmpPath(copy_name);
  WriteFileBytes(to, ReadFileBytes(FixturePath(name)));
  return to;
}

// Hidden copies that writers leave in a folder while they work.
inline std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".quillory-") != std::string::npos) out.push_back(e.path().filename());
  return out;
}

// Runs a shell command; returns what it wrote to stdout and stderr, and its
// exit code in *status (-1 if it did not exit normally).
inline std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  *status = -1;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int raw = pclose(p);
  if (WIFEXITED(raw)) *status = WEXITSTATUS(raw);
  return out;
}

// s as one word of a shell command.
inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Stores a password in a copy of a Jet 4 file's header: UTF-16LE, padded
// to 40 bytes, XOR-masked with the creation date truncated to an integer,
// under the header's RC4 layer.
inline void SetJet4Password(std::string& file, const std::u16string& password) {
  auto* p = reinterpret_cast<uint8_t*>(file.data());
  if (!ToggleHeaderMask(p, file.size(), JetVersion::kJet4).ok()) {
    ADD_FAILURE() << "SetJet4Password: " << file.size() << " bytes hold no Jet header";
    return;
  }
  double created = GetDouble(p + 0x72);
  uint8_t mask[4];
  Put32(mask, uint32_t(int32_t(created)));
  uint8_t field[40] = {};
  for (size_t i = 0; i < password.size() && i < 20; ++i) Put16(field + 2 * i, uint16_t(password[i]));
  for (int i = 0; i < 40; ++i) p[0x42 + i] = field[i] ^ mask[i % 4];
  (void)ToggleHeaderMask(p, file.size(), JetVersion::kJet4);
}

// The same for a Jet 3 file: up to 20 single-byte characters, no date mask.
inline void SetJet3Password(std::string& file, const std::string& password) {
  auto* p = reinterpret_cast<uint8_t*>(file.data());
  if (!ToggleHeaderMask(p, file.size(), JetVersion::kJet3).ok()) {
    ADD_FAILURE() << "SetJet3Password: " << file.size() << " bytes hold no Jet header";
    return;
  }
  for (size_t i = 0; i < 20; ++i) p[0x42 + i] = i < password.size() ? uint8_t(password[i]) : 0;
  (void)ToggleHeaderMask(p, file.size(), JetVersion::kJet3);
}

// The locks another program may hold on a file.
enum class LockKind { kPosixShared, kPosixExclusive, kOfdShared, kOfdExclusive, kFlockShared, kFlockExclusive };
inline const LockKind kEveryLockKind[] = {LockKind::kPosixShared, LockKind::kPosixExclusive, LockKind::kOfdShared,
                                          LockKind::kOfdExclusive, LockKind::kFlockShared, LockKind::kFlockExclusive};
inline const char* LockName(LockKind kind) {
  static const char* const kNames[] = {"POSIX shared", "POSIX exclusive", "OFD shared",
                                       "OFD exclusive", "flock shared",   "flock exclusive"};
  return kNames[static_cast<int>(kind)];
}

// A lock of that kind on a file, held by a child process (another program)
// until the object goes.
class LockHeldElsewhere {
 public:
  LockHeldElsewhere(const std::string& path, LockKind kind) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const bool shared = kind == LockKind::kPosixShared || kind == LockKind::kOfdShared || kind == LockKind::kFlockShared;
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      bool ok = fd >= 0;
      if (ok && (kind == LockKind::kFlockShared || kind == LockKind::kFlockExclusive)) {
        ok = ::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
      } else if (ok) {
        struct flock fl {};
        fl.l_type = shared ? F_RDLCK : F_WRLCK;
        fl.l_whence = SEEK_SET;
        const bool ofd = kind == LockKind::kOfdShared || kind == LockKind::kOfdExclusive;
        ok = ::fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &fl) == 0;
      }
      const char c = ok ? '1' : '0';
      if (::write(ready[1], &c, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == '1';
    ::close(ready[0]);
  }
  ~LockHeldElsewhere() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  LockHeldElsewhere(const LockHeldElsewhere&) = delete;
  LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace quillory::jet::testing
