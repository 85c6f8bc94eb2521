// From a finished conversion to a run by cron: the schedule dialog saves the
// task for the coming minute, cron starts the program, and the task's log
// records the run. Needs the cron daemon: the test starts one of its own
// when none runs (and stops it again), which takes root.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "access2mysql/tests/engine_test_env.h"
#include "platform/tests/crontab_guard.h"
#include "ui/frm_schedule.h"
#include "ui/tests/window_test_util.h"
#include "wizard_a2m/frm_dunmar_tasks.h"

extern char** environ;

namespace quillory {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A cron daemon of the test's own, stopped when the object goes.
class CronDaemon {
 public:
  // Empty when cron runs already or was started; otherwise why it cannot.
  std::string Ensure() {
    if (CronDaemonRunning()) return {};
    if (::geteuid() != 0) return "no cron daemon runs, and only root can start one for the test";
    const char* program = "/usr/sbin/cron";
    if (::access(program, X_OK) != 0) return "the cron daemon is not installed (scripts/test.sh installs cron)";
    char* argv[] = {const_cast<char*>("cron"), const_cast<char*>("-f"), nullptr};
    if (posix_spawn(&pid_, program, nullptr, nullptr, argv, environ) != 0) {
      pid_ = -1;
      return "the cron daemon could not be started";
    }
    // cron notices a changed crontab by its folder's time stamp, in whole
    // seconds: a change in the second it read the crontab would go unseen.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return {};
  }
  ~CronDaemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
};

class ScheduleCronTest : public test::EngineTest {};

TEST_F(ScheduleCronTest, CronRunsASavedTaskAndItsLogRecordsTheRun) {
  test::CrontabGuard crontab;
  ASSERT_TRUE(crontab.problem().empty()) << crontab.problem();
  CronDaemon cron;
  if (std::string why = cron.Ensure(); !why.empty()) GTEST_SKIP() << why;

  static int argc = 1;
  static char name[] = "schedule_cron_test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);

  const fs::path home = test::ScratchFolder("cron home");
  const char* fixtures = std::getenv("QUILLORY_FIXTURES");
  ASSERT_NE(fixtures, nullptr);
  const fs::path mdb = home / "index test.mdb";
  fs::copy_file(fs::path(fixtures) / "jet4" / "indexTest.mdb", mdb);

  // The interactive conversion the task repeats.
  std::string errors;
  engine_->ConversionError = [&](const std::string& e) { errors += e + "\n"; };
  engine_->SetTableType("MyISAM");
  OpenSource(mdb, {"Table1"});
  engine_->Convert();
  ASSERT_EQ(engine_->ConvertedTables(), 1) << errors;
  Exec("DELETE FROM `Table1`");

  ::setenv("QUILLORY_HOME", home.c_str(), 1);
  SetScheduledProgram(QUILLORY_EXE);
  const std::string task = test::TestTaskName("cron");
  const fs::path log = home / "task log.txt";

  // The coming minute, unless it is too close for cron to see the line;
  // chosen when the editor is open.
  QDateTime start;
  auto comingMinute = [] {
    QDateTime t = QDateTime::currentDateTime().addSecs(60);
    if (t.time().second() > 40) t = t.addSecs(60);
    return QDateTime(t.date(), QTime(t.time().hour(), t.time().minute()));
  };

  {
    frmDunmarTasks dialog(QStringLiteral("00:00:01"));
    dialog.show();
    dialog.txtTaskName->setText(QString::fromStdString(task));
    bool edited = false;
    test::ModalDriver driver([&](QWidget* modal) {
      auto* editor = qobject_cast<frmSchedule*>(modal);
      ASSERT_NE(editor, nullptr);
      // Not in the second when cron reads the crontab (see above).
      if (QTime::currentTime().second() < 2) std::this_thread::sleep_for(std::chrono::seconds(2));
      start = comingMinute();
      editor->dtpStart->setDateTime(start);
      edited = test::ClickButton(editor, "cmdOK");
    });
    dialog.cmdprop->click();
    ASSERT_TRUE(edited);
    ASSERT_TRUE(dialog.TaskPropertiesSet);
    dialog.optOverwrite->click();
    dialog.optOverwriteTables->click();
    dialog.txtLogFile->setText(QString::fromStdString(log.string()));
    dialog.cmdOK->click();
    ASSERT_FALSE(dialog.isVisible()) << "the dialog did not save the task";
  }
  const qint64 ahead = QDateTime::currentDateTime().secsTo(start);
  ASSERT_GT(ahead, 3) << "the task was saved too late for its minute (the machine is very busy)";
  SetScheduledProgram({});
  ::unsetenv("QUILLORY_HOME");

  // cron starts the run at the chosen minute; the runner appends to the log.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(QDateTime::currentDateTime().secsTo(start) + 90);
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    text = ReadAll(log);
    if (text.find("Conversion Finished at: ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  TaskScheduler().RemoveTask(task);
  EXPECT_NE(text.find("Conversion Finished at: "), std::string::npos)
      << "saved " << ahead << " s before " << start.toString().toStdString() << "; cron "
      << (CronDaemonRunning() ? "runs" : "does not run") << "; the log holds:\n"
      << text;
  EXPECT_EQ(text.rfind(std::string(45, '*') + "\r\nQuillory 3.0, " + task + "  log file\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("Task name             :" + task + "\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Successfully connected to MySQL"), std::string::npos) << text;
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
  EXPECT_NE(Scalar("SELECT COUNT(*) FROM `Table1`"), "0");
}

}  // namespace
}  // namespace quillory
