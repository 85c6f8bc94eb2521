/*
 * Lets the user turn the conversion just made into a scheduled task. TaskProperties has to succeed
 * first: it registers the task through saver_, keeps the returned name and enables OK. Ok then has
 * saver_ write the task file and the head of the log from the current Module1 settings, and closes
 * the dialog if that worked. Leaving in another way takes the registration back, so a task is not
 * left behind without its file.
 */
#include "wizard_m2a/frm_vorn_tasks.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "mysql2access/module1.h"
#include "mysql2access/task_file.h"
#include "mysql2access/task_runner.h"
#include "ui/desktop.h"
#include "ui/frm_about.h"
#include "ui/message.h"

namespace quillory {

namespace {

// Returns the pointer with its own type, so a widget can be created, named and stored in one
// statement.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

// The table names are kept until Ok, where they go into the head of the log file.
frmvorntasks::frmvorntasks(const QString& elapsedTime, std::vector<std::string> convertedTables, QWidget* parent)
    : QDialog(parent), convertedTables_(std::move(convertedTables)) {
  setObjectName(QStringLiteral("frmvorntasks"));
  setWindowTitle(QStringLiteral("Schedule Conversion"));
  // CustomizeWindowHint drops the default decorations, so the title and close button have to be
  // asked for by name.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  Image1 = Named(new QLabel(this), "Image1");
  Image1->setPixmap(ProductPicture(48));
  Label1 = Named(new QLabel(QStringLiteral("Task Name"), this), "Label1");
  Text1 = Named(new QLineEdit(this), "Text1");
  cmdprop = Named(new QPushButton(QStringLiteral("Task Properties"), this), "cmdprop");
  Label2 = Named(new QLabel(QString::fromLatin1(kScheduleNote), this), "Label2");
  Label2->setWordWrap(true);

  Frame1 = Named(new QGroupBox(QStringLiteral("Options"), this), "Frame1");
  optappend = Named(new QRadioButton(QStringLiteral("Append to the target Access database"), Frame1), "optappend");
  optappend->setToolTip(QStringLiteral("overwrite data in  the target database only when there is a difference in "
                                       "record count between the source database and the target database "));
  // Append is the starting choice. Ok reads this button alone, since the two radio buttons share
  // Frame1 as parent and so exclude each other.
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
  cmdOK->setEnabled(false);
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter in a text field could
  // then press one of them.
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

  LayOutScheduleDialog(this, Image1, grid, cmdOK, cmdCancel, cmdHelp);

  // Load.
  TaskPropertiesSet = false;
  lblduration->setText(elapsedTime);
  Text1->setText(QString::fromStdString(ProposedTaskName(Module1::MySqlDatabase)));

  connect(cmdbrowse, &QPushButton::clicked, this, [this] {
    // Without a chosen file the log path already in the box stays.
    if (auto chosen = ChooseLogFile(this, Text2->text(), Text1->text())) Text2->setText(*chosen);
  });
  connect(cmdprop, &QPushButton::clicked, this, [this] { TaskProperties(); });
  connect(cmdOK, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(cmdHelp, &QPushButton::clicked, this, [] { OpenHelp(); });
}

void frmvorntasks::TaskProperties() {
  QCoreApplication::processEvents();
  // Without a name nothing changes here, so a task registered earlier stays valid and OK keeps its
  // state.
  if (std::optional<std::string> name = saver_.Register(Text1, "Quillory", this)) {
    TaskName = *name;
    TaskPropertiesSet = true;
    cmdOK->setEnabled(true);
  }
}

void frmvorntasks::Ok() {
  QCoreApplication::processEvents();
  // Keeps the same rule as the disabled OK button for a call that arrives by another way.
  if (!TaskPropertiesSet) {
    MyMessage::ShowMessage("please adjust the task properties ", MyMessage::MsgButtonsOk,
                           MyMessage::MsgIconInformation);
    return;
  }
  // The two functions write the task file and the log's head; Save supplies the paths. TaskName is
  // the name that Register returned, so later edits in Text1 do not change it. Append or overwrite
  // is read when the task file is written.
  const bool saved = saver_.Save(
      Text2, TaskName, Module1::TargetDbPath, "please locate the log file destination",
      [this](const std::filesystem::path& taskFile, const std::string& log) {
        WriteMySQL2AccessTaskFile(taskFile, TaskFromModule1(log, optappend->isChecked()));
      },
      [this](const std::filesystem::path& log) {
        WriteTaskLogCreationHeader(log, TaskName, Module1::MySqlDatabase, Module1::TargetDbPath, convertedTables_);
      });
  // When Save fails the dialog stays open with its entries, and the user can try again or cancel.
  if (saved) QDialog::accept();
}

frmvorntasks::~frmvorntasks() {
  // The result of a QDialog is Rejected until accept runs, so this also covers a dialog destroyed
  // without being answered. After Cancel it runs in addition to the call in reject, so TakeBack
  // has to accept being called again.
  if (result() != QDialog::Accepted) saver_.TakeBack();
}

// Cancel, Escape and the window's close button all arrive here, so the registration is taken back
// in one place before the dialog closes.
void frmvorntasks::reject() {
  saver_.TakeBackAndTell();
  QDialog::reject();
}

}  // namespace quillory
