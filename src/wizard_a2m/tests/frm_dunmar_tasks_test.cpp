/*
 * Drives the real schedule dialog and checks what it leaves behind in the crontab and on disk. One
 * scene serves the whole run, while init gives each test a fresh engine over the two connection
 * members and cleanup removes the engine and the tasks. Press clicks a button that opens a modal
 * window, answers that window and returns its class and text as Seen. The tests then compare
 * OurTasks, TaskScheduler and the files under home_ with what they expect. A failed QCOMPARE or
 * QVERIFY returns from its function at once, so changed global state is put back before the
 * checks.
 */
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "access2mysql/engine.h"
#include "access2mysql/task_file.h"
#include "dbaccess/access_connection.h"
#include "dbaccess/mysql_target.h"
#include "ui/frm_schedule.h"
#include "ui/message.h"
#include "ui/tests/schedule_dialog_test_util.h"
#include "wizard_a2m/frm_dunmar_tasks.h"

using namespace quillory;
using test::Mode;
using test::OurTasks;
using test::Press;
using test::ReadAll;
using test::Seen;
namespace fs = std::filesystem;

namespace {

// Class names with their namespace, as Qt's meta-object gives them; Seen.window is compared with
// these to tell the schedule editor from a message box.
const QString kEditor = QStringLiteral("quillory::frmSchedule");
const QString kMessage = QStringLiteral("quillory::frmMessage");

}  // namespace

class FrmDunmarTasksTest : public QObject {
  Q_OBJECT

 private:
  // Held by pointer so that the scene is built in initTestCase and gone in cleanupTestCase, not
  // tied to the life of the test object.
  std::unique_ptr<test::ScheduleTestScene> scene_;
  fs::path home_;
  // The engine is given the addresses of these two, so they are members that outlive each test's
  // engine.
  AccessConnection access_;
  MySQLConnection mysql_;

  // A dialog over the engine, its name box holding `name`.
  std::unique_ptr<frmDunmarTasks> Open(const std::string& name) {
    // On the heap, so a test can destroy the dialog at a moment of its own choosing and look at
    // what remains.
    auto w = std::make_unique<frmDunmarTasks>(QStringLiteral("00:01:07"));
    w->show();
    w->txtTaskName->setText(QString::fromStdString(name));
    return w;
  }

 private slots:
  void initTestCase() {
    scene_ = std::make_unique<test::ScheduleTestScene>();
    // A failure here makes Qt Test skip all the test functions, so none of them runs against a
    // scene that did not come up.
    QVERIFY2(scene_->problem().empty(), scene_->problem().c_str());
    home_ = scene_->home();
  }

  void cleanupTestCase() { scene_.reset(); }

  // Runs before each test and each data row. Setting every value again undoes what an earlier test
  // changed, such as the database name or the Access path.
  void init() {
    access_.DBPath("/data/shop.mdb");
    mysql_.SetDbName("shop");
    mysql_.SetHost("db.example");
    mysql_.SetUsername("sam");
    mysql_.SetPassword("secret");
    mysql_.SetPort(3307);
    auto engine = std::make_shared<Access2MySQL>();
    engine->SetAccessCon(&access_);
    engine->SetMySQLCon(&mysql_);
    AccessToMySQLEngine = engine;
  }

  void cleanup() {
    AccessToMySQLEngine.reset();
    test::RemoveOurTasks();
    // deleteLater only takes effect when its event is delivered. Delivering it here keeps windows
    // already on their way out from being counted as left behind by the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window was left behind");
  }

  void loadShowsTheRunAndItsOverwriteChoice_data() {
    QTest::addColumn<bool>("overwriteDb");
    QTest::addColumn<bool>("overwriteTables");
    QTest::addColumn<QString>("checked");
    QTest::newRow("synchronised") << false << false << "optSynchronize";
    QTest::newRow("tables overwritten") << false << true << "optOverwriteTables";
    // Both flags are set here, and the database option has to win over the table option.
    QTest::newRow("database dropped") << true << true << "optOverwriteDB";
  }
  void loadShowsTheRunAndItsOverwriteChoice() {
    QFETCH(bool, overwriteDb);
    QFETCH(bool, overwriteTables);
    QFETCH(QString, checked);
    AccessToMySQLEngine->SetOverwriteAccessDB(overwriteDb);
    AccessToMySQLEngine->SetOverwriteTables(overwriteTables);
    frmDunmarTasks w(QStringLiteral("00:01:07"));
    QCOMPARE(w.txtTaskName->text(), QStringLiteral("tskshop"));
    QCOMPARE(w.lblSourceDB->text(), QStringLiteral("shop"));
    QCOMPARE(w.lblTargetDB->text(), QStringLiteral("/data/shop.mdb"));
    QCOMPARE(w.lblduration->text(), QStringLiteral("00:01:07"));
    // Finds the button by the object name that the constructor gave it, which is why the data
    // column holds names.
    QVERIFY(w.findChild<QRadioButton*>(checked)->isChecked());
    const bool sync = checked == QStringLiteral("optSynchronize");
    QCOMPARE(w.optOverwrite->isChecked(), !sync);
    QCOMPARE(w.optOverwriteDB->isEnabled(), !sync);
    QCOMPARE(w.optOverwriteTables->isEnabled(), !sync);
    // Nothing is registered yet, so OK has to be off however the run was made.
    QVERIFY(!w.cmdOK->isEnabled());
    QVERIFY(w.txtLogFile->text().isEmpty());
    // A task keeps the database: the option says so.
    QCOMPARE(w.optOverwriteDB->text(),
             QStringLiteral("Overwrite tables, keep the MySQL database"));
    test::SaveShot(&w);
  }

  // A database name the task name rule refuses gives a name it takes.
  void proposesAValidName() {
    // Set before the dialog is built, because the constructor reads the name only once. The label
    // keeps the space while the proposed task name gets an underscore for it.
    mysql_.SetDbName("my shop");
    frmDunmarTasks w(QStringLiteral("00:01:07"));
    QCOMPARE(w.lblSourceDB->text(), QStringLiteral("my shop"));
    QCOMPARE(w.txtTaskName->text(), QStringLiteral("tskmy_shop"));
  }

  // Task Properties, the editor, OK: the crontab line, the task file and the log.
  void savesARegisteredTask() {
    const std::string name = test::TestTaskName("shop");
    auto w = Open(name);
    // The callback changes the editor before its cmdOK is clicked. A QVERIFY inside it leaves only
    // the callback, but the failure is still recorded.
    Seen seen = Press(w->cmdprop, "cmdOK", [](QWidget* editor) {
      auto* e = qobject_cast<frmSchedule*>(editor);
      QVERIFY(e != nullptr);
      e->cmbKind->setCurrentIndex(1);  // daily
    });
    QCOMPARE(seen.window, kEditor);
    QVERIFY(w->cmdOK->isEnabled());
    QCOMPARE(w->TaskName, name);

    // Looks the task up afresh in the scheduler, so the checks see what was really stored and not
    // what the dialog remembers.
    auto task = TaskScheduler().FindTask(name);
    QVERIFY(task);
    QCOMPARE(task->Program, fs::path("/opt/quillory/quillory"));
    QCOMPARE(task->Argument, name);
    QCOMPARE(task->TaskFolder, home_);
    QCOMPARE(task->Description, std::string("Quillory 3.0"));
    QCOMPARE(task->Trigger->Kind, ScheduleKind::Daily);

    // A click on a disabled button does nothing, so Overwrite has to be clicked before the choice
    // beneath it.
    w->optOverwrite->click();
    QVERIFY(w->optOverwriteDB->isEnabled());
    w->optOverwriteDB->click();
    // The folder name holds spaces, so the path also has to survive being written to the task file
    // and read back.
    const fs::path log = home_ / "logs of mine" / (name + ".txt");
    fs::create_directories(log.parent_path());
    w->txtLogFile->setText(QString::fromStdString(log.string()));
    // The spy has to exist before the click, as it only counts signals sent after it was made.
    QSignalSpy accepted(w.get(), &QDialog::accepted);
    w->cmdOK->click();
    QCOMPARE(accepted.count(), 1);

    const fs::path file = home_ / (name + ".kvt");
    Access2MySQLTaskRead read = ReadAccess2MySQLTaskFile(file);
    QVERIFY2(read.ItemsRead, read.Error.c_str());
    QCOMPARE(read.Task.LogFile, log.string());
    QCOMPARE(read.Task.DbName, std::string("shop"));
    QCOMPARE(read.Task.Password, std::string("secret"));
    // The database choice saves a task that overwrites.
    QVERIFY(read.Task.OverwriteAccessDB);
    QVERIFY(read.Task.OverwriteTables);
    QCOMPARE(ReadAll(log), std::string(45, '*') + "\r\nQuillory 3.0, " + name + "  log file\r\n" +
                               std::string(45, '*') + "\r\n\r\n");
    // Owner-only access matters here because the task file carries the database password.
    QCOMPARE(Mode(file), 0600u);
    QCOMPARE(Mode(log), 0600u);
    // The task stays scheduled.
    w.reset();
    // The dialog was destroyed after an accepted OK, so its destructor must have taken nothing
    // back.
    QVERIFY(TaskScheduler().FindTask(name));
    QVERIFY(fs::exists(file));
  }

  void refusalsSayWhy() {
    const std::string taken = test::TestTaskName("taken");
    // A task made outside the dialog, so its name counts as somebody else's and not as one the
    // dialog may edit.
    ScheduledTask other = TaskScheduler().CreateTask(taken);
    other.Program = "/usr/bin/true";
    other.Trigger = NextMinuteTrigger(QDateTime::currentDateTime());
    TaskScheduler().SaveTask(other, TaskScheduler::SaveMode::CreateNew);

    // A task file without a crontab line is another task's too.
    const std::string unscheduled = test::TestTaskName("unscheduled");
    { std::ofstream(home_ / (unscheduled + ".kvt")) << "version=3.0\r\n"; }

    struct Case {
      std::string name;
      QString message;
    } cases[] = {
        {unscheduled, QStringLiteral("The task already exists. Please enter a new name")},
        {"", QStringLiteral("please enter a valid task name")},
        {"my task", QString::fromLatin1(kTaskNameRule)},
        {".hidden", QString::fromLatin1(kTaskNameRule)},
        {"tsk/../../x", QString::fromLatin1(kTaskNameRule)},
        {taken, QStringLiteral("The task already exists. Please enter a new name")},
    };
    // Each refusal must name its reason in a message box instead of opening the editor, and must
    // leave OK locked.
    for (const auto& c : cases) {
      auto w = Open(c.name);
      Seen seen = Press(w->cmdprop);
      QCOMPARE(seen.window, kMessage);
      QCOMPARE(seen.text, c.message);
      QVERIFY(!w->cmdOK->isEnabled());
      QVERIFY(!w->TaskPropertiesSet);
      w->close();
    }
    // Five refused names added no crontab line and the sixth is still there just once; the file
    // without a crontab line was not overwritten either.
    QCOMPARE(OurTasks(), std::vector<std::string>{taken});
    QCOMPARE(ReadAll(home_ / (unscheduled + ".kvt")), std::string("version=3.0\r\n"));

    // A crontab that cannot be read: its own words reach the user.
    const fs::path bin = test::ScratchFolder("failing-crontab");
    {
      std::ofstream fake(bin / "crontab");
      fake << "#!/bin/sh\necho 'crontab: cannot open the spool folder' >&2\nexit 1\n";
    }
    fs::permissions(bin / "crontab", fs::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    // The scratch folder goes in front of the old PATH, so its crontab is found first while other
    // commands still resolve.
    qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":" + path);
    auto w = Open(test::TestTaskName("x"));
    Seen seen = Press(w->cmdprop);
    // Restored before the checks, because a failing one would return and leave later tests with
    // the broken crontab.
    qputenv("PATH", path);
    QCOMPARE(seen.text, QStringLiteral("The task could not be scheduled: Cannot read the crontab: crontab: cannot "
                                       "open the spool folder"));
    QVERIFY(!w->cmdOK->isEnabled());
  }

  void okChecksInOrderAndCopiesTheChoiceFirst() {
    auto w = Open(test::TestTaskName("order"));
    w->optOverwrite->click();
    w->optOverwriteTables->click();
    QVERIFY(!w->cmdOK->isEnabled());  // until Task Properties has gone through
    // Forces the button on to reach the check inside Ok that a disabled button otherwise keeps out
    // of reach.
    w->cmdOK->setEnabled(true);
    Seen seen = Press(w->cmdOK);
    QCOMPARE(seen.text, QStringLiteral("Please adjust task properties "));
    // The choice has reached the engine although OK was refused, because Ok copies it before it
    // checks anything.
    QVERIFY(AccessToMySQLEngine->OverwriteTables());
    QVERIFY(!AccessToMySQLEngine->OverwriteAccessDB());

    // With the task registered the next refusals come from the log path: first empty, then
    // relative, then the task file itself.
    QCOMPARE(Press(w->cmdprop).window, kEditor);
    seen = Press(w->cmdOK);
    QCOMPARE(seen.text, QStringLiteral("please select the log file destination"));
    w->txtLogFile->setText(QStringLiteral("relative.txt"));
    seen = Press(w->cmdOK);
    QCOMPARE(seen.text, QStringLiteral("The log file destination must be a full path, beginning with /"));
    QVERIFY(!fs::exists(home_ / (w->TaskName + ".kvt")));
    // The task file itself, however named, is no log.
    for (const fs::path& log : {home_ / (w->TaskName + ".kvt"), home_ / "." / (w->TaskName + ".kvt")}) {
      // The second spelling has an extra "." in it, so comparing the two paths as text would not
      // catch it.
      w->txtLogFile->setText(QString::fromStdString(log.string()));
      seen = Press(w->cmdOK);
      QCOMPARE(seen.text, QString::fromStdString("The log file cannot be the task file " +
                                                 (home_ / (w->TaskName + ".kvt")).string()));
      QVERIFY(!fs::exists(home_ / (w->TaskName + ".kvt")));
    }
    QVERIFY(w->isVisible());
  }

  // An existing task log is emptied only after a Yes.
  void anExistingLogIsEmptiedOnlyWhenTheUserSaysSo() {
    const std::string name = test::TestTaskName("confirm");
    auto w = Open(name);
    QCOMPARE(Press(w->cmdprop).window, kEditor);
    const fs::path log = home_ / "kept.txt";
    // Begins with a real log title, so the file counts as a task log and leads to the question;
    // other content would be refused outright.
    const std::string earlier = Access2MySQLLogTitle("tskold") + "\"Conversion Started at: 1/2/26 04:05:00\"\r\n";
    { std::ofstream(log, std::ios::binary) << earlier; }
    w->txtLogFile->setText(QString::fromStdString(log.string()));

    Seen seen = Press(w->cmdOK, "cmdNo");
    QVERIFY(seen.text.contains(QStringLiteral("already exists")));
    QCOMPARE(ReadAll(log), earlier);
    QVERIFY(!fs::exists(home_ / (name + ".kvt")));
    QVERIFY(w->isVisible());

    seen = Press(w->cmdOK, "cmdYes");
    QVERIFY(!w->isVisible());
    // The first 45 characters are the star line of the new title.
    QCOMPARE(ReadAll(log).substr(0, 45), std::string(45, '*'));
    QVERIFY(fs::exists(home_ / (name + ".kvt")));
  }

  // Without a cron daemon the task is saved all the same, and OK says it
  // will not run until cron does.
  void okSaysWhenNoCronDaemonRuns() {
    // Replaces the daemon check for the whole program, which is why it is set back right after the
    // press and before the comparisons.
    SetCronDaemonCheck([] { return false; });
    const std::string name = test::TestTaskName("nocron");
    auto w = Open(name);
    QCOMPARE(Press(w->cmdprop).window, kEditor);
    w->txtLogFile->setText(QString::fromStdString((home_ / "nocron.txt").string()));
    QSignalSpy accepted(w.get(), &QDialog::accepted);
    const Seen seen = Press(w->cmdOK);
    SetCronDaemonCheck([] { return true; });
    QCOMPARE(seen.text, QString::fromLatin1(kNoCronDaemon));
    // The message is only a notice: the dialog still accepts, and both the file and the crontab
    // line exist.
    QCOMPARE(accepted.count(), 1);
    QVERIFY(fs::exists(home_ / (name + ".kvt")));
    QVERIFY(TaskScheduler().FindTask(name));
  }

  // The source database, however it is named, and a file that is no task
  // log are refused with the reason, and stay as they were.
  void theLogIsNeverTheSourceOrAnotherFile() {
    const fs::path db = home_ / "shop.mdb";
    fs::copy_file(fs::path(qgetenv("QUILLORY_FIXTURES").toStdString()) / "jet4" / "indexTest.mdb", db);
    // A hard link is the same file under an unrelated name, so only a comparison of the files
    // themselves can recognise it.
    QCOMPARE(::link(db.c_str(), (home_ / "shop-link.txt").c_str()), 0);
    access_.DBPath(db.string());
    const std::string before = ReadAll(db);
    const fs::path note = home_ / "note.txt";
    { std::ofstream(note) << "earlier runs\n"; }

    const std::string name = test::TestTaskName("source");
    auto w = Open(name);
    QCOMPARE(Press(w->cmdprop).window, kEditor);
    const QString refusal = QString::fromStdString("The log file cannot be the task's Access database " + db.string());
    // The plain path, one with an extra "." and the hard link must all be refused, each time with
    // the message naming the database's own path.
    for (const fs::path& log : {db, home_ / "." / "shop.mdb", home_ / "shop-link.txt"}) {
      w->txtLogFile->setText(QString::fromStdString(log.string()));
      QCOMPARE(Press(w->cmdOK).text, refusal);
    }
    w->txtLogFile->setText(QString::fromStdString(note.string()));
    // Plain text does not begin as a task log does, so the user is not even asked whether to empty
    // it.
    QCOMPARE(Press(w->cmdOK).text, QString::fromStdString("The file " + note.string() +
                                                          " is not a task log, so it is not emptied: it does not "
                                                          "begin as a task log does. Please choose another log "
                                                          "file destination."));
    QVERIFY(w->isVisible());
    // Compares the whole content, so a database that was opened and cut short would show.
    QCOMPARE(ReadAll(db), before);
    QCOMPARE(ReadAll(note), std::string("earlier runs\n"));
    QVERIFY(!fs::exists(home_ / (name + ".kvt")));
  }

  // A second registration replaces the first; a failed one leaves the name
  // that was registered; Cancel takes back what the dialog did.
  void theDialogLeavesOneTaskOrNone() {
    const std::string first = test::TestTaskName("first");
    const std::string second = test::TestTaskName("second");
    const std::string taken = test::TestTaskName("taken2");
    ScheduledTask other = TaskScheduler().CreateTask(taken);
    other.Program = "/usr/bin/true";
    other.Trigger = NextMinuteTrigger(QDateTime::currentDateTime());
    TaskScheduler().SaveTask(other, TaskScheduler::SaveMode::CreateNew);

    auto w = Open(first);
    QCOMPARE(Press(w->cmdprop).window, kEditor);
    // The same name again: its schedule is edited, not refused.
    Seen seen = Press(w->cmdprop, "cmdOK", [](QWidget* editor) {
      auto* e = qobject_cast<frmSchedule*>(editor);
      QVERIFY(e != nullptr);
      // Another kind than the editor proposes, so the check below can tell an edited schedule from
      // an untouched one.
      e->cmbKind->setCurrentIndex(3);
    });
    QCOMPARE(seen.window, kEditor);
    QCOMPARE(TaskScheduler().FindTask(first)->Trigger->Kind, ScheduleKind::Monthly);
    QCOMPARE(OurTasks(), (std::vector<std::string>{taken, first}));

    // Another name replaces it.
    w->txtTaskName->setText(QString::fromStdString(second));
    QCOMPARE(Press(w->cmdprop).window, kEditor);
    // The first name is gone from the list: registering under a new name also removes the old
    // crontab line.
    QCOMPARE(OurTasks(), (std::vector<std::string>{taken, second}));

    // A name that is taken: refused; OK still saves the registered task.
    w->txtTaskName->setText(QString::fromStdString(taken));
    QCOMPARE(Press(w->cmdprop).text, QStringLiteral("The task already exists. Please enter a new name"));
    // A refused name does not replace the registered one, so OK would still save under second.
    QCOMPARE(w->TaskName, second);
    // The editor closed without OK changes nothing.
    w->txtTaskName->setText(QString::fromStdString(first));
    QCOMPARE(Press(w->cmdprop, "cmdCancel").window, kEditor);
    QCOMPARE(w->TaskName, second);
    QCOMPARE(OurTasks(), (std::vector<std::string>{taken, second}));

    // An OK whose log cannot be written says why and stays open ...
    w->txtLogFile->setText(QString::fromStdString((home_ / "no such folder" / "log.txt").string()));
    seen = Press(w->cmdOK);
    // Only the fixed beginning and the system's reason are compared, as the text between them is
    // not this test's concern.
    QVERIFY2(seen.text.startsWith(QStringLiteral("The log file could not be written: ")), qPrintable(seen.text));
    QVERIFY(seen.text.contains(QStringLiteral("No such file or directory")));
    QVERIFY(w->isVisible());
    // A named pipe nobody reads is refused at once instead of hanging OK
    // (once the user agreed to empty it).
    const fs::path pipe = home_ / "pipe.txt";
    // Opening a pipe for writing normally waits for a reader, and nobody reads this one.
    QCOMPARE(::mkfifo(pipe.c_str(), 0600), 0);
    w->txtLogFile->setText(QString::fromStdString(pipe.string()));
    // Answering Yes leads to a second modal window within the same Press. Its driver can only be
    // set up while the question is showing, hence an optional that the callback fills.
    std::optional<test::ModalDriver> next;
    QString refusal;
    seen = Press(w->cmdOK, "cmdYes", [&](QWidget* question) {
      next.emplace(
          [&](QWidget* modal) {
            // Keeps the text of the second window, because seen holds that of the question.
            if (auto* m = qobject_cast<frmMessage*>(modal)) refusal = m->lblMessage->text();
            test::ClickButton(modal, "cmdOK");
          },
          question);
    });
    QVERIFY2(seen.text.endsWith(QStringLiteral("already exists. Do you want to empty it?")), qPrintable(seen.text));
    QVERIFY2(refusal.startsWith(QStringLiteral("The log file could not be written: ")), qPrintable(refusal));
    QVERIFY(w->isVisible());
    // The task file is there although the log failed, which is why Cancel has a file to take back
    // as well as a crontab line.
    QVERIFY(fs::exists(home_ / (second + ".kvt")));
    QVERIFY(!fs::exists(home_ / (taken + ".kvt")));

    // ... and Cancel leaves neither a crontab line nor a task file.
    QSignalSpy rejected(w.get(), &QDialog::rejected);
    w->cmdCancel->click();
    QCOMPARE(rejected.count(), 1);
    QCOMPARE(OurTasks(), std::vector<std::string>{taken});
    QVERIFY(!fs::exists(home_ / (second + ".kvt")));

    // Closing by the frame does the same.
    auto w2 = Open(first);
    QCOMPARE(Press(w2->cmdprop).window, kEditor);
    QCOMPARE(OurTasks(), (std::vector<std::string>{taken, first}));
    // QDialog turns closing a visible window into a call of reject, so this takes the same path as
    // the Cancel button.
    w2->close();
    QCOMPARE(OurTasks(), std::vector<std::string>{taken});

    // So does a dialog that goes without OK or Cancel.
    auto w3 = Open(first);
    QCOMPARE(Press(w3->cmdprop).window, kEditor);
    // Neither accept nor reject runs here, so the destructor alone has to remove the task.
    w3.reset();
    QCOMPARE(OurTasks(), std::vector<std::string>{taken});
  }

  // Cancel when crontab fails: the user is told its words, not left
  // believing the task is gone.
  void cancelTellsWhenTheTaskCannotBeRemoved() {
    const std::string name = test::TestTaskName("stuck");
    auto w = Open(name);
    QCOMPARE(Press(w->cmdprop).window, kEditor);
    QCOMPARE(OurTasks(), std::vector<std::string>{name});

    // Put on the PATH only after the registration has worked, so that just the removal fails.
    const fs::path bin = test::ScratchFolder("crontab-fails-later");
    {
      std::ofstream fake(bin / "crontab");
      fake << "#!/bin/sh\necho 'crontab: the spool folder is read-only' >&2\nexit 1\n";
    }
    fs::permissions(bin / "crontab", fs::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":" + path);
    Seen seen = Press(w->cmdCancel);
    qputenv("PATH", path);
    QCOMPARE(seen.window, kMessage);
    QCOMPARE(seen.text, QString::fromStdString("The task " + name +
                                               " could not be removed from the schedule: Cannot read the crontab: "
                                               "crontab: the spool folder is read-only"));
    // Asked with the real PATH back in place: the task is still scheduled, as the message said.
    QCOMPARE(OurTasks(), std::vector<std::string>{name});  // cleanup() removes it
  }

  // A program folder named relative to where the program was started: the
  // crontab line names it in full, since cron starts the run elsewhere.
  void aRelativeProgramFolderIsScheduledInFull() {
    const fs::path cwd = fs::current_path();
    // The relative folder below is resolved against the current one, so both are changed together
    // and both are put back before the checks.
    fs::current_path(home_);
    fs::create_directories("rel tasks");
    qputenv("QUILLORY_HOME", "rel tasks");
    const std::string name = test::TestTaskName("relative");
    auto w = Open(name);
    Seen seen = Press(w->cmdprop);
    qputenv("QUILLORY_HOME", QByteArray::fromStdString(home_.string()));
    fs::current_path(cwd);
    QCOMPARE(seen.window, kEditor);
    auto task = TaskScheduler().FindTask(name);
    QVERIFY(task);
    // The stored folder is the absolute path, space included, although the variable held only "rel
    // tasks".
    QCOMPARE(task->TaskFolder, home_ / "rel tasks");
  }

  // The log's dialog opens in the home folder, then in the folder last used.
  void browseProposesAFullPath() {
    // An empty value forgets the last used folder, which would otherwise carry over from an
    // earlier test.
    RememberUsedFolder(QString());
    auto w = Open("tskshop");
    QString proposed;
    const QString chosen = QString::fromStdString((home_ / "chosen.txt").string());
    // No button is called "none", so the callback has to close the file dialog itself.
    Seen seen = Press(w->cmdbrowse, "none", [&](QWidget* modal) {
      auto* com = qobject_cast<QFileDialog*>(modal);
      QVERIFY(com != nullptr);
      // Puts the folder shown and the content of the file name box together into the full path a
      // user would get by accepting at once.
      proposed = QDir(com->directory()).filePath(com->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text());
      com->selectFile(chosen);
      // accept is protected in QFileDialog, so it is called by name through the meta-object.
      QMetaObject::invokeMethod(com, "accept");
    });
    QCOMPARE(proposed, QDir::home().filePath(QStringLiteral("tskshop.txt")));
    QCOMPARE(w->txtLogFile->text(), chosen);

    // Cancel keeps what was there.
    seen = Press(w->cmdbrowse, "none", [](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    QCOMPARE(w->txtLogFile->text(), chosen);

    // A new dialog with an empty log box, so the proposed folder can only come from what the first
    // dialog's choice left remembered.
    auto next = Open("tskother");
    Press(next->cmdbrowse, "none", [&](QWidget* modal) {
      auto* com = qobject_cast<QFileDialog*>(modal);
      proposed = QDir(com->directory()).filePath(com->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text());
      com->reject();
    });
    QCOMPARE(proposed, QString::fromStdString((home_ / "tskother.txt").string()));
  }

  // A folder last used that is gone meanwhile: the home folder again, not
  // an empty list of a folder that is not there.
  void browseForgetsAFolderThatIsGone() {
    // The folder exists while it is remembered and is removed before the dialog opens, so only a
    // check made when browsing can notice.
    const fs::path gone = home_ / "gone";
    fs::create_directories(gone);
    RememberUsedFolder(QString::fromStdString((gone / "old.txt").string()));
    fs::remove_all(gone);
    auto w = Open("tskshop");
    QString proposed;
    Press(w->cmdbrowse, "none", [&](QWidget* modal) {
      auto* com = qobject_cast<QFileDialog*>(modal);
      QVERIFY(com != nullptr);
      proposed = QDir(com->directory()).filePath(com->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text());
      com->reject();
    });
    QCOMPARE(proposed, QDir::home().filePath(QStringLiteral("tskshop.txt")));
    // The remembered folder outlives the dialogs, so it is cleared again at the end.
    RememberUsedFolder(QString());
  }
};

// Makes a main with a QApplication, which the widgets need. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(FrmDunmarTasksTest)
#include "frm_dunmar_tasks_test.moc"
