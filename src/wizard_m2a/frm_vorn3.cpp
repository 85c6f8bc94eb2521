/*
 * Lets the user choose a new or an existing Access file, runs the conversion into it and hands the
 * outcome to the summary step. Next copies the shown path into Module1 and calls Convert, which
 * blocks until the conversion ends and follows it through callbacks for progress, errors and
 * tables that already exist. One of these callbacks handles window events, so button handlers can
 * run in the middle of a conversion; running_ keeps them from interfering, and Cancel just sets
 * cancelRequested_ for the conversion to pick up. ClearOutcome has to come before each run,
 * because the result lists and remembered answers are members.
 */
#include "wizard_m2a/frm_vorn3.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "mysql2access/conversion.h"
#include "mysql2access/module1.h"
#include "platform/file_text.h"
#include "tasks/exit_status.h"
#include "ui/message.h"
#include "ui/program.h"
#include "wizard_m2a/frm_vorn2.h"
#include "wizard_m2a/frm_vorn4.h"
#include "wizard_m2a/vorn_wizard.h"

namespace quillory {

namespace {

// How often a running conversion lets the window handle its events.
constexpr int kYieldMilliseconds = 20;

}  // namespace

frmVorn3::frmVorn3(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("frmVorn3"));
  // Returns the pointer with its own type, so one statement can create, name and assign a widget.
  auto named = [this](auto* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
  };
  Option1 = named(new QRadioButton(QStringLiteral("Create a new Access database     "), this), "Option1");
  Option1->setChecked(true);
  Text1 = named(new QLineEdit(this), "Text1");
  // Read-only, so a path arrives from Browse or from the proposal of the step before, not by
  // typing.
  Text1->setReadOnly(true);
  Command1 = MakeButton(this, "Command1", "Browse ...");
  Option2 = named(new QRadioButton(QStringLiteral("Append to an existing Access database          "), this), "Option2");
  Text2 = named(new QLineEdit(this), "Text2");
  Text2->setReadOnly(true);
  Text2->setEnabled(false);
  BROWSE2 = MakeButton(this, "BROWSE2", "Browse ...");
  BROWSE2->setEnabled(false);
  chkPassword = named(new QCheckBox(QStringLiteral("Use Password"), this), "chkPassword");
  chkPassword->setEnabled(false);
  txtPassword = named(new QLineEdit(this), "txtPassword");
  txtPassword->setEchoMode(QLineEdit::Password);
  txtPassword->setEnabled(false);
  Check1 = named(new QCheckBox(QStringLiteral("Convert Table definition only     "), this), "Check1");
  prog = named(new QProgressBar(this), "prog");
  prog->setRange(0, 100);
  prog->setValue(0);
  prog->hide();
  lblStatus = named(new QLabel(QStringLiteral("Converting Table: "), this), "lblStatus");
  lblStatus->hide();
  cmdBack = MakeButton(this, "cmdBack", "<< Back ");
  cmdNext = MakeButton(this, "cmdNext", "Next >>");
  cmdCancel = MakeButton(this, "cmdCancel", "Cancel");
  cmdHelp = MakeButton(this, "cmdHelp", "Help");

  auto* grid = new QGridLayout;
  grid->setColumnMinimumWidth(0, 20);
  grid->setColumnStretch(1, 1);
  grid->addWidget(Option1, 0, 0, 1, 3);
  grid->addWidget(Text1, 1, 1);
  grid->addWidget(Command1, 1, 2);
  grid->addWidget(Option2, 2, 0, 1, 3);
  grid->addWidget(Text2, 3, 1);
  grid->addWidget(BROWSE2, 3, 2);
  auto* passwordRow = new QHBoxLayout;
  passwordRow->addWidget(chkPassword);
  passwordRow->addWidget(txtPassword, 1);
  grid->addLayout(passwordRow, 4, 1);
  grid->setRowMinimumHeight(5, 12);
  grid->addWidget(Check1, 6, 0, 1, 3);

  auto* content = new QVBoxLayout;
  content->addWidget(new QLabel(QStringLiteral("Choose the Access database that receives the tables."), this));
  content->addSpacing(8);
  content->addLayout(grid);
  content->addStretch();
  content->addWidget(lblStatus);
  content->addWidget(prog);
  FrameVornStep(this, 3, content, {cmdBack, cmdNext, cmdCancel, cmdHelp}, QSize(640, 400), [this] { cmdHelp_Click(); });

  // setChecked does not emit clicked, so code that ticks a box has to adjust the dependent widgets
  // itself, as the wrong-password case in Convert does.
  connect(Option1, &QRadioButton::clicked, this, &frmVorn3::Option1_Click);
  connect(Option2, &QRadioButton::clicked, this, &frmVorn3::Option2_Click);
  connect(chkPassword, &QCheckBox::clicked, this, &frmVorn3::chkPassword_Click);
  connect(Command1, &QPushButton::clicked, this, &frmVorn3::Command1_Click);
  connect(BROWSE2, &QPushButton::clicked, this, &frmVorn3::BROWSE2_Click);
  connect(cmdNext, &QPushButton::clicked, this, &frmVorn3::cmdNext_Click);
  connect(cmdBack, &QPushButton::clicked, this, &frmVorn3::cmdBack_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmVorn3::cmdCancel_Click);
  connect(cmdHelp, &QPushButton::clicked, this, &frmVorn3::cmdHelp_Click);
  txtPassword->installEventFilter(this);
}

frmVorn3::~frmVorn3() = default;

// Enter in the password box moves the focus to Next instead of pressing it, so finishing the
// password does not start a run. The key is consumed even while Next is disabled; other keys pass
// through.
bool frmVorn3::eventFilter(QObject* watched, QEvent* event) {
  if (watched == txtPassword && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (cmdNext->isEnabled()) cmdNext->setFocus(Qt::OtherFocusReason);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// While this step is visible and the wizard unfinished, closing asks the same question as Cancel.
// During a run the window therefore stays open until the conversion has stopped.
void frmVorn3::closeEvent(QCloseEvent* event) {
  if (WizardFinished || !isVisible()) {
    event->accept();
    return;
  }
  event->ignore();
  cmdCancel_Click();
}

// Enables the widgets of the new-file mode and disables the others; SetRunning uses it too, to
// restore them after a run. The second mode's path and password keep their contents for a switch
// back.
void frmVorn3::Option1_Click() {
  if (running_) return;
  BROWSE2->setEnabled(false);
  Text2->setEnabled(false);
  chkPassword->setEnabled(false);
  txtPassword->setEnabled(false);
  Command1->setEnabled(true);
  Text1->setEnabled(true);
}

void frmVorn3::Option2_Click() {
  if (running_) return;
  BROWSE2->setEnabled(true);
  Text2->setEnabled(true);
  chkPassword->setEnabled(true);
  // Depends on the tick as well as the mode, so the field stays disabled until a password is asked
  // for.
  txtPassword->setEnabled(chkPassword->isChecked());
  Command1->setEnabled(false);
  Text1->setEnabled(false);
}

void frmVorn3::chkPassword_Click() {
  const bool on = chkPassword->isChecked();
  txtPassword->setEnabled(on);
  if (on) {
    txtPassword->setFocus();
  } else {
    // Unticking discards the typed password; ticking again starts from an empty field.
    txtPassword->clear();
  }
}

// Runs one file dialog for both modes and writes *path on success alone, so after a cancelled
// dialog the caller's string is untouched.
bool frmVorn3::ChooseFile(bool existing, QString* path) {
  const QString proposed = QString::fromStdString(Module1::MySqlDatabase) + QStringLiteral(".mdb");
  QFileDialog dialog(this, QString::fromLatin1(kVornCaption));
  dialog.setObjectName(QStringLiteral("com"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // The overwrite question is left to cmdNext_Click, which also covers a proposed path that did
  // not come through this dialog.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setNameFilter(QStringLiteral("Access Databases(*.mdb *.MDB)"));
  dialog.setAcceptMode(existing ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(existing ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  // A name typed without an extension gets one: backup becomes backup.mdb.
  if (!existing) dialog.setDefaultSuffix(QStringLiteral("mdb"));
  const QString current = existing ? Text2->text() : Text1->text();
  // Starts in the folder of the path now shown, or in the home folder when the box is empty.
  dialog.setDirectory(current.isEmpty() ? QDir::homePath() : QFileInfo(current).absolutePath());
  dialog.selectFile(existing && !current.isEmpty() ? QFileInfo(current).fileName() : proposed);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  *path = QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
  return true;
}

void frmVorn3::Command1_Click() {
  QString path;
  // running_ is tested first, so no dialog opens during a run.
  if (running_ || !ChooseFile(false, &path)) return;
  Module1::TargetDbPath = path.toStdString();
  Module1::TargetDbFileName = QFileInfo(path).fileName().toStdString();
  Text1->setText(path);
}

void frmVorn3::BROWSE2_Click() {
  QString path;
  if (running_ || !ChooseFile(true, &path)) return;
  Module1::TargetDbPath = path.toStdString();
  Module1::TargetDbFileName = QFileInfo(path).fileName().toStdString();
  Text2->setText(path);
}

// Switches the form between idle and running. Cancel and Help are absent from the list below, so
// the user can still stop a run.
void frmVorn3::SetRunning(bool running) {
  // Set before the mode handlers are called: they return at once while running_ is true, and the
  // widgets of both modes would stay enabled.
  running_ = running;
  for (QWidget* w : std::initializer_list<QWidget*>{Command1, BROWSE2, cmdNext, cmdBack, chkPassword, Check1, Option1,
                                                    Option2, txtPassword}) {
    w->setEnabled(!running);
  }
  if (!running) {
    // Back to the state of the chosen mode.
    if (Option1->isChecked()) {
      Option1_Click();
    } else {
      Option2_Click();
    }
    prog->hide();
    prog->setValue(0);
    lblStatus->hide();
  }
}

// Forgets what the last run reported and was told, so Skip all and Overwrite all hold for one run.
// It is called before a run, after one that ends without a summary, and on a cancel while idle.
void frmVorn3::ClearOutcome() {
  FailedTables.clear();
  ConversionErrors.clear();
  ConversionWarnings.clear();
  skipped_.clear();
  skipAll_ = false;
  overwriteAll_ = false;
  cancelRequested_ = false;
  for (TableEntry& t : Module1::TableEntries) t.Converted = false;
}

void frmVorn3::TakeShownTarget() {
  // The run goes into the file the chosen mode's box shows: the other box,
  // or a path proposed since, must not redirect it.
  const QString shown = Option1->isChecked() ? Text1->text() : Text2->text();
  // For /data/shop.mdb the file name is shop.mdb. An empty box gives two empty strings, which
  // cmdNext_Click catches.
  Module1::TargetDbPath = shown.toStdString();
  Module1::TargetDbFileName = shown.isEmpty() ? std::string() : QFileInfo(shown).fileName().toStdString();
}

// Checks the target and starts the run. The early returns come before Convert, so the form is
// still idle and the user can correct the choice.
void frmVorn3::cmdNext_Click() {
  if (running_) return;
  nConvertedRecords = 0;
  Module1::ConversionStart = NowAsOleDate();
  // Fixed here for the whole run.
  TakeShownTarget();
  const std::string path = Module1::TargetDbPath;
  const std::string fileName = Module1::TargetDbFileName;
  std::error_code ec;
  if (Option1->isChecked()) {
    // Mode 1 stands for a new database, mode 2 further down for an existing one.
    Module1::TargetMode = 1;
    if (path.empty()) {
      MyMessage::ShowMessage("please specify target Access file", MyMessage::MsgButtonsOk,
                             MyMessage::MsgIconInformation);
      return;
    }
    // The file is replaced only when the new database is complete; the run
    // refuses one that another program holds before it converts anything.
    if (std::filesystem::exists(path, ec) &&
        MyMessage::ShowMessage(fileName + "  already exists, do you want to overwrite it?", MyMessage::MsgButtonsYesNo,
                               MyMessage::MsgIconQuestion) != MyMessage::MsgResultYes) {
      return;
    }
    Convert(false, path);
  } else {
    Module1::TargetMode = 2;
    if (path.empty()) {
      MyMessage::ShowMessage("Please select an Existing Access file", MyMessage::MsgButtonsOk,
                             MyMessage::MsgIconInformation);
      return;
    }
    // With an error_code the test does not throw: a missing file or a directory gives false and
    // ends in the message below.
    if (!std::filesystem::is_regular_file(path, ec)) {
      MyMessage::ShowMessage("specified Access file not found ", MyMessage::MsgButtonsOk,
                             MyMessage::MsgIconExclamation);
      return;
    }
    Convert(true, path);
  }
}

// Runs the whole conversion in one call and then sorts out how it ended. The callbacks refer to
// this form and to the local cancelledByQuestion, so they must not be used after this function
// returns.
void frmVorn3::Convert(bool existing, const std::string& path) {
  ClearOutcome();
  SetRunning(true);
  prog->setValue(0);
  prog->show();
  yieldClock_.start();
  bool cancelledByQuestion = false;

  ConversionOptions options;
  options.TargetPath = path;
  // Text left in the password field counts only for an existing database with the box ticked;
  // otherwise an empty password is passed.
  options.TargetPassword = existing && chkPassword->isChecked() ? txtPassword->text().toStdString() : std::string();
  // A task saved from this run opens the database as the run did.
  Module1::TargetDbPassword = options.TargetPassword;
  options.DefinitionOnly = Check1->isChecked();

  ConversionEvents events;
  events.ConvertingTable = [this](const std::string& table) {
    lblStatus->setText(QStringLiteral("Converting Table: ") + QString::fromStdString(EscapeControls(table)));
    lblStatus->show();
  };
  events.RecordConverted = [this](double rows) {
    nConvertedRecords = rows;
    // rows is a running total, not an increment: 750 of 1500 gives 50. The test avoids a division
    // by zero, and min holds the bar at 100 if a table has grown since it was counted.
    if (Module1::TotalRecords > 0) {
      prog->setValue(static_cast<int>(std::min(100.0, rows / Module1::TotalRecords * 100.0)));
    }
  };
  events.TableDone = [this](int index) {
    // The index starts at 0, so finishing the first of four tables gives 25 and the last gives
    // 100.
    if (Module1::TableCount > 0) prog->setValue((index + 1) * 100 / Module1::TableCount);
  };
  events.Warning = [this](const std::string& text) { ConversionWarnings.push_back(text); };
  events.ConversionError = [this](const std::string& text) { ConversionErrors.push_back(text); };
  // Decides about a table that the target already holds. Remembered answers are looked at first,
  // so after Skip all or Overwrite all the question does not come up again in this run.
  events.TableExists = [this, &cancelledByQuestion](const std::string& table) {
    // Skip all and Overwrite all are kept here, so every skipped table is
    // known by name.
    if (skipAll_) {
      skipped_.insert(table);
      return TableExistsAnswer::kSkip;
    }
    if (overwriteAll_) return TableExistsAnswer::kOverwrite;
    switch (MyMessage::ShowMessage("Table '" + EscapeControls(table) + "' already exists.",
                                   MyMessage::MsgButtonsSkipOverwrite, MyMessage::MsgIconQuestion)) {
      case MyMessage::MsgResultOverwrite:
        return TableExistsAnswer::kOverwrite;
      case MyMessage::MsgResultOverwriteAll:
        overwriteAll_ = true;
        return TableExistsAnswer::kOverwrite;
      case MyMessage::MsgResultSkipAll:
        skipAll_ = true;
        skipped_.insert(table);
        return TableExistsAnswer::kSkip;
      case MyMessage::MsgResultSkip:
        skipped_.insert(table);
        return TableExistsAnswer::kSkip;
      case MyMessage::MsgResultCancel:
        // Marks a deliberate Cancel. Leaving the question in another way reaches the default case,
        // which also stops the run but keeps this false.
        cancelledByQuestion = true;
        return TableExistsAnswer::kCancel;
      default:
        return TableExistsAnswer::kCancel;
    }
  };
  events.Yield = [this] {
    // Handling events here lets a Cancel click through, since Convert does not return to the event
    // loop while it works. The time limit keeps this from slowing down every row.
    if (yieldClock_.elapsed() >= kYieldMilliseconds) {
      QApplication::processEvents();
      // Restarted after the events are handled, so time spent in them, such as an open Cancel
      // question, does not count towards the next interval.
      yieldClock_.restart();
    }
    return cancelRequested_;
  };

  const ConversionResult result =
      existing ? ConvertIntoExistingDatabase(options, events) : ConvertToNewDatabase(options, events);
  // The form is idle again before the outcome is judged, so the cases that stay on this step leave
  // the user free to try again.
  SetRunning(false);

  switch (result.Status) {
    case ConversionStatus::kDone:
      break;
    case ConversionStatus::kCancelled:
      // A cancel the user asked for leads to the summary; a question left without an answer clears
      // the outcome and stays on this step.
      if (cancelRequested_ || cancelledByQuestion) {
        ShowSummary(true);
      } else {
        ClearOutcome();
      }
      return;
    case ConversionStatus::kWrongPassword:
      ClearOutcome();
      MyMessage::ShowMessage("Invalid Password ", MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
      // The box is ticked for the user, and the entry field has to be enabled by hand because no
      // click is signalled.
      chkPassword->setEnabled(true);
      chkPassword->setChecked(true);
      txtPassword->setEnabled(true);
      txtPassword->setFocus();
      return;
    case ConversionStatus::kFileInUse:
      ClearOutcome();
      // A message containing this phrase is replaced by one that names the file and fits the mode;
      // other messages are shown as reported.
      if (result.Message.find("file already in use") != std::string::npos) {
        MyMessage::ShowMessage(existing ? "Could not use '" + Module1::TargetDbFileName + "'; file already in use. "
                                        : "Can't overwrite '" + Module1::TargetDbFileName + "'" +
                                              ", File already in use by another application",
                               MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
      } else {
        MyMessage::ShowMessage(EscapeControls(result.Message), MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
      }
      return;
    case ConversionStatus::kFailed:
      // Nothing reached the target: the user may choose another one.
      ClearOutcome();
      MyMessage::ShowMessage(EscapeControls(result.Message), MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
      return;
  }
  // The final count from the result replaces the running one kept by RecordConverted.
  nConvertedRecords = result.RowsCopied;
  for (int i = 0; i < Module1::TableCount && i < static_cast<int>(Module1::TableEntries.size()); ++i) {
    const TableEntry& t = Module1::TableEntries[static_cast<size_t>(i)];
    // A table failed when it was neither converted nor skipped by the user: with A converted and B
    // skipped, C alone is listed. Skips are looked up by JetTableName, while the list takes the
    // source name.
    if (!t.Converted && skipped_.count(t.JetTableName) == 0) FailedTables.push_back(t.Name);
  }
  ShowSummary(false);
}

void frmVorn3::ShowSummary(bool cancelled) {
  if (cancelled) {
    // A cancelled run writes nothing: no table reached the target.
    for (TableEntry& t : Module1::TableEntries) t.Converted = false;
    FailedTables.clear();
    nConvertedRecords = 0;
  }
  // Set before hide, so a later close of this window is accepted without a question.
  WizardFinished = true;
  frmVorn4& summary = Vorn4();
  summary.Load(cancelled);
  hide();
  summary.show();
  summary.activateWindow();
}

void frmVorn3::cmdBack_Click() {
  if (running_) return;
  Vorn2().show();
  hide();
}

void frmVorn3::cmdCancel_Click() {
  if (MyMessage::ShowMessage("Do you really want to stop conversion?, if you do you won't be able to undo changes "
                             "made to the destination database.",
                             MyMessage::MsgButtonsYesNo, MyMessage::MsgIconExclamation) != MyMessage::MsgResultYes) {
    return;
  }
  if (running_) {
    // The run stops at its next row or table and shows the summary.
    cancelRequested_ = true;
    return;
  }
  // With no run active the wizard still ends in the cancelled summary. The target is taken from
  // the form first, so Module1 names the file on screen when the summary loads.
  ClearOutcome();
  TakeShownTarget();
  ShowSummary(true);
}

void frmVorn3::cmdHelp_Click() { OpenVornHelp(); }

}  // namespace quillory
