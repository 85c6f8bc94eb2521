// The write store: shadow copy and atomic replace, locks, crash and full-disk
// safety, and the write-back page cache with RC4-coded pages.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "jet/format/coding.h"
#include "jet/format/database.h"
#include "jet/format/header.h"
#include "jet/format/page_coding.h"
#include "jet/format/pager.h"
#include "jet/tests/test_files.h"
#include "jet/write/write_store.h"

namespace quillory::jet {
namespace {

namespace fs = std::filesystem;
// Checks the write store from the outside: a scenario puts a fixture copy in a scratch folder,
// changes pages through a WriteStore or a bare WritableFile, and compares the bytes on disk with
// an image built in memory. The order is the point: the old bytes must be there up to Commit, the
// new ones after it, and no hidden copy once the writer has gone. Scenarios that need another
// process fork a child, which reports through its exit code because the parent does not see its
// assertions. Two tests put an in-memory file under the store instead, to count writes or to run
// out of room.
const uint32_t kPage = 4096;

using testing::Leftovers;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// Run once as is and once (QUILLORY_NAMED_COPIES set) with named hidden
// copies only, as on file systems without unnamed temporary files.
const bool kNamedCopies = [] {
  // The variable's presence decides, not its value, so even "0" turns named copies on. This
  // initializer runs before the first test body, so the setting is in place before a store opens.
  const bool named = std::getenv("QUILLORY_NAMED_COPIES") != nullptr;
  if (named) SetUnnamedCopiesForTesting(UnnamedCopies::kNever);
  return named;
}();

// Hidden copies a writer at work shows in dir: none when its copy has no name.
size_t CopiesWhileWriting(const std::string& dir) {
  // The expected count comes from probing, because support for O_TMPFILE depends on the file
  // system that holds dir. A refused probe means the writer has to give its copy a name, hence 1.
  // The probe file itself never gets a name and vanishes on close, so it cannot disturb a later
  // count.
  if (kNamedCopies) return 1;
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  ::close(fd);
  return 0;
}

// A scratch folder per test.
std::string TestDir() {
  // Must be called inside a running test, since the folder is named after the current suite and
  // test. A second call in the same test gives the same path and wipes it, so loops that call it
  // per round must have let go of the previous round's files.
  const char* tmp = std::getenv("QUILLORY_TEST_TMP");
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Names of parameterized tests contain slashes, which would otherwise turn into nested folders.
  for (char& c : name)
    if (c == '/') c = '_';
  fs::path dir = fs::path(tmp ? tmp : fs::temp_directory_path().string()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

// The copy is made by writing bytes, so its permission bits come from the umask and not from the
// fixture. Tests that check permissions set them with chmod afterwards.
std::string CopyFixture(const std::string& name, const std::string& dir) {
  std::string path = dir + "/" + name;
  WriteFileBytes(path, ReadFileBytes(testing::FixturePath("jet4/" + name)));
  return path;
}

// The same seed gives the same page on any platform, as the standard fixes the output of mt19937,
// so a child and its parent can build equal pages independently. The first two bytes are constant
// and do not depend on the seed.
std::vector<uint8_t> Pattern(uint32_t seed) {
  std::vector<uint8_t> page(kPage);
  std::mt19937 gen(seed);
  for (auto& b : page) b = uint8_t(gen());
  page[0] = 0x01;
  page[1] = 0x01;
  return page;
}

// Builds the file image expected after appending pages to base. It relies on new pages getting
// consecutive numbers from the end: a base of 20 pages plus 40 added ones is 60 * 4096 = 245760
// bytes.
std::string Concat(const std::string& base, const std::vector<std::vector<uint8_t>>& pages) {
  std::string out = base;
  for (const auto& p : pages) out.append(reinterpret_cast<const char*>(p.data()), p.size());
  return out;
}

// Runs body in a child process; returns its wait status.
int RunInChild(const std::function<int()>& body) {
  // Text still buffered in stdio would be duplicated by fork and could be printed twice, so it is
  // flushed first.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  // _exit skips exit handlers and static destructors, and the child never unwinds into the
  // parent's stack frames. A store that the parent holds open is therefore not torn down a second
  // time by the child. Objects local to body are destroyed as usual before its result becomes the
  // exit code.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Deaths by signal are moved above the codes the children here return, of which 77 is the highest:
// SIGKILL (9) becomes 109.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status); }

// 0 when a second writer is refused with kErrFail and "in use", else 1.
int SecondWriterRefused(const std::string& path) {
  // Returns an int so that it works both as a direct call and as the exit code of a child. If the
  // open succeeds, the file is released again on return, so the probe leaves no lock behind. A
  // refusal for another reason also gives 1, which is why the wording is checked along with the
  // code.
  std::unique_ptr<WritableFile> f;
  Status s = OpenFileForWrite(path, &f);
  return !s.ok() && s.code() == kErrFail && s.description().find("in use") != std::string::npos ? 0 : 1;
}

// 0 when the reader's open is refused with kErrFail, else 1.
int ReaderRefused(const std::string& path) {
  std::unique_ptr<Database> db;
  Status s = Database::Open(path, "", &db);
  return !s.ok() && s.code() == kErrFail ? 0 : 1;
}

TEST(WriteStore, CommitPutsPagesInPlaceAndTheReaderSeesThemBeforeAndAfter) {
  std::string dir = TestDir();
  std::string path = CopyFixture("test2.mdb", dir);
  const std::string original = ReadFileBytes(path);
  ::chmod(path.c_str(), 0640);
  // Giving a file to another user takes root, so the check that Commit keeps the owner is made in
  // root runs alone.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }

  std::unique_ptr<WriteStore> store;
  // The cache is held to 8 pages, so the 40 appended below cannot all stay in memory and the later
  // reads also cover pages that went out to the working copy.
  ASSERT_TRUE(WriteStore::Open(path, &store, 8).ok());
  const uint32_t first_new = store->page_count();
  ASSERT_EQ(first_new, original.size() / kPage);
  std::vector<std::vector<uint8_t>> added;
  for (uint32_t i = 0; i < 40; ++i) {  // more than the cache holds
    added.push_back(Pattern(i));
    uint32_t page = 0;
    ASSERT_TRUE(store->AppendPage(added.back().data(), &page).ok());
    EXPECT_EQ(page, first_new + i);
  }

  // The writer reads its own changes through the reader.
  std::unique_ptr<Database> view;
  // The view borrows the store through a plain pointer while the unique_ptr keeps ownership, so
  // the view has to go before the store does.
  ASSERT_TRUE(Database::OpenPages(store.get(), "", &view).ok());
  EXPECT_FALSE(view->TableEntries().empty());
  EXPECT_EQ(view->pager().page_count(), first_new + 40);
  PageRef page;
  ASSERT_TRUE(view->pager().Read(first_new + 39, &page).ok());
  EXPECT_EQ(*page, added[39]);
  // The first appended page has long left the 8-page cache, so this overwrites a page that already
  // sits in the working copy. The reader must get the new content, and added[0] is changed to
  // match so that the comparison after Commit expects it too.
  std::vector<uint8_t> again = Pattern(1000);
  ASSERT_TRUE(store->WritePage(first_new, again.data()).ok());
  added[0] = again;
  ASSERT_TRUE(view->pager().Read(first_new, &page).ok());
  EXPECT_EQ(*page, again);
  view.reset();

  // Every other program still sees the old file.
  EXPECT_EQ(ReadFileBytes(path), original);
  ASSERT_TRUE(store->Commit().ok());
  EXPECT_EQ(ReadFileBytes(path), Concat(original, added));
  // The committed file is a different file under the old name, so the 0640 set above survives only
  // if the store carries it over.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  if (root) {
    EXPECT_TRUE(st.st_uid == 65534 && st.st_gid == 65534) << "the owner stays";
  }
  EXPECT_TRUE(Leftovers(dir).empty());

  // The store keeps its lock after Commit, and the reader below would be refused while it lives.
  store.reset();
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  std::shared_ptr<const TableInfo> table;
  EXPECT_TRUE(db->GetTable(db->TableEntries().back()->name, &table).ok());
}

TEST(WriteStore, AbortOrCloseWithoutCommitLeavesTheOriginal) {
  for (bool explicit_abort : {true, false}) {
    SCOPED_TRACE(explicit_abort ? "Abort" : "destructor");
    std::string dir = TestDir();
    std::string path = CopyFixture("indexTest.mdb", dir);
    const std::string original = ReadFileBytes(path);
    {
      std::unique_ptr<WriteStore> store;
      ASSERT_TRUE(WriteStore::Open(path, &store, 4).ok());
      std::vector<uint8_t> junk = Pattern(7);
      // Overwrites all pages but page 0, and the Flush below pushes them out. An unchanged
      // original then shows that the writes went to a separate copy, and not merely that they were
      // still waiting in the cache.
      for (uint32_t p = 1; p < store->page_count(); ++p) ASSERT_TRUE(store->WritePage(p, junk.data()).ok());
      uint32_t added = 0;
      ASSERT_TRUE(store->AppendPage(junk.data(), &added).ok());
      ASSERT_TRUE(store->Flush().ok());
      EXPECT_EQ(Leftovers(dir).size(), CopiesWhileWriting(dir));
      if (explicit_abort) {
        // Abort has to drop cached pages as well as the working copy: page 2 was overwritten with
        // junk above, and the read must return the original bytes.
        store->Abort();
        EXPECT_EQ(store->page_count(), original.size() / kPage);
        PageRef page;
        ASSERT_TRUE(store->ReadPage(2, &page).ok());
        EXPECT_EQ(0, std::memcmp(page->data(), original.data() + 2 * kPage, kPage));
      }
    }
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_TRUE(Leftovers(dir).empty());
  }
}

// Unnamed copies that cannot be linked in are copied into a named file at
// Commit, with the original's permissions; new files appear as usual.
TEST(WriteStore, UnnamedCopiesThatCannotBeLinkedAreCopiedAtCommit) {
  // In such a run the mode is kNever for the whole process. This test would replace it with
  // kWithoutLinks and then restore kWhereAllowed, so the tests after it would no longer run with
  // named copies.
  if (kNamedCopies) GTEST_SKIP() << "named copies only in this run";
  std::string dir = TestDir();
  std::string path = CopyFixture("empty-adox.mdb", dir);
  ::chmod(path.c_str(), 0640);
  const std::string original = ReadFileBytes(path);
  SetUnnamedCopiesForTesting(UnnamedCopies::kWithoutLinks);
  // The mode is global to the process. Restoring it in a destructor also covers the early return
  // of a failed ASSERT, which would otherwise leave later tests in this mode.
  struct Restore {
    ~Restore() { SetUnnamedCopiesForTesting(UnnamedCopies::kWhereAllowed); }
  } restore;
  std::vector<uint8_t> a = Pattern(3);
  {
    std::unique_ptr<WriteStore> store;
    ASSERT_TRUE(WriteStore::Open(path, &store).ok());
    uint32_t page = 0;
    ASSERT_TRUE(store->AppendPage(a.data(), &page).ok());
    ASSERT_TRUE(store->Commit().ok());
  }
  EXPECT_EQ(ReadFileBytes(path), Concat(original, {a}));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  for (CreateMode mode : {CreateMode::kFailIfExists, CreateMode::kReplace}) {
    std::string created = dir + (mode == CreateMode::kReplace ? "/replaced.mdb" : "/new.mdb");
    // Gives kReplace a file to replace. Its three bytes must be gone afterwards, as the expected
    // image is the single appended page.
    if (mode == CreateMode::kReplace) WriteFileBytes(created, "old");
    std::unique_ptr<WriteStore> store;
    ASSERT_TRUE(WriteStore::Create(created, mode, kPage, &store).ok());
    uint32_t page = 0;
    ASSERT_TRUE(store->AppendPage(a.data(), &page).ok());
    ASSERT_TRUE(store->Commit().ok());
    store.reset();
    EXPECT_EQ(ReadFileBytes(created), Concat("", {a}));
  }
  EXPECT_TRUE(Leftovers(dir).empty());
}

TEST(WriteStore, WritingContinuesAfterCommitAndAbortReturnsToTheLastCommit) {
  std::string dir = TestDir();
  std::string path = CopyFixture("empty-adox.mdb", dir);
  const std::string original = ReadFileBytes(path);
  std::unique_ptr<WriteStore> store;
  ASSERT_TRUE(WriteStore::Open(path, &store).ok());
  std::vector<uint8_t> a = Pattern(1), b = Pattern(2);
  uint32_t page = 0;
  ASSERT_TRUE(store->AppendPage(a.data(), &page).ok());
  ASSERT_TRUE(store->Commit().ok());
  const std::string first = Concat(original, {a});
  EXPECT_EQ(ReadFileBytes(path), first);
  // Commit puts a different file at the path, so a lock on the old one would no longer keep
  // anybody out. The child opens by path and so meets the new file.
  EXPECT_EQ(ExitCode(RunInChild([&] { return SecondWriterRefused(path); })), 0) << "the new file stays locked";

  // Here page is still the number of the page committed above; the AppendPage on the next line
  // overwrites the variable. One committed page and one new page are thus both changed before the
  // Abort.
  ASSERT_TRUE(store->WritePage(page, b.data()).ok());
  ASSERT_TRUE(store->AppendPage(b.data(), &page).ok());
  ASSERT_TRUE(store->Flush().ok());
  EXPECT_EQ(ReadFileBytes(path), first);
  store->Abort();
  // Abort goes back to the last Commit and not to the state at opening, so the page from the first
  // commit still counts.
  EXPECT_EQ(store->page_count(), first.size() / kPage);
  store.reset();
  EXPECT_EQ(ReadFileBytes(path), first);
  EXPECT_TRUE(Leftovers(dir).empty());
}

TEST(WriteStore, CacheKeepsPagesCoherentAndWritesInLargeRuns) {
  // A file that counts writes, over memory.
  struct CountingFile : WritableFile {
    std::string data;
    std::vector<size_t> writes;
    // A read past the end fails instead of returning zeros, so a store that asks the file for a
    // page it has not written yet shows up as an error.
    Status ReadAt(uint64_t offset, size_t n, uint8_t* out) override {
      if (offset + n > data.size()) return Status::Error(kErrFail, "short");
      std::memcpy(out, data.data() + offset, n);
      return Status();
    }
    uint64_t Size() const override { return data.size(); }
    Status WriteAt(uint64_t offset, const uint8_t* p, size_t n) override {
      // Grows the buffer with zeros up to the end of the write, so writes may arrive in any order.
      if (data.size() < offset + n) data.resize(offset + n);
      std::memcpy(data.data() + offset, p, n);
      writes.push_back(n);
      return Status();
    }
    Status Truncate(uint64_t size) override {
      data.resize(size);
      return Status();
    }
    Status Commit() override { return Status(); }
    void Abort() override {}
  };
  auto owned = std::make_unique<CountingFile>();
  // The store owns the file from the next line on. This plain pointer stays valid because the
  // store is a local that lives to the end of the test.
  CountingFile* file = owned.get();
  // Page size, a database key of 0 so that bytes arrive in the file as they are, and a cache of 16
  // pages.
  WriteStore store(std::move(owned), kPage, 0, 16);

  std::vector<std::vector<uint8_t>> model;
  for (uint32_t i = 0; i < 2000; ++i) {
    model.push_back(Pattern(i));
    uint32_t page = 0;
    ASSERT_TRUE(store.AppendPage(model.back().data(), &page).ok());
  }
  ASSERT_TRUE(store.Flush().ok());
  // Appending in page order becomes few large writes, not one per page.
  EXPECT_LE(file->writes.size(), 2000u / 16 + 1);
  for (size_t i = 0; i + 1 < file->writes.size(); ++i) EXPECT_GE(file->writes[i], 16u * kPage);

  // Random reads and overwrites against a model, through a tiny cache.
  std::mt19937 gen(42);
  // The cache holds 16 of 2000 pages, so most reads have to fetch a page that was evicted earlier,
  // including pages changed a moment ago. The seeds start at 10000, apart from the 0 to 1999 used
  // for the first content, so a stale page does not pass for a new one.
  for (int step = 0; step < 5000; ++step) {
    uint32_t p = gen() % 2000;
    if (gen() % 3 == 0) {
      model[p] = Pattern(10000 + step);
      ASSERT_TRUE(store.WritePage(p, model[p].data()).ok());
    } else {
      PageRef page;
      ASSERT_TRUE(store.ReadPage(p, &page).ok());
      ASSERT_EQ(*page, model[p]) << "page " << p << " at step " << step;
    }
  }
  // A reader may keep a PageRef across a write, so WritePage has to give the page a new buffer
  // rather than change the shared one. The separate copy of the bytes is needed because comparing
  // held with itself would show nothing.
  PageRef held;
  ASSERT_TRUE(store.ReadPage(5, &held).ok());
  const std::vector<uint8_t> held_copy = *held;
  std::vector<uint8_t> five = Pattern(99);
  ASSERT_TRUE(store.WritePage(5, five.data()).ok());
  EXPECT_EQ(*held, held_copy) << "a page handed out never changes";
  model[5] = five;
  // Commit must write out what is still in the cache, as the comparison that follows looks at the
  // file's bytes directly and not through the store.
  ASSERT_TRUE(store.Commit().ok());
  ASSERT_EQ(file->data.size(), 2000u * kPage);
  for (uint32_t p = 0; p < 2000; ++p)
    ASSERT_EQ(0, std::memcmp(file->data.data() + size_t(p) * kPage, model[p].data(), kPage)) << "page " << p;
}

TEST(WriteStore, RollingBackToASavepointRestoresPagesAndDropsAppendedOnes) {
  struct Case {
    const char* name;
    bool release_first;
    // How many pages of old content the store may keep in memory for a rollback. The last case
    // sets 2, and its statement overwrites five different existing pages, so some of the old
    // content has to go to the temporary file.
    size_t undo_memory_pages;
  };
  for (const Case& c : {Case{"one statement", false, WriteStore::kDefaultUndoMemoryPages},
                        Case{"released, then a second statement", true, WriteStore::kDefaultUndoMemoryPages},
                        Case{"old content moved to the temporary file", false, 2}}) {
    SCOPED_TRACE(c.name);
    const bool release_first = c.release_first;
    std::string dir = TestDir();
    std::string path = CopyFixture("indexTest.mdb", dir);
    const std::string original = ReadFileBytes(path);
    const uint32_t pages = uint32_t(original.size() / kPage);
    std::unique_ptr<WriteStore> store;
    ASSERT_TRUE(WriteStore::Open(path, &store, 64).ok());
    store->set_undo_memory_pages(c.undo_memory_pages);

    // Kept work before the statement: page 3 changed, one page appended.
    std::vector<uint8_t> kept = Pattern(1);
    uint32_t kept_page = 0;
    ASSERT_TRUE(store->WritePage(3, kept.data()).ok());
    ASSERT_TRUE(store->AppendPage(kept.data(), &kept_page).ok());
    // What was written before this point is uncommitted but must survive the rollback, so the undo
    // has to restore page 3 to its changed content and not to what the database file holds.
    store->SetSavepoint();
    // Releasing makes the change to page 4 part of the kept work. The rollback then goes back to
    // the second savepoint and must leave that change alone.
    if (release_first) {
      std::vector<uint8_t> second = Pattern(2);
      ASSERT_TRUE(store->WritePage(4, second.data()).ok());
      store->ReleaseSavepoint();
      store->SetSavepoint();
    }
    // The expected state is read through the store, because the file on disk does not have the
    // kept changes yet. The lambda returns a value, so it uses EXPECT_TRUE; ASSERT_TRUE needs a
    // function that returns void.
    const std::string at_savepoint = [&] {
      std::string out;
      for (uint32_t p = 0; p < store->page_count(); ++p) {
        PageRef page;
        EXPECT_TRUE(store->ReadPage(p, &page).ok());
        out.append(reinterpret_cast<const char*>(page->data()), kPage);
      }
      return out;
    }();

    // The statement: the kept pages, pages that were cached and pages that
    // were not, appended pages (some flushed to the file).
    std::vector<uint8_t> junk = Pattern(3);
    // Page 3 comes twice on purpose: the second write must not record the junk of the first as the
    // old content. kept_page did not exist in the database file, so its old content can come from
    // the store alone.
    for (uint32_t p : {3u, kept_page, 5u, 6u, 3u, pages - 1}) ASSERT_TRUE(store->WritePage(p, junk.data()).ok());
    uint32_t added = 0;
    // Appending ends at page number pages + 30, as kept_page took number pages. The Flush makes
    // the working copy longer than the state to return to, so the rollback has to deal with the
    // file as well as the cache.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(store->AppendPage(junk.data(), &added).ok());
    ASSERT_TRUE(store->Flush().ok());
    ASSERT_TRUE(store->RollbackToSavepoint().ok());
    // Rolling back also ends the savepoint; a further statement would have to set its own.
    EXPECT_FALSE(store->has_savepoint());
    PageRef gone;
    // The page limit must be checked before the cache, which may still hold the dropped page. This
    // refused read does not spoil the store, as the Commit further down has to succeed.
    EXPECT_FALSE(store->ReadPage(added, &gone).ok()) << "the last page appended, still in the cache";

    ASSERT_EQ(store->page_count(), at_savepoint.size() / kPage);
    for (uint32_t p = 0; p < store->page_count(); ++p) {
      PageRef page;
      ASSERT_TRUE(store->ReadPage(p, &page).ok());
      ASSERT_EQ(0, std::memcmp(page->data(), at_savepoint.data() + size_t(p) * kPage, kPage)) << "page " << p;
    }
    ASSERT_TRUE(store->Commit().ok());
    EXPECT_EQ(ReadFileBytes(path), at_savepoint);
    // Page numbers given back are handed out again.
    std::vector<uint8_t> next = Pattern(4);
    // Appending continues right at the restored end. Reading the page back shows that the new
    // content wins over the dropped page that had the same number.
    ASSERT_TRUE(store->AppendPage(next.data(), &added).ok());
    EXPECT_EQ(added, at_savepoint.size() / kPage);
    ASSERT_TRUE(store->ReadPage(added, &gone).ok());
    EXPECT_EQ(*gone, next);
  }
}

TEST(WriteStore, RefusesPagesOutsideTheFileAndBeyondTwoGigabytes) {
  std::string dir = TestDir();
  std::string path = CopyFixture("empty-adox.mdb", dir);
  std::unique_ptr<WriteStore> store;
  ASSERT_TRUE(WriteStore::Open(path, &store).ok());
  // 524288 pages of 4096 bytes are 2147483648 bytes, which is 2 GiB.
  EXPECT_EQ(store->max_pages(), 524288u);
  PageRef page;
  EXPECT_EQ(store->ReadPage(store->page_count(), &page).code(), kErrFail);
  std::vector<uint8_t> data = Pattern(3);
  // Pages are numbered from 0, so page_count() is the first number outside the file. Unlike a
  // refused read, a refused write sticks: the store keeps the error and Commit returns it, so a
  // half-done change cannot reach the database.
  EXPECT_EQ(store->WritePage(store->page_count(), data.data()).code(), kErrFail);
  EXPECT_EQ(store->Commit().code(), kErrFail) << "the first error is kept";
}

TEST(WriteStore, CommitThroughASymbolicLinkReplacesItsTargetAndKeepsTheLink) {
  std::string dir = TestDir();
  fs::create_directories(dir + "/data");
  std::string target = CopyFixture("empty-adox.mdb", dir + "/data");
  std::string link = dir + "/link.mdb";
  // The target is relative and so counts from the folder of the link, not from the current
  // directory of the test.
  fs::create_symlink("data/empty-adox.mdb", link);
  const std::string original = ReadFileBytes(target);

  // Nothing written: the file is left alone, not even replaced by a copy.
  struct stat before, after;
  // A replaced file would have a new inode number, so equal numbers show that the empty Commit did
  // not rename a copy into place, which comparing bytes could not tell.
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  std::unique_ptr<WriteStore> store;
  ASSERT_TRUE(WriteStore::Open(link, &store).ok());
  ASSERT_TRUE(store->Commit().ok());
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  std::vector<uint8_t> data = Pattern(8);
  uint32_t page = 0;
  ASSERT_TRUE(store->AppendPage(data.data(), &page).ok());
  ASSERT_TRUE(store->Commit().ok());
  store.reset();
  // A rename onto the link's own name would turn the link into a regular file, so the store has to
  // resolve it first and replace the target.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFileBytes(target), Concat(original, {data}));
  // Both folders are checked because the hidden copy may be put beside the link or beside its
  // target.
  EXPECT_TRUE(Leftovers(dir).empty());
  EXPECT_TRUE(Leftovers(dir + "/data").empty());
}

// --- Locks -----------------------------------------------------------------

TEST(WriteStoreLocks, ASecondWriterAndReadersAreRefusedWhileWeWrite) {
  std::string dir = TestDir();
  std::string path = CopyFixture("empty-adox.mdb", dir);
  {
    std::unique_ptr<WriteStore> store;
    ASSERT_TRUE(WriteStore::Open(path, &store).ok());
    // Another process, and another open in this one.
    EXPECT_EQ(ExitCode(RunInChild([&] { return SecondWriterRefused(path); })), 0);
    // This needs a lock that belongs to the open file: classic POSIX record locks belong to the
    // process and would let a second open in the same process through.
    EXPECT_EQ(SecondWriterRefused(path), 0);
    std::unique_ptr<WriteStore> second;
    Status s = WriteStore::Open(path, &second);
    EXPECT_EQ(s.code(), kErrFail);
    EXPECT_EQ(ExitCode(RunInChild([&] { return ReaderRefused(path); })), 0);
    EXPECT_EQ(ReaderRefused(path), 0);
    // Through a symbolic link as well.
    std::string link = dir + "/link.mdb";
    // The lock has to follow the file and not the name it was opened by, so another name for the
    // same file is refused too.
    fs::create_symlink(path, link);
    EXPECT_EQ(SecondWriterRefused(link), 0);
  }
  std::unique_ptr<Database> db;
  EXPECT_TRUE(Database::Open(path, "", &db).ok());
  // And the other way: a reader keeps writers out.
  std::unique_ptr<WritableFile> f;
  // The reader is open in this very process, so the refusal is checked here and then from a child.
  // Once db goes, the same open must succeed.
  Status s = OpenFileForWrite(path, &f);
  EXPECT_EQ(s.code(), kErrFail);
  EXPECT_EQ(ExitCode(RunInChild([&] { return SecondWriterRefused(path); })), 0);
  db.reset();
  EXPECT_TRUE(OpenFileForWrite(path, &f).ok());
}

TEST(WriteStoreLocks, MissingReadOnlyAndReplacedFiles) {
  std::string dir = TestDir();
  std::unique_ptr<WritableFile> f;
  Status s = OpenFileForWrite(dir + "/missing.mdb", &f);
  EXPECT_EQ(s.code(), kErrFail);
  EXPECT_NE(s.description().find("Could not find file"), std::string::npos);

  if (::geteuid() != 0) {  // root writes read-only files anyway
    std::string ro = CopyFixture("empty-adox.mdb", dir);
    ::chmod(ro.c_str(), 0444);
    EXPECT_EQ(OpenFileForWrite(ro, &f).code(), kErrFail);
  }

  // A program that ignores locks replaced the file while we wrote: its file
  // must survive.
  std::string path = CopyFixture("empty-jet.mdb", dir);
  std::unique_ptr<WriteStore> store;
  ASSERT_TRUE(WriteStore::Open(path, &store).ok());
  std::vector<uint8_t> data = Pattern(4);
  uint32_t page = 0;
  ASSERT_TRUE(store->AppendPage(data.data(), &page).ok());
  // Another fixture than the one being written, so the bytes show whose file is at the path in the
  // end.
  const std::string theirs = ReadFileBytes(testing::FixturePath("jet4/empty-adox.mdb"));
  WriteFileBytes(dir + "/theirs", theirs);
  // The rename puts a different file at the path while the store still has its lock on the old
  // one. Writing into the path instead would change the same file and not test this.
  fs::rename(dir + "/theirs", path);
  // Commit has to notice that the path no longer leads to the file it opened, and refuse rather
  // than rename its copy over the other program's file.
  s = store->Commit();
  EXPECT_EQ(s.code(), kErrFail);
  EXPECT_NE(s.description().find("another program"), std::string::npos) << s.description();
  store.reset();
  EXPECT_EQ(ReadFileBytes(path), theirs);
  EXPECT_TRUE(Leftovers(dir).empty());
}

// --- New databases ---------------------------------------------------------

TEST(WriteStoreCreate, NewFileAppearsOnlyAtCommit) {
  std::string dir = TestDir();
  const std::string adox = ReadFileBytes(testing::FixturePath("jet4/empty-adox.mdb"));
  std::string path = dir + "/new.mdb";
  {
    std::unique_ptr<WriteStore> store;
    ASSERT_TRUE(WriteStore::Create(path, CreateMode::kFailIfExists, kPage, &store).ok());
    EXPECT_EQ(store->page_count(), 0u);
    // Feeds the fixture in page by page. Its size has to be a multiple of kPage, as AppendPage
    // reads a full page from the pointer.
    for (size_t off = 0; off < adox.size(); off += kPage) {
      uint32_t page = 0;
      ASSERT_TRUE(store->AppendPage(reinterpret_cast<const uint8_t*>(adox.data() + off), &page).ok());
    }
    std::unique_ptr<Database> view;
    ASSERT_TRUE(Database::OpenPages(store.get(), "", &view).ok());
    EXPECT_FALSE(fs::exists(path));
    // A second creator of the same name is refused at Commit.
    {
      // The rival is created while the name is still free, so Create has no reason to refuse it.
      // The store then commits first, and the rival's own Commit must find the name taken instead
      // of replacing the file.
      std::unique_ptr<WriteStore> rival;
      ASSERT_TRUE(WriteStore::Create(path, CreateMode::kFailIfExists, kPage, &rival).ok());
      ASSERT_TRUE(store->Commit().ok());
      uint32_t page = 0;
      ASSERT_TRUE(rival->AppendPage(reinterpret_cast<const uint8_t*>(adox.data()), &page).ok());
      EXPECT_EQ(rival->Commit().code(), kErrFail);
    }
    EXPECT_EQ(ReadFileBytes(path), adox);
    // The umask can be read only by setting it, so it is set to 0 and put back at once. With a
    // mask of 022, for example, the new file must have 0666 & ~022 = 0644.
    const auto mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0666 & ~mask));
  }
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  db.reset();
  EXPECT_TRUE(Leftovers(dir).empty());

  std::unique_ptr<WriteStore> store;
  // With the name already taken, Create itself refuses, and no work is lost at Commit.
  EXPECT_EQ(WriteStore::Create(path, CreateMode::kFailIfExists, kPage, &store).code(), kErrFail);
  // Replacing keeps the old file until Commit, and is refused while the old one is in use.
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  EXPECT_EQ(WriteStore::Create(path, CreateMode::kReplace, kPage, &store).code(), kErrFail);
  db.reset();
  ASSERT_TRUE(WriteStore::Create(path, CreateMode::kReplace, kPage, &store).ok());
  std::vector<uint8_t> data = Pattern(5);
  uint32_t page = 0;
  ASSERT_TRUE(store->AppendPage(data.data(), &page).ok());
  // Without the flush the page might still be in the cache, and finding the old file unchanged
  // would prove little.
  ASSERT_TRUE(store->Flush().ok());
  EXPECT_EQ(ReadFileBytes(path), adox);
  ASSERT_TRUE(store->Commit().ok());
  EXPECT_EQ(ReadFileBytes(path), Concat("", {data}));
}

// A new database that replaces a file takes the old file's owner,
// permission bits and place behind a link; one whose name was free is never
// put over a file that appeared there meanwhile.
TEST(WriteStoreCreate, AReplacementKeepsOwnerModeAndLinkAndNeverTakesAFileThatAppeared) {
  std::string dir = TestDir();
  fs::create_directories(dir + "/data");
  std::string target = CopyFixture("empty-adox.mdb", dir + "/data");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // Root gives the file to another user, so that keeping the owner differs from creating the file
  // as oneself. Other users cannot do that and keep their own id, which makes the later check
  // weaker but still true.
  const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();
  // The -1 leaves the group as it is.
  ASSERT_EQ(::chown(target.c_str(), owner, uid_t(-1)), 0);
  std::string link = dir + "/link.mdb";
  fs::create_symlink("data/empty-adox.mdb", link);
  const std::string old = ReadFileBytes(target);

  std::unique_ptr<WritableFile> f;
  ASSERT_TRUE(CreateFileForWrite(link, CreateMode::kReplace, &f).ok());
  // The new database starts empty even though it takes the place of a file; the old bytes are
  // reached separately, through ReadReplaced.
  EXPECT_EQ(f->Size(), 0u);
  std::string head(32, '\0');
  ASSERT_TRUE(f->ReadReplaced(0, head.size(), reinterpret_cast<uint8_t*>(head.data())).ok());
  EXPECT_EQ(head, old.substr(0, head.size()));
  std::vector<uint8_t> data = Pattern(11);
  ASSERT_TRUE(f->WriteAt(0, data.data(), data.size()).ok());
  ASSERT_TRUE(f->Commit().ok());
  f.reset();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFileBytes(target), Concat("", {data}));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask 07777 takes in the setuid, setgid and sticky bits too, so an extra bit would fail the
  // comparison.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_TRUE(Leftovers(dir).empty());
  EXPECT_TRUE(Leftovers(dir + "/data").empty());

  std::string fresh = dir + "/fresh.mdb";
  ASSERT_TRUE(CreateFileForWrite(fresh, CreateMode::kReplace, &f).ok());
  // The name was free when the file was created, so there is nothing replaced to read. This
  // refusal does not stop the write that follows.
  EXPECT_EQ(f->ReadReplaced(0, head.size(), reinterpret_cast<uint8_t*>(head.data())).code(), kErrFail);
  ASSERT_TRUE(f->WriteAt(0, data.data(), data.size()).ok());
  // The file appears between creation and Commit. kReplace covers the file found at creation, not
  // one that came later, so Commit must refuse and leave these bytes alone.
  WriteFileBytes(fresh, "theirs");
  Status s = f->Commit();
  EXPECT_EQ(s.code(), kErrFail);
  EXPECT_NE(s.description().find("already exists"), std::string::npos) << s.description();
  f.reset();
  EXPECT_EQ(ReadFileBytes(fresh), "theirs");
  EXPECT_TRUE(Leftovers(dir).empty());
}

// Run by a user who may not give the new file the old one's group (the old
// file is its own, of a group it is not in): the old group's permission
// bits would pass to the user's own group, whose members never had them.
// The new file keeps the owner's bits and gives the group none.
TEST(WriteStoreCreate, ANewFileThatCannotKeepTheGroupGivesNoGroupAccess) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of a group its owner is not in needs root to make";
  std::string dir = TestDir();
  // The child gives up root below and still has to create its copy in this folder.
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "a new database" : "a changed one");
    std::string path = CopyFixture("empty-adox.mdb", dir);
    // The file belongs to user 65534 but to group 0, which the child leaves, so the child cannot
    // give that group to a new file.
    ASSERT_EQ(::chown(path.c_str(), 65534, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const int status = RunInChild([&] {
      // The order matters: setgid and setgroups need root's rights, which setuid gives up for
      // good. Clearing the supplementary groups makes sure that the child is not still in group 0
      // through that list.
      if (::setgid(65534) != 0 || ::setgroups(0, nullptr) != 0 || ::setuid(65534) != 0) return 2;
      std::unique_ptr<WritableFile> f;
      if (!(replace ? CreateFileForWrite(path, CreateMode::kReplace, &f) : OpenFileForWrite(path, &f)).ok()) return 3;
      std::vector<uint8_t> data = Pattern(31);
      if (!f->WriteAt(0, data.data(), data.size()).ok()) return 4;
      return f->Commit().ok() ? 0 : 5;
    });
    ASSERT_EQ(ExitCode(status), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_NE(st.st_gid, 0u);
    // Of 0640 the owner's read and write bits stay and the group's read bit goes, which leaves
    // 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(Leftovers(dir).empty());
    fs::remove(path);
  }
}

// A link whose file is not there yet (a script points "current.mdb" at
// today's file before the run): the new database appears where the link
// leads, and the link stays. Links that lead nowhere a file can be are
// refused for what they are.
TEST(WriteStoreCreate, ANewDatabaseThroughALinkToNoFileYetAppearsAtItsEnd) {
  std::string dir = TestDir();
  fs::create_directories(dir + "/data");
  fs::create_symlink("data/today.mdb", dir + "/current.mdb");
  // A link to a link: chain.mdb leads to current.mdb and from there to data/today.mdb, so
  // resolving a single step would stop at a link.
  fs::create_symlink("current.mdb", dir + "/chain.mdb");
  fs::create_symlink(dir + "/data/absolute.mdb", dir + "/absolute-link.mdb");
  const std::vector<uint8_t> data = Pattern(21);
  struct Case {
    const char* link;
    const char* end;  // where the file appears, under dir
  };
  const Case cases[] = {
      {"current.mdb", "data/today.mdb"},
      {"chain.mdb", "data/today.mdb"},
      {"absolute-link.mdb", "data/absolute.mdb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // The first two cases end at the same file. Without the removal, the second would find the
    // first one's database and no longer test a link to a file that is not there yet.
    fs::remove(dir + "/" + c.end);
    std::unique_ptr<WritableFile> f;
    Status s = CreateFileForWrite(dir + "/" + c.link, CreateMode::kReplace, &f);
    ASSERT_TRUE(s.ok()) << s.description();
    ASSERT_TRUE(f->WriteAt(0, data.data(), data.size()).ok());
    s = f->Commit();
    ASSERT_TRUE(s.ok()) << s.description();
    f.reset();
    EXPECT_TRUE(fs::is_symlink(dir + "/" + c.link));
    EXPECT_EQ(ReadFileBytes(dir + "/" + c.end), Concat("", {data}));
    EXPECT_TRUE(Leftovers(dir).empty());
    EXPECT_TRUE(Leftovers(dir + "/data").empty());
  }

  fs::create_symlink("missing/x.mdb", dir + "/no-folder.mdb");
  // Two links that point at each other, so resolving has to end with an error instead of going
  // round for ever.
  fs::create_symlink("loop-b.mdb", dir + "/loop-a.mdb");
  fs::create_symlink("loop-a.mdb", dir + "/loop-b.mdb");
  const std::pair<const char*, const char*> refused[] = {
      {"no-folder.mdb", "Could not find file"},
      {"loop-a.mdb", "Too many levels of symbolic links"},
  };
  for (const auto& [link, why] : refused) {
    SCOPED_TRACE(link);
    std::unique_ptr<WritableFile> f;
    const Status s = CreateFileForWrite(dir + "/" + link, CreateMode::kReplace, &f);
    EXPECT_EQ(s.code(), kErrFail);
    EXPECT_NE(s.description().find(why), std::string::npos) << s.description();
    EXPECT_TRUE(fs::is_symlink(dir + "/" + link));
  }
}

// A link in a folder everyone may write to (sticky, as /tmp and /dev/shm)
// that another user made is not followed, as Linux's protected_symlinks
// does not follow it: else anyone could point a run of root's at any file
// of the system, an existing one or one not there yet. Our own links there
// are followed.
TEST(WriteStoreLocks, ALinkAnotherUserMadeInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
  std::string dir = TestDir();
  const std::string shared = dir + "/shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  fs::create_directories(dir + "/private");
  const std::string victim = CopyFixture("empty-adox.mdb", dir + "/private");
  const std::string old = ReadFileBytes(victim);
  // Makes a link in the shared folder and gives it to owner. lchown changes the link itself, where
  // chown would follow it and change the owner of the target.
  auto link = [&](const std::string& name, const std::string& to, uid_t owner) {
    const std::string at = shared + "/" + name;
    fs::create_symlink(to, at);
    EXPECT_EQ(::lchown(at.c_str(), owner, owner), 0);
    return at;
  };
  // Three shapes of the same rule: a link to an existing file, a link to a name not there yet, and
  // a link that stands for a folder in the middle of the path. The last shows that checking the
  // final component alone is not enough.
  const std::string theirs = link("theirs.mdb", victim, 65534);
  const std::string theirs_new = link("theirs-new.mdb", dir + "/private/planted.mdb", 65534);
  const std::string through = link("dir", dir + "/private", 65534) + "/empty-adox.mdb";
  for (const std::string& path : {theirs, theirs_new, through}) {
    SCOPED_TRACE(path);
    std::unique_ptr<WritableFile> f;
    for (const bool replace : {true, false}) {
      // Both ways of getting a writable file must give this refusal. For the link to a name not
      // there yet, that means the link's owner is judged before the absence of the file is
      // reported.
      const Status s = replace ? CreateFileForWrite(path, CreateMode::kReplace, &f) : OpenFileForWrite(path, &f);
      f.reset();
      EXPECT_EQ(s.code(), kErrFail);
      EXPECT_NE(s.description().find("a link that another user made in a folder everyone may write to"),
                std::string::npos)
          << s.description();
    }
  }
  EXPECT_EQ(ReadFileBytes(victim), old);
  EXPECT_FALSE(fs::exists(dir + "/private/planted.mdb"));

  const std::string ours = link("ours.mdb", victim, 0);
  std::unique_ptr<WritableFile> f;
  ASSERT_TRUE(OpenFileForWrite(ours, &f).ok());
  std::vector<uint8_t> data = Pattern(41);
  ASSERT_TRUE(f->WriteAt(0, data.data(), data.size()).ok());
  ASSERT_TRUE(f->Commit().ok());
  f.reset();
  // The file was opened for writing and not replaced, so the write at offset 0 changes its first
  // 4096 bytes, and the comparison covers just those.
  EXPECT_EQ(ReadFileBytes(victim).substr(0, data.size()), std::string(data.begin(), data.end()));
  EXPECT_TRUE(fs::is_symlink(ours));
}

// --- Password-protected and encoded databases -------------------------------

// The fixture with a database key (every page but 0 RC4-coded) and a password.
std::string EncodedCopy(const std::string& plain, uint32_t key, const std::string& password_ascii) {
  std::string out = plain;
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  // The header mask is its own inverse: the first call uncovers the fields, the one further down
  // covers them again. Edits made outside the pair would be garbled when the header is read.
  EXPECT_TRUE(ToggleHeaderMask(p, out.size(), JetVersion::kJet4).ok());
  Put32(p + 0x3E, key);
  uint8_t mask[4];
  // The date is truncated to a whole number before it becomes the mask: 37000.5 gives 37000, which
  // is 0x9088. The four mask bytes then repeat over the 40-byte password field.
  Put32(mask, uint32_t(int32_t(GetDouble(p + 0x72))));
  for (int i = 0; i < 40; ++i) {
    // Even positions take a character and odd ones a zero, which makes UTF-16LE out of ASCII.
    // "Secret9" fills the first 14 bytes; in the other 26 the character is 0, so they hold the
    // bare mask.
    uint8_t c = size_t(i / 2) < password_ascii.size() && i % 2 == 0 ? uint8_t(password_ascii[i / 2]) : 0;
    p[0x42 + i] = c ^ mask[i % 4];
  }
  EXPECT_TRUE(ToggleHeaderMask(p, out.size(), JetVersion::kJet4).ok());
  for (uint32_t page = 1; page < out.size() / kPage; ++page) {
    uint8_t k[4];
    // The page number is mixed into the key, so equal pages at different places are coded
    // differently. With the key 0x5A3C19E7, page 1 uses 0x5A3C19E6. Page 0 is left out of the loop
    // because it holds the header with the key.
    Put32(k, key ^ page);
    Rc4(k, 4, p + size_t(page) * kPage, kPage);
  }
  return out;
}

TEST(WriteStoreEncoding, EncodedPagesRoundTripAndThePasswordStays) {
  std::string dir = TestDir();
  const std::string plain = ReadFileBytes(testing::FixturePath("jet4/indexTest.mdb"));
  const uint32_t key = 0x5A3C19E7;
  std::string path = dir + "/protected.mdb";
  WriteFileBytes(path, EncodedCopy(plain, key, "Secret9"));
  {
    // Opens the hand-made file with the reader first, so that a mistake in EncodedCopy is not
    // taken for a fault of the store.
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(path, "Secret9", &db).ok()) << "the fixture itself must be readable";
  }

  std::unique_ptr<WriteStore> store;
  // The store is given no password: it takes the key from the header and hands out decoded pages,
  // which is why page 2 can be compared with the plain fixture.
  ASSERT_TRUE(WriteStore::Open(path, &store).ok());
  EXPECT_EQ(store->database_key(), key);
  PageRef page;
  ASSERT_TRUE(store->ReadPage(2, &page).ok());
  EXPECT_EQ(0, std::memcmp(page->data(), plain.data() + 2 * kPage, kPage));
  std::vector<uint8_t> data = Pattern(6);
  uint32_t added = 0;
  ASSERT_TRUE(store->AppendPage(data.data(), &added).ok());
  // Rewrite an existing page with its own content: it must be coded the same.
  ASSERT_TRUE(store->WritePage(2, page->data()).ok());
  ASSERT_TRUE(store->Commit().ok());
  store.reset();

  const std::string disk = ReadFileBytes(path);
  ASSERT_EQ(disk.size(), plain.size() + kPage);
  // Compares the entire old range, page 0 included, so it shows that the header with key and
  // password is unchanged as well as that page 2 was coded as before.
  EXPECT_EQ(disk.substr(0, plain.size()), EncodedCopy(plain, key, "Secret9"));
  std::vector<uint8_t> expected = data;
  uint8_t k[4];
  // The appended page must be coded with its own number, so the expected bytes are computed here
  // without the store's help.
  Put32(k, key ^ added);
  Rc4(k, 4, expected.data(), kPage);
  EXPECT_EQ(0, std::memcmp(disk.data() + plain.size(), expected.data(), kPage));

  std::unique_ptr<Database> db;
  // The password differs in the case of one letter, so this also shows that the comparison is
  // case-sensitive.
  EXPECT_EQ(Database::Open(path, "secret9", &db).code(), kErrAuthFailed);
  ASSERT_TRUE(Database::Open(path, "Secret9", &db).ok());
  EXPECT_EQ(db->header().password, "Secret9");
  ASSERT_TRUE(db->pager().Read(added, &page).ok());
  EXPECT_EQ(*page, data);
}

// --- Crashes -----------------------------------------------------------------

TEST(WriteStoreCrash, KilledWhileWritingLeavesTheOriginal) {
  std::string dir = TestDir();
  std::string path = CopyFixture("bigIndexTest.mdb", dir);
  const std::string original = ReadFileBytes(path);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    std::unique_ptr<WriteStore> store;
    if (!WriteStore::Open(path, &store, 32).ok()) ::_exit(1);
    // The loop has no normal end: the child writes until it is killed or a call fails. With a
    // cache of 32 pages, much has already gone out to the working copy by the time it signals at
    // page 500.
    for (uint32_t i = 0;; ++i) {
      std::vector<uint8_t> data = Pattern(i);
      uint32_t page = 0;
      if (!store->AppendPage(data.data(), &page).ok()) ::_exit(2);
      if (!store->WritePage(1 + i % 8, data.data()).ok()) ::_exit(2);
      if (i == 500 && ::write(ready[1], "x", 1) != 1) ::_exit(3);
    }
  }
  ::close(ready[1]);
  char c = 0;
  // If the child ends early, read returns 0 instead of waiting for ever, because the parent has
  // closed its own writing end of the pipe.
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the writer did not get going";
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(ready[0]);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  EXPECT_EQ(ReadFileBytes(path), original);
  // An unnamed copy goes with the killed process; a named one stays.
  EXPECT_EQ(Leftovers(dir).size(), CopiesWhileWriting(dir)) << "the killed writer's copy";
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  db.reset();
  // The next writer clears the dead one's copy.
  std::unique_ptr<WriteStore> store;
  ASSERT_TRUE(WriteStore::Open(path, &store).ok());
  // The count is the same as before this open, although a new copy now exists: with named copies
  // that is 1 and not 2, so the dead writer's copy must have been removed.
  EXPECT_EQ(Leftovers(dir).size(), CopiesWhileWriting(dir)) << "only our own copy";
  store.reset();
  EXPECT_TRUE(Leftovers(dir).empty());
}

// SIGKILL cannot be caught and lets no destructor run, so the process stops at the given stage of
// Commit as it would in a crash. The stage test matters because Commit calls the hook at more than
// one point.
void KillAtSynced(CommitStage stage) {
  if (stage == CommitStage::kSynced) ::raise(SIGKILL);
}
void KillAtNamed(CommitStage stage) {
  if (stage == CommitStage::kNamed) ::raise(SIGKILL);
}
void KillAtRenamed(CommitStage stage) {
  if (stage == CommitStage::kRenamed) ::raise(SIGKILL);
}

TEST(WriteStoreCrash, KilledDuringCommitLeavesTheOldOrTheNewFile) {
  struct Case {
    const char* name;
    CommitHook hook;
    bool expect_new;
  };
  for (const Case& c : {Case{"before the rename", KillAtSynced, false}, Case{"with the copy named", KillAtNamed, false},
                        Case{"after the rename", KillAtRenamed, true}}) {
    SCOPED_TRACE(c.name);
    std::string dir = TestDir();
    std::string path = CopyFixture("compIndexTest.mdb", dir);
    const std::string original = ReadFileBytes(path);
    std::vector<std::vector<uint8_t>> added;
    // The pages are made before the fork, so the child writes them and the parent can still build
    // the expected file from the same data.
    for (uint32_t i = 0; i < 300; ++i) added.push_back(Pattern(i));
    int status = RunInChild([&] {
      std::unique_ptr<WriteStore> store;
      if (!WriteStore::Open(path, &store, 64).ok()) return 1;
      for (const auto& data : added) {
        uint32_t page = 0;
        if (!store->AppendPage(data.data(), &page).ok()) return 2;
      }
      // Set inside the child, the hook does not reach the parent, whose own stores go on working
      // normally.
      SetCommitHookForTesting(c.hook);
      store->Commit();
      // Reached only if the hook did not kill the process, and the parent then reports it as an
      // unexpected exit.
      return 3;
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "exit " << ExitCode(status);
    EXPECT_EQ(ReadFileBytes(path), c.expect_new ? Concat(original, added) : original);
    std::unique_ptr<Database> db;
    EXPECT_TRUE(Database::Open(path, "", &db).ok());
    db.reset();
    // Here 1 is the wanted result: the refusal that SecondWriterRefused looks for did not happen.
    EXPECT_EQ(SecondWriterRefused(path), 1) << "the dead writer's lock is gone";
  }
}

// A writer killed between naming its copy and the rename leaves a hidden
// full-size copy, as earlier versions left ".name.quillory-new-PID-N"
// databases beside a file they replaced (beside the link when the name was
// one). The next writer of the file removes both, however it opens the
// file, but never a copy that another process holds, nor a file of another
// name.
TEST(WriteStoreCrash, StaleCopiesOfBothFormsGoWithTheNextWriter) {
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "opened for writing");
    std::string dir = TestDir();
    fs::create_directories(dir + "/links");
    std::string path = CopyFixture("compIndexTest.mdb", dir);
    std::string link = dir + "/links/link.mdb";
    fs::create_symlink("../compIndexTest.mdb", link);
    const std::string original = ReadFileBytes(path);
    int status = RunInChild([&] {
      std::unique_ptr<WriteStore> store;
      if (!WriteStore::Open(path, &store).ok()) return 1;
      std::vector<uint8_t> data = Pattern(1);
      uint32_t page = 0;
      if (!store->AppendPage(data.data(), &page).ok()) return 2;
      SetCommitHookForTesting(KillAtNamed);
      store->Commit();
      return 3;
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "exit " << ExitCode(status);
    // Exactly one copy is expected in either mode, as at this stage even a copy that began without
    // a name has been given one.
    ASSERT_EQ(Leftovers(dir).size(), 1u) << "the killed writer's copy";
    EXPECT_EQ(ReadFileBytes(path), original);
    // Five hidden files join the killed writer's copy: one beside the file, one beside the link,
    // one that gets locked below, one whose process part is not a number, and one that belongs to
    // another database.
    for (const std::string& name : {dir + "/.compIndexTest.mdb.quillory-new-4242-17",
                                    dir + "/links/.link.mdb.quillory-new-4242-18", dir + "/.compIndexTest.mdb.quillory-new-1-1",
                                    dir + "/.compIndexTest.mdb.quillory-new-x-1", dir + "/.other.mdb.quillory-new-1-2"})
      WriteFileBytes(name, original);
    testing::LockHeldElsewhere held(dir + "/.compIndexTest.mdb.quillory-new-1-1", testing::LockKind::kFlockShared);
    ASSERT_TRUE(held.held());

    std::unique_ptr<WritableFile> f;
    // Opening through the link makes the writer look in two folders, the link's and the target's.
    ASSERT_TRUE((replace ? CreateFileForWrite(link, CreateMode::kReplace, &f) : OpenFileForWrite(link, &f)).ok());
    f.reset();
    std::vector<std::string> left = Leftovers(dir);
    // Directory order is not defined, so the names are sorted before the comparison. Three remain:
    // the locked one, the one with "x" in place of a number, and the one of the other database.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".compIndexTest.mdb.quillory-new-1-1", ".compIndexTest.mdb.quillory-new-x-1",
                                              ".other.mdb.quillory-new-1-2"}));
    EXPECT_TRUE(Leftovers(dir + "/links").empty());
    EXPECT_EQ(ReadFileBytes(path), original);
  }
}

// --- Full disk -----------------------------------------------------------------

TEST(WriteStoreFullDisk, AFailedWriteIsKeptAndCommitRefuses) {
  // Writes fail once the disk holds `room` bytes.
  struct FullFile : WritableFile {
    std::string committed, data;
    uint64_t room = 0;
    Status error;
    Status ReadAt(uint64_t offset, size_t n, uint8_t* out) override {
      if (offset + n > data.size()) return Status::Error(kErrFail, "short");
      std::memcpy(out, data.data() + offset, n);
      return Status();
    }
    uint64_t Size() const override { return data.size(); }
    Status WriteAt(uint64_t offset, const uint8_t* p, size_t n) override {
      // Once a write has failed, later writes and Commit return the same error until Abort clears
      // it, even if a smaller write would still fit.
      if (!error.ok()) return error;
      if (offset + n > room) return error = Status::Error(kErrFail, "Disk or network error: No space left on device.");
      if (data.size() < offset + n) data.resize(offset + n);
      std::memcpy(data.data() + offset, p, n);
      return Status();
    }
    Status Truncate(uint64_t size) override {
      data.resize(size);
      return Status();
    }
    Status Commit() override {
      if (!error.ok()) return error;
      committed = data;
      return Status();
    }
    void Abort() override {
      data = committed;
      error = Status();
    }
  };
  const std::string adox = ReadFileBytes(testing::FixturePath("jet4/empty-adox.mdb"));
  auto owned = std::make_unique<FullFile>();
  FullFile* file = owned.get();
  file->committed = file->data = adox;
  // Leaves room for 10 pages beyond the fixture. With 4 more in the cache, the 50 appends below
  // cannot all succeed.
  file->room = adox.size() + 10 * kPage;
  std::unique_ptr<WriteStore> store;
  ASSERT_TRUE(WriteStore::OpenFile(std::move(owned), &store, 4).ok());

  Status failed;
  for (uint32_t i = 0; i < 50 && failed.ok(); ++i) {
    std::vector<uint8_t> data = Pattern(i);
    uint32_t page = 0;
    failed = store->AppendPage(data.data(), &page);
  }
  ASSERT_FALSE(failed.ok()) << "the cache must have spilled into the full file";
  EXPECT_EQ(failed.code(), kErrFail);
  EXPECT_NE(failed.description().find("No space left"), std::string::npos);
  std::vector<uint8_t> data = Pattern(77);
  // A later write must report the first failure, word for word, so that the user learns the cause
  // and not a consequence.
  EXPECT_EQ(store->WritePage(1, data.data()).description(), failed.description());
  Status commit = store->Commit();
  EXPECT_EQ(commit.code(), kErrFail);
  EXPECT_EQ(file->committed, adox);
  // Reading still works, and after Abort the store is back at the last commit.
  PageRef page;
  // The kept error blocks writing and committing but not reading, and Abort then clears it along
  // with the appended pages.
  EXPECT_TRUE(store->ReadPage(2, &page).ok());
  store->Abort();
  EXPECT_TRUE(store->status().ok());
  EXPECT_EQ(store->page_count(), adox.size() / kPage);
}

// In a child with a private mount namespace: a 256 KiB tmpfs holds the
// database; 77 when no tmpfs can be mounted here.
int FullTmpfs(const std::string& mount_point, const std::string& original, bool copy_fits) {
  if (::geteuid() == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return 77;
  } else {
    // Both ids are read before unshare, because in a new user namespace they are unmapped and
    // would come back as the overflow id.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
    // The kernel lets an unprivileged process write gid_map only after setgroups has been denied.
    // The maps then make this user id 0 inside the namespace, which is what allows the mount.
    WriteFileBytes("/proc/self/setgroups", "deny");
    WriteFileBytes("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    WriteFileBytes("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  // Makes the mounts private, so that the tmpfs does not spread to the namespace of the parent. It
  // goes away when the child exits.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  // The caller caps the fixture at 80 KiB. In 256 KiB the file and its copy take at most 160 KiB,
  // which leaves some room to append before the disk is full; 120 KiB is meant to hold the file
  // but not a second copy.
  const char* size = copy_fits ? "size=256k" : "size=120k";
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, size) != 0) return 77;
  std::string path = mount_point + "/db.mdb";
  WriteFileBytes(path, original);
  if (ReadFileBytes(path) != original) return 10;

  std::unique_ptr<WriteStore> store;
  Status s = WriteStore::Open(path, &store, 8);
  if (!copy_fits) {
    // The copy is made at opening, so a disk too small for it must already fail there.
    if (s.ok() || s.code() != kErrFail) return 11;
  } else {
    if (!s.ok()) return 12;
    Status failed;
    // 200 pages are 800 KiB, far more than the mount holds, so the loop ends on an error from the
    // cache spilling or leaves the rest for Commit to fail on.
    for (uint32_t i = 0; i < 200 && failed.ok(); ++i) {
      std::vector<uint8_t> data = Pattern(i);
      uint32_t page = 0;
      failed = store->AppendPage(data.data(), &page);
    }
    s = store->Commit();
    if (s.ok() || s.code() != kErrFail) return 13;
    if (s.description().find("No space left") == std::string::npos) return 14;
    store.reset();
  }
  // These checks apply to both cases: the old bytes are intact, no hidden copy takes up the scarce
  // room, and the reader can open the file. A separate code for each step tells the parent which
  // one failed.
  if (ReadFileBytes(path) != original) return 15;
  if (!Leftovers(mount_point).empty()) return 16;
  std::unique_ptr<Database> db;
  if (!Database::Open(path, "", &db).ok()) return 17;
  return 0;
}

TEST(WriteStoreFullDisk, ARealFullDiskLeavesTheOriginal) {
  const std::string original = ReadFileBytes(testing::FixturePath("jet4/empty-jet.mdb"));
  ASSERT_LE(original.size(), 80u * 1024);
  for (bool copy_fits : {true, false}) {
    SCOPED_TRACE(copy_fits ? "full while writing" : "full while copying");
    std::string dir = TestDir();
    fs::create_directories(dir + "/mnt");
    // Runs in a child because unshare changes the calling process, and the other tests must not
    // end up in its namespace.
    int code = ExitCode(RunInChild([&] { return FullTmpfs(dir + "/mnt", original, copy_fits); }));
    if (code == 77) GTEST_SKIP() << "no tmpfs can be mounted here; the simulated full disk covers the page store";
    EXPECT_EQ(code, 0);
  }
}

}  // namespace
}  // namespace quillory::jet
