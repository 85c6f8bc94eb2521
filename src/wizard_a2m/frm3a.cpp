/*
 * Lets the user choose the target database and prepares it on the server before the wizard goes
 * on. The option buttons are the source of the choice: UpdateEnabled derives from them which
 * controls are usable, and cmdNext_Click turns them into engine flags and then into drop, create
 * or use calls. The database list is filled at the first showing, when the engine is asked for its
 * MySQL connection. Hover texts come from one table that is matched to the controls by object
 * name. A failure in the Next handler is shown as a warning and keeps the user on this step.
 */
#include "wizard_a2m/frm3a.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "access2mysql/engine.h"
#include "dbaccess/access_connection.h"
#include "dbaccess/mysql_target.h"
#include "ui/desktop.h"
#include "ui/message.h"
#include "wizard_a2m/frm3.h"
#include "wizard_a2m/frm4.h"

namespace quillory {

namespace {

void Warn(const std::string& text) {
  MyMessage::ShowMessage(text, MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
}

// Prefers the error object of the connection and falls back to the engine's last error when there
// is no connection or no such object.
std::string ServerErrorText(Access2MySQL& engine) {
  MySQLConnection* con = engine.MySQLCon();
  return con && con->MySQLerr ? con->MySQLerr->Description() : engine.LastError();
}

struct HoverHelp {
  const char* control;
  const char* text;
};

// The first column must equal the object name given in the constructor. A name without a matching
// control is passed over silently, and that option then gets no help text.
constexpr HoverHelp kHoverHelp[] = {
    {"chkDefinitionOnly",
     "Converts tabel definition only, doesn't convert any data.If you choose to append to an existing Access DB, "
     "Quillory will append only new fields to the target DB keeping data and old fields intact."},
    {"optOverwrite", "Choose one of the two options below"},
    {"optOverwriteDB",
     "Overwrite target MySQL Databse.Quillory will Drop the target MySQL database first and then convert the "
     "source Access database. Any tables that doesn't exist in the source Access Database wil be lost."},
    {"optOverwriteTables",
     "Quillory will drop any tables in the target MySQL database with the same name as the source tables and "
     "then convert the source tables. Any other tables in the Target MySQL DB would be left intact."},
    {"optSynchronize",
     "Doesn't drop anything from the target MySQL database,It will append new records and fields,if exists, to "
     "the existing tables in MySQL and will convert the new tables as well. Any other tables in MySQL DB would "
     "be left intact."},
};

// Only enabled options take these colours: a disabled one stays grey.
constexpr const char* kOptionStyle = "*:enabled { color: #0000c0; }";
// Worn by the option under the mouse; the event filter puts kOptionStyle back when the mouse
// leaves.
constexpr const char* kHoverStyle = "*:enabled { color: #c000c0; }";

}  // namespace

frm3A::frm3A()
    : WizardWindow("frm3A",
                   {"1. Select your DB", "2. Select Tables ", "  3. Connect to MySQL ", "  4. Set Options",
                    "5. Convert It", "6. Finished !! "},
                   3) {
  auto option = [this](QWidget* parent, const char* name, const QString& text) {
    auto* o = new QRadioButton(text, parent);
    o->setObjectName(QString::fromLatin1(name));
    o->setStyleSheet(QString::fromLatin1(kOptionStyle));
    return o;
  };
  // Radio buttons exclude one another within the same parent, so the parents here form three
  // independent pairs: new or existing, overwrite or synchronize, whole database or tables. Moving
  // a button to another parent changes which ones it switches off.
  optCreateNew = option(this, "optCreateNew", QStringLiteral("Create a new MySQL database"));
  txtDatabaseName = new QLineEdit(this);
  txtDatabaseName->setObjectName(QStringLiteral("txtDatabaseName"));
  optappend = option(this, "optappend", QStringLiteral("Convert into an existing database"));
  fraAppend = new QGroupBox(this);
  fraAppend->setObjectName(QStringLiteral("fraAppend"));
  cmbDatabases = new QComboBox(fraAppend);
  cmbDatabases->setObjectName(QStringLiteral("cmbDatabases"));
  cmbDatabases->setEditable(true);
  // A name may be typed that is not in the list; NoInsert keeps Enter from adding it as an item.
  cmbDatabases->setInsertPolicy(QComboBox::NoInsert);
  optOverwrite = option(fraAppend, "optOverwrite", QStringLiteral("Overwrite"));
  optSynchronize = option(fraAppend, "optSynchronize", QStringLiteral("Synchronize"));
  fraOverwrite = new QGroupBox(fraAppend);
  fraOverwrite->setObjectName(QStringLiteral("fraOverwrite"));
  optOverwriteDB = option(fraOverwrite, "optOverwriteDB", QStringLiteral("Overwrite target MySQL database"));
  optOverwriteTables =
      option(fraOverwrite, "optOverwriteTables", QStringLiteral("Overwrite only target tables if exist"));
  chkDefinitionOnly = new QCheckBox(QStringLiteral("Convert Database Structure Only"), this);
  chkDefinitionOnly->setObjectName(QStringLiteral("chkDefinitionOnly"));
  chkDefinitionOnly->setStyleSheet(QString::fromLatin1(kOptionStyle));
  lblHelp = new QLabel(this);
  lblHelp->setObjectName(QStringLiteral("lblHelp"));
  lblHelp->setWordWrap(true);
  lblHelp->setStyleSheet(QStringLiteral("QLabel { background: #ffffe1; border: 1px solid #808080; padding: 4px; }"));
  lblHelp->setMinimumHeight(64);
  lblHelp->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto policy = lblHelp->sizePolicy();
  // The help label keeps its place in the layout while hidden, so the page does not jump as the
  // mouse moves over the options.
  policy.setRetainSizeWhenHidden(true);
  lblHelp->setSizePolicy(policy);
  lblHelp->hide();

  {
    auto* g = new QVBoxLayout(fraOverwrite);
    g->addWidget(optOverwriteDB);
    g->addWidget(optOverwriteTables);
  }
  {
    auto* g = new QGridLayout(fraAppend);
    g->addWidget(cmbDatabases, 0, 0, 1, 2);
    g->addWidget(optOverwrite, 1, 0);
    g->addWidget(optSynchronize, 1, 1);
    g->addWidget(fraOverwrite, 2, 0, 1, 2);
  }
  auto* grid = new QGridLayout;
  grid->addWidget(optCreateNew, 0, 0, 1, 2);
  grid->addWidget(txtDatabaseName, 1, 1);
  grid->addWidget(optappend, 2, 0, 1, 2);
  grid->addWidget(fraAppend, 3, 1);
  grid->addWidget(chkDefinitionOnly, 4, 0, 1, 2);
  grid->setColumnMinimumWidth(0, 20);
  grid->setColumnStretch(1, 1);
  Page()->addLayout(grid);
  Page()->addWidget(lblHelp);
  Page()->addStretch();

  optCreateNew->setChecked(true);
  optSynchronize->setChecked(true);
  optOverwriteTables->setChecked(true);

  AddStepButtons(cmdBack, cmdNext, cmdCancel, cmdHelp);

  for (QRadioButton* o : {optCreateNew, optappend, optOverwrite, optSynchronize}) {
    connect(o, &QRadioButton::toggled, this, &frm3A::UpdateEnabled);
  }
  // Back acts as soon as the mouse button goes down on it.
  connect(cmdBack, &QPushButton::pressed, this, &frm3A::cmdBack_Click);
  connect(cmdNext, &QPushButton::clicked, this, &frm3A::cmdNext_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frm3A::cmdCancel_Click);
  connect(cmdHelp, &QPushButton::clicked, this, &frm3A::cmdHelp_Click);
  for (const HoverHelp& h : kHoverHelp) {
    // The lookup works because the object names were set above. WA_Hover makes the control send
    // the hover events that the filter waits for.
    if (auto* w = findChild<QWidget*>(QString::fromLatin1(h.control))) {
      w->setAttribute(Qt::WA_Hover);
      w->installEventFilter(this);
    }
  }
  for (QWidget* w : {static_cast<QWidget*>(fraAppend), static_cast<QWidget*>(fraOverwrite)}) {
    w->setAttribute(Qt::WA_Hover);
    w->installEventFilter(this);
  }
  txtDatabaseName->installEventFilter(this);
  cmbDatabases->installEventFilter(this);
  // The starting choices were checked before the toggled signals were connected, so the enabling
  // has to be worked out once by hand.
  UpdateEnabled();
}

// Fills the list of databases and proposes the source database's name for a new one. loaded_ is
// set before anything can fail, so an error is not retried at the next showing; it is dropped
// silently and the fields stay as far as they were filled.
void frm3A::Load() {
  loaded_ = true;
  try {
    Access2MySQL* engine = AccessToMySQLEngine.get();
    if (!engine) return;
    if (MySQLConnection* con = engine->MySQLCon()) {
      for (const auto& name : con->GetExistingDatabases()) {
        // An empty name ends the list: names after it are not added.
        if (name.empty()) break;
        cmbDatabases->addItem(QString::fromStdString(name));
      }
    }
    // Adding the first item selects it, and changing the index rewrites the edit text. The
    // selection is therefore cleared first and the prompt written afterwards.
    cmbDatabases->setCurrentIndex(-1);
    cmbDatabases->setEditText(QString::fromLatin1(kSelectDatabasePrompt));
    if (AccessConnection* source = engine->AccessCon()) txtDatabaseName->setText(QString::fromStdString(source->DbName()));
  } catch (const std::exception&) {
  }
}

void frm3A::showEvent(QShowEvent* event) {
  if (!loaded_) Load();
  WizardWindow::showEvent(event);
}

// The last pair depends on two choices: it is usable when an existing database is chosen and
// Overwrite is on. Disabling does not uncheck, so a greyed button can still report isChecked.
void frm3A::UpdateEnabled() {
  const bool append = optappend->isChecked();
  txtDatabaseName->setEnabled(!append);
  cmbDatabases->setEnabled(append);
  optSynchronize->setEnabled(append);
  optOverwrite->setEnabled(append);
  optOverwriteDB->setEnabled(append && optOverwrite->isChecked());
  optOverwriteTables->setEnabled(append && optOverwrite->isChecked());
}

// Stores the choice in the engine, then runs the statements it needs; the next window is shown
// when they have succeeded. The flags are written anew on each attempt, so a choice changed after
// a warning replaces the earlier one.
void frm3A::cmdNext_Click() {
  if (!AccessToMySQLEngine || !AccessToMySQLEngine->MySQLCon()) return;
  Access2MySQL& engine = *AccessToMySQLEngine;
  MySQLConnection& con = *engine.MySQLCon();
  auto& created = CreatedDatabases();
  try {
    engine.SetAppendToDB(optappend->isChecked());
    engine.SetDefinitionOnly(chkDefinitionOnly->isChecked());
    if (engine.AppendToDB()) {
      const QString name = cmbDatabases->currentText();
      // The prompt is ordinary text in the edit field and would otherwise be taken for a database
      // name.
      if (name == QLatin1String(kSelectDatabasePrompt) || name.trimmed().isEmpty()) {
        Warn("Please select a database from the list or type it.");
        return;
      }
      if (optSynchronize->isChecked()) {
        engine.SetOverwriteAccessDB(false);
        engine.SetOverwriteTables(false);
      } else {
        engine.SetOverwriteAccessDB(optOverwriteDB->isChecked());
        // Overwriting the whole database sets both flags, overwriting tables sets the second
        // alone, and synchronizing clears both. The summary in frm4 relies on this and tests the
        // whole-database flag first.
        engine.SetOverwriteTables(optOverwriteTables->isChecked() || optOverwriteDB->isChecked());
      }
      // The server's own databases are listed, but not overwritten.
      if (const std::string refused = engine.CheckTargetDatabase(name.toStdString()); !refused.empty()) {
        Warn(refused);
        cmbDatabases->setFocus(Qt::OtherFocusReason);
        return;
      }
      // Set after the name has been accepted, so a refused name does not become the target, and
      // before CreateDatabase and UseDatabase, which are called without a name.
      con.SetDbName(name.toStdString());
      // Both buttons must be tested. optOverwriteDB stays checked when the user switches back to
      // Synchronize, and alone it would lead to a drop nobody asked for.
      if (optOverwriteDB->isChecked() && optOverwrite->isChecked()) {
        if (MyMessage::ShowMessage("Are you sure you want to overwrite \"" + name.toStdString() +
                                       "\", Quillory will drop it first and then convert your source database",
                                   MyMessage::MsgButtonsYesNo, MyMessage::MsgIconQuestion) != MyMessage::MsgResultYes) {
          return;
        }
        BusyCursor busy;
        // From here the old database may be gone. If the create after it fails, the user stays on
        // this step with the server's error text.
        if (!engine.DropDatabase(name.toStdString())) {
          Warn(ServerErrorText(engine));
          return;
        }
        if (!engine.CreateDatabase()) {
          Warn(ServerErrorText(engine));
          return;
        }
      }
      if (!engine.UseDatabase()) {
        Warn(engine.LastError());
        return;
      }
    } else {
      const QString name = txtDatabaseName->text();
      if (name.trimmed().isEmpty()) {
        Warn("Please type the name of the new database.");
        txtDatabaseName->setFocus(Qt::OtherFocusReason);
        return;
      }
      engine.SetOverwriteAccessDB(false);
      engine.SetOverwriteTables(false);
      con.SetDbName(name.toStdString());
      // A database this wizard has already created on this server is used
      // again; it is made anew when it is gone (dropped meanwhile). On
      // another server the name is a new database like any other.
      const CreatedDatabase here{con.Host(), con.Port(), con.Username(), name.toStdString()};
      const bool remembered = std::find(created.begin(), created.end(), here) != created.end();
      // UseDatabase is tried for a remembered database and skipped for an unknown one. Going Back
      // and pressing Next again thus reuses the database instead of creating it twice, and a
      // remembered one that cannot be used is created again without a second entry.
      if (!remembered || !engine.UseDatabase()) {
        if (!engine.CreateDatabase()) {
          Warn(engine.LastError());
          return;
        }
        if (!remembered) created.push_back(here);
      }
    }
  } catch (const std::exception& e) {
    Warn(e.what());
    return;
  }
  Frm4().show();
  hide();
}

void frm3A::cmdBack_Click() {
  frm3& f3 = Frm3();
  f3.cmdNext->setEnabled(true);
  f3.show();
  hide();
}

void frm3A::cmdCancel_Click() { AskToExit(); }

void frm3A::cmdHelp_Click() { OpenHelp(); }

// Handles two things: Enter in either name field moves to Next, and the mouse over an option shows
// its help text and colour. Hover events are passed on to the base class, so the controls still
// react to them.
bool frm3A::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::KeyPress && (watched == txtDatabaseName || watched == cmbDatabases)) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      cmdNext->setFocus(Qt::OtherFocusReason);
      return true;
    }
  }
  if (type == QEvent::HoverEnter || type == QEvent::Enter) {
    for (const HoverHelp& h : kHoverHelp) {
      if (watched->objectName() == QLatin1String(h.control)) {
        lblHelp->setText(QString::fromLatin1(h.text));
        lblHelp->show();
        static_cast<QWidget*>(watched)->setStyleSheet(QString::fromLatin1(kHoverStyle));
        return WizardWindow::eventFilter(watched, event);
      }
    }
    // Entering a frame means the mouse is between options, so the help is hidden and the options
    // get their normal colour back, even where a leave event did not come.
    if (watched == fraAppend || watched == fraOverwrite) {
      lblHelp->hide();
      for (const HoverHelp& h : kHoverHelp) {
        if (auto* w = findChild<QWidget*>(QString::fromLatin1(h.control))) {
          w->setStyleSheet(QString::fromLatin1(kOptionStyle));
        }
      }
    }
  }
  if ((type == QEvent::HoverLeave || type == QEvent::Leave) && watched != fraAppend && watched != fraOverwrite) {
    // The two name fields share this filter for their keys but do not take part in the hover
    // colours, so their style is left alone.
    if (auto* w = qobject_cast<QWidget*>(watched); w && w != txtDatabaseName && w != cmbDatabases) {
      w->setStyleSheet(QString::fromLatin1(kOptionStyle));
      lblHelp->hide();
    }
  }
  return WizardWindow::eventFilter(watched, event);
}

}  // namespace quillory
