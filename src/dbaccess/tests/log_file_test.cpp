// The task logs of both directions: owner only, appended or replaced,
// never waiting on a named pipe.
#include "dbaccess/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "jet/tests/test_files.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// Each call wipes and recreates the same directory, so files made under an earlier result are
// gone. A test that needs its files together takes the path once.
fs::path Folder() {
  fs::path dir = fs::path(jet::testing::TmpPath("")) / "log_file_test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

unsigned Mode(const fs::path& p) {
  // The 07777 mask cannot produce 0xffff, so a failed stat does not pass for an expected mode.
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0xffffu;
}

TEST(LogFile, ExistingAndNewLogsAreTheOwnersOnly) {
  const fs::path dir = Folder();
  struct Case {
    const char* what;
    bool exists;
    unsigned mode;  // of the existing file
    bool append;
    std::string expected;
  };
  const Case cases[] = {
      {"new", false, 0, true, "new\r\n"},
      {"world-readable, appended", true, 0644, true, "old\r\nnew\r\n"},
      {"group-writable, replaced", true, 0660, false, "new\r\n"},
      {"already the owner's", true, 0600, true, "old\r\nnew\r\n"},
  };
  for (const Case& c : cases) {
    const fs::path log = dir / (std::string(c.what) + ".log");
    if (c.exists) {
      jet::testing::WriteFileBytes(log.string(), "old\r\n");
      // chmod is not subject to the umask, so the starting mode is exactly the one in the table.
      ASSERT_EQ(::chmod(log.c_str(), c.mode), 0);
    }
    EXPECT_EQ(WriteOwnerOnlyLog(log, "new\r\n", c.append), 0) << c.what;
    EXPECT_EQ(Mode(log), 0600u) << c.what;
    EXPECT_EQ(jet::testing::ReadFileBytes(log.string()), c.expected) << c.what;
  }
}

TEST(LogFile, DevicesAndPipesAreNotNarrowedAndNeverWaitedOn) {
  const unsigned null_mode = Mode("/dev/null");
  EXPECT_EQ(WriteOwnerOnlyLog("/dev/null", "line\r\n", true), 0);
  EXPECT_EQ(Mode("/dev/null"), null_mode);

  const fs::path fifo = Folder() / "pipe.log";
  // mkfifo does apply the umask. The 0644 expected below holds under one such as 022, which clears
  // none of these bits.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(WriteOwnerOnlyLog(fifo, "line\r\n", true), ENXIO);  // no reader: refused at once
  EXPECT_EQ(Mode(fifo), 0644u);

  // This Folder() call deletes the pipe, so it has to come after the pipe's mode is read.
  EXPECT_EQ(WriteOwnerOnlyLog(Folder() / "no" / "folder.log", "line\r\n", true), ENOENT);
}

}  // namespace
}  // namespace quillory
