/*
 * Writes pages to one locked file so that a transaction either completes or is undone. Write and
 * Append start it through Begin, which puts a journal header on disk. Changed old pages wait in
 * dirty_, and JournalDirty saves their on-disk originals before Commit or Spill overwrites them.
 * PlayBack undoes the work, for Rollback as well as for a journal Open finds. Read prefers dirty_
 * to the file, and StoreView offers the same content by byte offset.
 */
#include "jet/page_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "jet/coding.h"

namespace quillory::jet {
namespace {

constexpr char kJournalMagic[8] = {'Q', 'J', 'N', 'L', '0', '0', '0', '1'};
constexpr size_t kJournalHeader = 16;  // magic + u64 original size
constexpr size_t kJournalRecord = 4 + kJet4PageSize;

Status IoError(const std::string& what, const std::string& path) {
  return Status::Error(kErrFail, "Could not " + what + " '" + path + "'; " + std::strerror(errno) + ".");
}

bool ReadExact(int fd, uint8_t* p, size_t n, uint64_t offset) {
  while (n > 0) {
    ssize_t got = ::pread(fd, p, n, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    // End of file counts as failure too, which is how PlayBack's loop stops at the end of the
    // journal.
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
    offset += uint64_t(got);
  }
  return true;
}

bool WriteExact(int fd, const uint8_t* p, size_t n, uint64_t offset) {
  while (n > 0) {
    ssize_t put = ::pwrite(fd, p, n, off_t(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write of zero bytes sets no errno, so one is supplied for the message IoError builds.
      if (put == 0) errno = ENOSPC;
      return false;
    }
    p += put;
    n -= size_t(put);
    offset += uint64_t(put);
  }
  return true;
}

void SyncDirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // "/a/b.mdb" gives "/a", "/b.mdb" gives "/" and "b.mdb" gives ".".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Plays back the journal at `journal` into the open file `fd`.
Status PlayBack(int fd, const std::string& path, const std::string& journal) {
  int jfd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
  if (jfd < 0) {
    // No journal is the ordinary case: nothing was interrupted.
    if (errno == ENOENT) return {};
    return IoError("read the journal of", path);
  }
  uint8_t head[kJournalHeader];
  if (!ReadExact(jfd, head, sizeof head, 0) || std::memcmp(head, kJournalMagic, 8) != 0) {
    // A journal cut short before its header was complete: nothing in the
    // file had been touched yet.
    ::close(jfd);
    ::unlink(journal.c_str());
    return {};
  }
  const uint64_t original_size = Get64(head + 8);
  std::vector<uint8_t> record(kJournalRecord);
  // An incomplete last record ends the loop. Its page still has its original content in the file,
  // because pages are overwritten only after their records have been flushed.
  for (uint64_t off = kJournalHeader; ReadExact(jfd, record.data(), record.size(), off); off += kJournalRecord) {
    uint32_t page = Get32(record.data());
    if (!WriteExact(fd, record.data() + 4, kJet4PageSize, uint64_t(page) * kJet4PageSize)) {
      ::close(jfd);
      return IoError("restore", path);
    }
  }
  ::close(jfd);
  // Cutting to the old size drops the pages appended by the transaction. The journal is removed
  // only after the fsync, so a crash before that leaves it for another playback, which writes the
  // same bytes again.
  if (::ftruncate(fd, off_t(original_size)) != 0 || ::fsync(fd) != 0) return IoError("restore", path);
  if (::unlink(journal.c_str()) != 0) return IoError("remove the journal of", path);
  SyncDirectoryOf(journal);
  return {};
}

class StoreView : public File {
 public:
  explicit StoreView(PageStore* store) : store_(store) {}
  Status ReadAt(uint64_t offset, size_t n, uint8_t* out) override {
    uint8_t page[kJet4PageSize];
    while (n > 0) {
      uint32_t p = uint32_t(offset / kJet4PageSize);
      size_t in = size_t(offset % kJet4PageSize);
      // A read may cross pages: with 4096-byte pages, 10 bytes at offset 4090 take 6 from page 0
      // and 4 from page 1.
      size_t take = std::min(n, kJet4PageSize - in);
      if (Status s = store_->Read(p, page); !s) return s;
      std::memcpy(out, page + in, take);
      out += take;
      n -= take;
      offset += take;
    }
    return {};
  }
  uint64_t Size() const override { return uint64_t(store_->page_count()) * kJet4PageSize; }

 private:
  PageStore* store_;
};

}  // namespace

PageStore::~PageStore() {
  if (fd_ >= 0) {
    // A transaction still open here was not committed, so its changes are undone before the
    // descriptor goes.
    if (in_transaction_) Rollback();
    ::close(fd_);
  }
}

Status PageStore::Recover(const std::string& path) {
  struct stat st;
  if (::stat(JournalPath(path).c_str(), &st) != 0) return {};
  std::unique_ptr<PageStore> store;
  // The store is destroyed on return, which closes the file and releases its locks.
  return Open(path, &store);  // Open plays the journal back under the lock
}

Status PageStore::Open(const std::string& path, std::unique_ptr<PageStore>* out) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Status::Error(kErrFail, "Could not find file '" + path + "'.");
    return Status::Error(kErrFail, "Could not use '" + path + "'; " + std::strerror(errno) + ".");
  }
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // On Linux the two kinds of lock do not see each other, so both are taken to keep out programs
  // using either. Neither call waits.
  if (::fcntl(fd, F_SETLK, &fl) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return Status::Error(kErrFail, "Could not use '" + path + "'; file already in use.");
  }
  // From here the store owns fd, so the early returns below close it through the destructor.
  std::unique_ptr<PageStore> store(new PageStore());
  store->path_ = path;
  store->fd_ = fd;
  if (Status s = PlayBack(fd, path, JournalPath(path)); !s) return s;
  struct stat st;
  // Measured after the playback, which may have changed the file's size.
  if (::fstat(fd, &st) != 0) return IoError("use", path);
  if (st.st_size == 0 || st.st_size % kJet4PageSize != 0)
    return Status::Error(kErrFail, "Could not use '" + path + "'; it is not a Jet 4 database.");
  store->page_count_ = store->committed_pages_ = uint32_t(st.st_size / kJet4PageSize);
  *out = std::move(store);
  return {};
}

Status PageStore::Read(uint32_t page, uint8_t* out) {
  if (page >= page_count_)
    return Status::Error(kErrFail, "Page " + std::to_string(page) + " lies beyond the end of the file.");
  auto it = dirty_.find(page);
  if (it != dirty_.end()) {
    std::memcpy(out, it->second.data(), kJet4PageSize);
    return {};
  }
  if (!ReadExact(fd_, out, kJet4PageSize, uint64_t(page) * kJet4PageSize)) return IoError("read", path_);
  return {};
}

// The hook is asked only here. Journal writes and PlayBack call WriteExact directly, so a hook
// that refuses writes cannot stop a rollback.
Status PageStore::PwriteAll(int fd, const uint8_t* p, size_t n, uint64_t offset) {
  if (write_hook_ && !write_hook_()) {
    errno = ENOSPC;
    return IoError("write", path_);
  }
  if (!WriteExact(fd, p, n, offset)) return IoError("write", path_);
  return {};
}

// The journal's header goes to disk before the first page is appended, so
// that a crash always finds the size to cut the file back to.
Status PageStore::Begin() {
  if (in_transaction_) return {};
  std::string journal = JournalPath(path_);
  int jfd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (jfd < 0) return IoError("create the journal of", path_);
  uint8_t head[kJournalHeader];
  std::memcpy(head, kJournalMagic, 8);
  // The size comes from committed_pages_, the page count at the last commit or at Open.
  Put64(head + 8, uint64_t(committed_pages_) * kJet4PageSize);
  bool ok = WriteExact(jfd, head, sizeof head, 0) && ::fsync(jfd) == 0;
  ::close(jfd);
  if (!ok) {
    ::unlink(journal.c_str());
    return IoError("write the journal of", path_);
  }
  // Makes the journal's directory entry durable too; otherwise a crash could lose the journal
  // after pages had been overwritten.
  SyncDirectoryOf(journal);
  journal_end_ = kJournalHeader;
  in_transaction_ = true;
  return {};
}

Status PageStore::Write(uint32_t page, const uint8_t* bytes) {
  if (page >= page_count_)
    return Status::Error(kErrFail, "Page " + std::to_string(page) + " lies beyond the end of the file.");
  if (Status s = Begin(); !s) return s;
  // Only a committed page whose original is not yet journaled must wait in memory. An appended
  // page is undone by cutting the file, and a journaled one from its record. Journaled pages have
  // left dirty_ by now, so Read finds the new bytes in the file.
  if (page < committed_pages_ && !journaled_.count(page)) {
    dirty_[page].assign(bytes, bytes + kJet4PageSize);
    // With the default limit of 32 MB and 4096-byte pages, 8192 pages fit and the 8193rd causes a
    // spill.
    if (dirty_.size() * kJet4PageSize > memory_limit_) return Spill();
    return {};
  }
  if (Status s = PwriteAll(fd_, bytes, kJet4PageSize, uint64_t(page) * kJet4PageSize); !s) {
    // One failed write discards the whole transaction, including earlier successful writes.
    Rollback();
    return s;
  }
  return {};
}

Status PageStore::Append(uint32_t* page) {
  if (Status s = Begin(); !s) return s;
  // 524288 pages of 4096 bytes are exactly 2 GB.
  if (page_count_ >= 524288) return Status::Error(kErrFail, "The database has reached its size limit of 2 GB.");
  static const uint8_t kZero[kJet4PageSize] = {};
  if (Status s = PwriteAll(fd_, kZero, kJet4PageSize, uint64_t(page_count_) * kJet4PageSize); !s) {
    Rollback();
    return s;
  }
  *page = page_count_++;
  return {};
}

Status PageStore::Commit() {
  if (!in_transaction_) return {};
  const std::string journal = JournalPath(path_);
  // 1. Originals of the changed pages into the journal.
  if (Status s = JournalDirty(); !s) {
    Rollback();
    return s;
  }
  // 2. The pages themselves, then everything to disk.
  for (const auto& [page, bytes] : dirty_) {
    if (Status s = PwriteAll(fd_, bytes.data(), kJet4PageSize, uint64_t(page) * kJet4PageSize); !s) {
      Rollback();
      return s;
    }
  }
  // This also flushes what Write, Append and Spill put into the file earlier. It must precede the
  // unlink, or a crash could leave half-written pages with no journal to restore them.
  if (::fsync(fd_) != 0) {
    // The status is built first because the system calls in Rollback may change errno.
    Status s = IoError("write", path_);
    Rollback();
    return s;
  }
  // 3. The journal goes: the transaction is done.
  if (::unlink(journal.c_str()) != 0) {
    Status s = IoError("remove the journal of", path_);
    Rollback();
    return s;
  }
  // Until the removal is durable, a crash could bring the journal back and undo the finished
  // transaction.
  SyncDirectoryOf(journal);
  dirty_.clear();
  journaled_.clear();
  journal_end_ = 0;
  committed_pages_ = page_count_;
  in_transaction_ = false;
  return {};
}

// Appends the originals of the changed pages not yet journaled, and flushes
// the journal.
Status PageStore::JournalDirty() {
  const std::string journal = JournalPath(path_);
  // Opened without O_CREAT: Begin has already made the journal and its header.
  int jfd = ::open(journal.c_str(), O_WRONLY | O_CLOEXEC);
  if (jfd < 0) return IoError("write the journal of", path_);
  if (journal_end_ == 0) journal_end_ = kJournalHeader;
  std::vector<uint8_t> record(kJournalRecord);
  bool ok = true;
  for (const auto& [page, bytes] : dirty_) {
    if (journaled_.count(page)) continue;
    Put32(record.data(), page);
    // dirty_ holds only the new bytes, so the original is read from the file, which must still be
    // untouched for this page.
    ok = ReadExact(fd_, record.data() + 4, kJet4PageSize, uint64_t(page) * kJet4PageSize) &&
         WriteExact(jfd, record.data(), record.size(), journal_end_);
    if (!ok) break;
    // Records follow the 16-byte header without gaps: the first lies at 16, the second at 4116.
    journal_end_ += kJournalRecord;
    journaled_.insert(page);
  }
  ok = ok && ::fsync(jfd) == 0;
  ::close(jfd);
  if (!ok) return IoError("write the journal of", path_);
  return {};
}

// Too many changed pages: their originals go to the journal, the pages
// into the file; later changes of them go straight to the file.
Status PageStore::Spill() {
  // JournalDirty returns success only after its fsync, so the originals are on disk before the
  // loop overwrites them.
  Status s = JournalDirty();
  for (auto it = dirty_.begin(); s && it != dirty_.end(); ++it)
    s = PwriteAll(fd_, it->second.data(), kJet4PageSize, uint64_t(it->first) * kJet4PageSize);
  if (!s) {
    Rollback();
    return s;
  }
  dirty_.clear();
  return {};
}

Status PageStore::Rollback() {
  if (!in_transaction_) return {};
  // The state is reset before the playback, so the store is back at its committed page count
  // whatever PlayBack returns. With no page overwritten the journal has no records, and the
  // playback only cuts off appended pages.
  dirty_.clear();
  journaled_.clear();
  journal_end_ = 0;
  page_count_ = committed_pages_;
  in_transaction_ = false;
  // The journal holds the originals of any page already overwritten.
  return PlayBack(fd_, path_, JournalPath(path_));
}

std::unique_ptr<File> PageStore::View() { return std::make_unique<StoreView>(this); }

}  // namespace quillory::jet
