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
#include "shell/app_state.h"
#include "shell/desktop.h"
#include "shell/frm_about.h"
#include "shell/message.h"
#include "wizard_a2m/frm1.h"
#include "wizard_a2m/frm2.h"
#include "wizard_a2m/frm3.h"
#include "wizard_a2m/frm3a.h"
#include "wizard_a2m/frm4.h"
#include "wizard_a2m/frm5.h"
#include "wizard_a2m/frm_dunmar_tasks.h"

namespace quillory {

namespace {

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

WizardState& State() {
  static WizardState state;
  return state;
}

template <class T>
T& Load(QPointer<T>& p) {
  if (!p) p = new T();
  return *p;
}

template <class T>
void Discard(QPointer<T>& p) {
  if (!p) return;
  T* w = p.data();
  p.clear();
  w->hide();
  w->deleteLater();
}

// The step column's colours: the current step violet on white, the others
// yellow on blue.
constexpr const char* kStepStyle = "QLabel { color: #ffff00; font-weight: bold; padding: 4px 6px; }";
constexpr const char* kCurrentStepStyle =
    "QLabel { color: #8000c0; background: white; font-weight: bold; padding: 4px 6px; }";

}  // namespace

WizardWindow::WizardWindow(const char* name, const QStringList& steps, int current) : QWidget(nullptr) {
  setObjectName(QString::fromLatin1(name));
  setWindowTitle(QString::fromLatin1(kWizardCaption));
  setAttribute(Qt::WA_DeleteOnClose, false);

  auto* column = new QFrame(this);
  column->setObjectName(QStringLiteral("Shape2"));
  column->setAutoFillBackground(true);
  column->setStyleSheet(QStringLiteral("QFrame#Shape2 { background: #1c3f94; }"));
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(8, 12, 8, 12);
  columnLayout->setSpacing(6);
  Picture1 = new QLabel(column);
  Picture1->setObjectName(QStringLiteral("Picture1"));
  Picture1->setPixmap(ProductPicture(48));
  Picture1->setAlignment(Qt::AlignCenter);
  columnLayout->addWidget(Picture1);
  columnLayout->addSpacing(12);
  for (int i = 0; i < 6; ++i) {
    StepLabels[i] = new QLabel(i < steps.size() ? steps[i] : QString(), column);
    StepLabels[i]->setObjectName(QStringLiteral("Step%1").arg(i + 1));
    StepLabels[i]->setStyleSheet(QString::fromLatin1(i == current ? kCurrentStepStyle : kStepStyle));
    columnLayout->addWidget(StepLabels[i]);
  }
  columnLayout->addStretch();
  // Wide enough for the longest step with the most blanks any window gives
  // it, in the desktop's font, so that the column is as wide in every window.
  int widest = 0;
  QLabel probe;
  probe.setStyleSheet(QString::fromLatin1(kCurrentStepStyle));
  for (QLabel* step : StepLabels) {
    probe.setText(QStringLiteral("  ") + step->text().trimmed() + QLatin1Char(' '));
    probe.ensurePolished();
    widest = std::max(widest, probe.sizeHint().width());
  }
  const QMargins margins = columnLayout->contentsMargins();
  column->setFixedWidth(std::max(180, widest + margins.left() + margins.right()));

  page_ = new QVBoxLayout;
  page_->setSpacing(8);
  buttons_ = new QHBoxLayout;
  buttons_->addStretch();
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);

  auto* right = new QVBoxLayout;
  right->setContentsMargins(12, 12, 12, 12);
  right->addLayout(page_, 1);
  right->addWidget(line);
  right->addLayout(buttons_);

  auto* main = new QHBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);
  main->addWidget(column);
  main->addLayout(right, 1);
  resize(700, 420);

  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, [] { OpenHelp(); });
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
  if (WizardFinished || !isVisible()) {
    event->accept();
    return;
  }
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
  if (AccessToMySQLEngine->AccessCon() != s.accessCon.get()) AccessToMySQLEngine->SetAccessCon(s.accessCon.get());
  return *s.accessCon;
}

MySQLConnection& NewWizardMySQLCon() {
  WizardState& s = State();
  if (!AccessToMySQLEngine) AccessToMySQLEngine = std::make_shared<Access2MySQL>();
  auto next = std::make_unique<MySQLConnection>();
  AccessToMySQLEngine->SetMySQLCon(next.get());
  s.mysqlCon = std::move(next);
  return *s.mysqlCon;
}

std::vector<CreatedDatabase>& CreatedDatabases() { return State().created; }

std::string TargetNameClash(const std::vector<std::pair<std::string, std::string>>& tables,
                            const Access2MySQL& options) {
  std::map<std::string, const std::string*> seen;  // folded target -> source name
  for (const auto& [source, target] : tables) {
    const std::string cleaned = options.ReplaceSymbols() ? options.ModifyStringSpaces(target) : target;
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
  frm5* finish = LoadedFrm5();
  frmDunmarTasks dialog(finish != nullptr ? finish->strElapsedTime : QString(), parent);
  dialog.exec();
}

void UnloadAccessToMySQLWizard() {
  WizardState& s = State();
  Discard(s.f1);
  Discard(s.f2);
  Discard(s.f3);
  Discard(s.f3a);
  Discard(s.f4);
  Discard(s.f5);
  AccessToMySQLEngine.reset();
  s.mysqlCon.reset();
  s.accessCon.reset();
  s.created.clear();
}

BusyCursor::BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
BusyCursor::~BusyCursor() { QApplication::restoreOverrideCursor(); }

}  // namespace quillory
