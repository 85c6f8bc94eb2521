/*
 * Takes the lock without waiting and ties it to the descriptor, which the destructor closes, so
 * the object must live as long as the run.
 */
#include "tasks/task_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillory {

TaskLock::~TaskLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string TaskLock::Take(const std::filesystem::path& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return "cannot open its lock file " + path.string() + ": " + std::strerror(errno);
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // LOCK_NB reports a lock held elsewhere here instead of waiting for it.
    if (errno == EWOULDBLOCK) return "it is already running (its lock file " + path.string() + " is held)";
    return "cannot lock " + path.string() + ": " + std::strerror(errno);
  }
  return std::string();
}

}  // namespace quillory
