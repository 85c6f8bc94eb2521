#pragma once

#include <QDialog>
#include <array>

#include "platform/scheduler.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class QSpinBox;

namespace quillory {

// The schedule of one saved task: when it first runs and how it repeats
// (once, every N days, on chosen days of the week, on a day of the month).
// OK is enabled only while the schedule can run; lblProblem says why not.
class frmSchedule : public QDialog {
  Q_OBJECT
 public:
  // Shows the task's trigger, or once at the next minute when it has none.
  explicit frmSchedule(const ScheduledTask& task, QWidget* parent = nullptr);

  // The schedule as the controls show it.
  TaskTrigger Trigger() const;
  // Why the schedule cannot run; empty when it can.
  QString Problem() const;

  QLabel* lblTask;
  QLabel* lblProgram;
  QLabel* lblKind;
  QComboBox* cmbKind;  // Once, Daily, Weekly, Monthly
  QLabel* lblStart;
  QDateTimeEdit* dtpStart;
  QLabel* lblEvery;
  QSpinBox* spnEvery;
  QLabel* lblDays;
  QWidget* fraDays;                   // holds the days of the week
  std::array<QCheckBox*, 7> chkDays;  // by cron day: 0 Sunday ... 6 Saturday
  QLabel* lblDayOfMonth;
  QSpinBox* spnDayOfMonth;
  QLabel* lblDayOfMonthNote;  // days 29 to 31: the months without that day are skipped
  QLabel* lblProblem;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

 private:
  void KindChanged();
  void ShowDayOfMonthNote();
  void Check();
};

}  // namespace quillory
