/*
 * Turns a task name into a run of the right converter. RunTask checks the name, finds the task
 * file, takes the task's lock, reads the first item to pick the direction and calls the runner
 * from EntryPoints(); each step that fails prints a reason and returns its exit status. The name
 * is checked first because it becomes part of both the task file's path and the lock file's path.
 * The line readers here cap the length of a line, so a huge file is refused without being loaded.
 */
#include "shell/task_dispatch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "platform/app_paths.h"
#include "platform/file_text.h"
#include "shell/app_state.h"
#include "shell/message.h"

namespace quillory {

namespace {

// The exclusive lock of one task for the whole run: <folder>/<task>.lock,
// held through flock() on an open descriptor, so it goes away with the
// process however it ends.
class TaskLock {
 public:
  TaskLock() = default;
  // Not copyable: two objects with one descriptor would close it twice.
  TaskLock(const TaskLock&) = delete;
  TaskLock& operator=(const TaskLock&) = delete;
  ~TaskLock() {
    // Closing the descriptor releases the lock. The file itself stays on disk, and the next run
    // opens it again.
    if (fd_ >= 0) ::close(fd_);
  }

  // "" when the lock is ours, else why not.
  std::string Take(const std::filesystem::path& path) {
    // O_CLOEXEC keeps a program started by the task from inheriting the descriptor and holding the
    // lock after the task ends. O_NOFOLLOW makes the open fail when the lock file's name is a
    // symbolic link.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return "cannot open its lock file " + path.string() + ": " + std::strerror(errno);
    // LOCK_NB makes a second run fail at once instead of waiting for the first. Only a call
    // interrupted by a signal is repeated.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return "it is already running (its lock file " + path.string() + " is held)";
      return "cannot lock " + path.string() + ": " + std::strerror(errno);
    }
    return std::string();
  }

 private:
  int fd_ = -1;
};

void BadCommandLine(const std::string& why) {
  MyMessage::ShowMessage("command line is not correct ", MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
  std::cerr << "Quillory: " << why << '\n' << std::flush;
}

}  // namespace

bool ReadTaskLine(std::istream& in, std::string* line) {
  line->clear();
  // Reads from the buffer directly, so the stream's state bits have to be set by hand below for
  // callers that test the stream.
  std::streambuf* buf = in.rdbuf();
  if (buf == nullptr || !in.good()) {
    in.setstate(std::ios::failbit);
    return false;
  }
  bool any = false;
  for (;;) {
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      // A last line without a line end is still returned, with only eofbit set. Fail is added when
      // nothing at all was read, which ends a reading loop. An empty line followed by LF counts as
      // a line.
      in.setstate(any ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
      if (!any) return false;
      break;
    }
    any = true;
    if (c == '\n') break;
    // The line end's CR may follow a line of the longest length.
    if (line->size() > kMaxTaskLineBytes || (line->size() == kMaxTaskLineBytes && c != '\r')) {
      in.setstate(std::ios::failbit);
      throw std::length_error("a line of the task file is longer than " + std::to_string(kMaxTaskLineBytes) +
                              " characters");
    }
    line->push_back(static_cast<char>(c));
  }
  // Removes one CR, also from a last line that has no LF.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

bool ReadSettingsLine(const std::filesystem::path& file, std::istream& in, std::string* line) {
  try {
    return ReadTaskLine(in, line);
  } catch (const std::length_error&) {
    throw DamagedFileError(file, "a line is longer than " + std::to_string(kMaxTaskLineBytes) + " characters");
  }
}

std::filesystem::path TaskFilePath(const std::filesystem::path& folder, const std::string& taskName) {
  // Concatenated, not joined: a name that starts with "/" still stays inside
  // the folder.
  return std::filesystem::path(folder.string() + "/" + taskName + ".kvt");
}

std::filesystem::path TaskFilePath(const std::string& taskName) { return TaskFilePath(AppFolder(), taskName); }

std::string TaskNameProblem(const std::string& taskName) {
  if (taskName.find('/') != std::string::npos) {
    return "the task name \"" + taskName + "\" holds a \"/\"; a task name names a task file in the program's folder";
  }
  if (taskName == "." || taskName == "..") {
    return "\"" + taskName + "\" is not a task name; a task name names a task file in the program's folder";
  }
  return std::string();
}

std::string ReadFirstTaskItem(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string item;
  try {
    // An unreadable file and an overlong first line both give an empty item, which RunTask does
    // not take for "True".
    if (!in || !ReadTaskLine(in, &item)) return std::string();
  } catch (const std::length_error&) {
    return std::string();
  }
  // A file saved by an editor that marks UTF-8.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (item.starts_with(kByteOrderMark)) item.erase(0, kByteOrderMark.size());
  // A quoted item: the text up to the next double quote.
  if (!item.empty() && item.front() == '"') {
    const std::size_t close = item.find('"', 1);
    // With a closing quote at index 5, as in "True", the text has 5 - 1 = 4 characters. Without
    // one, the rest of the line is taken.
    item = item.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return item;
}

int RunTask(const std::string& taskName) {
  if (const std::string problem = TaskNameProblem(taskName); !problem.empty()) {
    BadCommandLine(problem);
    return kExitBadCommandLine;
  }
  const std::filesystem::path folder = AppFolder();
  const std::filesystem::path file = TaskFilePath(folder, taskName);
  std::error_code ec;
  // The overload with an error code does not throw, so a path that cannot be examined is reported
  // as no task file.
  if (!std::filesystem::is_regular_file(file, ec)) {
    BadCommandLine("there is no task file " + file.string());
    return kExitBadCommandLine;
  }
  // Declared here so that it outlives the runner; the lock is released when the function returns.
  TaskLock lock;
  if (const std::string why = lock.Take(folder.string() + "/" + taskName + ".lock"); !why.empty()) {
    std::cerr << "Quillory: the task \"" << taskName << "\" did not run: " << why << '\n' << std::flush;
    return kExitTaskFailed;
  }
  // The comparison is exact: "true" or an empty item selects the Access-to-MySQL runner.
  const bool toAccess = ReadFirstTaskItem(file) == "True";
  const std::function<int()>& runner = toAccess ? EntryPoints().VornCmdConvert : EntryPoints().DunCmdConvert;
  try {
    // An entry may have been set to an empty function. Both runners of the not-built table are the
    // same, so either serves.
    if (!runner) return NotBuiltEntryPoints().DunCmdConvert();
    return runner();
  } catch (const std::exception& e) {
    std::cerr << "Quillory: the task stopped: " << e.what() << '\n' << std::flush;
  } catch (...) {
    std::cerr << "Quillory: the task stopped on an unexpected error\n" << std::flush;
  }
  return kExitTaskFailed;
}

}  // namespace quillory
