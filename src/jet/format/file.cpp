/*
 * Provides the File interface over a POSIX descriptor and over a string in memory. OpenFileForRead
 * opens the path, accepts only a regular file, tries for shared locks and then passes the
 * descriptor to a PosixFile. From there the object owns it, and closing it in the destructor also
 * gives up the locks. Both kinds deliver all the bytes asked for or an error.
 */
#include "jet/format/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillory::jet {

namespace {

// Not copyable, because two copies would close the same descriptor twice. The size is the one seen
// at opening and is not refreshed.
class PosixFile : public File {
 public:
  PosixFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Status ReadAt(uint64_t offset, size_t n, uint8_t* out) override {
    size_t done = 0;
    // pread may return fewer bytes than asked for, so the loop goes on from where it stopped. A
    // signal only repeats the call; 0 means the end of the file.
    while (done < n) {
      ssize_t r = ::pread(fd_, out + done, n - done, off_t(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return Status::Error(kErrFail, std::string("Disk or network error: ") + std::strerror(errno));
      }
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
    // Compared in two steps so that offset + n cannot overflow. With 12 bytes, offset 10 and n 5,
    // only 2 are left and the read is refused.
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
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::Error(kErrFail, "Could not use '" + path + "'; it is not a file.");
  }
  // Another program holding an exclusive lock (of either kind) keeps the
  // file to itself. File systems without locks do not stop the open.
  struct flock fl;
  // The zeroed start and length make the lock cover the whole file.
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  // Only these error codes mean a conflicting lock; other failures let the open go on.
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

}  // namespace quillory::jet
