// What the schedule dialogs of both directions refuse to empty as a task's
// log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/tests/crontab_guard.h"
#include "ui/schedule_dialog.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

const std::string kAccessDb = "shop.mdb";

// UTF-16 little-endian bytes of `text`.
std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

class LogFileRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::ScratchFolder("log-refusal");
    fs::create_directories(dir_ / "sub");
    const char* fixtures = std::getenv("QUILLORY_FIXTURES");
    ASSERT_NE(fixtures, nullptr);
    fs::copy_file(fs::path(fixtures) / "jet4" / "indexTest.mdb", dir_ / kAccessDb);
  }

  fs::path dir_;
};

// The task's own Access database, however it is named.
TEST_F(LogFileRefusalTest, TheTasksAccessDatabaseIsNeverTheLog) {
  const fs::path db = dir_ / kAccessDb;
  fs::create_symlink(db, dir_ / "link.txt");
  ASSERT_EQ(::link(db.c_str(), (dir_ / "hard.txt").c_str()), 0);
  const std::string refusal = "The log file cannot be the task's Access database " + db.string();
  for (const fs::path& log : {db, dir_ / "." / kAccessDb, dir_ / "sub" / ".." / kAccessDb, dir_ / "link.txt",
                              dir_ / "hard.txt"}) {
    EXPECT_EQ(LogFileRefusal(log, db), refusal) << log;
  }
  // A database that is not there yet (a task that creates it): its name,
  // also through links that lead where it will be.
  const fs::path fresh = dir_ / "new.mdb";
  fs::create_symlink("sub/../new.mdb", dir_ / "to-new.txt");
  fs::create_symlink(dir_ / "sub", dir_ / "sub-link");
  fs::create_symlink("../new.mdb", dir_ / "sub" / "up-to-new.txt");
  for (const fs::path& log : {dir_ / "sub" / ".." / "new.mdb", dir_ / "to-new.txt", dir_ / "sub-link" / "up-to-new.txt",
                              fs::path(fresh.string() + "/"), fs::path(dir_.string() + "//new.mdb")}) {
    EXPECT_EQ(LogFileRefusal(log, fresh), "The log file cannot be the task's Access database " + fresh.string())
        << log;
  }
  fs::create_symlink("loop", dir_ / "loop");
  EXPECT_EQ(LogFileRefusal(dir_ / "loop", fresh), "");
}

TEST_F(LogFileRefusalTest, OnlyATaskLogIsEmptied) {
  const std::string stars45(45, '*');
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;  // nullptr: the file may be emptied
  } cases[] = {
      {"another task's Access database", "", "it is an Access database"},
      {"an ACE database", std::string("\0\1\0\0Standard ACE DB\0", 20) + std::string(4000, '\0'),
       "it is an Access database"},
      {"binary data", std::string("**********\r\nlog\0\0\1", 17), "it holds binary data"},
      {"Latin-1 text", "caf\xe9 notes\r\n", "it is not UTF-8 text"},
      {"terminal codes", "\x1b[31mred\r\n", "it is not text"},
      {"a note of the user's", "earlier runs\nshopping list\n", "it does not begin as a task log does"},
      {"a note of the user's in UTF-16", Utf16Le(u"\uFEFFshopping list\r\n"), "it does not begin as a task log does"},
      {"a UTF-8 mark before binary data", std::string("\xEF\xBB\xBF**********\0\0", 15), "it holds binary data"},
      {"the dialog's title block", stars45 + "\r\nQuillory 3.0, tskshop  log file\r\n" + stars45 + "\r\n\r\n",
       nullptr},
      {"a run's header entry, no title", "\"\r\n\r\n" + std::string(44, '*') + "\r\nQuillory 3.0, Scheduled\"\r\n",
       nullptr},
      {"a log holding other scripts", std::string(35, '*') + "\r\nB\xc3\xbc" "cher \xe6\x9b\xb8\r\n", nullptr},
      {"an empty file", "", nullptr},
      // Logs as editors and older versions leave them.
      {"a log saved with a UTF-8 mark", "\xEF\xBB\xBF" + stars45 + "\r\nQuillory 3.0, tskshop  log file\r\n", nullptr},
      {"a log saved as UTF-16", Utf16Le(u"\uFEFF*********************************************\r\nQuillory\r\n"),
       nullptr},
      {"an older log in the system's code page", std::string(35, '*') + "\r\nTarget Access database : /d/B\xfc" "cher.mdb\r\n",
       nullptr},
      {"an older log holding a name as it came", std::string(44, '*') + "\r\nx\x1b[31m Table Converted\r\n", nullptr},
      {"a MySQL-to-Access log emptied by a log rotation",
       "\r\ntask started  at              :2024-05-01 02:00:00\r\ntask finished successfully  at:2024-05-01 "
       "02:00:09\r\n\r\n",
       nullptr},
  };
  for (const Case& c : cases) {
    const fs::path log = dir_ / "log.txt";
    if (std::string(c.name) == "another task's Access database") {
      fs::copy_file(dir_ / kAccessDb, log, fs::copy_options::overwrite_existing);
    } else {
      Write(log, c.bytes);
    }
    const std::string refusal = LogFileRefusal(log, dir_ / "other.mdb");
    if (c.why == nullptr) {
      EXPECT_EQ(refusal, "") << c.name;
    } else {
      EXPECT_EQ(refusal, "The file " + log.string() + " is not a task log, so it is not emptied: " + c.why +
                             ". Please choose another log file destination.")
          << c.name;
    }
  }
}

// What emptying does not change, or does not meet, is no concern here: the
// dialog asks, and the log's writer refuses what it cannot use.
TEST_F(LogFileRefusalTest, MissingFilesDevicesAndPipesAreNotRead) {
  EXPECT_EQ(LogFileRefusal(dir_ / "missing.txt", dir_ / kAccessDb), "");
  EXPECT_EQ(LogFileRefusal("/dev/null", dir_ / kAccessDb), "");
  const fs::path pipe = dir_ / "pipe.txt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(LogFileRefusal(pipe, dir_ / kAccessDb), "");  // returns: nobody writes to the pipe
}

// A disk is not emptied by emptying it: the log would be written over its
// first blocks (its partition table, a file system's super block).
TEST_F(LogFileRefusalTest, ADiskIsNeverTheLog) {
  // A node of the first loop device; only looked at, never opened.
  const fs::path disk = dir_ / "disk";
  if (::mknod(disk.c_str(), S_IFBLK | 0600, makedev(7, 0)) != 0) GTEST_SKIP() << "no device node can be made here";
  EXPECT_EQ(LogFileRefusal(disk, dir_ / kAccessDb), "The log file cannot be the disk device " + disk.string());
}

}  // namespace
}  // namespace quillory
