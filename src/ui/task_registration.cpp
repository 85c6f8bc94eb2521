#include "ui/task_registration.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <algorithm>

#include "platform/app_paths.h"
#include "ui/frm_schedule.h"

namespace quillory {

TaskRegistration::Result TaskRegistration::Register(const std::string& name, const std::string& description,
                                                    QWidget* parent) {
  Result result;
  if (!IsValidTaskName(name)) {
    result.code = SchedulerError::Code::BadName;
    result.text = kTaskNameRule;
    return result;
  }
  try {
    TaskScheduler scheduler(Crontab);
    const bool again = registered_ && registered_->Name == name;
    // A task file of that name belongs to another task, scheduled or not:
    // saving this one would overwrite it.
    std::error_code ec;
    if (!again && std::filesystem::exists(AppFolder() / (name + ".kvt"), ec)) {
      throw SchedulerError(SchedulerError::Code::Exists, "The task file of " + name + " exists");
    }
    ScheduledTask task = again ? *registered_ : scheduler.CreateTask(name);
    task.Description = description;
    task.Program = ScheduledProgram();
    task.Argument = name;
    // cron starts the run in the home folder: a folder named relative to
    // where this program was started would be another folder there.
    task.TaskFolder = std::filesystem::absolute(AppFolder(), ec);
    if (ec) throw SchedulerError(SchedulerError::Code::BadTask, "The task folder has no full path: " + ec.message());

    frmSchedule editor(task, parent);
    if (editor.exec() != QDialog::Accepted) {
      result.outcome = Outcome::Cancelled;
      return result;
    }
    task.Trigger = editor.Trigger();
    scheduler.SaveTask(task, again ? TaskScheduler::SaveMode::Replace : TaskScheduler::SaveMode::CreateNew);

    if (registered_ && !again) {
      try {
        scheduler.RemoveTask(registered_->Name);
      } catch (const SchedulerError& e) {
        result.warning = "The task " + registered_->Name + " could not be removed: " + e.what();
      }
    }
    registered_ = std::move(task);
    result.outcome = Outcome::Registered;
  } catch (const SchedulerError& e) {
    result.code = e.code();
    result.text = e.what();
  }
  return result;
}

std::string TaskRegistration::Withdraw() {
  if (!registered_) return {};
  try {
    TaskScheduler(Crontab).RemoveTask(registered_->Name);
  } catch (const SchedulerError& e) {
    return "The task " + registered_->Name + " could not be removed from the schedule: " + e.what();
  }
  registered_.reset();
  return {};
}

std::string ProposedTaskName(std::string_view database, const std::function<bool(const std::string&)>& taken) {
  // Room for a suffix within the longest name the rule allows.
  constexpr size_t kLongest = 190;
  std::string name = "tsk";
  const QString decomposed = QString::fromUtf8(database.data(), static_cast<qsizetype>(database.size()))
                                 .normalized(QString::NormalizationForm_KD);
  for (char32_t c : decomposed.toUcs4()) {
    if (name.size() >= kLongest) break;
    if (QChar::category(c) == QChar::Mark_NonSpacing) continue;  // an accent of the letter before
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == '-' || c == '.';
    name += allowed ? static_cast<char>(c) : '_';
  }
  if (!taken(name)) return name;
  for (int n = 2;; ++n) {
    const std::string next = name + "_" + std::to_string(n);
    if (!taken(next)) return next;
  }
}

std::string ProposedTaskName(std::string_view database) {
  std::vector<std::string> scheduled;
  try {
    scheduled = TaskScheduler().TaskNames();
  } catch (const SchedulerError&) {
    // Task Properties says what is wrong with the crontab.
  }
  return ProposedTaskName(database, [&](const std::string& name) {
    std::error_code ec;
    return std::find(scheduled.begin(), scheduled.end(), name) != scheduled.end() ||
           std::filesystem::exists(AppFolder() / (name + ".kvt"), ec);
  });
}

namespace {

QString& UsedFolder() {
  static QString folder;
  return folder;
}

}  // namespace

QString LastUsedFolder() {
  // A folder removed since shows as an empty list the user cannot leave by
  // going up.
  return UsedFolder().isEmpty() || !QDir(UsedFolder()).exists() ? QDir::homePath() : UsedFolder();
}

void RememberUsedFolder(const QString& chosenFile) {
  UsedFolder() = chosenFile.isEmpty() ? QString() : QFileInfo(chosenFile).absolutePath();
}

std::optional<QString> ChooseLogFile(QWidget* parent, const QString& current, const QString& taskName) {
  QString proposed = current;
  if (proposed.isEmpty() || !QDir::isAbsolutePath(proposed)) {
    proposed = QDir(LastUsedFolder()).filePath(taskName + QStringLiteral(".txt"));
  }
  QFileDialog com(parent, QStringLiteral("Log file Destination"));
  com.setObjectName(QStringLiteral("com"));
  com.setAcceptMode(QFileDialog::AcceptSave);
  com.setOption(QFileDialog::DontUseNativeDialog);
  com.setOption(QFileDialog::DontConfirmOverwrite);  // the dialog's OK asks before a log is emptied
  com.setNameFilter(QStringLiteral("text file(*.txt)"));
  com.selectFile(proposed);
  if (com.exec() != QDialog::Accepted || com.selectedFiles().isEmpty()) return std::nullopt;
  RememberUsedFolder(com.selectedFiles().first());
  return com.selectedFiles().first();
}

}  // namespace quillory
