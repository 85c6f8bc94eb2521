/*
 * Owns the wizard's four step windows and builds the parts they share, such as the framed step
 * layout and its buttons. Vorn1() to Vorn4() go through Load, which creates a window on first
 * request and arranges for UnloadVornWizard to run when the application quits. Asking for a window
 * therefore creates it, so code that only wants to know whether one exists must test its slot in
 * Loaded().
 */
#include "wizard_m2a/vorn_wizard.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <memory>

#include "tasks/exit_status.h"
#include "ui/desktop.h"
#include "ui/message.h"
#include "ui/program.h"
#include "ui/wizard_frame.h"
#include "wizard_m2a/frm_vorn1.h"
#include "wizard_m2a/frm_vorn2.h"
#include "wizard_m2a/frm_vorn3.h"
#include "wizard_m2a/frm_vorn4.h"
#include "wizard_m2a/frm_vorn_tasks.h"

namespace quillory {

namespace {

struct Windows {
  std::unique_ptr<frmVorn1> vorn1;
  std::unique_ptr<frmVorn2> vorn2;
  std::unique_ptr<frmVorn3> vorn3;
  std::unique_ptr<frmVorn4> vorn4;
};

// Static destruction runs after main returns, too late for widgets, so the slots have to be
// emptied earlier.
Windows& Loaded() {
  static Windows windows;
  return windows;
}

// The windows go before the application object does.
void UnloadWhenQuitting() {
  // Set only once connected: a call made before the application object exists leaves it false, and
  // the next Load tries again.
  static bool watching = false;
  if (watching || QCoreApplication::instance() == nullptr) return;
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { UnloadVornWizard(); });
  watching = true;
}

template <typename T>
T& Load(std::unique_ptr<T>& slot) {
  UnloadWhenQuitting();
  if (!slot) slot = std::make_unique<T>();
  return *slot;
}

}  // namespace

frmVorn1& Vorn1() { return Load(Loaded().vorn1); }
frmVorn2& Vorn2() { return Load(Loaded().vorn2); }
frmVorn3& Vorn3() { return Load(Loaded().vorn3); }
frmVorn4& Vorn4() { return Load(Loaded().vorn4); }

bool ShowFrmVorn1() {
  frmVorn1& w = Vorn1();
  w.show();
  w.activateWindow();
  return true;
}

bool UnloadVornWizard() {
  Windows& all = Loaded();
  // Tested before the first reset, so a refusal leaves all the windows in place.
  if (all.vorn3 && all.vorn3->Running()) return false;
  // References obtained earlier from Vorn1() to Vorn4() dangle after this; the next call builds a
  // fresh window.
  all.vorn4.reset();
  all.vorn3.reset();
  all.vorn2.reset();
  all.vorn1.reset();
  return true;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(QString::fromLatin1(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

void FrameVornStep(QWidget* window, int step, QVBoxLayout* content, std::initializer_list<QPushButton*> buttons,
                   QSize size, std::function<void()> help, QWidget* leading) {
  static const char* const kSteps[] = {"1. Connect to MySQL ", "2. Select Tables ", "3. Convert It", "4. Finished !! "};
  QStringList steps;
  // `step` counts from 1: step 3 indents "3. Convert It" and passes index 2 to MakeStepColumn.
  for (int i = 0; i < 4; ++i) steps << (i + 1 == step ? QStringLiteral("  ") : QString()) + QString::fromLatin1(kSteps[i]);
  auto* row = new QHBoxLayout;
  if (leading != nullptr) row->addWidget(leading);
  row->addStretch();
  for (QPushButton* b : buttons) row->addWidget(b);
  FrameWizardWindow(window, QString::fromLatin1(kVornCaption), MakeStepColumn(window, steps, step - 1), content, row,
                    size, std::move(help));
  // Qt hides a visible window when its flags change, so frame it before show().
  window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::WindowMinimizeButtonHint);
}

void OpenVornHelp() { OpenHelp(); }

void ScheduleVornConversion(QWidget* parent) {
  frmVorn4& summary = Vorn4();
  std::vector<std::string> converted;
  for (int i = 0; i < summary.lstConverted->count(); ++i) {
    converted.push_back(summary.lstConverted->item(i)->text().toStdString());
  }
  frmvorntasks dialog(QString::fromStdString(summary.strElapsedTime), std::move(converted), parent);
  dialog.exec();
}

double NowAsOleDate() {
  const QDateTime now = QDateTime::currentDateTime();
  static const QDate kEpoch(1899, 12, 30);
  // Whole days plus the day's fraction: 1900-01-01 18:00 gives 2 + 64800000 / 86400000 = 2.75.
  const double days = static_cast<double>(kEpoch.daysTo(now.date()));
  return days + now.time().msecsSinceStartOfDay() / 86400000.0;
}

}  // namespace quillory
