#include "ui/schedule_dialog.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/same_file.h"
#include "tasks/task_files.h"
#include "ui/message.h"

namespace quillory {

namespace {

namespace fs = std::filesystem;

void RemoveWritten(fs::path* file) {
  if (file->empty()) return;
  std::error_code ec;
  fs::remove(*file, ec);
  file->clear();
}

// How much of an existing file is looked at: a task log shows what it is
// from its first line on.
constexpr std::streamsize kLogHeadBytes = 1 << 20;

// The head of a file as UTF-8: a UTF-16 text (marked by its byte order
// mark, as editors save "Unicode" text) decoded, a UTF-8 byte order mark
// dropped; other bytes as they stand.
std::string HeadText(std::string_view head) {
  const auto starts = [&](std::string_view mark) { return head.substr(0, mark.size()) == mark; };
  if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    QStringDecoder utf16(starts("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
    const QString text = utf16(QByteArrayView(head.data() + 2, static_cast<qsizetype>(head.size() - 2)));
    return text.toStdString();
  }
  if (starts("\xEF\xBB\xBF")) head.remove_prefix(3);
  return std::string(head);
}

// Both directions' logs begin with a line of asterisks: the dialog's title
// block, or a run's header entry (in double quotes, after its line ends).
// A MySQL-to-Access log that was emptied (by hand, or by a log rotation
// that truncates) goes on with a run's start entry instead.
bool BeginsAsTaskLog(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\r\n\"");
  if (start == std::string_view::npos) return false;
  const std::string_view first = text.substr(start);
  return first.starts_with("**********") || first.starts_with("task started  at");
}

// Why the head of an existing file is no task log; empty when it is one.
// A file that begins as a task log is one, whatever else it holds: logs of
// older versions are in the system's code page, and hold names from a
// server or a file as they came, control characters included.
std::string NotATaskLog(std::string_view head) {
  constexpr std::string_view kJet = "Standard Jet DB", kAce = "Standard ACE DB";
  if (head.size() >= 4 + kJet.size() && (head.substr(4, kJet.size()) == kJet || head.substr(4, kAce.size()) == kAce)) {
    return "it is an Access database";
  }
  const std::string text = HeadText(head);
  if (text.find('\0') != std::string::npos) return "it holds binary data";
  if (BeginsAsTaskLog(text)) return std::string();
  // A stateful decoder: a character cut by the end of the head is no error.
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString decoded = utf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (utf8.hasError()) return "it is not UTF-8 text";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f') || u == 0x7f) return "it is not text";
  }
  return "it does not begin as a task log does";
}

}  // namespace

std::string LogFileRefusal(const fs::path& log, const fs::path& accessDb) {
  if (SameFile(log, accessDb)) return "The log file cannot be the task's Access database " + accessDb.string();
  struct stat st {};
  if (::stat(log.c_str(), &st) != 0) return std::string();
  // Emptying a disk does not empty it: the log's lines would be written
  // over what its first blocks hold.
  if (S_ISBLK(st.st_mode)) return "The log file cannot be the disk device " + log.string();
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return std::string();
  std::ifstream in(log, std::ios::binary);
  std::string head(static_cast<size_t>(kLogHeadBytes), '\0');
  in.read(head.data(), kLogHeadBytes);
  head.resize(static_cast<size_t>(in.gcount()));
  std::string why = in.bad() || (head.empty() && !in) ? std::string("it cannot be read") : NotATaskLog(head);
  if (why.empty()) return why;
  return "The file " + log.string() + " is not a task log, so it is not emptied: " + why +
         ". Please choose another log file destination.";
}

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

bool ScheduledTaskSaver::Save(QLineEdit* logBox, const std::string& taskName, const fs::path& accessDb,
                              const char* noLogFile, const WriteTaskFile& writeTask, const WriteLog& writeLog) {
  const QString log = logBox->text();
  if (log.isEmpty()) {
    MyMessage::ShowMessage(noLogFile, MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
    logBox->setFocus();
    return false;
  }
  const fs::path logPath = log.toStdString();
  const fs::path taskFile = TaskFilePath(taskName);
  std::string problem = LogPathProblem(logPath);
  // The log's header would overwrite the task file just written.
  if (problem.empty() && SameFile(logPath, taskFile)) {
    problem = "The log file cannot be the task file " + taskFile.string();
  }
  if (problem.empty()) problem = LogFileRefusal(logPath, accessDb);
  if (!problem.empty()) {
    MyMessage::ShowMessage(problem, MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
    logBox->setFocus();
    return false;
  }
  std::error_code ec;
  if (fs::exists(logPath, ec)) {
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
  if (!CronDaemonRunning()) {
    MyMessage::ShowMessage(kNoCronDaemon, MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
  }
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
