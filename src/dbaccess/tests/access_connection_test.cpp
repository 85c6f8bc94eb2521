// AccessConnection on real Access files: events, LastError texts,
// ProviderTypeNames and the database name taken from the path.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dbaccess/access_connection.h"
#include "jet/format/database.h"
#include "jet/tests/test_files.h"

namespace quillory {
namespace {

using jet::testing::FixturePath;
using jet::testing::ReadFileBytes;
using jet::testing::TmpPath;
using jet::testing::WriteFileBytes;

// Records the events in the order they came.
struct Events {
  std::vector<std::string> seen;
  // The handlers keep this recorder and the connection by address, so both must stay in place for
  // as long as events can arrive.
  void Attach(AccessConnection& c) {
    c.onConnected = [this] { seen.push_back("Connected"); };
    c.onConnectionError = [this, &c](const std::string& text) {
      EXPECT_EQ(text, c.LastError());  // the handler sees the same text
      seen.push_back("ConnectionError:" + text);
    };
  }
};

// Sets the password in a copy held in memory and writes that to a temporary path, so the fixture
// that other tests read stays unchanged.
std::string ProtectedCopy(const std::u16string& password, const std::string& name) {
  std::string file = ReadFileBytes(FixturePath("jet4/indexTest.mdb"));
  jet::testing::SetJet4Password(file, password);
  std::string path = TmpPath(name);
  WriteFileBytes(path, file);
  return path;
}

TEST(AccessConnectionTest, ConnectsAndFillsProviderTypeNames) {
  AccessConnection c;
  Events ev;
  ev.Attach(c);
  c.DBPath(FixturePath("jet4/indexTest.mdb"));
  // This data source does not exist, so a successful Connect shows that DBPath chose the file.
  c.ConnectionString("Provider=Nothing;Data Source=/nowhere");  // stored only
  // The list lives outside the connection. Five old entries let the checks below tell a list that
  // was rebuilt from one that was merely extended.
  ProviderTypeNames.assign(5, "stale");
  EXPECT_TRUE(c.Connect());
  EXPECT_EQ(ev.seen, std::vector<std::string>{"Connected"});
  EXPECT_EQ(c.LastError(), "");
  // The checks below index up to 132, so a shorter list has to end the test here.
  ASSERT_EQ(ProviderTypeNames.size(), 133u);
  EXPECT_EQ(ProviderTypeNames[2], "SHORT");
  EXPECT_EQ(ProviderTypeNames[3], "LONG");
  EXPECT_EQ(ProviderTypeNames[7], "DATETIME");
  EXPECT_EQ(ProviderTypeNames[11], "BIT");
  EXPECT_EQ(ProviderTypeNames[72], "GUID");
  EXPECT_EQ(ProviderTypeNames[128], "LONGBINARY");
  EXPECT_EQ(ProviderTypeNames[130], "VARCHAR");
  EXPECT_EQ(ProviderTypeNames[131], "DECIMAL");
  // Numbers without a name give an empty string. Entry 0 also held stale text before, so this
  // shows it was cleared.
  EXPECT_EQ(ProviderTypeNames[0], "");
  EXPECT_EQ(ProviderTypeNames[132], "");
  for (const std::string& name : ProviderTypeNames)
    for (char ch : name) EXPECT_FALSE(ch >= 'a' && ch <= 'z') << name;
  // Asserted rather than expected, because cnn1 and rsTables are dereferenced next.
  ASSERT_TRUE(c.cnn1 && c.rsTables && c.rsFields && c.rsPKeys && c.rsFKeys && c.rsDataTypes);
  EXPECT_EQ(c.cnn1->State(), ADODB::adStateOpen);
  c.rsTables->Filter("table_type = 'table'");
  EXPECT_FALSE(c.rsTables->Eof());

  // Connecting again opens a new connection and lets the old one go.
  std::weak_ptr<ADODB::Connection> first = c.cnn1;
  EXPECT_TRUE(c.Connect());
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(c.cnn1->State(), ADODB::adStateOpen);
}

TEST(AccessConnectionTest, FailuresSetLastErrorAndRaiseConnectionError) {
  // The semicolon and the quote have a meaning of their own in connection strings. The wrong
  // password a;b used below is this one cut off at its quote, so a password shortened that way
  // would not pass unnoticed.
  std::string protected_path = ProtectedCopy(u"a;b\"c", "ac-password.mdb");
  struct Case {
    const char* what;
    std::string path, password;
    bool ok;
    std::string error;
  } cases[] = {
      {"wrong password", protected_path, "a;b", false, "Not a valid password "},
      {"missing password", protected_path, "", false, "Not a valid password "},
      {"right password with ';' and a quote", protected_path, "a;b\"c", true, ""},
      {"missing file", TmpPath("no-such.mdb"), "", false,
       "File not found or already in use by another program: Could not find file '" + TmpPath("no-such.mdb") + "'."},
      {"not a database", FixturePath("README.md"), "", false,
       "File not found or already in use by another program: Unrecognized database format: not a Jet database."},
      {"a folder", TmpPath("ac-folder.mdb"), "", false,
       "File not found or already in use by another program: Could not use '" + TmpPath("ac-folder.mdb") +
           "'; it is not a file."},
      {"a named pipe no program writes to", TmpPath("ac-pipe.mdb"), "", false,
       "File not found or already in use by another program: Could not use '" + TmpPath("ac-pipe.mdb") +
           "'; it is not a file."},
  };
  // The table above needs only the paths; the folder and the pipe have to exist by the time the
  // loop connects. An existing folder is no error, but mkfifo fails on an existing path, hence the
  // unlink before it.
  std::filesystem::create_directories(TmpPath("ac-folder.mdb"));
  ::unlink(TmpPath("ac-pipe.mdb").c_str());
  ASSERT_EQ(::mkfifo(TmpPath("ac-pipe.mdb").c_str(), 0600), 0);
  // Should the open wait for a writer, the watchdog lets it go after a while
  // and says so.
  std::atomic<bool> done{false}, unblocked{false};
  // Polls 100 times at 100 ms, about 10 seconds in all, and ends early once the loop is done.
  std::thread watchdog([&] {
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done) return;
    unblocked = true;
    // Opening for both reading and writing does not wait for a partner on Linux and supplies the
    // writer that a blocked open needs. The pipe is then held for a second to give that open time
    // to return.
    const int fd = ::open(TmpPath("ac-pipe.mdb").c_str(), O_RDWR | O_NONBLOCK);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (fd >= 0) ::close(fd);
  });
  // Each case gets its own connection and recorder, so no error text or event carries over from
  // the one before.
  for (const Case& k : cases) {
    AccessConnection c;
    Events ev;
    ev.Attach(c);
    c.DBPath(k.path);
    c.Password(k.password);
    EXPECT_EQ(c.Connect(), k.ok) << k.what;
    EXPECT_EQ(c.LastError(), k.error) << k.what;
    // Comparing the whole list also shows that exactly one event was raised, not both.
    if (k.ok)
      EXPECT_EQ(ev.seen, std::vector<std::string>{"Connected"}) << k.what;
    else
      EXPECT_EQ(ev.seen, std::vector<std::string>{"ConnectionError:" + k.error}) << k.what;
  }
  // Must come before the join, or the watchdog would run its full time and report a wait that
  // never happened.
  done = true;
  watchdog.join();
  EXPECT_FALSE(unblocked) << "the open waited for a writer of the named pipe";
}

// Damage that the open does not meet: the file opens, the schema cannot be
// read. The reader's reason follows the usual text.
TEST(AccessConnectionTest, SchemaFailureAfterOpeningRaisesBothEvents) {
  const std::string original = ReadFileBytes(FixturePath("jet4/indexTest.mdb"));
  // The catalog id of Table2 serves below as the number of its definition page, from which the
  // damage finds its byte offset.
  uint32_t table2 = 0;
  {
    std::unique_ptr<jet::Database> db;
    ASSERT_TRUE(jet::Database::OpenFile(jet::NewMemoryFile(original), "", &db).ok());
    for (const jet::CatalogEntry* e : db->TableEntries())
      if (e->name == "Table2") table2 = uint32_t(e->id);
  }
  // Zero means the name was not found; the damage would then hit the first page of the file
  // instead of a table.
  ASSERT_NE(table2, 0u);
  struct Case {
    const char* what;
    // Changes the file's bytes in place. The first two cases overwrite the first byte of a
    // 4096-byte page; the third keeps pages 0 to 59, so page 67 is out of reach.
    std::function<void(std::string&)> damage;
    std::string reason;
    bool tables_read;  // the tables rowset came before the failure
  } cases[] = {
      {"a table's definition page", [&](std::string& f) { f[size_t(table2) * 4096] = 0x01; },
       "page " + std::to_string(table2) + " is not a table definition.", true},
      {"the relationships table's definition page", [](std::string& f) { f[5 * 4096] = 0x01; },
       "page 5 is not a table definition.", true},
      {"the file cut short after its catalog", [](std::string& f) { f.resize(60 * 4096); },
       "page 67 lies beyond the end of the file.", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A fresh copy for each case, so that damage does not add up.
    std::string file = original;
    k.damage(file);
    std::string path = TmpPath("ac-damaged.mdb");
    WriteFileBytes(path, file);

    AccessConnection c;
    Events ev;
    ev.Attach(c);
    c.DBPath(path);
    EXPECT_FALSE(c.Connect());
    // Asserted because both entries are indexed below; the order matters too, with the open
    // reported before the failure.
    ASSERT_EQ(ev.seen.size(), 2u);
    EXPECT_EQ(ev.seen[0], "Connected");
    const std::string prefix = "ConnectionError:File not found or already in use by another program: ";
    // rfind with position 0 can match only at the start, so this tests for a prefix. The reason is
    // then looked for anywhere in the text.
    EXPECT_EQ(ev.seen[1].rfind(prefix, 0), 0u) << ev.seen[1];
    EXPECT_NE(ev.seen[1].find(k.reason), std::string::npos) << ev.seen[1];
    // What was done stays done.
    ASSERT_TRUE(c.cnn1);
    EXPECT_EQ(c.cnn1->State(), ADODB::adStateOpen);
    // Shows how far the schema reading came: the two damaged pages are met after the tables rowset
    // exists, the shortened file before.
    EXPECT_EQ(c.rsTables != nullptr, k.tables_read);
  }
}

// The expected name is the last path component up to its first dot, so sales.2004.mdb gives sales.
// Dots in folder names do not count, and both kinds of slash separate folders.
TEST(AccessConnectionTest, DbNameFromThePath) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\data\\sales.2004.mdb", "sales"},
      {"orders", "orders"},
      {"orders.mdb", "orders"},
      {"C:\\my.folder\\stock", "stock"},
      {"/home/ann/my.data/sales.mdb", "sales"},
      {"/home/ann/archive", "archive"},
  };
  for (const Case& k : cases) {
    AccessConnection c;
    c.DBPath(k.path);
    EXPECT_EQ(c.DbName(), k.name) << k.path;
    // Taking the name from the path leaves the path itself as it was given.
    EXPECT_EQ(c.DBPath(), k.path);
  }
  AccessConnection c;
  c.DBPath("x.mdb");
  // A name set after the path replaces the one derived from it.
  c.DbName("other");
  EXPECT_EQ(c.DbName(), "other");
}

}  // namespace
}  // namespace quillory
