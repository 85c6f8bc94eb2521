/*
 * Lets the user schedule the conversion held in Module1 as a task to be run later. The work has
 * two steps: TaskProperties() registers a task under the typed name, then Ok() writes the task
 * file and the head of the log for that name. Until Ok() has finished both files, the registration
 * and the task file are provisional, and TakeBack() undoes them when the dialog is cancelled,
 * closed or destroyed. TaskName, TaskPropertiesSet and taskFileWritten_ carry the state between
 * these steps.
 */
#include "mysql2access/frm_vorn_tasks.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <system_error>

#include "mysql2access/module1.h"
#include "mysql2access/task_file.h"
#include "mysql2access/task_runner.h"
#include "shell/desktop.h"
#include "shell/frm_about.h"
#include "shell/message.h"
#include "shell/task_dispatch.h"

namespace quillory {

namespace {

// Returns the widget it was given, so that creating, naming and storing it fit in one expression.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

frmvorntasks::frmvorntasks(const QString& elapsedTime, std::vector<std::string> convertedTables, QWidget* parent)
    : QDialog(parent), convertedTables_(std::move(convertedTables)) {
  setObjectName(QStringLiteral("frmvorntasks"));
  setWindowTitle(QStringLiteral("Schedule Conversion"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  Image1 = Named(new QLabel(this), "Image1");
  Image1->setPixmap(ProductPicture(48));
  Label1 = Named(new QLabel(QStringLiteral("Task Name"), this), "Label1");
  Text1 = Named(new QLineEdit(this), "Text1");
  cmdprop = Named(new QPushButton(QStringLiteral("Task Properties"), this), "cmdprop");
  Label2 = Named(new QLabel(QStringLiteral("Task Properties sets when the task runs. It runs under your own account: "
                                           "no password is needed."),
                            this),
                 "Label2");
  Label2->setWordWrap(true);

  Frame1 = Named(new QGroupBox(QStringLiteral("Options"), this), "Frame1");
  optappend = Named(new QRadioButton(QStringLiteral("Append to the target Access database"), Frame1), "optappend");
  optappend->setToolTip(QStringLiteral("overwrite data in  the target database only when there is a difference in "
                                       "record count between the source database and the target database "));
  // Ok() reads this button alone: the two share Frame1 as parent, so Qt keeps them exclusive and
  // unchecked here means overwrite.
  optappend->setChecked(true);
  optOverwrite = Named(new QRadioButton(QStringLiteral("Overwrite the target Access database"), Frame1), "optOverwrite");
  optOverwrite->setToolTip(QStringLiteral("overwrite data in the target database each time the task is run"));
  {
    auto* options = new QVBoxLayout(Frame1);
    options->addWidget(optappend);
    options->addWidget(optOverwrite);
  }

  Label5 = Named(new QLabel(QStringLiteral("Log file Destination"), this), "Label5");
  Text2 = Named(new QLineEdit(this), "Text2");
  cmdbrowse = Named(new QPushButton(QStringLiteral("..."), this), "cmdbrowse");
  cmdbrowse->setFixedWidth(cmdbrowse->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
  Label6 = Named(new QLabel(QStringLiteral("Task Duration"), this), "Label6");
  lblduration = Named(new QLabel(this), "lblduration");
  cmdOK = Named(new QPushButton(QStringLiteral("OK"), this), "cmdOK");
  cmdCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "cmdCancel");
  cmdHelp = Named(new QPushButton(QStringLiteral("Help"), this), "cmdHelp");
  // Stays disabled until TaskProperties() has registered a task, since Ok() has no task name
  // before that.
  cmdOK->setEnabled(false);
  // Buttons in a QDialog are auto-default, so Enter in a text field would otherwise press one of
  // them.
  for (QPushButton* b : {cmdprop, cmdbrowse, cmdOK, cmdCancel, cmdHelp}) b->setAutoDefault(false);

  auto* grid = new QGridLayout;
  grid->addWidget(Label1, 0, 0);
  grid->addWidget(Text1, 0, 1);
  grid->addWidget(cmdprop, 0, 2);
  grid->addWidget(Label2, 1, 1, 1, 2);
  grid->addWidget(Frame1, 2, 0, 1, 3);
  grid->addWidget(Label5, 3, 0);
  grid->addWidget(Text2, 3, 1);
  grid->addWidget(cmdbrowse, 3, 2, Qt::AlignLeft);
  grid->addWidget(Label6, 4, 0);
  grid->addWidget(lblduration, 4, 1, 1, 2);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  buttons->addWidget(cmdHelp);

  auto* body = new QVBoxLayout;
  body->addLayout(grid);
  body->addLayout(buttons);
  auto* top = new QHBoxLayout(this);
  top->addWidget(Image1, 0, Qt::AlignTop);
  top->addLayout(body);
  setMinimumWidth(560);

  // Load.
  TaskPropertiesSet = false;
  lblduration->setText(elapsedTime);
  // A suggestion the user may edit: database "shop" gives "tskshop".
  Text1->setText(QStringLiteral("tsk") + QString::fromStdString(Module1::MySqlDatabase));

  connect(cmdbrowse, &QPushButton::clicked, this, [this] {
    // Without a chosen file the path already in the field stays.
    if (auto chosen = ChooseLogFile(this, Text2->text(), Text1->text())) Text2->setText(*chosen);
  });
  connect(cmdprop, &QPushButton::clicked, this, [this] { TaskProperties(); });
  connect(cmdOK, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(cmdHelp, &QPushButton::clicked, this, [] { OpenHelp(); });
}

// Registers the task under the name in Text1. Each early return leaves TaskName and
// TaskPropertiesSet alone, so after an earlier success OK stays enabled for the earlier name.
void frmvorntasks::TaskProperties() {
  QCoreApplication::processEvents();
  const std::string name = Text1->text().toStdString();
  if (name.empty()) {
    MyMessage::ShowMessage("please enter a valid task name", MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
    Text1->setFocus();
    return;
  }
  TaskRegistration::Result r = registration_.Register(name, "Quillory", this);
  switch (r.outcome) {
    case TaskRegistration::Outcome::Cancelled:
      return;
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
      // Each kind of failure ends here: the dialog stays open with the name ready to be changed.
      Text1->setFocus();
      return;
    case TaskRegistration::Outcome::Registered:
      break;
  }
  // Example: OK wrote the file for "tskshop" but the log failed, and the user now registers
  // "tskshop2". The next OK overwrites taskFileWritten_, so the old file would be forgotten on
  // disk if it were not removed here. Under an unchanged name the file can stay, because OK writes
  // to the same path again.
  if (!taskFileWritten_.empty() && TaskName != name) {
    // A task file written for the earlier name by an OK that failed later.
    std::error_code ec;
    std::filesystem::remove(taskFileWritten_, ec);
    taskFileWritten_.clear();
  }
  // Ok() works from this copy and not from Text1, so editing the field after registering does not
  // separate the task file from the registered name.
  TaskName = name;
  TaskPropertiesSet = true;
  cmdOK->setEnabled(true);
  // A warning comes with a successful registration, so the state above is already set when it is
  // shown.
  if (!r.warning.empty()) {
    MyMessage::ShowMessage(r.warning, MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
  }
}

// Finishes the task. The checks come first and write nothing; each one that fails returns to the
// open dialog with the registration still in place.
void frmvorntasks::Ok() {
  QCoreApplication::processEvents();
  if (!TaskPropertiesSet) {
    MyMessage::ShowMessage("please adjust the task properties ", MyMessage::MsgButtonsOk,
                           MyMessage::MsgIconInformation);
    return;
  }
  const QString log = Text2->text();
  if (log.isEmpty()) {
    MyMessage::ShowMessage("please locate the log file destination", MyMessage::MsgButtonsOk,
                           MyMessage::MsgIconInformation);
    Text2->setFocus();
    return;
  }
  const std::filesystem::path logPath = log.toStdString();
  if (const std::string problem = LogPathProblem(logPath); !problem.empty()) {
    MyMessage::ShowMessage(problem, MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
    Text2->setFocus();
    return;
  }
  std::error_code ec;
  // With the error_code form, a path that cannot be examined counts as not existing and raises no
  // question; trouble with it then shows when the log is written.
  if (std::filesystem::exists(logPath, ec)) {
    const int answer = MyMessage::ShowMessage("The log file " + logPath.string() +
                                                  " already exists. Do you want to empty it?",
                                              MyMessage::MsgButtonsYesNo, MyMessage::MsgIconQuestion);
    // Yes only lets the work go on; nothing has touched the log at this point.
    if (answer != MyMessage::MsgResultYes) {
      Text2->setFocus();
      return;
    }
  }

  const std::filesystem::path taskFile = TaskFilePath(TaskName);
  try {
    WriteMySQL2AccessTaskFile(taskFile, TaskFromModule1(logPath.string(), optappend->isChecked()));
  } catch (const std::exception& e) {
    MyMessage::ShowMessage(std::string("The task file could not be written: ") + e.what(), MyMessage::MsgButtonsOk,
                           MyMessage::MsgIconExclamation);
    return;
  }
  // Set only after a successful write. From here until it is cleared below, the dialog owns the
  // file and TakeBack() deletes it.
  taskFileWritten_ = taskFile;
  try {
    WriteTaskLogCreationHeader(logPath, TaskName, Module1::MySqlDatabase, Module1::TargetDbPath, convertedTables_);
  } catch (const std::exception& e) {
    MyMessage::ShowMessage(std::string("The log file could not be written: ") + e.what(), MyMessage::MsgButtonsOk,
                           MyMessage::MsgIconExclamation);
    // The task file stays and remains recorded, so another OK rewrites it and a cancel removes it.
    Text2->setFocus();
    return;
  }
  // Both files are complete, so the task file now belongs to the scheduled task and must outlive
  // the dialog.
  taskFileWritten_.clear();
  QDialog::accept();
}

// Covers a dialog destroyed without accept() or reject(), for example along with its parent. After
// reject() this is a second TakeBack(), so that must bear repeated calls. The returned problem
// text is dropped here.
frmvorntasks::~frmvorntasks() {
  if (result() != QDialog::Accepted) TakeBack();
}

// Deletes a task file still owned by the dialog, ignoring a failed delete, then withdraws the
// registration. Returns the withdrawal's problem text, empty when there is none.
std::string frmvorntasks::TakeBack() {
  if (!taskFileWritten_.empty()) {
    std::error_code ec;
    std::filesystem::remove(taskFileWritten_, ec);
    taskFileWritten_.clear();
  }
  return registration_.Withdraw();
}

// Escape and the window's close button also arrive here through QDialog, so they undo the same
// things as Cancel. A problem is reported but does not keep the dialog open.
void frmvorntasks::reject() {
  const std::string problem = TakeBack();
  if (!problem.empty()) {
    MyMessage::ShowMessage(problem, MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
  }
  QDialog::reject();
}

}  // namespace quillory
