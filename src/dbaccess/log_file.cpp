#include "dbaccess/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillory {

namespace {

// Closes the descriptor it holds.
class LogFd {
 public:
  explicit LogFd(int fd) : fd_(fd) {}
  LogFd(const LogFd&) = delete;
  LogFd& operator=(const LogFd&) = delete;
  LogFd(LogFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LogFd& operator=(LogFd&&) = delete;
  ~LogFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; 0, or the errno of the failure.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

}  // namespace

int WriteOwnerOnlyLog(const std::filesystem::path& path, std::string_view text, bool append) {
  // O_NONBLOCK: a named pipe nobody reads fails at once instead of hanging.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
  LogFd fd(::open(path.c_str(), flags, 0600));
  if (fd.get() < 0) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  // A shared log that is not ours cannot be narrowed; it is still written.
  if (S_ISREG(st.st_mode) && (st.st_mode & 0077) != 0) (void)::fchmod(fd.get(), 0600);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return fd.Close();
}

}  // namespace quillory
