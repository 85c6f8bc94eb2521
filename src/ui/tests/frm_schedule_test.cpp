/*
 * Drives the schedule editor through its widgets and checks what comes back: the trigger it
 * builds, the controls it shows, and when OK may be pressed. The tests fill a ScheduledTask, open
 * a frmSchedule over it, and read the outcome from Trigger() or from the widgets. Each window
 * lives on its test's stack, so it is gone before cleanup looks for leftovers. The tests that
 * measure sizes show the window and wait for it first.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include "ui/frm_schedule.h"
#include "ui/tests/window_test_util.h"

using namespace quillory;

class FrmScheduleTest : public QObject {
  Q_OBJECT

 private:
  static ScheduledTask Task() {
    ScheduledTask task;
    task.Name = "tskshop";
    task.Program = "/opt/quillory/quillory";
    task.Argument = "tskshop";
    return task;
  }

 private slots:
  // Qt Test calls this after each test function and each data row. Deferred deletions are carried
  // out first, or a window merely waiting for its deleteLater would count as left behind.
  void cleanup() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window was left behind");
  }

  void proposesOnceAtTheNextMinute() {
    const QDateTime before = QDateTime::currentDateTime();
    frmSchedule w(Task());
    test::SaveShot(&w);
    QCOMPARE(w.cmbKind->currentText(), QStringLiteral("Once"));
    QVERIFY(w.lblProgram->text().contains(QStringLiteral("/opt/quillory/quillory tskshop")));
    const QDateTime start = w.dtpStart->dateTime();
    QVERIFY(start > before);
    // At 10:15:40 the next full minute is 10:16:00. The bound is two minutes because the clock may
    // pass a minute while the window is built: 10:15:59 before, 10:16:01 inside, 10:17:00
    // proposed.
    QVERIFY(start <= before.addSecs(120));
    QCOMPARE(start.time().second(), 0);
    QVERIFY(w.cmdOK->isEnabled());
    // isVisibleTo tells what would show once the window does, so these checks do not need the
    // window on the screen.
    QVERIFY(!w.spnEvery->isVisibleTo(&w));
    QVERIFY(!w.chkDays[1]->isVisibleTo(&w));
    QVERIFY(!w.spnDayOfMonth->isVisibleTo(&w));

    // A single run in the past would never happen.
    w.dtpStart->setDateTime(before.addSecs(-3600));
    QVERIFY(!w.cmdOK->isEnabled());
    QVERIFY(!w.lblProblem->text().isEmpty());
  }

  void eachKindGivesItsTrigger() {
    ScheduledTask task = Task();
    TaskTrigger start;
    start.StartDate = QDate(2030, 5, 8);  // a Wednesday
    start.StartTime = QTime(6, 30);
    task.Trigger = start;
    frmSchedule w(task);
    QCOMPARE(w.dtpStart->dateTime(), QDateTime(QDate(2030, 5, 8), QTime(6, 30)));

    w.cmbKind->setCurrentIndex(1);
    QVERIFY(w.spnEvery->isVisibleTo(&w));
    w.spnEvery->setValue(3);
    TaskTrigger t = w.Trigger();
    QCOMPARE(t.Kind, ScheduleKind::Daily);
    QCOMPARE(t.EveryDays, 3);
    QCOMPARE(t.StartDate, QDate(2030, 5, 8));
    QCOMPARE(t.StartTime, QTime(6, 30));

    // Weekly begins with the start date's day; without any day OK is off.
    w.cmbKind->setCurrentIndex(2);
    QVERIFY(w.chkDays[3]->isVisibleTo(&w));
    QVERIFY(w.chkDays[3]->isChecked());
    // Bit n of the mask belongs to chkDays[n], with Sunday as 0: Wednesday is 3, so the mask is 8.
    QCOMPARE(w.Trigger().DaysOfWeek, uint8_t(1u << 3));
    w.chkDays[3]->setChecked(false);
    QVERIFY(!w.cmdOK->isEnabled());
    QVERIFY(!w.lblProblem->text().isEmpty());
    w.chkDays[1]->setChecked(true);
    w.chkDays[0]->setChecked(true);
    QVERIFY(w.cmdOK->isEnabled());
    QCOMPARE(w.Trigger().DaysOfWeek, uint8_t(0b11));
    test::SaveShot(&w);

    // Monthly: a day that some months lack is said to skip them.
    w.cmbKind->setCurrentIndex(3);
    QVERIFY(!w.lblDayOfMonthNote->isVisibleTo(&w));
    for (int day : {29, 30, 31}) {
      w.spnDayOfMonth->setValue(day);
      QVERIFY(w.lblDayOfMonthNote->isVisibleTo(&w));
      QCOMPARE(w.lblDayOfMonthNote->text(), QStringLiteral("Months without a day %1 are skipped.").arg(day));
    }
    t = w.Trigger();
    QCOMPARE(t.Kind, ScheduleKind::Monthly);
    QCOMPARE(t.DayOfMonth, 31);
    // Day 31 is still set here, so the note has to go with the kind, not only with the day.
    w.cmbKind->setCurrentIndex(1);
    QVERIFY(!w.lblDayOfMonthNote->isVisibleTo(&w));
    w.cmbKind->setCurrentIndex(3);
    w.spnDayOfMonth->setValue(28);
    QVERIFY(!w.lblDayOfMonthNote->isVisibleTo(&w));
    w.spnDayOfMonth->setValue(31);

    QSignalSpy accepted(&w, &QDialog::accepted);
    // click() does nothing on a disabled button, so the one accepted signal also shows that day 31
    // leaves OK enabled.
    w.cmdOK->click();
    QCOMPARE(accepted.count(), 1);
  }

  // The window opens as Once; choosing another kind shows that kind's
  // controls whole, also under a program line long enough to wrap.
  void eachKindsControlsShowWhole_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("program");
    for (int kind = 1; kind <= 3; ++kind) {
      QTest::addRow("kind %d", kind) << kind << "/opt/quillory/quillory";
      QTest::addRow("kind %d, long program line", kind)
          << kind << "/home/someone/projects/quillory-3.0/build/src/shell/quillory";
    }
  }
  void eachKindsControlsShowWhole() {
    QFETCH(int, kind);
    QFETCH(QString, program);
    ScheduledTask task = Task();
    task.Program = program.toStdString();
    task.Argument = "tskcustomers_of_the_northern_region";
    frmSchedule w(task);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.cmbKind->setCurrentIndex(kind);
    // Lets the layout work posted by the change of kind run before anything is measured.
    QCoreApplication::processEvents();
    int shown = 0;
    for (QWidget* c : w.findChildren<QWidget*>()) {
      // Only direct children count, which leaves out the inner parts of spin and combo boxes. The
      // weekly check boxes sit in a container that counts once, so they are measured on their own
      // below.
      if (!c->isVisibleTo(&w) || c->parentWidget() != &w || qobject_cast<QLabel*>(c) != nullptr) continue;
      ++shown;
      QVERIFY2(c->height() >= c->minimumSizeHint().height(), qPrintable(c->objectName()));
      QVERIFY2(c->width() >= c->minimumSizeHint().width(), qPrintable(c->objectName()));
    }
    // A control that stayed hidden would be skipped above and pass unmeasured; the count catches
    // it.
    QCOMPARE(shown, 5);  // kind, start, the kind's control, OK, Cancel
    for (QCheckBox* c : w.chkDays) QVERIFY(c->height() >= c->minimumSizeHint().height());
  }

  // The longest task name the rule allows, and a long program path: the
  // window still fits a small screen, the two shown shortened in their
  // middle and whole in the tool tips.
  void longNamesKeepTheButtonsOnTheScreen() {
    ScheduledTask task = Task();
    task.Name = "tsk" + std::string(190, '_') + "end";
    task.Argument = task.Name;
    task.Program = "/home/someone/projects/quillory-3.0/build-with-a-long-name/src/shell/quillory";
    frmSchedule w(task);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY2(w.frameGeometry().width() <= 800, qPrintable(QString::number(w.frameGeometry().width())));
    QVERIFY(w.lblTask->text().startsWith(QStringLiteral("Task: tsk")));
    QVERIFY(w.lblTask->text().endsWith(QStringLiteral("end")));
    QCOMPARE(w.lblTask->toolTip(), QString::fromStdString(task.Name));
    QCOMPARE(w.lblProgram->toolTip(), QString::fromStdString(task.Program.string() + " " + task.Name));
  }

  void showsASavedTrigger() {
    ScheduledTask task = Task();
    TaskTrigger saved;
    saved.Kind = ScheduleKind::Weekly;
    saved.StartDate = QDate(2026, 1, 5);
    saved.StartTime = QTime(23, 15);
    // Bits 1 and 6, Monday and Saturday. The start date is a Monday, so days derived afresh from
    // it would lose the Saturday and fail the comparison.
    saved.DaysOfWeek = 0b1000010;
    task.Trigger = saved;
    frmSchedule w(task);
    QCOMPARE(w.Trigger(), saved);
    QSignalSpy rejected(&w, &QDialog::rejected);
    w.cmdCancel->click();
    QCOMPARE(rejected.count(), 1);
  }
};

QTEST_MAIN(FrmScheduleTest)
#include "frm_schedule_test.moc"
