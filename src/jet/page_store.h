#pragma once

// A database file opened for writing, with all-or-nothing transactions.
//
// The file is locked exclusively (fcntl write lock and flock), so no other
// program opens it while we write. Changes are gathered in a transaction:
//
//   - pages that existed when the transaction began are changed in memory
//     and written into the file at Commit (or earlier, once their originals
//     are safe in the journal, when too many of them pile up);
//   - new pages are appended to the file at once (they lie beyond the
//     file's committed end and mean nothing until Commit).
//
// Commit first copies the original contents of every changed page into the
// rollback journal beside the file ("<file>-qjournal": magic, original file
// size, then page number + page image records) and flushes it; then writes
// the pages, flushes the file and deletes the journal. A journal found at
// Open (a crash or kill in the middle) is played back: the original pages
// return and the file is cut to its original size. A failure anywhere (a
// full disk included) rolls the transaction back, so the file holds either
// its old content or the completed work.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "jet/file.h"
#include "jet/model.h"
#include "jet/status.h"

namespace quillory::jet {

class PageStore {
 public:
  ~PageStore();
  PageStore(const PageStore&) = delete;
  PageStore& operator=(const PageStore&) = delete;

  // Errors: kErrFail for a missing file, a file in use, a damaged journal.
  static Status Open(const std::string& path, std::unique_ptr<PageStore>* out);
  // Plays back a journal left by a crash, if there is one. Open does this
  // itself; readers call it before opening a file.
  static Status Recover(const std::string& path);
  static std::string JournalPath(const std::string& path) { return path + "-qjournal"; }

  uint32_t page_count() const { return page_count_; }
  Status Read(uint32_t page, uint8_t* out);
  Status Write(uint32_t page, const uint8_t* bytes);
  // A new zero page at the end of the file.
  Status Append(uint32_t* page);

  bool in_transaction() const { return in_transaction_; }
  Status Commit();
  Status Rollback();

  // A read-only view of the current content (committed pages, changes of
  // the open transaction, appended pages), for the reader's Pager. The view
  // must not outlive the store.
  std::unique_ptr<File> View();

  // Changed original pages kept in memory before they are journaled and
  // written in place (the transaction can still be rolled back).
  void set_memory_limit(size_t bytes) { memory_limit_ = bytes; }

  // Test hook, called before every page write into the file: returning
  // false makes the write fail as on a full disk.
  void SetWriteHook(std::function<bool()> hook) { write_hook_ = std::move(hook); }

 private:
  PageStore() = default;
  Status Begin();
  Status PwriteAll(int fd, const uint8_t* p, size_t n, uint64_t offset);
  Status JournalDirty();
  Status Spill();

  std::string path_;
  int fd_ = -1;
  uint32_t page_count_ = 0;
  uint32_t committed_pages_ = 0;
  bool in_transaction_ = false;
  std::map<uint32_t, std::vector<uint8_t>> dirty_;  // changed original pages
  std::set<uint32_t> journaled_;                     // originals already in the journal
  uint64_t journal_end_ = 0;
  size_t memory_limit_ = 32u << 20;
  std::function<bool()> write_hook_;
};

}  // namespace quillory::jet
