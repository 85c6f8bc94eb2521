/*
 * Builds the schedule dialog, fills it from the conversion engine of the last run and saves that
 * run as a scheduled task. The constructor reads the engine once; after that control comes from
 * the button signals. TaskProperties registers the task through saver_ and so unlocks OK, and Ok
 * copies the overwrite choice to the engine before saver_ writes the task file and the log. A
 * dialog that ends without a successful save takes back what saver_ did.
 */
#include "wizard_a2m/frm_dunmar_tasks.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <system_error>

#include "access2mysql/engine.h"
#include "access2mysql/task_file.h"
#include "dbaccess/access_connection.h"
#include "dbaccess/log_file.h"
#include "dbaccess/mysql_target.h"
#include "ui/desktop.h"
#include "ui/frm_about.h"
#include "ui/message.h"

namespace quillory {

namespace {

// Gives the widget an object name, so that findChild can find it by that name, and returns it with
// its own type, so that creation and assignment fit in one expression.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

std::string Stars(int n) { return std::string(static_cast<size_t>(n), '*'); }

}  // namespace

// For the task tskshop this gives 45 stars, the line "Quillory 3.0, tskshop  log file" with two
// spaces after the name, 45 stars and an empty line, with CRLF line ends throughout.
std::string Access2MySQLLogTitle(const std::string& taskName) {
  return Stars(45) + "\r\nQuillory 3.0, " + taskName + "  log file\r\n" + Stars(45) + "\r\n\r\n";
}

frmDunmarTasks::frmDunmarTasks(const QString& elapsedTime, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmDunmarTasks"));
  setWindowTitle(QStringLiteral("Schedule Conversion"));
  // CustomizeWindowHint turns off the default window decorations, so the title and the close
  // button must be asked for by name.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  Image1 = Named(new QLabel(this), "Image1");
  Image1->setPixmap(ProductPicture(48));
  Label1 = Named(new QLabel(QStringLiteral("Task Name"), this), "Label1");
  txtTaskName = Named(new QLineEdit(this), "txtTaskName");
  cmdprop = Named(new QPushButton(QStringLiteral("Task Properties"), this), "cmdprop");
  Label2 = Named(new QLabel(QString::fromLatin1(kScheduleNote), this), "Label2");
  Label2->setWordWrap(true);
  Label3 = Named(new QLabel(QStringLiteral("Target MySQL database:"), this), "Label3");
  lblSourceDB = Named(new QLabel(this), "lblSourceDB");
  Label4 = Named(new QLabel(QStringLiteral("Source Access database:"), this), "Label4");
  lblTargetDB = Named(new QLabel(this), "lblTargetDB");
  Label6 = Named(new QLabel(QStringLiteral("Task Duration"), this), "Label6");
  lblduration = Named(new QLabel(this), "lblduration");

  Frame1 = Named(new QGroupBox(QStringLiteral("Options"), this), "Frame1");
  optSynchronize = Named(new QRadioButton(QStringLiteral("Synchronize"), Frame1), "optSynchronize");
  optOverwrite = Named(new QRadioButton(QStringLiteral("Overwrite"), Frame1), "optOverwrite");
  // Radio buttons exclude each other within one parent. Frame2 gives the two overwrite choices a
  // parent of their own, so checking one of them does not uncheck Overwrite.
  Frame2 = Named(new QFrame(Frame1), "Frame2");
  Frame2->setFrameShape(QFrame::NoFrame);
  // A scheduled run never drops the target database (the wizard's run may
  // have): it replaces the tables it converts, as the option below does.
  optOverwriteDB =
      Named(new QRadioButton(QStringLiteral("Overwrite tables, keep the MySQL database"), Frame2), "optOverwriteDB");
  optOverwriteDB->setToolTip(QStringLiteral("A scheduled run never drops the target MySQL database: it drops and "
                                            "converts again the tables of the task and keeps the other tables."));
  optOverwriteTables =
      Named(new QRadioButton(QStringLiteral("Overwrite only target tables if exist"), Frame2), "optOverwriteTables");
  // One of the inner pair is checked from the start, so choosing Overwrite later never leaves the
  // kind of overwriting open.
  optOverwriteTables->setChecked(true);
  {
    auto* sub = new QVBoxLayout(Frame2);
    sub->setContentsMargins(24, 0, 0, 0);
    sub->addWidget(optOverwriteDB);
    sub->addWidget(optOverwriteTables);
    auto* options = new QVBoxLayout(Frame1);
    options->addWidget(optSynchronize);
    options->addWidget(optOverwrite);
    options->addWidget(Frame2);
  }

  Label5 = Named(new QLabel(QStringLiteral("Log file Destination"), this), "Label5");
  txtLogFile = Named(new QLineEdit(this), "txtLogFile");
  cmdbrowse = Named(new QPushButton(QStringLiteral("..."), this), "cmdbrowse");
  cmdbrowse->setFixedWidth(cmdbrowse->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
  cmdOK = Named(new QPushButton(QStringLiteral("OK"), this), "cmdOK");
  cmdCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "cmdCancel");
  cmdHelp = Named(new QPushButton(QStringLiteral("Help"), this), "cmdHelp");
  cmdOK->setEnabled(false);
  // In a QDialog push buttons are auto-default, so Enter in a text box could otherwise press one
  // of them.
  for (QPushButton* b : {cmdprop, cmdbrowse, cmdOK, cmdCancel, cmdHelp}) b->setAutoDefault(false);

  auto* grid = new QGridLayout;
  grid->addWidget(Label1, 0, 0);
  grid->addWidget(txtTaskName, 0, 1);
  grid->addWidget(cmdprop, 0, 2);
  grid->addWidget(Label2, 1, 1, 1, 2);
  grid->addWidget(Label3, 2, 0);
  grid->addWidget(lblSourceDB, 2, 1, 1, 2);
  grid->addWidget(Label4, 3, 0);
  grid->addWidget(lblTargetDB, 3, 1, 1, 2);
  grid->addWidget(Label6, 4, 0);
  grid->addWidget(lblduration, 4, 1, 1, 2);
  grid->addWidget(Frame1, 5, 0, 1, 3);
  grid->addWidget(Label5, 6, 0);
  grid->addWidget(txtLogFile, 6, 1);
  grid->addWidget(cmdbrowse, 6, 2, Qt::AlignLeft);

  LayOutScheduleDialog(this, Image1, grid, cmdOK, cmdCancel, cmdHelp);

  // Load.
  TaskPropertiesSet = false;
  lblduration->setText(elapsedTime);
  Access2MySQL* engine = AccessToMySQLEngine.get();
  // The engine or either of its connections may be absent; the label then stays empty. Going by
  // what is stored, lblSourceDB holds the MySQL database name and lblTargetDB the path of the
  // Access file.
  if (engine != nullptr && engine->MySQLCon() != nullptr) {
    lblSourceDB->setText(QString::fromStdString(engine->MySQLCon()->DbName()));
  }
  if (engine != nullptr && engine->AccessCon() != nullptr) {
    lblTargetDB->setText(QString::fromStdString(engine->AccessCon()->DBPath()));
  }
  // Reads the label filled above, so it has to come after it. The database shop proposes tskshop.
  txtTaskName->setText(QString::fromStdString(ProposedTaskName(lblSourceDB->text().toStdString())));
  optSynchronize->setChecked(true);
  // The database flag is tested first because a run that dropped the database can have both flags
  // set; testing the table flag first would then show the wrong choice.
  if (engine != nullptr && engine->OverwriteAccessDB()) {
    optOverwrite->setChecked(true);
    optOverwriteDB->setChecked(true);
  } else if (engine != nullptr && engine->OverwriteTables()) {
    optOverwrite->setChecked(true);
    optOverwriteTables->setChecked(true);
  }
  // The toggled signal is connected only below, so the state set while loading has to be applied
  // by hand here.
  OverwriteChanged();

  connect(optOverwrite, &QRadioButton::toggled, this, [this] { OverwriteChanged(); });
  connect(cmdbrowse, &QPushButton::clicked, this, [this] { Browse(); });
  connect(cmdprop, &QPushButton::clicked, this, [this] { TaskProperties(); });
  connect(cmdOK, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(cmdHelp, &QPushButton::clicked, this, [] { OpenHelp(); });
}

// Only enables or disables the inner pair. Its checked button is kept, so going to Synchronize and
// back restores the earlier choice.
void frmDunmarTasks::OverwriteChanged() {
  const bool on = optOverwrite->isChecked();
  optOverwriteDB->setEnabled(on);
  optOverwriteTables->setEnabled(on);
}

void frmDunmarTasks::Browse() {
  // An empty result means that nothing was chosen, and the path already in the box stays.
  if (auto chosen = ChooseLogFile(this, txtLogFile->text(), txtTaskName->text())) txtLogFile->setText(*chosen);
}

void frmDunmarTasks::TaskProperties() {
  QCoreApplication::processEvents();
  // Without a name from Register nothing changes here: after an earlier success TaskName keeps the
  // registered name and OK stays enabled.
  if (std::optional<std::string> name = saver_.Register(txtTaskName, "Quillory 3.0", this)) {
    TaskName = *name;
    TaskPropertiesSet = true;
    cmdOK->setEnabled(true);
  }
}

void frmDunmarTasks::Ok() {
  QCoreApplication::processEvents();
  Access2MySQL* engine = AccessToMySQLEngine.get();
  if (engine != nullptr) {
    // The database choice overwrites the tables: a task saved with it
    // replaces what it converts instead of synchronising.
    const bool overwrite = optOverwrite->isChecked();
    // Synchronize clears both flags whatever the inner pair shows. Overwrite with optOverwriteDB
    // sets both, and with optOverwriteTables only the second. This happens before the checks
    // below, so a refused OK has changed the engine too.
    engine->SetOverwriteAccessDB(overwrite && optOverwriteDB->isChecked());
    engine->SetOverwriteTables(overwrite && (optOverwriteTables->isChecked() || optOverwriteDB->isChecked()));
  }
  if (!TaskPropertiesSet) {
    MyMessage::ShowMessage("Please adjust task properties ", MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
    return;
  }
  const std::string source = engine != nullptr && engine->AccessCon() != nullptr ? engine->AccessCon()->DBPath() : "";
  // The saver gets the two writing steps as callbacks, so it decides when the task file and the
  // log are written. The source path goes along so that the log can be refused when it is that
  // database.
  const bool saved = saver_.Save(
      txtLogFile, TaskName, source, "please select the log file destination",
      [](const std::filesystem::path& taskFile, const std::string& log) { save_to_file(taskFile, log); },
      [this](const std::filesystem::path& log) {
        // Written as every task log is: owner-only, never waiting on a pipe.
        if (const int err = WriteOwnerOnlyLog(log, Access2MySQLLogTitle(TaskName), false); err != 0) {
          // The callback returns nothing, so an error number leaves it as an exception whose text
          // is the system's reason.
          throw std::system_error(err, std::generic_category());
        }
      });
  // After a failed save the dialog stays open, so the user can correct the entry and press OK
  // again.
  if (saved) QDialog::accept();
}

// The result is Accepted only after Ok has saved, so a dialog destroyed without being closed gives
// its task back here as well.
frmDunmarTasks::~frmDunmarTasks() {
  if (result() != QDialog::Accepted) saver_.TakeBack();
}

// Takes back while the dialog is still open and tells the user if that fails; the dialog closes in
// either case.
void frmDunmarTasks::reject() {
  saver_.TakeBackAndTell();
  QDialog::reject();
}

}  // namespace quillory
