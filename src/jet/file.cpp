/*
 * Delivers the pages of a database, from a locked file on disk or from a string in memory. On a
 * cache miss Pager::Read fetches the bytes with File::ReadAt, decodes them with CodePage, which
 * builds a key for Rc4, and keeps the plain page. A Pager over a PageSource skips all this and
 * forwards the call. The database key must be set before coded pages are read, since cached pages
 * are not decoded again. Even a cache hit reorders the list, so a Pager needs outside locking if
 * threads share it.
 */
#include "jet/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "jet/coding.h"

namespace quillory::jet {

namespace {

// Owns the descriptor. Copying is disabled because two owners would close it twice. The size is
// the one seen at opening.
class PosixFile : public File {
 public:
  PosixFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  // Closing the descriptor also gives up the locks taken in OpenFileForRead.
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Status ReadAt(uint64_t offset, size_t n, uint8_t* out) override {
    size_t done = 0;
    // pread may return less than asked. If 1000 of 4096 bytes arrive, the next round asks for 3096
    // at offset + 1000.
    while (done < n) {
      ssize_t r = ::pread(fd_, out + done, n - done, off_t(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return Status::Error(kErrFail, std::string("Disk or network error: ") + std::strerror(errno));
      }
      // Zero means the end of the file; without this test the loop would never finish.
      if (r == 0) return Status::Error(kErrFail, "Unrecognized database format: the file ends inside a page.");
      done += size_t(r);
    }
    return Status();
  }
  uint64_t Size() const override { return size_; }

 private:
  int fd_;
  uint64_t size_;
};

class MemoryFile : public File {
 public:
  explicit MemoryFile(std::string data) : data_(std::move(data)) {}
  Status ReadAt(uint64_t offset, size_t n, uint8_t* out) override {
    // Subtracting instead of adding offset + n avoids a wrap with huge values, and the first test
    // keeps the subtraction from going below zero.
    if (offset > data_.size() || n > data_.size() - offset)
      return Status::Error(kErrFail, "Unrecognized database format: the file ends inside a page.");
    std::memcpy(out, data_.data() + offset, n);
    return Status();
  }
  uint64_t Size() const override { return data_.size(); }

 private:
  std::string data_;
};

}  // namespace

Status OpenFileForRead(const std::string& path, std::unique_ptr<File>* out) {
  // O_NONBLOCK: a named pipe would hold the open until some program writes
  // to it; it is refused below as no file. Reads of a file never wait.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return Status::Error(kErrFail, "Could not find file '" + path + "'.");
    return Status::Error(kErrFail, "Could not use '" + path + "'; " + std::strerror(errno) + ".");
  }
  struct stat st;
  // Checks the open descriptor, not the path, so the test applies to the very file that will be
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::Error(kErrFail, "Could not use '" + path + "'; it is not a file.");
  }
  // Another program holding an exclusive lock (of either kind) keeps the
  // file to itself. File systems without locks do not stop the open.
  struct flock fl;
  // A zero start and length with SEEK_SET cover the whole file, including bytes added later.
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  bool in_use = ::fcntl(fd, F_SETLK, &fl) != 0 && (errno == EACCES || errno == EAGAIN);
  in_use = in_use || (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK);
  if (in_use) {
    ::close(fd);
    return Status::Error(kErrFail, "Could not use '" + path + "'; file already in use.");
  }
  *out = std::make_unique<PosixFile>(fd, uint64_t(st.st_size));
  return Status();
}

std::unique_ptr<File> NewMemoryFile(std::string contents) { return std::make_unique<MemoryFile>(std::move(contents)); }

void Rc4(const uint8_t* key, size_t key_len, uint8_t* data, size_t n) {
  if (key == nullptr || key_len == 0 || data == nullptr) return;  // no key: nothing to code
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
  uint8_t j = 0;
  // Mixes the key into the table, repeating a short key through i % key_len. The uint8_t casts do
  // the modulo 256 arithmetic that the cipher needs.
  for (int i = 0; i < 256; ++i) {
    j = uint8_t(j + s[i] + key[i % key_len]);
    std::swap(s[i], s[j]);
  }
  uint8_t a = 0, b = 0;
  for (size_t k = 0; k < n; ++k) {
    a = uint8_t(a + 1);
    b = uint8_t(b + s[a]);
    std::swap(s[a], s[b]);
    data[k] ^= s[uint8_t(s[a] + s[b])];
  }
}

void CodePage(uint32_t database_key, uint32_t page, uint8_t* data, size_t n) {
  if (database_key == 0 || page == 0) return;
  uint8_t key[4];
  // Gives each page its own key, stored lowest byte first: key 0x12345678 and page 3 give
  // 0x1234567B, that is 7B 56 34 12.
  Put32(key, database_key ^ page);
  Rc4(key, 4, data, n);
}

Pager::Pager(std::unique_ptr<File> file, uint32_t page_size, size_t cache_pages)
    : file_(std::move(file)), page_size_(page_size), capacity_(cache_pages ? cache_pages : 1) {
  // Rounds down, so a partial page at the end is not counted: 10000 bytes with 4096-byte pages
  // make 2 pages. The page size must not be zero.
  uint64_t pages = file_->Size() / page_size_;
  page_count_ = pages > 0xFFFFFFu ? 0xFFFFFFu : uint32_t(pages);
}

Pager::Pager(PageSource* source)
    : source_(source), page_size_(source->page_size()), page_count_(source->page_count()), capacity_(0) {}

Status Pager::Read(uint32_t page, PageRef* out) {
  if (source_) return source_->ReadPage(page, out);
  auto it = map_.find(page);
  if (it != map_.end()) {
    // splice moves the entry to the front without invalidating iterators, so the one in map_ stays
    // good.
    lru_.splice(lru_.begin(), lru_, it->second);
    *out = it->second->second;
    return Status();
  }
  if (page >= page_count_)
    return Status::Error(kErrFail, "Unrecognized database format: page " + std::to_string(page) +
                                       " lies beyond the end of the file.");
  auto buf = std::make_shared<std::vector<uint8_t>>(page_size_);
  // The cast comes before the multiplication so that offsets above 4 GB do not wrap.
  Status s = file_->ReadAt(uint64_t(page) * page_size_, page_size_, buf->data());
  if (!s.ok()) return s;
  CodePage(db_key_, page, buf->data(), buf->size());
  lru_.emplace_front(page, buf);
  map_[page] = lru_.begin();
  if (lru_.size() > capacity_) {
    // The map entry goes first, because its key is read from the list node that pop_back destroys.
    map_.erase(lru_.back().first);
    lru_.pop_back();
  }
  *out = std::move(buf);
  return Status();
}

}  // namespace quillory::jet
