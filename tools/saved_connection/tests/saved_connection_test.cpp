// quillory-saved-connection writes the saved connection that scripts/run.sh
// offers both wizards: read back by the wizards' own readers, owner only,
// never twice, never over a damaged file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/tests/crontab_guard.h"
#include "tasks/task_files.h"
#include "tools/saved_connection/tests/conn_zcx_records.h"
#include "wizard_a2m/wizard_files.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using tools::Account;
using tools::test::ConnZcxRecords;

const char* kName = "Local MariaDB (run.sh)";

// Runs the tool on `folder` with the password on its input; its exit status.
// `as`: the command that runs it as another user ("runuser -u nobody --").
int RunTool(const fs::path& folder, const std::string& password, const std::string& name = kName,
            const std::string& more = "", const std::string& as = "") {
  const fs::path input = folder.parent_path() / "password.txt";
  std::ofstream(input, std::ios::binary) << password << "\n";
  ::chmod(input.c_str(), 0644);
  const std::string cmd = as + " '" + QUILLORY_SAVED_CONNECTION + "' --folder '" + folder.string() +
                          "' --name '" + name + "' --host 127.0.0.1 --port 3307 --user quillory " + more + " < '" +
                          input.string() + "' > /dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned Mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

std::vector<SavedConnectionFields> ConnectionsConf(const fs::path& folder) {
  std::vector<SavedConnectionFields> out;
  for (const auto& line : ReadSavedConnectionLines(folder / "Connections.conf")) {
    out.push_back(ParseSavedConnectionLine(line));
  }
  return out;
}

TEST(SavedConnectionTool, BothWizardsGetTheAccountOnce) {
  const fs::path folder = test::ScratchFolder("fresh/program");
  const std::string password = "p;w\"%0A,1";
  ASSERT_EQ(RunTool(folder, password), 0);

  const auto conf = ConnectionsConf(folder);
  ASSERT_EQ(conf.size(), 1u);
  EXPECT_EQ(conf[0].Name, kName);
  EXPECT_EQ(conf[0].User, "quillory");
  EXPECT_EQ(conf[0].Password, password);
  EXPECT_EQ(conf[0].Host, "127.0.0.1");
  EXPECT_EQ(conf[0].Port, "3307");
  const auto zcx = ConnZcxRecords(folder / "conn.zcx");
  ASSERT_EQ(zcx.size(), 1u);
  EXPECT_EQ(zcx[0].Name, kName);
  EXPECT_EQ(zcx[0].Host, "127.0.0.1");
  EXPECT_EQ(zcx[0].Port, "3307");
  EXPECT_EQ(zcx[0].User, "quillory");
  EXPECT_EQ(zcx[0].Password, password);
  for (const char* file : {"Connections.conf", "conn.zcx"}) {
    EXPECT_EQ(Mode(folder / file), 0600u) << file;
    EXPECT_EQ(Bytes(folder / file).find("p;w"), std::string::npos) << "the password is scrambled in " << file;
  }

  // Again, with another password: the connection of that name is kept.
  const std::string conf1 = Bytes(folder / "Connections.conf");
  const std::string zcx1 = Bytes(folder / "conn.zcx");
  ASSERT_EQ(RunTool(folder, "other"), 0);
  EXPECT_EQ(Bytes(folder / "Connections.conf"), conf1);
  EXPECT_EQ(Bytes(folder / "conn.zcx"), zcx1);
}

// The user's own connections stay as they are, and come first; each wizard
// compares names as its save dialog does.
TEST(SavedConnectionTool, TheUsersConnectionsStay) {
  const fs::path folder = test::ScratchFolder("used/program");
  WriteSavedConnectionLines(folder / "Connections.conf",
                            {SavedConnectionLine({"Office", "ann", "x", "db.example.org", "3306"})});
  std::ofstream(folder / "conn.zcx", std::ios::binary) << "Office\r\ndb.example.org\r\nann\r\n\r\n3306\r\n";
  ASSERT_EQ(RunTool(folder, "pw"), 0);
  auto conf = ConnectionsConf(folder);
  ASSERT_EQ(conf.size(), 2u);
  EXPECT_EQ(conf[0].Name, "Office");
  EXPECT_EQ(conf[1].Name, kName);
  auto zcx = ConnZcxRecords(folder / "conn.zcx");
  ASSERT_EQ(zcx.size(), 2u);
  EXPECT_EQ(zcx[0].Name, "Office");
  EXPECT_EQ(zcx[1].Name, kName);

  // Another letter case: the same name for Connections.conf, another one
  // for conn.zcx.
  ASSERT_EQ(RunTool(folder, "pw", "local mariadb (RUN.SH)"), 0);
  EXPECT_EQ(ConnectionsConf(folder).size(), 2u);
  EXPECT_EQ(ConnZcxRecords(folder / "conn.zcx").size(), 3u);
}

// run.sh made its account anew (a new data folder, a lost credentials
// file): the new password takes the place of the one saved before, which
// no longer works; the user's connections stay where they are.
TEST(SavedConnectionTool, ANewAccountReplacesItsConnection) {
  const fs::path folder = test::ScratchFolder("renewed/program");
  WriteSavedConnectionLines(folder / "Connections.conf",
                            {SavedConnectionLine({"Office", "ann", "x", "db.example.org", "3306"})});
  std::ofstream(folder / "conn.zcx", std::ios::binary) << "Office\r\ndb.example.org\r\nann\r\n\r\n3306\r\n";
  ASSERT_EQ(RunTool(folder, "old"), 0);
  std::ofstream(folder / "conn.zcx", std::ios::binary | std::ios::app) << "Home\r\nh\r\nu\r\n\r\n1\r\n";
  ASSERT_EQ(RunTool(folder, "new", kName, "--replace"), 0);

  const auto conf = ConnectionsConf(folder);
  ASSERT_EQ(conf.size(), 2u);
  EXPECT_EQ(conf[0].Name, "Office");
  EXPECT_EQ(conf[0].Password, "x");
  EXPECT_EQ(conf[1].Name, kName);
  EXPECT_EQ(conf[1].Password, "new");
  const auto zcx = ConnZcxRecords(folder / "conn.zcx");
  ASSERT_EQ(zcx.size(), 3u);
  EXPECT_EQ(zcx[0].Name, "Office");
  EXPECT_EQ(zcx[1].Name, kName);
  EXPECT_EQ(zcx[1].Password, "new");
  EXPECT_EQ(zcx[2].Name, "Home");
  for (const char* file : {"Connections.conf", "conn.zcx"}) EXPECT_EQ(Mode(folder / file), 0600u) << file;

  // A fresh folder gets the connection as without --replace.
  const fs::path fresh = test::ScratchFolder("renewed-fresh/program");
  ASSERT_EQ(RunTool(fresh, "pw", kName, "--replace"), 0);
  EXPECT_EQ(ConnectionsConf(fresh).size(), 1u);
  EXPECT_EQ(ConnZcxRecords(fresh / "conn.zcx").size(), 1u);
}

// Files that the user cannot read (left by a run as root) are left alone:
// conn.zcx, written anew and renamed over the old one, was replaced unread.
TEST(SavedConnectionTool, FilesThatCannotBeReadAreLeftAlone) {
  if (::geteuid() != 0 || std::system("command -v runuser > /dev/null") != 0) {
    GTEST_SKIP() << "needs root to run the tool as another user";
  }
  const fs::path folder = test::ScratchFolder("foreign/program");
  WriteSavedConnectionLines(folder / "Connections.conf",
                            {SavedConnectionLine({"Office", "ann", "x", "db.example.org", "3306"})});
  std::ofstream(folder / "conn.zcx", std::ios::binary) << "Office\r\ndb.example.org\r\nann\r\n\r\n3306\r\n";
  ::chmod((folder / "conn.zcx").c_str(), 0600);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);  // the folder is the user's, the files root's
  const std::string conf = Bytes(folder / "Connections.conf");
  const std::string zcx = Bytes(folder / "conn.zcx");
  EXPECT_EQ(RunTool(folder, "pw", kName, "", "runuser -u nobody --"), 1);
  EXPECT_EQ(Bytes(folder / "Connections.conf"), conf);
  EXPECT_EQ(Bytes(folder / "conn.zcx"), zcx);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// A damaged file is left alone and the run says it failed; the other
// wizard's file is still written.
TEST(SavedConnectionTool, ADamagedFileIsLeftAlone) {
  const fs::path folder = test::ScratchFolder("damaged/program");
  const std::string damaged = "\"" + std::string(kMaxTaskLineBytes + 1, 'x') + "\"\r\n";
  std::ofstream(folder / "Connections.conf", std::ios::binary) << damaged;
  EXPECT_EQ(RunTool(folder, "pw"), 1);
  EXPECT_EQ(Bytes(folder / "Connections.conf"), damaged);
  EXPECT_EQ(ConnZcxRecords(folder / "conn.zcx").size(), 1u);
}

}  // namespace
}  // namespace quillory
