#include "ui/schedule_dialog.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <system_error>

#include "tasks/task_files.h"
#include "ui/message.h"

namespace quillory {

namespace {

void RemoveWritten(std::filesystem::path* file) {
  if (file->empty()) return;
  std::error_code ec;
  std::filesystem::remove(*file, ec);
  file->clear();
}

}  // namespace

void LayOutScheduleDialog(QDialog* dialog, QLabel* picture, QGridLayout* grid, QPushButton* ok, QPushButton* cancel,
                          QPushButton* help) {
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(help);

  auto* body = new QVBoxLayout;
  body->addLayout(grid);
  body->addLayout(buttons);
  auto* top = new QHBoxLayout(dialog);
  top->addWidget(picture, 0, Qt::AlignTop);
  top->addLayout(body);
  dialog->setMinimumWidth(560);
}

std::optional<std::string> ScheduledTaskSaver::Register(QLineEdit* nameBox, const std::string& description,
                                                        QWidget* parent) {
  const std::string name = nameBox->text().toStdString();
  if (name.empty()) {
    MyMessage::ShowMessage("please enter a valid task name", MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
    nameBox->setFocus();
    return std::nullopt;
  }
  TaskRegistration::Result r = registration_.Register(name, description, parent);
  switch (r.outcome) {
    case TaskRegistration::Outcome::Cancelled:
      return std::nullopt;
    case TaskRegistration::Outcome::Failed:
      if (r.code == SchedulerError::Code::Exists) {
        MyMessage::ShowMessage("The task already exists. Please enter a new name", MyMessage::MsgButtonsOk,
                               MyMessage::MsgIconExclamation);
      } else if (r.code == SchedulerError::Code::BadName) {
        MyMessage::ShowMessage(kTaskNameRule, MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
      } else {
        MyMessage::ShowMessage("The task could not be scheduled: " + r.text, MyMessage::MsgButtonsOk,
                               MyMessage::MsgIconExclamation);
      }
      nameBox->setFocus();
      return std::nullopt;
    case TaskRegistration::Outcome::Registered:
      break;
  }
  // A task file written for an earlier name by a Save that failed later.
  if (taskFileWritten_ != TaskFilePath(name)) RemoveWritten(&taskFileWritten_);
  if (!r.warning.empty()) {
    MyMessage::ShowMessage(r.warning, MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
  }
  return name;
}

bool ScheduledTaskSaver::Save(QLineEdit* logBox, const std::string& taskName, const char* noLogFile,
                              const WriteTaskFile& writeTask, const WriteLog& writeLog) {
  const QString log = logBox->text();
  if (log.isEmpty()) {
    MyMessage::ShowMessage(noLogFile, MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
    logBox->setFocus();
    return false;
  }
  const std::filesystem::path logPath = log.toStdString();
  if (const std::string problem = LogPathProblem(logPath); !problem.empty()) {
    MyMessage::ShowMessage(problem, MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
    logBox->setFocus();
    return false;
  }
  const std::filesystem::path taskFile = TaskFilePath(taskName);
  // The log's header would overwrite the task file just written.
  std::error_code logEc, taskEc;
  const std::filesystem::path logReal = std::filesystem::weakly_canonical(logPath, logEc);
  const std::filesystem::path taskReal = std::filesystem::weakly_canonical(taskFile, taskEc);
  if (!logEc && !taskEc && logReal == taskReal) {
    MyMessage::ShowMessage("The log file cannot be the task file " + taskFile.string(), MyMessage::MsgButtonsOk,
                           MyMessage::MsgIconInformation);
    logBox->setFocus();
    return false;
  }
  std::error_code ec;
  if (std::filesystem::exists(logPath, ec)) {
    const int answer = MyMessage::ShowMessage("The log file " + logPath.string() +
                                                  " already exists. Do you want to empty it?",
                                              MyMessage::MsgButtonsYesNo, MyMessage::MsgIconQuestion);
    if (answer != MyMessage::MsgResultYes) {
      logBox->setFocus();
      return false;
    }
  }

  try {
    writeTask(taskFile, logPath.string());
  } catch (const std::exception& e) {
    MyMessage::ShowMessage(std::string("The task file could not be written: ") + e.what(), MyMessage::MsgButtonsOk,
                           MyMessage::MsgIconExclamation);
    return false;
  }
  taskFileWritten_ = taskFile;
  try {
    writeLog(logPath);
  } catch (const std::exception& e) {
    MyMessage::ShowMessage(std::string("The log file could not be written: ") + e.what(), MyMessage::MsgButtonsOk,
                           MyMessage::MsgIconExclamation);
    logBox->setFocus();
    return false;
  }
  taskFileWritten_.clear();
  return true;
}

std::string ScheduledTaskSaver::TakeBack() {
  RemoveWritten(&taskFileWritten_);
  return registration_.Withdraw();
}

void ScheduledTaskSaver::TakeBackAndTell() {
  const std::string problem = TakeBack();
  if (!problem.empty()) {
    MyMessage::ShowMessage(problem, MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
  }
}

}  // namespace quillory
