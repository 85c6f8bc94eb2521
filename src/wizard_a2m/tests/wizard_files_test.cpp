// Settings.conf and Connections.conf: what is written reads back as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "platform/file_text.h"
#include "tasks/scramble.h"
#include "tasks/task_files.h"
#include "wizard_a2m/wizard_files.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// Returns a path at which nothing exists, since any earlier file, link or empty folder of that
// name is removed. Calling it again with a name therefore deletes what the test had put there.
fs::path Scratch(const std::string& name) {
  const char* env = std::getenv("QUILLORY_TEST_TMP");
  fs::path dir = env && *env ? fs::path(env) : fs::temp_directory_path() / "a2m_wizard_files_test";
  fs::create_directories(dir);
  fs::path p = dir / name;
  fs::remove(p);
  return p;
}

// Reads in binary mode so that CR LF and LF can be told apart.
std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST(SettingsFile, PathsReadBackAsWritten) {
  const fs::path file = Scratch("Settings.conf");
  for (const std::string path : {"/data/shop.mdb", "/data,old/shop.mdb", "/data/a;b/shop.mdb",
                                 "/data/\"quoted\"/shop.mdb", "/data/ünï cödé/shop.mdb", "C:\\data\\shop.mdb"}) {
    WriteLastAccessDB(file, path);
    // The path is written without any escaping, even with ";" or quotes in it. Reading
    // "/data/a;b/shop.mdb" back whole means that only the first ";" separates, and that only the
    // outer quotes are taken off.
    EXPECT_EQ(Bytes(file), "\"LastAccessDB;" + path + "\"\r\n");
    EXPECT_EQ(ReadLastAccessDB(file), path);
  }
}

TEST(SettingsFile, ReadsWhatOtherWritersLeave) {
  const fs::path file = Scratch("Settings.conf");
  struct Case {
    const char* bytes;
    std::optional<std::string> path;
  };
  // The first four differ only in line end and quotes and must give the same path. An empty file,
  // an empty path and a line without ";" all count as no path, not as damage.
  const Case cases[] = {
      {"\"LastAccessDB;/a/b.mdb\"\n", "/a/b.mdb"},    // LF only
      {"\"LastAccessDB;/a/b.mdb\"\r\n", "/a/b.mdb"},  // CR LF
      {"\"LastAccessDB;/a/b.mdb\"", "/a/b.mdb"},      // no line end
      {"LastAccessDB;/a/b.mdb\r\n", "/a/b.mdb"},      // no quotes
      {"", std::nullopt},
      {"\"LastAccessDB;\"\r\n", std::nullopt},
      {"\"no separator\"\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    Write(file, c.bytes);
    EXPECT_EQ(ReadLastAccessDB(file), c.path) << c.bytes;
  }
  EXPECT_EQ(ReadLastAccessDB(Scratch("missing.conf")), std::nullopt);
}

// A line longer than any the program writes: no settings file of ours.
TEST(SettingsFile, ADamagedFileSaysSo) {
  // One character over the limit, even before the key and quotes are added.
  const std::string longLine(kMaxTaskLineBytes + 1, 'x');
  const fs::path settings = Scratch("Settings.conf");
  const fs::path connections = Scratch("Connections.conf");
  Write(settings, "\"LastAccessDB;/" + longLine + "\"\r\n");
  // The good first line does not save the file: one overlong line makes the whole of it damaged.
  Write(connections, "\"a;b;;c;1\"\r\n\"" + longLine + "\"\r\n");
  using Reader = std::function<void()>;
  for (const auto& [file, read] : {std::pair<fs::path, Reader>{settings, [&] { ReadLastAccessDB(settings); }},
                                   {connections, [&] { ReadSavedConnectionLines(connections); }}}) {
    try {
      read();
      // Reached only if the reader accepted the file. An exception of another type is not caught
      // here and fails the test as well.
      ADD_FAILURE() << "read " << file;
    } catch (const DamagedFileError& e) {
      EXPECT_EQ(std::string(e.what()), "The file " + file.string() +
                                           " is damaged (a line is longer than 1048576 characters); Quillory goes "
                                           "on as if it were missing.");
    }
  }
  // The longest line the program reads is no damage.
  Write(settings, "\"LastAccessDB;" + std::string(kMaxTaskLineBytes - 15, 'y') + "\"\r\n");
  // The key with its ";" takes 13 characters and the two quotes 2, so 15 fewer than the limit
  // fills the line exactly. The CR LF is not counted.
  EXPECT_EQ(ReadLastAccessDB(settings)->size(), kMaxTaskLineBytes - 15);
}

// Opens `pipe` for reading and writing when a test has not ended within a
// minute, so that a reader or a writer waiting for the other side gets it
// and the test fails instead of hanging.
class PipeWatch {
 public:
  // The path is captured by copy because the thread goes on after the constructor, and with it the
  // reference, has ended.
  explicit PipeWatch(const fs::path& pipe)
      : thread_([this, pipe] {
          std::unique_lock lock(mutex_);
          // The condition is checked before waiting, so a destructor that runs before the thread
          // gets here is not missed. A false result means the minute passed without an end.
          if (!done_.wait_for(lock, std::chrono::minutes(1), [this] { return ended_; })) {
            fired_ = true;
            // Opening for both directions makes this the missing reader and the missing writer at
            // once, and on Linux such an open of a pipe does not itself wait.
            const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
            // Held open for a second so that the waiting side has time to wake; closing it then
            // lets a reader see the end of the data. The mutex stays locked meanwhile, so fired()
            // answers only afterwards.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (fd >= 0) ::close(fd);
          }
        }) {}
  ~PipeWatch() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex so that the change cannot fall between the thread's check and its
      // wait, where the notification would be lost.
      ended_ = true;
    }
    done_.notify_one();
    // The thread uses the members, so it must have ended before they are destroyed.
    thread_.join();
  }
  bool fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool ended_ = false;
  bool fired_ = false;
  // Declared last because members are initialised in this order: the thread starts at once and
  // needs the mutex, the condition and both flags ready.
  std::thread thread_;
};

// A Settings.conf or Connections.conf that is no file: a folder, or a named
// pipe (which would keep a reader or a writer waiting for the other side).
// Read as damaged, never written.
TEST(SettingsFile, WhatIsNoFileIsDamaged) {
  const fs::path folder = Scratch("folder.conf");
  fs::create_directories(folder);
  const fs::path pipe = Scratch("pipe.conf");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A file whose reading fails (the kernel's file of a process's memory
  // fails at its first page).
  const fs::path unreadable = Scratch("unreadable.conf");
  fs::create_symlink("/proc/self/mem", unreadable);
  for (const auto& [file, why] : {std::pair{folder, "it is a folder"},
                                  std::pair{pipe, "it is a named pipe or a device, not a file"},
                                  std::pair{unreadable, "it cannot be read"}}) {
    const std::string damaged =
        "The file " + file.string() + " is damaged (" + why + "); Quillory goes on as if it were missing.";
    // Made anew for each file, so every round has its own minute.
    PipeWatch watch(pipe);
    try {
      ReadLastAccessDB(file);
      ADD_FAILURE() << "read " << file;
    } catch (const DamagedFileError& e) {
      EXPECT_EQ(e.what(), damaged);
    }
    EXPECT_THROW(ReadSavedConnectionLines(file), DamagedFileError) << file;
    // Adding has to fail too: taking the damaged file for an empty list would replace it with the
    // one new line.
    EXPECT_THROW(AddSavedConnectionLine(file, {"a", "u", "p", "h", "1"}), DamagedFileError) << file;
    if (file != unreadable) {
      EXPECT_THROW(WriteLastAccessDB(file, "/a.mdb"), std::system_error) << file;
    }
    EXPECT_FALSE(watch.fired()) << "waited on " << file;
  }
  // The refused writes neither replaced the folder nor left a partly written file in it.
  EXPECT_TRUE(fs::is_directory(folder) && fs::is_empty(folder));
}

// A file of short lines larger than any the program writes would fill the
// server window's list with millions of connections.
TEST(SettingsFile, AHugeFileIsDamaged) {
  const fs::path file = Scratch("Connections.conf");
  const std::string line = "\"a;b;;h;1\"\r\n";
  std::string text;
  while (text.size() + line.size() <= kMaxSettingsFileBytes) text += line;
  // A line has 12 bytes, so 349525 of them make 4194300 and 4 line feeds fill the file to exactly
  // 4194304. The empty lines they form are not counted as connections.
  text.append(kMaxSettingsFileBytes - text.size(), '\n');
  Write(file, text);
  EXPECT_EQ(ReadSavedConnectionLines(file).size(), kMaxSettingsFileBytes / line.size());
  // One byte more crosses the limit, so the two reads together fix it exactly.
  Write(file, text + "\n");
  try {
    ReadSavedConnectionLines(file);
    ADD_FAILURE() << "read " << file;
  } catch (const DamagedFileError& e) {
    EXPECT_EQ(std::string(e.what()), "The file " + file.string() +
                                         " is damaged (it is larger than 4194304 bytes); Quillory goes on as if it "
                                         "were missing.");
  }
}

TEST(SettingsFile, UnwritableFolderThrows) {
  // Root is not bound by the folder's mode, so the write would succeed and the expected exception
  // would not come.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const fs::path dir = Scratch("readonly");
  fs::create_directories(dir);
  // The folder can still be entered and listed, but no file can be created in it.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(WriteLastAccessDB(dir / "Settings.conf", "/a.mdb"), std::system_error);
  fs::permissions(dir, fs::perms::owner_all);
}

TEST(ConnectionsFile, FieldsReadBackAsTyped) {
  // The fields hold the characters that the format itself uses: separators, quotes, line ends and
  // percent signs. A typed "%3B" must come back as those three characters and not as ";".
  const SavedConnectionFields cases[] = {
      {"Default", "root", "", "localhost", "3306"},
      {"office", "ann", "s3cret", "db.example.org", "3307"},
      {"semi;colon", "us;er", "pa;ss", "h;ost", "33;06"},
      {"\"quoted\"", "a\"b", "p\"w", "h\"", "1\""},
      {"two\r\nlines", "u\n", "p\rw\n", "h", "3306"},
      {"100% sure", "%3B", "%%", "%0A", "%"},
      {"ünïcödé", "üser", "pässwörd", "hóst", "3306"},
  };
  const fs::path file = Scratch("Connections.conf");
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(SavedConnectionLine(c));
  WriteSavedConnectionLines(file, lines);
  const auto read = ReadSavedConnectionLines(file);
  // Fatal, because the loop below uses the same index for both lists.
  ASSERT_EQ(read.size(), std::size(cases));
  for (size_t i = 0; i < read.size(); ++i) {
    const SavedConnectionFields back = ParseSavedConnectionLine(read[i]);
    EXPECT_EQ(back.Name, cases[i].Name);
    EXPECT_EQ(back.User, cases[i].User);
    EXPECT_EQ(back.Password, cases[i].Password);
    EXPECT_EQ(back.Host, cases[i].Host);
    EXPECT_EQ(back.Port, cases[i].Port);
  }
  // One quoted line per connection, the password not in clear.
  const std::string text = Bytes(file);
  // Seven connections give seven line feeds, although some fields contain line breaks themselves;
  // those must be stored in another form or they would split a line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(std::size(cases)));
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_NE(text.find("\"office;ann;"), std::string::npos);
}

TEST(ConnectionsFile, WrittenForItsOwnerOnly) {
  const fs::path file = Scratch("Connections.conf");
  // Starts from an existing file that others may read, because a write that merely reused it would
  // keep that mode.
  Write(file, "old");
  ::chmod(file.c_str(), 0644);
  WriteSavedConnectionLines(file, {DefaultConnectionLine()});
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Bytes(file), "\"Default;root;;localhost;3306\"\r\n");
}

TEST(ConnectionsFile, ReadsOlderAndHandEditedLines) {
  const fs::path file = Scratch("Connections.conf");
  const std::string scrambled = ScramblePassword("pw");
  // Mixes a line ended by LF alone, an empty line and a line with just two fields. The empty one
  // is skipped, which leaves two connections.
  Write(file, "\"a;u;" + scrambled + ";h;1\"\n\r\n\"b;v\"\r\n");
  const auto lines = ReadSavedConnectionLines(file);
  ASSERT_EQ(lines.size(), 2u);
  const SavedConnectionFields a = ParseSavedConnectionLine(lines[0]);
  EXPECT_EQ(a.Password, "pw");
  EXPECT_EQ(a.Port, "1");
  // Fields a short line lacks stay empty.
  const SavedConnectionFields b = ParseSavedConnectionLine(lines[1]);
  EXPECT_EQ(b.Name, "b");
  EXPECT_EQ(b.User, "v");
  EXPECT_EQ(b.Host, "");
  EXPECT_EQ(b.Port, "");
  // A missing file is an empty list and no damage, as on a first start.
  EXPECT_TRUE(ReadSavedConnectionLines(Scratch("none.conf")).empty());
}

}  // namespace
}  // namespace quillory
