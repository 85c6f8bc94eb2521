#pragma once

#include <filesystem>
#include <string>

namespace quillory {

// The exclusive lock of one task for the whole run: <folder>/<task>.lock,
// held through flock() on an open descriptor, so it goes away with the
// process however it ends.
class TaskLock {
 public:
  TaskLock() = default;
  TaskLock(const TaskLock&) = delete;
  TaskLock& operator=(const TaskLock&) = delete;
  ~TaskLock();

  // "" when the lock is ours, else why not.
  std::string Take(const std::filesystem::path& path);

 private:
  int fd_ = -1;
};

}  // namespace quillory
