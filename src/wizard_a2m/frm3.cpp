/*
 * Collects the MySQL login, opens the connection with it and keeps a list of named logins in the
 * connections file. A login travels from a saved line into the four edit boxes, and from the boxes
 * either into Connect or, through frmSaveConnection, back into a line. The lines in memory and the
 * items of the combo box run in step, so a change to one needs the same change to the other. Both
 * places that write the file do so first and touch the lists after the write has succeeded.
 */
#include "wizard_a2m/frm3.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "access2mysql/engine.h"
#include "dbaccess/mysql_target.h"
#include "platform/file_text.h"
#include "ui/desktop.h"
#include "ui/frm_about.h"
#include "ui/message.h"
#include "wizard_a2m/frm2.h"
#include "wizard_a2m/frm3a.h"
#include "wizard_a2m/wizard_files.h"

namespace quillory {

namespace {

QLineEdit* Box(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QLineEdit(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

// The port as a number from 1 to 65535, blanks around it allowed; 0 when
// the text is anything else.
int32_t PortNumber(const QString& text) {
  // Five characters are enough for 65535, and the limit keeps toInt below from overflowing.
  // "70000" passes this test and the digit test but falls to the range check, so it gives 0.
  const QString t = text.trimmed();
  if (t.isEmpty() || t.size() > 5) return 0;
  for (QChar c : t) {
    // Checked by hand because toInt would also accept a sign: "+80" is refused here.
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 0;
  }
  const int n = t.toInt();
  return n >= 1 && n <= 65535 ? n : 0;
}

}  // namespace

frm3::frm3()
    : WizardWindow("frm3",
                   {"1. Select your DB", "2. Select Tables ", "  3. Connect to MySQL ", "  4. Set Options",
                    "5. Convert It", "6. Finished !! "},
                   2) {
  lblconnection = new QLabel(QStringLiteral("Preset connections"), this);
  lblconnection->setObjectName(QStringLiteral("lblconnection"));
  cmbConnections = new QComboBox(this);
  cmbConnections->setObjectName(QStringLiteral("cmbConnections"));
  txtUser = Box(this, "txtUser", QStringLiteral("root"));
  txtPassword = Box(this, "txtPassword", QString());
  txtPassword->setEchoMode(QLineEdit::Password);
  txtHost = Box(this, "txtHost", QString::fromLatin1(kLoopbackHost));
  txtPort = Box(this, "txtPort", QStringLiteral("3306"));
  chkRememberConnection = new QCheckBox(QStringLiteral("Remember Connection"), this);
  chkRememberConnection->setObjectName(QStringLiteral("chkRememberConnection"));
  lblClearConnections = new LinkLabel(QStringLiteral("Clear Saved Connections"), this);
  lblClearConnections->setObjectName(QStringLiteral("lblClearConnections"));

  auto* grid = new QGridLayout;
  grid->addWidget(lblconnection, 0, 0);
  grid->addWidget(cmbConnections, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("User name"), this), 1, 0);
  grid->addWidget(txtUser, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Password"), this), 2, 0);
  grid->addWidget(txtPassword, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("Host"), this), 3, 0);
  grid->addWidget(txtHost, 3, 1);
  grid->addWidget(new QLabel(QStringLiteral("Port number"), this), 4, 0);
  grid->addWidget(txtPort, 4, 1);
  grid->addWidget(chkRememberConnection, 5, 1);
  grid->addWidget(lblClearConnections, 6, 1);
  grid->setColumnStretch(1, 1);
  Page()->addSpacing(24);
  Page()->addLayout(grid);
  Page()->addStretch();

  AddStepButtons(cmdBack, cmdNext, cmdCancel, cmdHelp);

  // activated reports a choice made by the user, not a setCurrentIndex from code. That is why the
  // constructor calls cmbConnections_Click itself after selecting the first item.
  connect(cmbConnections, &QComboBox::activated, this, &frm3::cmbConnections_Click);
  for (QLineEdit* b : {txtUser, txtPassword, txtHost, txtPort}) {
    // textChanged also fires for setText, so picking a preset that alters a box counts as an edit
    // too. The starting texts were set before this connection and do not.
    connect(b, &QLineEdit::textChanged, this, [this] { ConnectionEdited = true; });
    b->installEventFilter(this);
  }
  connect(cmdNext, &QPushButton::clicked, this, &frm3::cmdNext_Click);
  connect(cmdBack, &QPushButton::clicked, this, &frm3::cmdBack_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frm3::cmdCancel_Click);
  connect(cmdHelp, &QPushButton::clicked, this, &frm3::cmdHelp_Click);
  connect(lblClearConnections, &LinkLabel::clicked, this, &frm3::lblClearConnections_Click);

  LoadSavedConnections();
  // With no saved line, for instance after a damaged file, the boxes keep their starting values:
  // root, an empty password, the loopback host and 3306.
  if (cmbConnections->count() > 0) {
    cmbConnections->setCurrentIndex(0);
    cmbConnections_Click(0);
  }
}

// Reads the file into SavedConnectionLines and rebuilds the combo box from it. A damaged file is
// reported and treated as an empty list; other exceptions pass to the caller.
void frm3::LoadSavedConnections() {
  try {
    SavedConnectionLines = ReadSavedConnectionLines(ConnectionsFilePath());
  } catch (const DamagedFileError& e) {
    SavedConnectionLines.clear();
    MyMessage::ShowMessage(e.what(), MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
  }
  cmbConnections->clear();
  // No line is skipped, whatever name it parses to, because a skipped one would shift the later
  // items away from their lines.
  for (const auto& line : SavedConnectionLines) {
    cmbConnections->addItem(QString::fromStdString(ParseSavedConnectionLine(line).Name));
  }
}

void frm3::cmbConnections_Click(int index) {
  // The negative test comes first: -1, the index of an empty choice, would turn into a huge number
  // in the cast to size_t.
  if (index < 0 || static_cast<size_t>(index) >= SavedConnectionLines.size()) return;
  const SavedConnectionFields c = ParseSavedConnectionLine(SavedConnectionLines[index]);
  txtUser->setText(QString::fromStdString(c.User));
  txtPassword->setText(QString::fromStdString(c.Password));
  txtHost->setText(QString::fromStdString(c.Host));
  txtPort->setText(QString::fromStdString(c.Port));
}

// Checks the port, connects, offers to save the login and moves on to the target database. A bad
// port or a failed connection leaves the window open with the boxes as they were, ready for
// another try.
void frm3::cmdNext_Click() {
  const int32_t port = PortNumber(txtPort->text());
  if (port == 0) {
    MyMessage::ShowMessage("The port number must be a number from 1 to 65535.", MyMessage::MsgButtonsOk,
                           MyMessage::MsgIconExclamation);
    txtPort->setFocus(Qt::OtherFocusReason);
    return;
  }
  MySQLConnection& con = NewWizardMySQLCon();
  bool connected = false;
  {
    // The inner block ends the busy cursor before a message box or the save dialog can appear.
    BusyCursor busy;
    connected = con.Connect(port, txtHost->text().toStdString(), txtUser->text().toStdString(),
                            txtPassword->text().toStdString());
  }
  if (!connected) {
    MyMessage::ShowMessage(con.LastError(), MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
    return;
  }
  // Reached after a successful connection, so a login that failed is not offered for saving. The
  // result of the dialog is ignored: cancelling it skips the saving, not the step.
  if (chkRememberConnection->isChecked() && ConnectionEdited) {
    frmSaveConnection dialog(*this);
    dialog.exec();
  }
  Frm3A().show();
  hide();
}

void frm3::cmdBack_Click() {
  frm2& f2 = Frm2();
  // Makes sure the user can go forward again from the table step, whatever state its Next button
  // was left in.
  f2.cmdNext->setEnabled(true);
  f2.show();
  hide();
}

void frm3::cmdCancel_Click() { AskToExit(); }

void frm3::cmdHelp_Click() { OpenHelp(); }

void frm3::lblClearConnections_Click() {
  if (MyMessage::ShowMessage("Are you sure you want to clear saved connections? This will delete all saved "
                             "connection data",
                             MyMessage::MsgButtonsYesNo, MyMessage::MsgIconExclamation) != MyMessage::MsgResultYes) {
    return;
  }
  // Clearing leaves one line, the default connection, rather than an empty file. If the write
  // fails, the lines and the combo box still show the old list.
  const std::vector<std::string> reset{DefaultConnectionLine()};
  try {
    WriteSavedConnectionLines(ConnectionsFilePath(), reset);
  } catch (const std::exception& e) {
    MyMessage::ShowMessage(e.what(), MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
    return;
  }
  // The list on screen is the file's.
  SavedConnectionLines = reset;
  cmbConnections->clear();
  cmbConnections->addItem(QStringLiteral("Default"));
  // Adding an item to an empty combo box selects it, so the selection is taken back here. The
  // boxes keep their text, and the save dialog proposes "Default" while nothing is selected.
  cmbConnections->setCurrentIndex(-1);
}

void frm3::showEvent(QShowEvent* event) {
  WizardWindow::showEvent(event);
  cmdNext->setFocus(Qt::OtherFocusReason);
}

// Makes Enter walk through the boxes: user, password, host, port, then the Next button. Returning
// true swallows the key, so the box being left does not handle it as well.
bool frm3::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      QWidget* next = watched == txtUser ? static_cast<QWidget*>(txtPassword)
                      : watched == txtPassword ? static_cast<QWidget*>(txtHost)
                      : watched == txtHost     ? static_cast<QWidget*>(txtPort)
                      : watched == txtPort     ? static_cast<QWidget*>(cmdNext)
                                               : nullptr;
      if (next) {
        next->setFocus(Qt::OtherFocusReason);
        return true;
      }
    }
  }
  return WizardWindow::eventFilter(watched, event);
}

// ---- frmSaveConnection

frmSaveConnection::frmSaveConnection(frm3& owner) : QDialog(&owner), owner_(owner) {
  setObjectName(QStringLiteral("frmSaveConnection"));
  setWindowTitle(QStringLiteral("Save Connection"));
  setModal(true);
  auto label = [this](const char* name, const QString& text) {
    auto* l = new QLabel(text, this);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);  // a user or host name is shown as typed
    return l;
  };
  Image1 = label("Image1", QString());
  Image1->setPixmap(ProductPicture(32));
  lblTitle = label("lblTitle", QStringLiteral("Save Connection As :"));
  txtConnectionName = new QLineEdit(owner.cmbConnections->currentText(), this);
  txtConnectionName->setObjectName(QStringLiteral("txtConnectionName"));
  txtConnectionName->setMinimumWidth(220);
  if (owner.cmbConnections->currentIndex() < 0) txtConnectionName->setText(QStringLiteral("Default"));
  Label3 = label("Label3", QStringLiteral("User name :"));
  Label5 = label("Label5", QStringLiteral("Host :"));
  Label4 = label("Label4", QStringLiteral("Port number :"));
  lblUser = label("lblUser", owner.txtUser->text());
  lblHost = label("lblHost", owner.txtHost->text());
  lblPort = label("lblPort", owner.txtPort->text());
  cmdSave = new QPushButton(QStringLiteral("Save"), this);
  cmdSave->setObjectName(QStringLiteral("cmdSave"));
  cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  // As the default button, Save answers Enter typed in the name box.
  cmdSave->setDefault(true);

  auto* grid = new QGridLayout;
  grid->addWidget(Image1, 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(lblTitle, 0, 1);
  grid->addWidget(txtConnectionName, 0, 2);
  grid->addWidget(Label3, 1, 1);
  grid->addWidget(lblUser, 1, 2);
  grid->addWidget(Label5, 2, 1);
  grid->addWidget(lblHost, 2, 2);
  grid->addWidget(Label4, 3, 1);
  grid->addWidget(lblPort, 3, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdSave);
  buttons->addWidget(cmdCancel);
  auto* main = new QVBoxLayout(this);
  main->addLayout(grid);
  main->addLayout(buttons);

  connect(cmdSave, &QPushButton::clicked, this, &frmSaveConnection::cmdSave_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Replaces the line with the same name or appends a new one. The dialog closes after a successful
// write; a refused overwrite or a failed write leaves it open, so another name can be tried.
void frmSaveConnection::cmdSave_Click() {
  const QString name = txtConnectionName->text();
  auto& lines = owner_.SavedConnectionLines;
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    // Names are compared without regard to case. With the items Default, Work and Test, typing
    // "work" stops at i = 1, and typing "Home" runs through to i = 3, the size of the list, which
    // means a new entry.
    if (owner_.cmbConnections->itemText(static_cast<int>(i)).toUpper() != name.toUpper()) continue;
    // Only Yes overwrites: No and closing the question keep the line.
    if (MyMessage::ShowMessage("Connection name already exist, Do you want to overwrite it ?",
                               MyMessage::MsgButtonsYesNo, MyMessage::MsgIconQuestion) != MyMessage::MsgResultYes) {
      return;
    }
    break;
  }
  const std::string line = SavedConnectionLine(SavedConnectionFields{name.toStdString(), lblUser->text().toStdString(),
                                                               owner_.txtPassword->text().toStdString(),
                                                               lblHost->text().toStdString(),
                                                               lblPort->text().toStdString()});
  // The change is made on a copy, so that a failed write leaves the owner's list equal to what it
  // was before.
  std::vector<std::string> next = lines;
  if (i < next.size()) {
    next[i] = line;
  } else {
    next.push_back(line);
  }
  try {
    WriteSavedConnectionLines(ConnectionsFilePath(), next);
  } catch (const std::exception& e) {
    MyMessage::ShowMessage(e.what(), MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
    return;
  }
  lines = std::move(next);
  // The combo box still has its old count here, so the same i decides again between renaming and
  // adding. An overwritten item also takes the new spelling: "Work" becomes "work".
  if (i < static_cast<size_t>(owner_.cmbConnections->count())) {
    owner_.cmbConnections->setItemText(static_cast<int>(i), name);
  } else {
    owner_.cmbConnections->addItem(name);
  }
  accept();
}

}  // namespace quillory
