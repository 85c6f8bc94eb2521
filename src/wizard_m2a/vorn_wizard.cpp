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

#include "wizard_m2a/frm_vorn1.h"
#include "wizard_m2a/frm_vorn2.h"
#include "wizard_m2a/frm_vorn3.h"
#include "wizard_m2a/frm_vorn4.h"
#include "wizard_m2a/frm_vorn_tasks.h"
#include "tasks/exit_status.h"
#include "ui/program.h"
#include "ui/desktop.h"
#include "ui/message.h"

namespace quillory {

namespace {

struct Windows {
  std::unique_ptr<frmVorn1> vorn1;
  std::unique_ptr<frmVorn2> vorn2;
  std::unique_ptr<frmVorn3> vorn3;
  std::unique_ptr<frmVorn4> vorn4;
};

Windows& Loaded() {
  static Windows windows;
  return windows;
}

// The windows go before the application object does.
void UnloadWhenQuitting() {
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
  if (all.vorn3 && all.vorn3->Running()) return false;
  all.vorn4.reset();
  all.vorn3.reset();
  all.vorn2.reset();
  all.vorn1.reset();
  return true;
}

QWidget* MakeVornStepList(QWidget* parent, int current) {
  static const char* const kSteps[] = {"1. Connect to MySQL ", "2. Select Tables ", "3. Convert It", "4. Finished !! "};
  auto* panel = new QFrame(parent);
  panel->setObjectName(QStringLiteral("StepList"));
  panel->setAutoFillBackground(true);
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, QColor(0, 0, 128));
  panel->setPalette(pal);
  // Wide enough for the longest step in a larger font too.
  panel->setMinimumWidth(190);
  panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(8, 16, 8, 16);
  column->setSpacing(14);
  for (int i = 0; i < 4; ++i) {
    const bool here = i + 1 == current;
    auto* label = new QLabel((here ? QStringLiteral("  ") : QString()) + QString::fromLatin1(kSteps[i]), panel);
    label->setObjectName(QStringLiteral("Step%1").arg(i + 1));
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    label->setAutoFillBackground(here);
    QPalette lp = label->palette();
    lp.setColor(QPalette::WindowText, here ? QColor(128, 0, 128) : QColor(255, 255, 0));
    lp.setColor(QPalette::Window, Qt::white);
    label->setPalette(lp);
    column->addWidget(label);
  }
  column->addStretch();
  return panel;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(QString::fromLatin1(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

void FrameVornStep(QWidget* window, int step, QVBoxLayout* content, std::initializer_list<QPushButton*> buttons,
                   QSize size, std::function<void()> help, QWidget* leading) {
  window->setWindowTitle(QString::fromLatin1(kVornCaption));
  window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::WindowMinimizeButtonHint);
  auto* row = new QHBoxLayout;
  if (leading != nullptr) row->addWidget(leading);
  row->addStretch();
  for (QPushButton* b : buttons) row->addWidget(b);
  content->addLayout(row);
  auto* main = new QHBoxLayout(window);
  main->addWidget(MakeVornStepList(window, step));
  main->addLayout(content, 1);
  window->resize(size);
  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), window);
  QObject::connect(f1, &QShortcut::activated, window, std::move(help));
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
  const double days = static_cast<double>(kEpoch.daysTo(now.date()));
  return days + now.time().msecsSinceStartOfDay() / 86400000.0;
}

}  // namespace quillory
