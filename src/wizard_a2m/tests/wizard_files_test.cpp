// Settings.conf and Connections.conf: what is written reads back as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/file_text.h"
#include "tasks/scramble.h"
#include "tasks/task_files.h"
#include "wizard_a2m/wizard_files.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

fs::path Scratch(const std::string& name) {
  const char* env = std::getenv("QUILLORY_TEST_TMP");
  fs::path dir = env && *env ? fs::path(env) : fs::temp_directory_path() / "a2m_wizard_files_test";
  fs::create_directories(dir);
  fs::path p = dir / name;
  fs::remove(p);
  return p;
}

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
  const std::string longLine(kMaxTaskLineBytes + 1, 'x');
  const fs::path settings = Scratch("Settings.conf");
  const fs::path connections = Scratch("Connections.conf");
  Write(settings, "\"LastAccessDB;/" + longLine + "\"\r\n");
  Write(connections, "\"a;b;;c;1\"\r\n\"" + longLine + "\"\r\n");
  using Reader = std::function<void()>;
  for (const auto& [file, read] : {std::pair<fs::path, Reader>{settings, [&] { ReadLastAccessDB(settings); }},
                                   {connections, [&] { ReadSavedConnectionLines(connections); }}}) {
    try {
      read();
      ADD_FAILURE() << "read " << file;
    } catch (const DamagedFileError& e) {
      EXPECT_EQ(std::string(e.what()), "The file " + file.string() +
                                           " is damaged (a line is longer than 1048576 characters); Quillory goes "
                                           "on as if it were missing.");
    }
  }
  // The longest line the program reads is no damage.
  Write(settings, "\"LastAccessDB;" + std::string(kMaxTaskLineBytes - 15, 'y') + "\"\r\n");
  EXPECT_EQ(ReadLastAccessDB(settings)->size(), kMaxTaskLineBytes - 15);
}

TEST(SettingsFile, UnwritableFolderThrows) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const fs::path dir = Scratch("readonly");
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(WriteLastAccessDB(dir / "Settings.conf", "/a.mdb"), std::system_error);
  fs::permissions(dir, fs::perms::owner_all);
}

TEST(ConnectionsFile, FieldsReadBackAsTyped) {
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
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(std::size(cases)));
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_NE(text.find("\"office;ann;"), std::string::npos);
}

TEST(ConnectionsFile, WrittenForItsOwnerOnly) {
  const fs::path file = Scratch("Connections.conf");
  Write(file, "old");
  ::chmod(file.c_str(), 0644);
  WriteSavedConnectionLines(file, {DefaultConnectionLine()});
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Bytes(file), "\"Default;root;;localhost;3306\"\r\n");
}

TEST(ConnectionsFile, ReadsOlderAndHandEditedLines) {
  const fs::path file = Scratch("Connections.conf");
  const std::string scrambled = ScramblePassword("pw");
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
  EXPECT_TRUE(ReadSavedConnectionLines(Scratch("none.conf")).empty());
}

}  // namespace
}  // namespace quillory
