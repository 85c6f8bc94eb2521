/*
 * Drives the dialog that saves a finished MySQL-to-Access run as a scheduled task, and checks what
 * it leaves in the crontab and on disk. init fills the Module1 globals as a run would leave them,
 * Open shows a dialog with a typed name, and Press clicks a button and reports the window or
 * message that came up. The tests then read back the crontab task, the .kvt task file and the log.
 * The scene is set up once and outlives the single tests, so cleanup removes the registered tasks
 * and checks that no window remains.
 */
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "wizard_m2a/frm_vorn_tasks.h"
#include <fstream>
#include "mysql2access/module1.h"
#include "mysql2access/task_file.h"
#include "ui/frm_schedule.h"
#include "ui/message.h"
#include "ui/tests/schedule_dialog_test_util.h"
#include "wizard_m2a/frm_vorn_tasks.h"

using namespace quillory;
using test::Mode;
using test::OurTasks;
using test::Press;
using test::ReadAll;
using test::Seen;
namespace fs = std::filesystem;

namespace {

// Press reports the window that a click brought up under this name, so comparing with it tells the
// opened editor from a refusal message.
const QString kEditor = QStringLiteral("quillory::frmSchedule");

// Builds a table entry the way the wizard keeps one: names in brackets, the counts beside the
// list, and a blank field at the end. The columns id (true), b (false) and c (true) give
// FieldCount 3, SelectedFieldCount 2 and four entries in Fields.
TableEntry Table(const std::string& name, std::vector<std::pair<std::string, bool>> columns) {
  TableEntry t;
  t.Name = name;
  t.Selected = true;
  for (const auto& [column, selected] : columns) {
    FieldEntry f;
    f.Name = "[" + column + "]";
    f.Selected = selected;
    t.Fields.push_back(f);
    if (selected) ++t.SelectedFieldCount;
  }
  // Counted before the blank entry is appended, so FieldCount stays the number of real columns.
  t.FieldCount = static_cast<int16_t>(t.Fields.size());
  t.Fields.emplace_back();
  return t;
}

}  // namespace

class FrmVornTasksTest : public QObject {
  Q_OBJECT

 private:
  // Built in initTestCase instead of as a plain member, so that a problem in setting it up can be
  // reported as a failed check.
  std::unique_ptr<test::ScheduleTestScene> scene_;
  fs::path home_;

  // The typed name replaces the one the constructor proposed. Nothing is registered until the
  // caller presses cmdprop, and the caller owns the dialog, whose destruction without OK takes the
  // registration back.
  std::unique_ptr<frmvorntasks> Open(const std::string& name) {
    auto w = std::make_unique<frmvorntasks>(QStringLiteral("00:02:03"), std::vector<std::string>{"a", "b"});
    w->show();
    w->Text1->setText(QString::fromStdString(name));
    return w;
  }

 private slots:
  void initTestCase() {
    scene_ = std::make_unique<test::ScheduleTestScene>();
    QVERIFY2(scene_->problem().empty(), scene_->problem().c_str());
    home_ = scene_->home();
  }

  void cleanupTestCase() { scene_.reset(); }

  void init() {
    Module1::MySqlDatabase = "shop";
    Module1::MySqlHost = "db.example";
    Module1::MySqlUser = "sam";
    Module1::MySqlPassword = "secret";
    Module1::MySqlPort = 3307;
    Module1::TargetDbPath = "/data/shop copy.mdb";
    Module1::TableEntries = {Table("a", {{"id", true}, {"b", false}, {"c", true}}), Table("b", {{"x", true}}),
                             TableEntry{}};
    // The list has three entries, the last one blank; the count covers just the two real tables.
    Module1::TableCount = 2;
  }

  // Windows given to deleteLater exist until their deferred delete is delivered, so these events
  // are sent before the top-level windows are looked at.
  void cleanup() {
    test::RemoveOurTasks();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window was left behind");
  }

  void loadProposesTheNameAndAppends() {
    frmvorntasks w(QStringLiteral("00:02:03"), {"a", "b"});
    QCOMPARE(w.Text1->text(), QStringLiteral("tskshop"));
    QCOMPARE(w.lblduration->text(), QStringLiteral("00:02:03"));
    QVERIFY(w.optappend->isChecked());
    QVERIFY(!w.cmdOK->isEnabled());
    QVERIFY(w.Text2->text().isEmpty());
    test::SaveShot(&w);
  }

  // The proposed name follows the name rule and is free: a task of the
  // crontab or a task file of the program's folder takes it.
  void proposesAFreeValidName() {
    // The literal is split because the c of "cher" is a hex digit and would be read as part of the
    // escape \xBC. The name rule turns the umlaut into u and the blank into an underscore.
    Module1::MySqlDatabase = "B\xC3\xBC" "cher Laden";
    ScheduledTask other = TaskScheduler().CreateTask("tskBucher_Laden");
    other.Program = "/usr/bin/true";
    other.Trigger = NextMinuteTrigger(QDateTime::currentDateTime());
    TaskScheduler().SaveTask(other, TaskScheduler::SaveMode::CreateNew);
    // The name is worked out in the constructor, so a new dialog is made for each question and
    // need not be shown.
    auto proposed = [] { return frmvorntasks(QStringLiteral("00:02:03"), {}).Text1->text(); };
    QCOMPARE(proposed(), QStringLiteral("tskBucher_Laden_2"));
    { std::ofstream(home_ / "tskBucher_Laden_2.kvt") << "True\r\n"; }
    // With the plain name taken in the crontab and _2 taken by a file, the count goes on to _3.
    QCOMPARE(proposed(), QStringLiteral("tskBucher_Laden_3"));
    TaskScheduler().RemoveTask("tskBucher_Laden");
    fs::remove(home_ / "tskBucher_Laden_2.kvt");
  }

  // Task Properties, the editor, OK: the crontab line, the task file (line 4
  // from the option) and the log's creation header.
  void savesARegisteredTask_data() {
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<std::string>("line4");
    QTest::newRow("append") << false << std::string("1");
    QTest::newRow("overwrite") << true << std::string("0");
  }
  void savesARegisteredTask() {
    QFETCH(bool, overwrite);
    QFETCH(std::string, line4);
    const std::string name = test::TestTaskName(overwrite ? "over" : "append");
    auto w = Open(name);
    QCOMPARE(Press(w->cmdprop).window, kEditor);
    QVERIFY(w->cmdOK->isEnabled());
    auto task = TaskScheduler().FindTask(name);
    QVERIFY(task);
    QCOMPARE(task->Argument, name);
    QCOMPARE(task->Description, std::string("Quillory"));
    QCOMPARE(task->TaskFolder, home_);

    if (overwrite) w->optOverwrite->click();
    const fs::path log = home_ / (name + ".txt");
    w->Text2->setText(QString::fromStdString(log.string()));
    // Tells an OK that went through from one that refused and left the dialog open.
    QSignalSpy accepted(w.get(), &QDialog::accepted);
    if (overwrite) {
      w->cmdOK->click();
    } else {
      // Saved without a cron daemon: OK says so.
      SetCronDaemonCheck([] { return false; });
      // The check answers no just for this click and is set back to yes at once, so that later
      // tests do not meet the message.
      const QString said = Press(w->cmdOK).text;
      SetCronDaemonCheck([] { return true; });
      QCOMPARE(said, QString::fromLatin1(kNoCronDaemon));
    }
    QCOMPARE(accepted.count(), 1);

    const fs::path file = home_ / (name + ".kvt");
    const std::string text = ReadAll(file);
    // rfind with position 0 compares at the start of the text alone, which makes this a test for a
    // prefix.
    QVERIFY2(text.rfind("True\r\nv3\r\n" + log.string() + "\r\n" + line4 + "\r\n/data/shop copy.mdb\r\n", 0) == 0,
             text.c_str());
    MySQL2AccessTaskRead read = ReadMySQL2AccessTaskFile(file);
    QVERIFY2(read.Error.empty(), read.Error.c_str());
    QCOMPARE(read.Task.MySqlPassword, std::string("secret"));
    QCOMPARE(read.Task.Tables.size(), size_t(2));
    // Column b is not selected in init, so the table's line names id and c alone.
    QVERIFY(text.find("a([id],[c])\r\n") != std::string::npos);

    const std::string header = ReadAll(log);
    const std::string stars(35, '*');
    QVERIFY2(header.rfind(stars + "\r\nQuillory 3.0, " + name + "  log file\r\n" + stars + "\r\nTask name              :" +
                              name + "\r\n",
                          0) == 0,
             header.c_str());
    QVERIFY(header.find("Source MySQL database  : shop\r\n") != std::string::npos);
    QVERIFY(header.find("Target Access database : /data/shop copy.mdb\r\n") != std::string::npos);
    // The header ends with the table names given to the constructor, in their order, followed by
    // two blank lines.
    const std::string tail = std::string(18, '*') + "\r\na\r\nb\r\n\r\n\r\n";
    QCOMPARE(header.substr(header.size() - tail.size()), tail);
    QCOMPARE(Mode(file), 0600u);
    QCOMPARE(Mode(log), 0600u);
  }

  // A log the task's runs or an editor left is a task log: OK asks, then
  // starts it anew with the creation header.
  void anEarlierLogIsEmptiedAfterTheQuestion_data() {
    QTest::addColumn<std::string>("task");
    QTest::addColumn<std::string>("earlier");
    QTest::newRow("emptied by a log rotation, then run")
        << std::string("rotated") << std::string("\r\ntask started  at              :2024-05-01 02:00:00\r\n");
    // The mark puts three bytes before the stars, so the log no longer begins like a header the
    // program has just written.
    QTest::newRow("saved by an editor with a UTF-8 mark")
        << std::string("edited") << "\xEF\xBB\xBF" + std::string(35, '*') + "\r\nQuillory 3.0, tskshop  log file\r\n";
  }
  void anEarlierLogIsEmptiedAfterTheQuestion() {
    QFETCH(std::string, task);
    QFETCH(std::string, earlier);
    const std::string name = test::TestTaskName(task);
    const fs::path log = home_ / (name + ".txt");
    { std::ofstream(log, std::ios::binary) << earlier; }
    auto w = Open(name);
    QCOMPARE(Press(w->cmdprop).window, kEditor);
    w->Text2->setText(QString::fromStdString(log.string()));
    QSignalSpy accepted(w.get(), &QDialog::accepted);
    QCOMPARE(Press(w->cmdOK, "cmdYes").text,
             QString::fromStdString("The log file " + log.string() + " already exists. Do you want to empty it?"));
    QCOMPARE(accepted.count(), 1);
    // 37 characters are the 35 stars and the line end; the earlier text no longer stands in front
    // of them.
    QCOMPARE(ReadAll(log).substr(0, 37), std::string(35, '*') + "\r\n");
  }

  void refusalsSayWhy() {
    struct Case {
      std::string name;
      QString message;
    } cases[] = {
        {"", QStringLiteral("please enter a valid task name")},
        {"tsk shop", QString::fromLatin1(kTaskNameRule)},
    };
    for (const auto& c : cases) {
      auto w = Open(c.name);
      QCOMPARE(Press(w->cmdprop).text, c.message);
      QVERIFY(!w->cmdOK->isEnabled());
      w->close();
    }
    QVERIFY(OurTasks().empty());

    auto w = Open(test::TestTaskName("checks"));
    // OK is disabled until Task Properties has gone through, so it is enabled by hand to reach the
    // check behind it. The checks then answer in turn: properties, missing log path, relative log
    // path, log equal to the target database.
    w->cmdOK->setEnabled(true);
    QCOMPARE(Press(w->cmdOK).text, QStringLiteral("please adjust the task properties "));
    QCOMPARE(Press(w->cmdprop).window, kEditor);
    QCOMPARE(Press(w->cmdOK).text, QStringLiteral("please locate the log file destination"));
    w->Text2->setText(QStringLiteral("log.txt"));
    QCOMPARE(Press(w->cmdOK).text, QStringLiteral("The log file destination must be a full path, beginning with /"));
    QVERIFY(!fs::exists(home_ / (w->TaskName + ".kvt")));

    // The target database, however it is named, is not the log.
    const fs::path db = home_ / "target.mdb";
    fs::copy_file(fs::path(qgetenv("QUILLORY_FIXTURES").toStdString()) / "jet4" / "indexTest.mdb", db);
    Module1::TargetDbPath = db.string();
    const std::string before = ReadAll(db);
    // The second spelling goes through sub/.. to the same file, which a comparison of the two
    // texts would miss. The folder sub has to exist for that path to resolve.
    for (const fs::path& log : {db, home_ / "sub" / ".." / "target.mdb"}) {
      fs::create_directories(home_ / "sub");
      w->Text2->setText(QString::fromStdString(log.string()));
      QCOMPARE(Press(w->cmdOK).text,
               QString::fromStdString("The log file cannot be the task's Access database " + db.string()));
    }
    QCOMPARE(ReadAll(db), before);
    QVERIFY(!fs::exists(home_ / (w->TaskName + ".kvt")));

    // The same name twice edits the task; another name replaces it.
    const std::string first = w->TaskName;
    QCOMPARE(Press(w->cmdprop).window, kEditor);
    QCOMPARE(OurTasks(), std::vector<std::string>{first});
    const std::string second = test::TestTaskName("checks2");
    w->Text1->setText(QString::fromStdString(second));
    QCOMPARE(Press(w->cmdprop).window, kEditor);
    // Registering under the second name removes the first task, so one dialog does not leave two
    // crontab lines.
    QCOMPARE(OurTasks(), std::vector<std::string>{second});

    // Cancel takes it back.
    w->cmdCancel->click();
    QVERIFY(OurTasks().empty());
  }
};

QTEST_MAIN(FrmVornTasksTest)
#include "frm_vorn_tasks_test.moc"
