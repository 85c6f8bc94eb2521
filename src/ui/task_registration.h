#pragma once

// What the two schedule dialogs share: registering one task with the
// scheduler through the schedule editor, replacing or taking back what was
// registered, and the files a saved task starts with.

#include <filesystem>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// The task name a schedule dialog proposes for a task of `database`: "tsk"
// and the database's name, with the accents of its letters dropped and
// every character the task name rule refuses made "_" ("Bücher Laden"
// gives tskBucher_Laden), then "_2", "_3" ... added while `taken` says the
// name is in use.
std::string ProposedTaskName(std::string_view database, const std::function<bool(const std::string&)>& taken);
// The same, a name being in use when a task of the crontab or a task file
// in AppFolder() has it.
std::string ProposedTaskName(std::string_view database);

// The folder the save dialogs of reports and logs (both wizards) open in:
// the folder of the file last chosen in one of them while the program
// runs, while it is there; else the home folder.
QString LastUsedFolder();
// Remembers the folder of `chosenFile` for those dialogs; an empty text
// forgets it.
void RememberUsedFolder(const QString& chosenFile);

// The save-file dialog of a task's log (named "com"). It proposes `current`
// when that is a full path, else <LastUsedFolder()>/<taskName>.txt (cron
// starts tasks in the home folder, so a log needs a full path). The chosen
// path, or nullopt after Cancel.
std::optional<QString> ChooseLogFile(QWidget* parent, const QString& current, const QString& taskName);

}  // namespace quillory
