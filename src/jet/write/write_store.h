#pragma once

// Writing a database file so that it is never left damaged.
//
// An existing file is never written in place. Opening it for writing locks
// it, copies it to a hidden file in the same folder
// (".name.mdb.quillory-XXXXXX"; a reflink where the file system can), and
// every write goes to the copy. Commit flushes the copy to disk, gives it the
// original's owner and permission bits (where we may not give it the group,
// no group bits), renames it over the original and syncs the folder. The rename swaps the name atomically, so every reader
// sees either the old file or the finished new one, and a crash, a kill or a
// full disk at any moment leaves one of the two. Abort, or closing without
// Commit, removes the copy. A new database is written to such a hidden file
// from the start and renamed into place at Commit; when it replaces an
// existing file (CreateMode::kReplace), that file gets the same protections
// as one opened for writing: it is locked from the start, its owner and
// permission bits pass to the new file, a link to it stays a link, and a
// change another program made to it meanwhile fails the Commit.
//
// Locks: the file under the name is locked exclusively for the whole time it
// is open for writing: an open-file-description lock (F_OFD_SETLK, write
// lock over the whole file) and an flock. Both conflict with the shared lock
// OpenFileForRead takes, in this process as in any other, so while we write
// a file nobody else can open it through this program, for reading or for
// writing (kErrFail, "file already in use"). The copy is locked from the
// moment it is created, so after the rename the new file is locked by us
// until we close it; a writer that opened the old file just before the
// rename sees that the name now leads elsewhere and finds the new file
// locked. The name is resolved through symbolic links first, so a link stays
// a link and its target is replaced (or, when it leads to no file yet,
// created). A link that another user made in a folder everyone may write to
// (sticky, as /tmp) is not followed: the open is refused.
//
// Where the file system allows (O_TMPFILE), the copy has no name at all
// until Commit links it in beside the original and renames it into place,
// so a killed writer leaves nothing behind. Hidden copies left by a process
// that was killed (elsewhere, or between the link and the rename) are
// removed the next time the file is opened, created or replaced (a live
// writer keeps its copy locked), and so are the ".name.mdb.quillory-new-P-N"
// databases that earlier versions built beside a file they replaced.
//
// The writer's part:
//   WriteStore::Open(path, &store)        (a new file: WriteStore::Create)
//   Database::OpenPages(store.get(), password, &db)   checks the password and
//       reads through the store, the writer's own changes included
//   per statement: SetSavepoint, WritePage / AppendPage, then
//       ReleaseSavepoint, or RollbackToSavepoint when the statement fails
//   store->Commit() once at the end of the run; closing without it (or any
//       failure before it) leaves the file as it was

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "jet/format/file.h"
#include "jet/format/pager.h"
#include "jet/format/status.h"

namespace quillory::jet {

// A file being written: reads see what was written; nothing reaches the file
// under its name before Commit.
class WritableFile : public File {
 public:
  // Writes all n bytes at offset; the file grows as needed. After the first
  // failed write every later write and Commit fail with that error.
  virtual Status WriteAt(uint64_t offset, const uint8_t* data, size_t n) = 0;
  // Cuts the file to size bytes (same error rules as WriteAt).
  virtual Status Truncate(uint64_t size) = 0;
  // Makes everything written so far the file's content, durably; on error
  // the file stays as it was at the previous Commit (or absent, when new).
  // Writing may continue after a successful Commit.
  virtual Status Commit() = 0;
  // Drops everything written since the last Commit and clears the error.
  virtual void Abort() = 0;
  // A new file that replaces another (CreateMode::kReplace): reads the file
  // it replaces, locked since the start. Fails when there is none.
  virtual Status ReadReplaced(uint64_t /*offset*/, size_t /*n*/, uint8_t* /*out*/) {
    return Status::Error(kErrFail, "No file is replaced.");
  }
};

// Opens an existing file for writing (see above). Errors carry kErrFail:
// missing file, file in use, read-only file or folder, full disk.
Status OpenFileForWrite(const std::string& path, std::unique_ptr<WritableFile>* out);

// The error of a file that another program holds (a lock of any kind,
// shared or exclusive): "Could not use '...'; file already in use."
bool FileInUse(const Status& s);

enum class CreateMode {
  kFailIfExists,  // an existing file, now or at Commit, is an error
  // An existing file is locked now (refused when in use or not writable by
  // us) and replaced at Commit; without one, as kFailIfExists.
  kReplace,
};
// Starts a new, empty file that appears under path at Commit.
Status CreateFileForWrite(const std::string& path, CreateMode mode, std::unique_ptr<WritableFile>* out);

// Tests stop a process at these points of Commit.
enum class CommitStage {
  kSynced,   // the copy is on disk, the name still leads to the old file
  kNamed,    // the copy has its hidden name too, not yet renamed into place
  kRenamed,  // the name leads to the new file, the folder is not synced yet
};
using CommitHook = void (*)(CommitStage);
void SetCommitHookForTesting(CommitHook hook);
// Tests: how copies are made. kNever: named hidden files only, as on file
// systems without unnamed temporary files; kWithoutLinks: unnamed files that
// cannot be linked in (no /proc, no privilege), copied into a named file at
// Commit.
enum class UnnamedCopies { kWhereAllowed, kNever, kWithoutLinks };
void SetUnnamedCopiesForTesting(UnnamedCopies mode);

// Pages of a file being written, through a write-back cache of bounded size.
// Pages are handed out and taken decoded; pages other than 0 are RC4-coded
// on disk with (database key XOR page number) when the database has a key,
// as the reader's Pager expects. Dirty pages are written when the cache is
// full, at Flush and at Commit, sorted and merged into large sequential
// writes. Errors are kept: after the first failed write every later write,
// Flush and Commit return it, and the file under the name is left as it was.
// Not thread-safe.
class WriteStore : public PageSource {
 public:
  static constexpr size_t kDefaultCachePages = 2048;  // 8 MiB of 4 KiB pages

  // file holds whole pages of page_size bytes (a partial last page is
  // overwritten by the next appended page).
  WriteStore(std::unique_ptr<WritableFile> file, uint32_t page_size, uint32_t database_key,
            size_t cache_pages = kDefaultCachePages);
  // Closing without Commit drops the changes.
  ~WriteStore() override = default;
  WriteStore(const WriteStore&) = delete;
  WriteStore& operator=(const WriteStore&) = delete;

  // An existing database: page size and key come from its header.
  static Status Open(const std::string& path, std::unique_ptr<WriteStore>* out,
                     size_t cache_pages = kDefaultCachePages);
  static Status OpenFile(std::unique_ptr<WritableFile> file, std::unique_ptr<WriteStore>* out,
                         size_t cache_pages = kDefaultCachePages);
  // A new database without pages (the caller appends page 0 first), not
  // encrypted.
  static Status Create(const std::string& path, CreateMode mode, uint32_t page_size, std::unique_ptr<WriteStore>* out,
                       size_t cache_pages = kDefaultCachePages);

  uint32_t page_size() const override { return page_size_; }
  uint32_t page_count() const override { return page_count_; }
  uint32_t database_key() const { return db_key_; }
  // Pages a file may have (2 GiB); AppendPage fails beyond.
  uint32_t max_pages() const { return max_pages_; }
  const Status& status() const { return error_; }

  // A page as last written. The buffer never changes while it is held.
  Status ReadPage(uint32_t page, PageRef* out) override;
  // The same into page_size() bytes at out.
  Status ReadPage(uint32_t page, uint8_t* out);
  // Replaces a whole page (page < page_count()); data holds page_size() bytes.
  Status WritePage(uint32_t page, const uint8_t* data);
  // Adds a page at the end; *page receives its number.
  Status AppendPage(const uint8_t* data, uint32_t* page);
  // Writes the dirty pages to the file (not yet under its name).
  Status Flush();

  // Statements: changes after SetSavepoint can be taken back with
  // RollbackToSavepoint (pages changed return to their content at the
  // savepoint, pages appended since go away) or kept with ReleaseSavepoint.
  // Only the old content of pages changed since the savepoint is kept, so a
  // statement that appends many pages costs no memory; beyond
  // undo_memory_pages() pages that content moves to a temporary file, so
  // one that changes many existing pages (a DELETE of a large table) costs
  // no more memory than that. One level; setting a savepoint releases the
  // previous one, and Commit and Abort release it.
  void SetSavepoint();
  void ReleaseSavepoint();
  // Fails (with the kept error) after a failed write: then only Abort helps.
  Status RollbackToSavepoint();
  bool has_savepoint() const { return savepoint_; }
  static constexpr size_t kDefaultUndoMemoryPages = 1024;  // 4 MiB of 4 KiB pages
  size_t undo_memory_pages() const { return undo_memory_pages_; }
  void set_undo_memory_pages(size_t pages) { undo_memory_pages_ = std::max<size_t>(pages, 1); }

  // Flush, then WritableFile::Commit: the work so far becomes the file.
  // Writing may continue afterwards, but the first write after a Commit
  // copies the file again, so commit once per run, not once per statement
  // (use savepoints for those).
  Status Commit();
  // Drops every change since the last Commit.
  void Abort();

 private:
  struct Entry {
    std::shared_ptr<std::vector<uint8_t>> data;
    bool dirty = false;
    std::list<uint32_t>::iterator lru;
  };

  void Insert(uint32_t page, std::shared_ptr<std::vector<uint8_t>> data, bool dirty);
  void Touch(Entry& e);
  void MakeRoom();
  void Fail(const Status& s);
  void Encode(uint32_t page, uint8_t* data) const;
  Status SpillUndo();

  std::unique_ptr<WritableFile> file_;
  uint32_t page_size_;
  uint32_t db_key_;
  uint32_t max_pages_;
  size_t capacity_;
  uint32_t page_count_ = 0;
  Status error_;
  std::unordered_map<uint32_t, Entry> cache_;
  std::list<uint32_t> lru_;  // most recently used first
  size_t dirty_ = 0;
  std::vector<uint8_t> run_;  // staging for merged writes
  bool savepoint_ = false;
  uint32_t savepoint_pages_ = 0;
  std::unordered_map<uint32_t, std::shared_ptr<std::vector<uint8_t>>> undo_;  // content at the savepoint
  size_t undo_memory_pages_ = kDefaultUndoMemoryPages;
  std::unordered_map<uint32_t, uint64_t> undo_spilled_;  // page -> offset of its content in undo_file_
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> undo_file_{nullptr, &std::fclose};
  uint64_t undo_end_ = 0;
};

}  // namespace quillory::jet
