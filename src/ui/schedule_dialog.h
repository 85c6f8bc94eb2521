#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ui/task_registration.h"

class QDialog;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace quillory {

// What Label2 of a schedule dialog says, under the task's name.
inline constexpr const char* kScheduleNote =
    "Task Properties sets when the task runs. It runs under your own account: no password is needed.";

// What OK says after saving a task while no cron daemon runs.
inline constexpr const char* kNoCronDaemon =
    "The task is saved, but it will not run until cron is running: no cron daemon runs on this machine. "
    "README.md (Scheduled tasks and cron) says how to start it.";

// Why the file at `log` may not be emptied to start a task's log: it is the
// task's Access database `accessDb` (the same file, whatever its name), a
// disk device (the log would be written over its first blocks), or it
// exists and is no task log: an Access database, binary data (NUL bytes),
// or text that does not begin as the task logs of both directions do (a
// line of asterisks, or the start entry of a MySQL-to-Access run in a log
// that was emptied). A task log may be UTF-8 with or without a byte order
// mark, UTF-16 with one, or in another code page (older versions' logs).
// Empty when it may: a missing file, an empty one, a task log, or a
// character device or a pipe, which emptying does not change.
std::string LogFileRefusal(const std::filesystem::path& log, const std::filesystem::path& accessDb);

// Lays a schedule dialog out: `grid` (its fields) beside `picture`, the
// buttons under it on the right.
void LayOutScheduleDialog(QDialog* dialog, QLabel* picture, QGridLayout* grid, QPushButton* ok, QPushButton* cancel,
                          QPushButton* help);

// What a schedule dialog does for its task, with the messages the user gets
// on the way: Task Properties registers the name typed (Register), OK
// checks the log's path and writes the task file and the log (Save), and a
// dialog that goes without OK takes back what it registered and wrote
// (TakeBack). Each direction's dialog says what its task file and its log
// hold.
class ScheduledTaskSaver {
 public:
  ScheduledTaskSaver() = default;
  ScheduledTaskSaver(const ScheduledTaskSaver&) = delete;
  ScheduledTaskSaver& operator=(const ScheduledTaskSaver&) = delete;

  // Registers the name in `nameBox` under `description`, the schedule
  // chosen in the editor over `parent`. The name once registered; nullopt
  // after a refusal (told, the focus back in `nameBox`) or a closed editor.
  std::optional<std::string> Register(QLineEdit* nameBox, const std::string& description, QWidget* parent);

  // Writes the task file of the registered `taskName` into the program's
  // folder, then starts the log named in `logBox`. `noLogFile` is what an
  // empty `logBox` is told. A log that is the task file or the task's
  // Access database `accessDb` (however named) is refused, and so is an
  // existing file that is no task log (LogFileRefusal); an existing task
  // log is emptied only after the user agreed. True when both are written
  // (the user is told when no cron daemon runs to start the task);
  // otherwise the user was told why.
  using WriteTaskFile = std::function<void(const std::filesystem::path& taskFile, const std::string& logFile)>;
  using WriteLog = std::function<void(const std::filesystem::path& logFile)>;
  bool Save(QLineEdit* logBox, const std::string& taskName, const std::filesystem::path& accessDb,
            const char* noLogFile, const WriteTaskFile& writeTask, const WriteLog& writeLog);

  // Removes the task file an unfinished Save wrote and the registered task;
  // the cause when the task cannot be removed.
  std::string TakeBack();

  // TakeBack for Cancel: a task that cannot be removed is told.
  void TakeBackAndTell();

 private:
  TaskRegistration registration_;
  std::filesystem::path taskFileWritten_;  // by a Save that then failed
};

}  // namespace quillory
