#pragma once

// What the two schedule dialogs share: registering one task with the
// scheduler through the schedule editor, replacing or taking back what was
// registered, and the files a saved task starts with.

#include <filesystem>
#include <QString>
#include <optional>
#include <string>

#include "platform/scheduler.h"
#include "tasks/task_files.h"

class QWidget;

namespace quillory {

// What a refused task name is told.
inline constexpr const char* kTaskNameRule =
    "A task name may hold only letters, digits, _, - and . and may not begin with a dot. Please enter another name";

// The task one dialog registers. A second registration replaces the first
// (the same name: its schedule is edited again; another name: the new task
// is registered, then the earlier one removed), so a dialog never leaves
// more than one task behind.
class TaskRegistration {
 public:
  enum class Outcome { Registered, Cancelled, Failed };
  struct Result {
    Outcome outcome = Outcome::Failed;
    std::optional<SchedulerError::Code> code;  // with Failed
    std::string text;                          // with Failed: the cause
    std::string warning;  // with Registered: the earlier task could not be removed
  };

  // Registers `name`, starting this program (ScheduledProgram()) with the
  // name as its argument, the task files in AppFolder(); the schedule is
  // chosen in the schedule editor shown over `parent`. Cancelled when the
  // user closes the editor without OK: nothing changes then. Fails (Exists)
  // for a name that the crontab or a task file in AppFolder() already uses.
  Result Register(const std::string& name, const std::string& description, QWidget* parent);

  // Removes the registered task from the scheduler. Returns the cause when
  // that fails, empty otherwise (also when nothing was registered).
  std::string Withdraw();

  const std::optional<ScheduledTask>& Registered() const { return registered_; }

  // The crontab program the scheduler runs; tests may name another.
  std::vector<std::string> Crontab = {"crontab"};

 private:
  std::optional<ScheduledTask> registered_;
};

// The save-file dialog of a task's log (named "com"). It proposes `current`
// when that is a full path, else <home folder>/<taskName>.txt (cron starts
// tasks in the home folder, so a log needs a full path). The chosen path,
// or nullopt after Cancel.
std::optional<QString> ChooseLogFile(QWidget* parent, const QString& current, const QString& taskName);

}  // namespace quillory
