/*
 * Runs the step in which the user connects to the MySQL server and picks the database to convert.
 * Showing the window loads the saved connections, choosing one fills the account fields, and
 * Connect opens the shared source connection and lists its databases. Next reads the table names,
 * stores them with the account in Module1, fills the following window and swaps to it. Whether the
 * database box is enabled serves as the sign of being connected, and `trigger` decides whether the
 * save dialog may appear. The dialog returns its name through this window, which then writes the
 * list.
 */
#include "wizard_m2a/frm_vorn1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "dbaccess/mysql_rs.h"
#include "dbaccess/sql_text.h"
#include "mysql2access/saved_connections.h"
#include "platform/file_text.h"
#include "tasks/exit_status.h"
#include "ui/desktop.h"
#include "ui/frm_about.h"
#include "ui/message.h"
#include "ui/program.h"
#include "wizard_m2a/frm_vorn2.h"
#include "wizard_m2a/vorn_wizard.h"

namespace quillory {

namespace {

std::string Trimmed(const QString& text) { return text.trimmed().toStdString(); }

// The port text as a number from 1 to 65535, or 0.
int ParsePort(const QString& text) {
  // Text that is no number, such as "abc" or an empty string, leaves `ok` false. It gives 0, as do
  // "0" and "70000", so the caller has one value to test for.
  bool ok = false;
  const int port = text.trimmed().toInt(&ok);
  return ok && port >= 1 && port <= 65535 ? port : 0;
}

}  // namespace

// Shows the account as it stands in the main window when the dialog is built; the labels do not
// follow later changes. The password is not displayed.
frmVornSaveConnection::frmVornSaveConnection(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmVornSaveConnection"));
  setWindowTitle(QStringLiteral("Save Connection"));
  setModal(true);
  lblTitle = new QLabel(QStringLiteral("Save Connection As :"), this);
  txtConnectionName = new QLineEdit(QStringLiteral("Default"), this);
  txtConnectionName->setObjectName(QStringLiteral("txtConnectionName"));
  Label3 = new QLabel(QStringLiteral("User name :"), this);
  Label5 = new QLabel(QStringLiteral("Host :"), this);
  Label4 = new QLabel(QStringLiteral("Port number :"), this);
  frmVorn1& v = Vorn1();
  lblUser = new QLabel(v.txtUser->text(), this);
  lblHost = new QLabel(v.txtHost->text(), this);
  lblPort = new QLabel(v.txtPort->text(), this);
  lblUser->setObjectName(QStringLiteral("lblUser"));
  lblHost->setObjectName(QStringLiteral("lblHost"));
  lblPort->setObjectName(QStringLiteral("lblPort"));
  Image1 = new QLabel(this);
  Image1->setPixmap(ProductPicture(48));
  cmdSave = MakeButton(this, "cmdSave", "Save");
  cmdCancel = MakeButton(this, "cmdCancel", "Cancel");
  cmdSave->setDefault(true);

  auto* grid = new QGridLayout;
  grid->addWidget(lblTitle, 0, 0);
  grid->addWidget(txtConnectionName, 0, 1);
  grid->addWidget(Label3, 1, 0);
  grid->addWidget(lblUser, 1, 1);
  grid->addWidget(Label5, 2, 0);
  grid->addWidget(lblHost, 2, 1);
  grid->addWidget(Label4, 3, 0);
  grid->addWidget(lblPort, 3, 1);
  auto* top = new QHBoxLayout;
  top->addWidget(Image1, 0, Qt::AlignTop);
  top->addLayout(grid, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdSave);
  buttons->addWidget(cmdCancel);
  auto* main = new QVBoxLayout(this);
  main->addLayout(top);
  main->addLayout(buttons);
  txtConnectionName->setMinimumWidth(200);

  connect(cmdSave, &QPushButton::clicked, this, &frmVornSaveConnection::cmdSave_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmVornSaveConnection::cmdCancel_Click);
}

void frmVornSaveConnection::cmdSave_Click() {
  if (txtConnectionName->text().isEmpty()) {
    MyMessage::ShowMessage("Please type a connection name.", MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
    return;
  }
  // The name travels through the main window and not through the dialog's result, so it must be
  // set before accept() returns control to cmdNext_Click, which calls addnewitem.
  Vorn1().saved_conn_name = txtConnectionName->text().toStdString();
  accept();
}

void frmVornSaveConnection::cmdCancel_Click() { reject(); }

// Builds the window in its disconnected state: Connect is enabled, while Disconnect and the
// database box are not. cmdConnect_Click and cmddisconnect_Click switch these three together.
frmVorn1::frmVorn1(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("frmVorn1"));

  // Returns the pointer with its own type, so each widget is created, named and stored in one
  // expression.
  auto named = [this](auto* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
  };
  lblconnection = named(new QLabel(QStringLiteral("Connections"), this), "lblconnection");
  combconnections = named(new QComboBox(this), "combconnections");
  combconnections->setPlaceholderText(QStringLiteral("preset connections"));
  txtUser = named(new QLineEdit(QStringLiteral("root"), this), "txtUser");
  txtHost = named(new QLineEdit(QStringLiteral("localhost"), this), "txtHost");
  txtPW = named(new QLineEdit(this), "txtPW");
  txtPW->setEchoMode(QLineEdit::Password);
  txtPort = named(new QLineEdit(QStringLiteral("3306"), this), "txtPort");
  lblPortNumber = named(new QLabel(QStringLiteral("Port Number"), this), "lblPortNumber");
  listDb = named(new QComboBox(this), "listDb");
  // Editable, so a database can be typed when the server does not list it; the insert policy below
  // keeps typed names out of the list.
  listDb->setEditable(true);
  listDb->setInsertPolicy(QComboBox::NoInsert);
  // This text is both the prompt and the mark for "nothing chosen": cmdNext_Click compares against
  // it, so both places must use the same constant.
  listDb->setEditText(QString::fromLatin1(kSelectDbText));
  // cmdNext_Click takes a disabled box to mean that there is no connection, so it may be enabled
  // only after a successful connect.
  listDb->setEnabled(false);
  chkremember = named(new QCheckBox(QStringLiteral("Remember this connection."), this), "chkremember");
  cmdConnect = MakeButton(this, "cmdConnect", "Connect ");
  cmddisconnect = MakeButton(this, "cmddisconnect", "Disconnect ");
  cmddisconnect->setEnabled(false);
  Label1 = named(new LinkLabel(QStringLiteral("Clear saved connections"), this), "Label1");
  cmdBack = MakeButton(this, "cmdBack", "<< Back ");
  cmdNext = MakeButton(this, "cmdNext", "Next >>");
  cmdCancel = MakeButton(this, "cmdCancel", "Cancel");
  cmdHelp = MakeButton(this, "cmdHelp", "Help");

  auto* form = new QGridLayout;
  form->setHorizontalSpacing(12);
  form->setVerticalSpacing(8);
  // The last widget of each row advances the counter, so a row can be inserted without renumbering
  // those below it.
  int row = 0;
  form->addWidget(lblconnection, row, 0);
  form->addWidget(combconnections, row++, 1, 1, 2);
  form->addWidget(new QLabel(QStringLiteral("User Name"), this), row, 0);
  form->addWidget(txtUser, row++, 1, 1, 2);
  form->addWidget(new QLabel(QStringLiteral("Host"), this), row, 0);
  form->addWidget(txtHost, row++, 1, 1, 2);
  form->addWidget(new QLabel(QStringLiteral("Password"), this), row, 0);
  form->addWidget(txtPW, row++, 1, 1, 2);
  form->addWidget(lblPortNumber, row, 0);
  form->addWidget(txtPort, row++, 1);
  auto* connectRow = new QHBoxLayout;
  connectRow->addWidget(chkremember);
  connectRow->addStretch();
  connectRow->addWidget(cmdConnect);
  connectRow->addWidget(cmddisconnect);
  form->addLayout(connectRow, row++, 0, 1, 3);
  form->addWidget(new QLabel(QStringLiteral("MySQL Database"), this), row, 0);
  form->addWidget(listDb, row++, 1, 1, 2);
  form->setColumnStretch(1, 1);
  form->setColumnStretch(2, 1);

  auto* title = new QLabel(QStringLiteral("Connect to the MySQL server and choose the database to convert."), this);
  title->setWordWrap(true);
  auto* content = new QVBoxLayout;
  content->addWidget(title);
  content->addSpacing(8);
  content->addLayout(form);
  content->addStretch();
  FrameVornStep(this, 1, content, {cmdBack, cmdNext, cmdCancel, cmdHelp}, QSize(640, 400), [this] { cmdHelp_Click(); },
                Label1);
  // Tab follows the screen: the account, Connect, then the database.
  QWidget* order[] = {combconnections, txtUser,  txtHost, txtPW,     txtPort, chkremember, cmdConnect,
                      cmddisconnect,   listDb,   cmdBack, cmdNext,   cmdCancel, cmdHelp};
  // setTabOrder links two widgets at a time, so the loop starts at 1 and chains each to the one
  // before it.
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  // `activated` fires only for a choice by the user. Refilling the list from code therefore does
  // not overwrite the account fields.
  connect(combconnections, &QComboBox::activated, this, &frmVorn1::combconnections_Click);
  connect(cmdConnect, &QPushButton::clicked, this, &frmVorn1::cmdConnect_Click);
  connect(cmddisconnect, &QPushButton::clicked, this, &frmVorn1::cmddisconnect_Click);
  connect(cmdNext, &QPushButton::clicked, this, &frmVorn1::cmdNext_Click);
  connect(cmdBack, &QPushButton::clicked, this, &frmVorn1::cmdBack_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmVorn1::cmdCancel_Click);
  connect(cmdHelp, &QPushButton::clicked, this, &frmVorn1::cmdHelp_Click);
  connect(Label1, &LinkLabel::clicked, this, &frmVorn1::Label1_Click);
}

frmVorn1::~frmVorn1() = default;

// The list is read again at each show, so a connection remembered on the way forward is offered
// after coming back.
void frmVorn1::showEvent(QShowEvent* event) {
  FillConnectionList();
  QWidget::showEvent(event);
}

void frmVorn1::closeEvent(QCloseEvent* event) {
  // Going back, finishing and closing a hidden window need no question. Any other close is refused
  // here and handled as Cancel, which leaves the window open if the user answers No.
  if (GoingBack || WizardFinished || !isVisible()) {
    event->accept();
    return;
  }
  event->ignore();
  cmdCancel_Click();
}

// Loads the saved connections into memory and into the box. Without a file, or with a damaged one,
// the box and its label are hidden and the account can still be typed by hand.
void frmVorn1::FillConnectionList() {
  const std::filesystem::path file = SavedConnectionsFile();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    combconnections->hide();
    lblconnection->hide();
    return;
  }
  try {
    SavedConnections = ReadSavedConnections(file);
  } catch (const DamagedFileError& e) {
    // Entries from an earlier read are dropped, so the list in memory does not outlast the failed
    // load.
    SavedConnections.clear();
    combconnections->hide();
    lblconnection->hide();
    MyMessage::ShowMessage(e.what(), MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
    return;
  }
  combconnections->show();
  lblconnection->show();
  combconnections->clear();
  for (const SavedConnection& c : SavedConnections) {
    // Nameless entries stay in SavedConnections but are not offered, so positions in the box and
    // in the vector can differ.
    if (!c.Name.empty()) combconnections->addItem(QString::fromStdString(c.Name));
  }
  // Adding items to an empty box selects the first; undoing that brings back the placeholder and
  // shows that nothing has been applied yet.
  combconnections->setCurrentIndex(-1);
}

// Looks up by exact name, as the box position is no reliable index: with the names "" and "Home",
// box item 0 is vector element 1. The first of several equal names wins. An unknown name also
// gives 0, so the caller must rule out an empty list.
int frmVorn1::getConnetionindex(const std::string& element) const {
  for (size_t i = 0; i < SavedConnections.size(); ++i) {
    if (SavedConnections[i].Name == element) return static_cast<int>(i);
  }
  return 0;
}

// Only fills in the fields; an open connection is not touched until the user connects again.
void frmVorn1::combconnections_Click(int index) {
  if (index < 0 || SavedConnections.empty()) return;
  const int i = getConnetionindex(combconnections->itemText(index).toStdString());
  const SavedConnection& c = SavedConnections[static_cast<size_t>(i)];
  txtHost->setText(QString::fromStdString(c.Host));
  txtPort->setText(QString::fromStdString(c.Port));
  txtPW->setText(QString::fromStdString(c.Password));
  txtUser->setText(QString::fromStdString(c.User));
}

void frmVorn1::cmdConnect_Click() {
  // Connecting or disconnecting allows the save dialog once more; cmdNext_Click takes the
  // permission back after showing it.
  trigger = true;
  const int port = ParsePort(txtPort->text());
  // Checked before the shared connection is used, so a bad port leaves it as it was.
  if (port == 0) {
    MyMessage::ShowMessage("The port number must be a number from 1 to 65535.", MyMessage::MsgButtonsOk,
                           MyMessage::MsgIconExclamation);
    txtPort->setFocus();
    return;
  }
  MYSQL_CONNECTION& con = Module1::SourceConnectionRef();
  const std::string host = Trimmed(txtHost->text());
  const std::string user = Trimmed(txtUser->text());
  const std::string password = Trimmed(txtPW->text());
  QApplication::setOverrideCursor(Qt::WaitCursor);
  con.OpenConnection(host, user, password, "", port, 0);
  // Restored before any message appears, so the user does not answer a box under the wait cursor.
  QApplication::restoreOverrideCursor();
  // Zero is the state of an open connection here. For any other value the server's own error is
  // shown if there is one, otherwise a general message.
  if (con.State() != 0) {
    if (con.Error().Number() != 0) {
      MyMessage::ShowMessage(con.Error().Description(), MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
    } else {
      MyMessage::ShowMessage("Unable to connect to MySQL Server.", MyMessage::MsgButtonsOk,
                             MyMessage::MsgIconInformation);
    }
    return;
  }
  // The fields can be edited while connected, so the values that really opened the connection are
  // kept apart; cmdNext_Click passes these on.
  connectedHost_ = host;
  connectedUser_ = user;
  connectedPassword_ = password;
  connectedPort_ = port;
  // From here on the connection counts as open, even if listing the databases below fails.
  cmdNext->setEnabled(true);
  listDb->setEnabled(true);
  cmddisconnect->setEnabled(true);
  cmdConnect->setEnabled(false);
  listDb->clear();
  auto rs = con.Execute("show databases");
  if (rs && con.Error().Number() == 0) {
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
      const SqlValue v = rs->Fields(0).Value();
      if (v.IsText()) listDb->addItem(QString::fromStdString(v.Text()));
    }
  } else if (con.Error().Number() != 0) {
    // Connected all the same: the name can still be typed.
    MyMessage::ShowMessage(con.Error().Description(), MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
  }
  // Filling the box has selected its first item. The selection is removed first and the prompt set
  // afterwards, because changing the index also changes the edit text.
  listDb->setCurrentIndex(-1);
  listDb->setEditText(QString::fromLatin1(kSelectDbText));
  // Each successful connect turns both options on again, whatever they were before.
  Module1::ConvertAutoIncrement = true;
  Module1::ConvertIndexes = true;
}

// Also called by cmdCancel_Click, possibly without a connection, hence the null check. Next stays
// enabled, but the disabled database box makes it ask for a connection.
void frmVorn1::cmddisconnect_Click() {
  trigger = true;
  if (Module1::SourceConnection) Module1::SourceConnection->CloseConnection();
  Module1::SourceConnection.reset();
  cmddisconnect->setEnabled(false);
  cmdConnect->setEnabled(true);
  listDb->clear();
  listDb->setEditText(QString::fromLatin1(kSelectDbText));
  listDb->setEnabled(false);
}

// Fills the shared table list for one database and returns false when the server reports an error
// or gives no result. The old list is gone by then, so a failure leaves it empty with a count of
// 0.
bool frmVorn1::Show_tables(const std::string& db) {
  MYSQL_CONNECTION& con = Module1::SourceConnectionRef();
  // Quoted as an identifier, because the name may have been typed and may hold spaces or other
  // special characters.
  auto rs = con.Execute("show tables from " + QuoteIdentifier(db));
  Module1::DbTableNames.clear();
  Module1::TableCount = 0;
  if (con.Error().Number() != 0 || !rs) return false;
  for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
    const SqlValue v = rs->Fields(0).Value();
    // A value that is not text becomes an empty name, so the list keeps one element for each row.
    Module1::DbTableNames.push_back(v.IsText() ? v.Text() : std::string());
  }
  // The count is a 16-bit number, so it is capped before the cast: 40000 names would give 32767,
  // and the list is cut to match.
  Module1::TableCount = static_cast<int16_t>(std::min<size_t>(Module1::DbTableNames.size(), INT16_MAX));
  Module1::DbTableNames.resize(static_cast<size_t>(Module1::TableCount));
  // One empty element follows the names: three tables give a list of four with a TableCount of 3.
  // Loops must therefore run to TableCount and not to the size of the list.
  Module1::DbTableNames.emplace_back();
  return true;
}

// Checks the connection and the choice of database, reads the tables and only then changes the
// shared settings and the next window. Each early return keeps the user on this step.
void frmVorn1::cmdNext_Click() {
  QApplication::processEvents();
  if (!listDb->isEnabled()) {
    MyMessage::ShowMessage("Please Connect to MySQL Server first", MyMessage::MsgButtonsOk,
                           MyMessage::MsgIconInformation);
    cmdConnect->setFocus();
    return;
  }
  const QString db = listDb->currentText();
  if (db.isEmpty() || db == QString::fromLatin1(kSelectDbText)) {
    MyMessage::ShowMessage("Please select Mysql database or type its name", MyMessage::MsgButtonsOk,
                           MyMessage::MsgIconInformation);
    listDb->setFocus();
    return;
  }
  MYSQL_CONNECTION& con = Module1::SourceConnectionRef();
  // Show_tables judges success by the error number, so an error left by an earlier statement must
  // not be mistaken for its own.
  con.Error().Clear();
  if (!Show_tables(db.toStdString())) {
    MyMessage::ShowMessage(con.Error().Description(), MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
    return;
  }
  Module1::MySqlDatabase = db.toStdString();
  // The server the tables were read from (a saved task runs against it).
  Module1::MySqlHost = connectedHost_;
  Module1::MySqlPassword = connectedPassword_;
  Module1::MySqlUser = connectedUser_;
  Module1::MySqlPort = connectedPort_;
  // One more than the number of tables, to match the length of DbTableNames. The entries are new,
  // so settings made for a previously chosen database do not carry over.
  Module1::TableEntries.assign(static_cast<size_t>(Module1::TableCount) + 1, TableEntry{});

  frmVorn2& next = Vorn2();
  // The next window starts with all tables offered and none selected, also when the user has come
  // back to choose another database.
  next.lstSelected->clear();
  next.lstAll->clear();
  for (int i = 0; i < Module1::TableCount; ++i) {
    next.lstAll->addItem(QString::fromStdString(Module1::DbTableNames[static_cast<size_t>(i)]));
  }
  next.ColumnsLoaded = false;

  if (chkremember->isChecked() && trigger) {
    frmVornSaveConnection dialog(this);
    if (dialog.exec() == QDialog::Accepted) {
      // Updates the list in memory first, as the write below saves that whole list. If writing
      // fails the user is told, and the wizard still goes on.
      addnewitem();
      std::string error;
      if (!WriteSavedConnections(SavedConnectionsFile(), SavedConnections, &error)) {
        MyMessage::ShowMessage("The connection could not be remembered: " + error, MyMessage::MsgButtonsOk,
                               MyMessage::MsgIconExclamation);
      }
    }
    // Reset even if the dialog was cancelled, so going back and on again over the same connection
    // does not ask twice.
    trigger = false;
  }
  // The next window is shown before this one hides, so the wizard does not vanish from the screen
  // in between.
  next.show();
  hide();
}

void frmVorn1::addnewitem() {
  std::error_code ec;
  // Without the file (never written, or cleared) the list starts afresh.
  if (!std::filesystem::exists(SavedConnectionsFile(), ec)) SavedConnections.clear();
  SavedConnection record{saved_conn_name, txtHost->text().toStdString(), txtUser->text().toStdString(),
                         txtPW->text().toStdString(), txtPort->text().toStdString()};
  // An entry with exactly this name is replaced where it stands, which keeps the order of the
  // list; a new name goes to the end.
  for (SavedConnection& c : SavedConnections) {
    if (c.Name == saved_conn_name) {
      c = record;
      return;
    }
  }
  SavedConnections.push_back(record);
}

void frmVorn1::cmdBack_Click() {
  // Set only during the switch, so a close arriving meanwhile is accepted without the exit
  // question.
  GoingBack = true;
  hide();
  ShowStartWindow();
  GoingBack = false;
}

void frmVorn1::cmdCancel_Click() {
  if (MyMessage::ShowMessage("Do you really want to exit!? ", MyMessage::MsgButtonsYesNo,
                             MyMessage::MsgIconQuestion) != MyMessage::MsgResultYes) {
    return;
  }
  // The connection is closed before the program ends. Answering No returns above with the
  // connection still open.
  cmddisconnect_Click();
  EndProgram(kExitOk);
}

void frmVorn1::cmdHelp_Click() { OpenVornHelp(); }

void frmVorn1::Label1_Click() {
  const std::filesystem::path file = SavedConnectionsFile();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return;
  if (MyMessage::ShowMessage("Do you really want to clear saved connections!? ", MyMessage::MsgButtonsYesNo,
                             MyMessage::MsgIconQuestion) != MyMessage::MsgResultYes) {
    return;
  }
  // A false result without an error means the file was already gone, which counts as cleared; only
  // a real error is reported.
  if (!std::filesystem::remove(file, ec) && ec) {
    MyMessage::ShowMessage("The saved connections could not be cleared: " + ec.message(), MyMessage::MsgButtonsOk,
                           MyMessage::MsgIconExclamation);
    return;
  }
  // Only the box is emptied here. SavedConnections keeps its entries until addnewitem finds the
  // file missing and drops them.
  combconnections->clear();
}

}  // namespace quillory
