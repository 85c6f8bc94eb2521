/*
 * Lets the user edit when a task runs. The constructor builds the controls, fills them from the
 * task's trigger or from a proposed one, and connects the signals last. From then on the controls
 * hold the state: Trigger() reads them into a TaskTrigger, Problem() tests that value, and Check()
 * shows the result and enables or disables OK. KindChanged() comes before Check() when the kind
 * changes, since it may tick a day that the test depends on.
 */
#include "ui/frm_schedule.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace quillory {

namespace {

// Sunday is 0 here, in chkDays and in the bits of DaysOfWeek; the three must keep the same order.
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Returns the widget with its own type, so that creating, naming and storing it fit into one
// expression.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// The widest a word of the two top lines may be, in pixels.
constexpr int kLongestWord = 420;

// `word` as `label` shows it: whole, or shortened in its middle to
// kLongestWord pixels.
QString ShortenedWord(const QLabel* label, const QString& word) {
  // Measured in the label's own font, so pass the label that will show the word. A word that fits
  // comes back unchanged.
  return label->fontMetrics().elidedText(word, Qt::ElideMiddle, kLongestWord);
}

}  // namespace

frmSchedule::frmSchedule(const ScheduledTask& task, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmSchedule"));
  setWindowTitle(QStringLiteral("Task Schedule"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  // A name or a path without blanks cannot wrap: longer than the window is
  // wide, it is shortened in its middle (the whole in the tool tip), so
  // that it never pushes the buttons off the screen.
  lblTask = Named(new QLabel(this), "lblTask");
  const QString name = QString::fromStdString(task.Name);
  lblTask->setText(QStringLiteral("Task: ") + ShortenedWord(lblTask, name));
  lblTask->setToolTip(name);
  // Two texts are built side by side: the full one for the tool tip and the shortened one for the
  // label. Program and argument are shortened separately, which leaves a blank between them where
  // the line can wrap.
  QString runs = QString::fromStdString(task.Program.string());
  lblProgram = Named(new QLabel(this), "lblProgram");
  QString shown = ShortenedWord(lblProgram, runs);
  if (!task.Argument.empty()) {
    const QString argument = QString::fromStdString(task.Argument);
    runs += QStringLiteral(" ") + argument;
    shown += QStringLiteral(" ") + ShortenedWord(lblProgram, argument);
  }
  lblProgram->setText(QStringLiteral("Runs: ") + shown);
  lblProgram->setToolTip(runs);
  lblProgram->setWordWrap(true);
  lblProgram->setTextInteractionFlags(Qt::TextSelectableByMouse);

  lblKind = Named(new QLabel(QStringLiteral("Schedule Task:"), this), "lblKind");
  cmbKind = Named(new QComboBox(this), "cmbKind");
  // The order must match the values of ScheduleKind, because the index is cast to that type and
  // back without a table.
  cmbKind->addItems({QStringLiteral("Once"), QStringLiteral("Daily"), QStringLiteral("Weekly"), QStringLiteral("Monthly")});

  lblStart = Named(new QLabel(QStringLiteral("Start:"), this), "lblStart");
  dtpStart = Named(new QDateTimeEdit(this), "dtpStart");
  dtpStart->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
  dtpStart->setCalendarPopup(true);

  lblEvery = Named(new QLabel(QStringLiteral("Every:"), this), "lblEvery");
  spnEvery = Named(new QSpinBox(this), "spnEvery");
  spnEvery->setRange(1, 365);
  spnEvery->setSuffix(QStringLiteral(" day(s)"));

  lblDays = Named(new QLabel(QStringLiteral("On:"), this), "lblDays");
  fraDays = Named(new QWidget(this), "fraDays");
  auto* days = new QHBoxLayout(fraDays);
  days->setContentsMargins(0, 0, 0, 0);
  for (int d = 0; d < 7; ++d) {
    // The boxes are children of fraDays, so hiding that one widget hides all seven.
    chkDays[static_cast<size_t>(d)] = new QCheckBox(QString::fromLatin1(kDayNames[d]), fraDays);
    chkDays[static_cast<size_t>(d)]->setObjectName(QStringLiteral("chkDay%1").arg(d));
  }
  // Only the order on screen starts with Monday: i % 7 gives 1 to 6 and then 0, while the array
  // itself stays Sunday first.
  for (int i = 1; i <= 7; ++i) days->addWidget(chkDays[static_cast<size_t>(i % 7)]);  // Monday first

  lblDayOfMonth = Named(new QLabel(QStringLiteral("Day of the month:"), this), "lblDayOfMonth");
  spnDayOfMonth = Named(new QSpinBox(this), "spnDayOfMonth");
  spnDayOfMonth->setRange(1, 31);
  lblDayOfMonthNote = Named(new QLabel(this), "lblDayOfMonthNote");
  // The label has no text when the window is laid out, so the room for its note is reserved by
  // this width.
  lblDayOfMonthNote->setMinimumWidth(
      lblDayOfMonthNote->fontMetrics().horizontalAdvance(QStringLiteral("Months without a day 31 are skipped.")));

  lblProblem = Named(new QLabel(this), "lblProblem");
  lblProblem->setStyleSheet(QStringLiteral("color: #b00000"));

  cmdOK = Named(new QPushButton(QStringLiteral("OK"), this), "cmdOK");
  cmdCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "cmdCancel");
  cmdOK->setDefault(true);

  // The controls of the four kinds share one row, and each keeps its room
  // while hidden: the window is laid out once for all of them, so choosing
  // another kind never has to grow it (a window that did not grow, under a
  // wrapped program line, squeezed the row and cut the controls).
  auto* grid = new QGridLayout;
  grid->addWidget(lblKind, 0, 0);
  grid->addWidget(cmbKind, 0, 1);
  grid->addWidget(lblStart, 1, 0);
  grid->addWidget(dtpStart, 1, 1);
  for (QWidget* w : {static_cast<QWidget*>(lblEvery), static_cast<QWidget*>(lblDays),
                     static_cast<QWidget*>(lblDayOfMonth)}) {
    // Three labels lie in the same cell, and so do their controls in the next column; this works
    // because KindChanged() shows one kind's row at a time.
    grid->addWidget(w, 2, 0);
  }
  for (QWidget* w : {static_cast<QWidget*>(spnEvery), fraDays, static_cast<QWidget*>(spnDayOfMonth)}) {
    grid->addWidget(w, 2, 1);
  }
  grid->addWidget(lblDayOfMonthNote, 3, 1);
  for (QWidget* w : {static_cast<QWidget*>(lblEvery), static_cast<QWidget*>(spnEvery),
                     static_cast<QWidget*>(lblDays), fraDays, static_cast<QWidget*>(lblDayOfMonth),
                     static_cast<QWidget*>(spnDayOfMonth), static_cast<QWidget*>(lblDayOfMonthNote)}) {
    // sizePolicy() returns a copy, so the changed policy has to be set again.
    QSizePolicy policy = w->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    w->setSizePolicy(policy);
  }

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);

  auto* top = new QVBoxLayout(this);
  top->addWidget(lblTask);
  top->addWidget(lblProgram);
  top->addLayout(grid);
  top->addWidget(lblProblem);
  top->addStretch();
  top->addLayout(buttons);

  // A task without a schedule starts from a proposed trigger, so the controls below always have
  // values to show.
  const TaskTrigger t = task.Trigger ? *task.Trigger : NextMinuteTrigger(QDateTime::currentDateTime());
  cmbKind->setCurrentIndex(static_cast<int>(t.Kind));
  dtpStart->setDateTime(QDateTime(t.StartDate, t.StartTime));
  spnEvery->setValue(t.EveryDays);
  // Bit d stands for day d: a value of 0x22 has bits 1 and 5 set and ticks Mon and Fri.
  for (int d = 0; d < 7; ++d) chkDays[static_cast<size_t>(d)]->setChecked((t.DaysOfWeek & (1u << d)) != 0);
  // Without a saved trigger the day follows the proposed start date, so a start on the 17th
  // proposes day 17.
  spnDayOfMonth->setValue(task.Trigger ? t.DayOfMonth : t.StartDate.day());
  // Nothing is connected yet, so filling the controls has triggered no update; this call brings
  // visibility, note and OK button in line with them.
  KindChanged();

  connect(cmbKind, &QComboBox::currentIndexChanged, this, [this] { KindChanged(); });
  connect(dtpStart, &QDateTimeEdit::dateTimeChanged, this, [this] { Check(); });
  for (QCheckBox* c : chkDays) connect(c, &QCheckBox::toggled, this, [this] { Check(); });
  connect(spnDayOfMonth, &QSpinBox::valueChanged, this, [this] { ShowDayOfMonthNote(); });
  connect(cmdOK, &QPushButton::clicked, this, [this] {
    // Time goes on while the window is open: a start that was in the future at the last check may
    // have passed by now, so OK tests again before it accepts.
    Check();
    if (cmdOK->isEnabled()) accept();
  });
  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TaskTrigger frmSchedule::Trigger() const {
  TaskTrigger t;
  t.Kind = static_cast<ScheduleKind>(cmbKind->currentIndex());
  const QDateTime start = dtpStart->dateTime();
  t.StartDate = start.date();
  // Drops seconds, which the field does not show but its value may carry.
  t.StartTime = QTime(start.time().hour(), start.time().minute());
  // Only the chosen kind's fields are copied. The others keep the defaults of TaskTrigger, so
  // values left in hidden controls do not reach the result.
  if (t.Kind == ScheduleKind::Daily) t.EveryDays = spnEvery->value();
  if (t.Kind == ScheduleKind::Weekly) {
    for (int d = 0; d < 7; ++d) {
      // The OR is computed as an int, hence the cast back to the byte-sized field.
      if (chkDays[static_cast<size_t>(d)]->isChecked()) t.DaysOfWeek = static_cast<uint8_t>(t.DaysOfWeek | (1u << d));
    }
  }
  if (t.Kind == ScheduleKind::Monthly) t.DayOfMonth = spnDayOfMonth->value();
  return t;
}

QString frmSchedule::Problem() const {
  const TaskTrigger t = Trigger();
  // The start is a whole minute, so at 14:30:20 a start of 14:30 has already passed and 14:31 is
  // the earliest choice. Only a task that runs once is tested; for the repeating kinds a past
  // start is accepted here.
  if (t.Kind == ScheduleKind::Once && QDateTime(t.StartDate, t.StartTime) <= QDateTime::currentDateTime()) {
    return QStringLiteral("The start time has passed; choose a later one.");
  }
  try {
    // Called only for the SchedulerError it throws when it cannot express the trigger; the
    // schedule it returns is not used.
    CronScheduleOf(t, QDate::currentDate());
  } catch (const SchedulerError& e) {
    return QString::fromStdString(e.what());
  }
  return {};
}

void frmSchedule::KindChanged() {
  const auto kind = static_cast<ScheduleKind>(cmbKind->currentIndex());
  const bool daily = kind == ScheduleKind::Daily;
  const bool weekly = kind == ScheduleKind::Weekly;
  const bool monthly = kind == ScheduleKind::Monthly;
  lblEvery->setVisible(daily);
  spnEvery->setVisible(daily);
  lblDays->setVisible(weekly);
  fraDays->setVisible(weekly);
  lblDayOfMonth->setVisible(monthly);
  spnDayOfMonth->setVisible(monthly);
  ShowDayOfMonthNote();
  // A weekly task without a day would never run, so one is proposed. Days ticked earlier survive a
  // change to another kind and back, because hidden boxes keep their state.
  if (weekly && Trigger().DaysOfWeek == 0) {
    // The start date's day of the week to begin with (Qt counts Monday 1 ... Sunday 7).
    chkDays[static_cast<size_t>(dtpStart->date().dayOfWeek() % 7)]->setChecked(true);
  }
  // Needed even after ticking a day: while the constructor runs, the boxes' signals are not
  // connected and would not start the check.
  Check();
}

void frmSchedule::ShowDayOfMonthNote() {
  // cron runs a monthly task only in the months that have its day.
  const bool monthly = static_cast<ScheduleKind>(cmbKind->currentIndex()) == ScheduleKind::Monthly;
  const int day = spnDayOfMonth->value();
  // Every month has 28 days, so the note begins at 29. The text is also set for the other kinds,
  // where the label stays hidden.
  lblDayOfMonthNote->setText(day > 28 ? QStringLiteral("Months without a day %1 are skipped.").arg(day) : QString());
  lblDayOfMonthNote->setVisible(monthly && day > 28);
}

// Works everything out from the controls and keeps nothing from the last call, so it may be called
// at any time and as often as needed.
void frmSchedule::Check() {
  const QString problem = Problem();
  lblProblem->setText(problem);
  cmdOK->setEnabled(problem.isEmpty());
}

}  // namespace quillory
