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
  // empty `logBox` is told. Asks before an existing log is emptied. True
  // when both are written; otherwise the user was told why.
  using WriteTaskFile = std::function<void(const std::filesystem::path& taskFile, const std::string& logFile)>;
  using WriteLog = std::function<void(const std::filesystem::path& logFile)>;
  bool Save(QLineEdit* logBox, const std::string& taskName, const char* noLogFile, const WriteTaskFile& writeTask,
            const WriteLog& writeLog);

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
