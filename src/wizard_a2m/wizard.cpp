/*
 * Keeps the shared state of the Access-to-MySQL wizard in one static object and hands it out
 * through small accessor functions. Windows are made on demand, found again through guarded
 * pointers and discarded from the event loop. The connections are owned here, while the engine is
 * only given raw pointers to them, so each replacement or release follows an order that keeps
 * those pointers valid. The base window class builds the common frame and turns a close by the
 * user into the window's own Cancel.
 */
#include "wizard_a2m/wizard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "access2mysql/engine.h"
#include "dbaccess/access_connection.h"
#include "dbaccess/mysql_target.h"
#include "dbaccess/table_model.h"
#include "tasks/exit_status.h"
#include "ui/desktop.h"
#include "ui/frm_about.h"
#include "ui/message.h"
#include "ui/program.h"
#include "ui/wizard_frame.h"
#include "wizard_a2m/frm1.h"
#include "wizard_a2m/frm2.h"
#include "wizard_a2m/frm3.h"
#include "wizard_a2m/frm3a.h"
#include "wizard_a2m/frm4.h"
#include "wizard_a2m/frm5.h"
#include "wizard_a2m/frm_dunmar_tasks.h"

namespace quillory {

namespace {

// The window pointers turn null by themselves when Qt deletes a window, so a stale one is never
// followed. The two unique_ptr members are the sole owners of the connections that the engine
// uses.
struct WizardState {
  QPointer<frm1> f1;
  QPointer<frm2> f2;
  QPointer<frm3> f3;
  QPointer<frm3A> f3a;
  QPointer<frm4> f4;
  QPointer<frm5> f5;
  std::unique_ptr<AccessConnection> accessCon;
  std::unique_ptr<MySQLConnection> mysqlCon;
  std::vector<CreatedDatabase> created;
};

// The object is built on the first call, so no window or connection exists before the wizard is
// used.
WizardState& State() {
  static WizardState state;
  return state;
}

// A null pointer means either never created or discarded; both lead to a new window with its
// initial contents. The reference stays good until the window is discarded.
template <class T>
T& Load(QPointer<T>& p) {
  if (!p) p = new T();
  return *p;
}

// Does nothing for a window that is not loaded, so callers need not check first.
template <class T>
void Discard(QPointer<T>& p) {
  if (!p) return;
  T* w = p.data();
  // Cleared before the window goes, because deletion is deferred: a Load in the meantime must make
  // a new window and not return the dying one.
  p.clear();
  w->hide();
  w->deleteLater();
}

}  // namespace

WizardWindow::WizardWindow(const char* name, const QStringList& steps, int current) : QWidget(nullptr) {
  setObjectName(QString::fromLatin1(name));
  // Closing only hides the window, so what the user entered is still there when it is shown again.
  setAttribute(Qt::WA_DeleteOnClose, false);
  std::vector<QLabel*> labels;
  QFrame* column = MakeStepColumn(this, steps, current, &Picture1, &labels);
  // Slots without a label become null: four labels leave StepLabels[4] and [5] null, and labels
  // past the sixth are not kept.
  for (int i = 0; i < 6; ++i) StepLabels[i] = i < static_cast<int>(labels.size()) ? labels[i] : nullptr;
  page_ = new QVBoxLayout;
  page_->setSpacing(8);
  buttons_ = new QHBoxLayout;
  // The stretch goes in first, so buttons added later are pushed to the right, in the order of the
  // AddButton calls.
  buttons_->addStretch();
  FrameWizardWindow(this, QString::fromLatin1(kWizardCaption), column, page_, buttons_, QSize(700, 420),
                    [] { OpenHelp(); });
}

QPushButton* WizardWindow::AddButton(const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, this);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(false);
  buttons_->addWidget(b);
  return b;
}

void WizardWindow::AddStepButtons(QPushButton*& back, QPushButton*& next, QPushButton*& cancel,
                                  QPushButton*& help) {
  back = AddButton("cmdBack", QStringLiteral("<< Back "));
  next = AddButton("cmdNext", QStringLiteral("Next >>"));
  cancel = AddButton("cmdCancel", QStringLiteral("Cancel"));
  help = AddButton("cmdHelp", QStringLiteral("Help"));
}

void WizardWindow::closeEvent(QCloseEvent* event) {
  // Once the wizard has finished, or when the window is hidden, there is nothing left to ask.
  if (WizardFinished || !isVisible()) {
    event->accept();
    return;
  }
  // Ignored before Cancel runs, so the window stays open if the user decides to go on.
  event->ignore();
  CancelRequested();
}

frm1& Frm1() { return Load(State().f1); }
frm2& Frm2() { return Load(State().f2); }
frm3& Frm3() { return Load(State().f3); }
frm3A& Frm3A() { return Load(State().f3a); }
frm4& Frm4() { return Load(State().f4); }
frm5& Frm5() { return Load(State().f5); }
frm2* LoadedFrm2() { return State().f2.data(); }
frm4* LoadedFrm4() { return State().f4.data(); }
frm5* LoadedFrm5() { return State().f5.data(); }
void UnloadFrm2() { Discard(State().f2); }

bool ShowFrm1() {
  frm1& f = Frm1();
  f.show();
  f.activateWindow();
  return true;
}

AccessConnection& WizardAccessCon() {
  WizardState& s = State();
  if (!AccessToMySQLEngine) AccessToMySQLEngine = std::make_shared<Access2MySQL>();
  if (!s.accessCon) s.accessCon = std::make_unique<AccessConnection>();
  // Covers both a new engine and a new connection; when the two already belong together the engine
  // is left untouched.
  if (AccessToMySQLEngine->AccessCon() != s.accessCon.get()) AccessToMySQLEngine->SetAccessCon(s.accessCon.get());
  return *s.accessCon;
}

MySQLConnection& NewWizardMySQLCon() {
  WizardState& s = State();
  if (!AccessToMySQLEngine) AccessToMySQLEngine = std::make_shared<Access2MySQL>();
  auto next = std::make_unique<MySQLConnection>();
  // The engine gets the new pointer before the assignment below destroys the old connection, so it
  // never holds a dangling one.
  AccessToMySQLEngine->SetMySQLCon(next.get());
  s.mysqlCon = std::move(next);
  return *s.mysqlCon;
}

std::vector<CreatedDatabase>& CreatedDatabases() { return State().created; }

std::string TargetNameClash(const std::vector<std::pair<std::string, std::string>>& tables,
                            const Access2MySQL& options) {
  // The values point into `tables`, so the map must not outlive this call.
  std::map<std::string, const std::string*> seen;  // folded target -> source name
  for (const auto& [source, target] : tables) {
    const std::string cleaned = options.ReplaceSymbols() ? options.ModifyStringSpaces(target) : target;
    // The first table keeps its entry and a later one with the same key is reported. Targets
    // "Orders" and "orders" clash, and the message shows the second spelling.
    auto [it, added] = seen.emplace(FoldKey(cleaned), &source);
    if (!added) {
      return "Tables '" + *it->second + "' and '" + source + "' have the same target name '" + cleaned +
             "'. Give each table a target name of its own.";
    }
  }
  return std::string();
}

void AskToExit() {
  QString text = QStringLiteral("Do you really want to exit!? ");
  const auto& created = CreatedDatabases();
  if (!created.empty()) {
    QStringList names;
    for (const auto& d : created) names << QLatin1Char('"') + QString::fromStdString(d.Name) + QLatin1Char('"');
    // One name is put in directly; several are joined, so shop and crm appear as "shop", "crm" in
    // one sentence.
    text += created.size() == 1
                ? QStringLiteral("The database %1 that Quillory created stays on the MySQL server. ").arg(names[0])
                : QStringLiteral("The databases %1 that Quillory created stay on the MySQL server. ")
                      .arg(names.join(QStringLiteral(", ")));
  }
  if (MyMessage::ShowMessage(text, MyMessage::MsgButtonsYesNo, MyMessage::MsgIconQuestion) ==
      MyMessage::MsgResultYes) {
    EndProgram(kExitOk);
  }
}

void ScheduleConversion(QWidget* parent) {
  // Asks for the loaded window only, so that scheduling does not create a finish window; without
  // one the elapsed time is empty.
  frm5* finish = LoadedFrm5();
  frmDunmarTasks dialog(finish != nullptr ? finish->strElapsedTime : QString(), parent);
  dialog.exec();
}

// The windows are deleted later than the engine and connections, so their destructors must not use
// either.
void UnloadAccessToMySQLWizard() {
  WizardState& s = State();
  Discard(s.f1);
  Discard(s.f2);
  Discard(s.f3);
  Discard(s.f3a);
  Discard(s.f4);
  Discard(s.f5);
  // The engine is let go before the connections it points to.
  AccessToMySQLEngine.reset();
  s.mysqlCon.reset();
  s.accessCon.reset();
  s.created.clear();
}

// Qt stacks override cursors, so nested objects work: each destructor removes just the one its
// constructor set.
BusyCursor::BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
BusyCursor::~BusyCursor() { QApplication::restoreOverrideCursor(); }

}  // namespace quillory
