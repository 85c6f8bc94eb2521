/*
 * Runs the wizard's first step, from choosing an Access file to a filled table window. Browse and
 * the remembered path only set the controls; the database is opened when Next is pressed. Next
 * works on the shared connection and engine rather than on copies, so the tables it reads are the
 * ones the table window later looks up by name. If connecting or reading fails, a message is shown
 * and this window stays.
 */
#include "wizard_a2m/frm1.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "access2mysql/engine.h"
#include "dbaccess/access_connection.h"
#include "platform/file_text.h"
#include "ui/desktop.h"
#include "ui/message.h"
#include "ui/program.h"
#include "wizard_a2m/frm2.h"
#include "wizard_a2m/wizard_files.h"

namespace quillory {

namespace {

void Warn(const std::string& text) {
  MyMessage::ShowMessage(text, MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
}

}  // namespace

frm1::frm1()
    : WizardWindow("frm1",
                   {"  1. Select Your DB", "2. Select Tables ", "3. Connect to MySQL ", "  4. Set Options",
                    "5. Convert It", "6. Finished !! "},
                   0) {
  lblAccessDB = new QLabel(QStringLiteral("Access database :"), this);
  lblAccessDB->setObjectName(QStringLiteral("lblAccessDB"));
  txtPath = new QLineEdit(this);
  txtPath->setObjectName(QStringLiteral("txtPath"));
  // Not editable by hand: the path comes from the file dialog or from the settings.
  txtPath->setEnabled(false);
  cmdSelectDB = new QPushButton(QStringLiteral("Browse ..."), this);
  cmdSelectDB->setObjectName(QStringLiteral("cmdSelectDB"));
  chkPassword = new QCheckBox(QStringLiteral("Use Password    "), this);
  chkPassword->setObjectName(QStringLiteral("chkPassword"));
  chkPassword->setEnabled(false);
  txtPassword = new QLineEdit(this);
  txtPassword->setObjectName(QStringLiteral("txtPassword"));
  txtPassword->setEchoMode(QLineEdit::Password);
  txtPassword->setEnabled(false);

  auto* grid = new QGridLayout;
  grid->addWidget(lblAccessDB, 0, 0, 1, 2);
  grid->addWidget(txtPath, 1, 0);
  grid->addWidget(cmdSelectDB, 1, 1);
  grid->addWidget(chkPassword, 2, 0, 1, 2);
  grid->addWidget(txtPassword, 3, 0);
  grid->setColumnStretch(0, 1);
  Page()->addSpacing(40);
  Page()->addLayout(grid);
  Page()->addStretch();

  AddStepButtons(cmdBack, cmdNext, cmdCancel, cmdHelp);

  connect(cmdSelectDB, &QPushButton::clicked, this, &frm1::cmdSelectDB_Click);
  // The clicked signal comes from a click, not from setChecked, so code that ticks the box must
  // also call chkPassword_Click to bring the password field into line.
  connect(chkPassword, &QCheckBox::clicked, this, &frm1::chkPassword_Click);
  connect(cmdNext, &QPushButton::clicked, this, &frm1::cmdNext_Click);
  connect(cmdBack, &QPushButton::clicked, this, &frm1::cmdBack_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frm1::cmdCancel_Click);
  connect(cmdHelp, &QPushButton::clicked, this, &frm1::cmdHelp_Click);
  // Lets eventFilter see the keys typed into the password field.
  txtPassword->installEventFilter(this);

  // Load: the wizard's engine and its source connection, and the last path.
  WizardAccessCon();
  // A damaged settings file costs only the remembered path: after the warning the window opens
  // with an empty path and the password box still disabled.
  try {
    if (auto last = ReadLastAccessDB(SettingsFilePath())) {
      txtPath->setText(QString::fromStdString(*last));
      chkPassword->setEnabled(true);
    }
  } catch (const DamagedFileError& e) {
    Warn(e.what());
  }
}

void frm1::cmdSelectDB_Click() {
  QFileDialog cdl(this, QStringLiteral("Select the Access database"));
  cdl.setObjectName(QStringLiteral("cdl"));
  // Qt's own dialog is a widget of this program, so it can be found by its object name and driven
  // like the other windows.
  cdl.setOption(QFileDialog::DontUseNativeDialog);
  cdl.setFileMode(QFileDialog::ExistingFile);
  cdl.setAcceptMode(QFileDialog::AcceptOpen);
  cdl.setNameFilter(QStringLiteral("Access files (*.mdb *.MDB)"));
  if (!txtPath->text().isEmpty()) cdl.selectFile(txtPath->text());
  // Cancelling leaves the earlier path and password settings as they were.
  if (cdl.exec() != QDialog::Accepted || cdl.selectedFiles().isEmpty()) return;
  txtPath->setText(cdl.selectedFiles().constFirst());
  chkPassword->setEnabled(true);
}

void frm1::chkPassword_Click() {
  const bool on = chkPassword->isChecked();
  txtPassword->setEnabled(on);
  if (on) {
    txtPassword->setFocus(Qt::OtherFocusReason);
  } else {
    // An unticked password is not used, kept or saved into a task.
    txtPassword->clear();
  }
}

// Needs AccessToMySQLEngine to be set, as it is dereferenced without a test.
void frm1::cmdNext_Click() {
  AccessConnection& con = WizardAccessCon();
  Access2MySQL& engine = *AccessToMySQLEngine;
  bool connected = false;
  {
    // The block ends the busy cursor's lifetime before a warning can open.
    BusyCursor busy;
    con.DBPath(txtPath->text().toStdString());
    con.Password(chkPassword->isChecked() ? txtPassword->text().toStdString() : std::string());
    connected = con.Connect();
  }
  if (!connected) {
    Warn(con.LastError());
    return;
  }
  try {
    BusyCursor busy;
    auto tables = engine.Tables();
    // Going back and pressing Next again reads the tables anew, so those of the previous read are
    // dropped first.
    tables->ClearAll();
    engine.ReadTables();
    std::vector<std::string> names;
    for (const auto& t : *tables) names.push_back(t->TableName());
    names.emplace_back();
    engine.LoadTablesData(names, false, true);

    // Both lists start empty, which means that pressing Next here again discards a selection made
    // earlier in the table window.
    frm2& f2 = Frm2();
    f2.lstAll->clear();
    f2.lstSelected->clear();
    for (const auto& t : *tables) f2.lstAll->addItem(QString::fromStdString(t->TableName()));
  } catch (const std::exception& e) {
    // Reading failed after a successful connect, so the connection is tried once more. If that
    // fails too, its error is shown ahead of the one that was caught.
    if (!con.Connect()) Warn(con.LastError());
    Warn(e.what());
    return;
  }
  // This message does not stop the wizard: the table window still opens, with nothing to select.
  if (Frm2().lstAll->count() == 0) {
    MyMessage::ShowMessage("The Database is empty ", MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
  }
  try {
    WriteLastAccessDB(SettingsFilePath(), con.DBPath());
  } catch (const std::exception& e) {
    // Only the remembered path is lost; the wizard goes on.
    Warn(std::string("The database path could not be remembered: ") + e.what());
  }
  // Showing the next window before hiding this one leaves no moment without a visible window.
  Frm2().show();
  hide();
}

void frm1::cmdBack_Click() {
  ShowStartWindow();
  hide();
}

void frm1::cmdCancel_Click() { AskToExit(); }

void frm1::cmdHelp_Click() { OpenHelp(); }

// Return, on the main keys or the keypad, moves from the password to the Next button without
// pressing it. Returning true ends the handling of the key there. With Next disabled the key takes
// its usual way.
bool frm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == txtPassword && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && cmdNext->isEnabled()) {
      cmdNext->setFocus(Qt::OtherFocusReason);
      return true;
    }
  }
  return WizardWindow::eventFilter(watched, event);
}

}  // namespace quillory
