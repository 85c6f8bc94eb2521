/*
 * Tests that a PageStore transaction takes effect as a whole or not at all: after commit,
 * rollback, a failed write and a process that dies halfway. Each test makes a small file whose
 * pages are filled with their own number, changes it and compares the whole file with a copy taken
 * before. ChangeAndGrow is the shared transaction, and a write hook interrupts it at a chosen
 * write. The store is closed before the file is compared, and the journal must be gone by then.
 */
#include "jet/page_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "jet/file.h"

namespace quillory::jet {
namespace {

std::string TempPath(const char* name) {
  const char* dir = std::getenv("QUILLORY_TEST_TMP");
  std::filesystem::path base = dir ? dir : std::filesystem::temp_directory_path().string();
  std::filesystem::create_directories(base);
  std::filesystem::path p = base / name;
  std::filesystem::remove(p);
  // A journal left by an earlier run must go along with the file, or it could be taken for that of
  // the new file under the same name.
  std::filesystem::remove(PageStore::JournalPath(p.string()));
  return p.string();
}

// A file of `pages` pages, page n filled with byte n.
std::string MakeFile(const char* name, int pages) {
  std::string path = TempPath(name);
  std::ofstream out(path, std::ios::binary);
  for (int p = 0; p < pages; ++p) out << std::string(kJet4PageSize, char(p));
  // The stream closes as the function returns, so the bytes are in the file before a caller opens
  // it.
  return path;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Filled(uint8_t b) { return std::vector<uint8_t>(kJet4PageSize, b); }

// Changes page 1, appends two pages, commits.
Status ChangeAndGrow(PageStore& store) {
  if (Status s = store.Write(1, Filled(0xAA).data()); !s) return s;
  uint32_t a = 0, b = 0;
  if (Status s = store.Append(&a); !s) return s;
  if (Status s = store.Append(&b); !s) return s;
  if (Status s = store.Write(b, Filled(0xBB).data()); !s) return s;
  if (Status s = store.Write(2, Filled(0xCC).data()); !s) return s;
  return store.Commit();
}

TEST(PageStore, CommitWritesRollbackRestores) {
  std::string path = MakeFile("commit.mdb", 3);
  const std::string before = ReadAll(path);
  {
    std::unique_ptr<PageStore> store;
    ASSERT_TRUE(PageStore::Open(path, &store).ok());
    ASSERT_TRUE(store->Write(1, Filled(0xAA).data()).ok());
    uint32_t added = 0;
    ASSERT_TRUE(store->Append(&added).ok());
    EXPECT_EQ(added, 3u);
    // Readers of the view see the transaction's pages.
    auto view = store->View();
    uint8_t b = 0;
    // Byte 7 of page 1, which is still uncommitted at this point.
    ASSERT_TRUE(view->ReadAt(kJet4PageSize + 7, 1, &b).ok());
    EXPECT_EQ(b, 0xAA);
    EXPECT_EQ(view->Size(), 4u * kJet4PageSize);
    ASSERT_TRUE(store->Rollback().ok());
    EXPECT_EQ(store->page_count(), 3u);
  }
  // The block above has ended and destroyed the store, so this reads what is left on disk after
  // its close.
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_FALSE(std::filesystem::exists(PageStore::JournalPath(path)));

  {
    std::unique_ptr<PageStore> store;
    ASSERT_TRUE(PageStore::Open(path, &store).ok());
    ASSERT_TRUE(ChangeAndGrow(*store).ok());
  }
  std::string after = ReadAll(path);
  ASSERT_EQ(after.size(), 5u * kJet4PageSize);
  EXPECT_EQ(uint8_t(after[kJet4PageSize]), 0xAA);
  EXPECT_EQ(uint8_t(after[2 * kJet4PageSize]), 0xCC);
  EXPECT_EQ(uint8_t(after[4 * kJet4PageSize]), 0xBB);
  EXPECT_FALSE(std::filesystem::exists(PageStore::JournalPath(path)));
}

TEST(PageStore, FullDiskLeavesTheFileAsItWas) {
  // Fail the n-th page write, for every n the transaction reaches; with
  // changed pages kept in memory and with every change spilled at once.
  for (int fail_at = 0; fail_at < 16; ++fail_at) {
    // Rounds 0 to 7 keep changes in memory and 8 to 15 use a memory limit of 0. Round 11, for
    // example, spills and fails the fourth write (index 3).
    const bool spill = fail_at >= 8;
    SCOPED_TRACE(fail_at);
    std::string path = MakeFile("full.mdb", 3);
    const std::string before = ReadAll(path);
    {
      std::unique_ptr<PageStore> store;
      ASSERT_TRUE(PageStore::Open(path, &store).ok());
      int writes = 0;
      if (spill) store->set_memory_limit(0);
      // Returns false for one write and true again afterwards, so the failure is a single event.
      store->SetWriteHook([&] { return writes++ != fail_at % 8; });
      Status s = ChangeAndGrow(*store);
      if (s.ok()) continue;  // fewer writes than fail_at
      EXPECT_EQ(s.code(), kErrFail);
      // The failed call must have ended the transaction by itself; the test does not call
      // Rollback.
      EXPECT_FALSE(store->in_transaction());
    }
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_FALSE(std::filesystem::exists(PageStore::JournalPath(path)));
  }
}

TEST(PageStore, KillDuringCommitIsUndoneAtNextOpen) {
  for (int kill_at = 0; kill_at < 12; ++kill_at) {
    const bool spill = kill_at >= 6;
    SCOPED_TRACE(kill_at);
    std::string path = MakeFile("kill.mdb", 3);
    const std::string before = ReadAll(path);
    // The crash is played out in a child process. Its exit code tells the parent what happened: 0
    // means it died at the chosen write, 1 that the transaction ran to its end, 2 that the store
    // did not open.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::unique_ptr<PageStore> store;
      if (!PageStore::Open(path, &store).ok()) _exit(2);
      int writes = 0;
      if (spill) store->set_memory_limit(0);
      store->SetWriteHook([&] {
        // _exit runs no destructors, so the store cannot roll back or remove its journal. The file
        // stays as a crash would leave it.
        if (writes++ == kill_at % 6) _exit(0);  // dies in the middle, no clean-up
        return true;
      });
      ChangeAndGrow(*store);
      _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // With fewer writes than the chosen index nothing was interrupted, so there is nothing to
    // undo.
    if (WEXITSTATUS(status) == 1) continue;  // the transaction finished first
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Recovery is called directly, without opening a store, and must both restore the old bytes
    // and remove the journal.
    ASSERT_TRUE(PageStore::Recover(path).ok());
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_FALSE(std::filesystem::exists(PageStore::JournalPath(path)));
  }
}

TEST(PageStore, LocksOutOtherWritersAndReaders) {
  std::string path = MakeFile("locked.mdb", 2);
  std::unique_ptr<PageStore> store;
  ASSERT_TRUE(PageStore::Open(path, &store).ok());
  std::unique_ptr<PageStore> second;
  // Both stores live in one process, so the lock has to work between two opens of the same process
  // as well.
  Status s = PageStore::Open(path, &second);
  EXPECT_EQ(s.code(), kErrFail);
  EXPECT_NE(s.description().find("already in use"), std::string::npos);
  std::unique_ptr<File> reader;
  EXPECT_EQ(OpenFileForRead(path, &reader).code(), kErrFail);
  // Destroying the store releases the lock, and the same path can be opened at once.
  store.reset();
  EXPECT_TRUE(PageStore::Open(path, &second).ok());
  // TempPath removes the file it names, so this path does not exist; Open must fail here and not
  // create it.
  EXPECT_EQ(PageStore::Open(TempPath("missing.mdb"), &store).code(), kErrFail);
}

}  // namespace
}  // namespace quillory::jet
