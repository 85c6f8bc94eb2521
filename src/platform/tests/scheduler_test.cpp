/*
 * Checks the way from a trigger to a running cron job in three stages. Triggers are first compared
 * as cron fields plus a shell guard; then guards and whole lines are run by sh, after CronCommand
 * has undone cron's own treatment of "%"; last, tasks are stored in the user's real crontab. Those
 * last tests use the SchedulerCrontab fixture, which puts the crontab back afterwards. Text
 * comparisons use the fixed kToday, while tests that run shell text need the current date, because
 * the guards ask the date program.
 */
#include "platform/scheduler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/tests/crontab_guard.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// The defaults let a case name only what its kind uses. In days, bit 0 is cron's weekday 0:
// 0b0001010 has bits 1 and 3 set and gives "1,3", 0b1000001 gives "0,6".
TaskTrigger Trigger(ScheduleKind kind, QDate date, QTime time, int every = 1, uint8_t days = 0, int dom = 1) {
  TaskTrigger t;
  t.Kind = kind;
  t.StartDate = date;
  t.StartTime = time;
  t.EveryDays = every;
  t.DaysOfWeek = days;
  t.DayOfMonth = dom;
  return t;
}

// The command cron hands to the shell for a crontab line: the text after the
// five time fields, cut at a bare "%". As Debian's cron does, a backslash
// before "%" or before another backslash is dropped ("\\%" gives "%", "\\\\"
// gives one backslash); before anything else it stays.
std::string CronCommand(const std::string& line) {
  size_t pos = 0;
  // Each round passes one field and the blanks after it, so pos ends on the first character of the
  // command.
  for (int field = 0; field < 5; ++field) {
    pos = line.find(' ', pos);
    EXPECT_NE(pos, std::string::npos) << line;
    while (pos < line.size() && line[pos] == ' ') ++pos;
  }
  std::string out;
  bool escaped = false;
  // A backslash is copied first and overwritten if the next character turns out to be escaped: for
  // "+\%Y" the output is "+\" and then "+%", ending as "+%Y".
  for (size_t i = pos; i < line.size(); ++i) {
    char c = line[i];
    if (escaped) {
      if (c == '%' || c == '\\') out.back() = c;
      else out += c;
      // The escaped character cannot escape another one: in two backslashes and a "%", the second
      // backslash is used up and the "%" is bare.
      escaped = false;
      continue;
    }
    // cron passes what follows a bare "%" to the command as standard input, so it is no part of
    // the command.
    if (c == '%') break;
    out += c;
    escaped = c == '\\';
  }
  return out;
}

// Whether a guard holds on this machine today.
bool GuardHolds(const std::string& guard) {
  // The five fields are filler for CronCommand to strip. Only a guard that exits with 0 lets echo
  // run, so a shell syntax error also counts as not holding.
  std::string line = "0 0 * * * " + guard + " && echo yes";
  ProgramResult r = RunProgram({"sh", "-c", CronCommand(line)});
  return r.Out == "yes\n";
}

const QDate kToday(2026, 12, 18);
const QTime kTime(4, 5);

// One trigger and the text expected for it. An empty guard means that the fields alone decide when
// the job runs.
struct KindCase {
  const char* name;
  TaskTrigger trigger;
  std::string fields;
  std::string guard;
};

TEST(Scheduler, EachKindOfScheduleBecomesFieldsAndGuard) {
  // Dates are compared as numbers: on 18 December 2026 the test is 20261218 -ge 20270102, which is
  // false. Each "%" has a backslash, or cron would cut the command there.
  const std::string start = "[ \"$(date +\\%Y\\%m\\%d)\" -ge 20270102 ]";
  // The interval guard counts whole days since 1970: 18 December 2026 is day 20805, so with 3 it
  // holds on 20805, 20808 and so on. The local date is read back as UTC midnight, which divides by
  // 86400 without a rest and keeps summer time out of the count.
  const KindCase cases[] = {
      {"once", Trigger(ScheduleKind::Once, kToday, kTime), "5 4 18 12 *", "[ \"$(date +\\%Y)\" = \"2026\" ]"},
      {"daily", Trigger(ScheduleKind::Daily, kToday, kTime), "5 4 * * *", ""},
      {"daily, starting later", Trigger(ScheduleKind::Daily, QDate(2027, 1, 2), kTime), "5 4 * * *", start},
      {"every third day", Trigger(ScheduleKind::Daily, kToday, QTime(23, 59), 3), "59 23 * * *",
       "[ $(( ($(date -u -d \"$(date +\\%F)\" +\\%s) / 86400 - 20805) \\% 3 )) -eq 0 ]"},
      {"every other day, starting later", Trigger(ScheduleKind::Daily, QDate(2027, 1, 2), kTime, 2), "5 4 * * *",
       start + " && [ $(( ($(date -u -d \"$(date +\\%F)\" +\\%s) / 86400 - 20820) \\% 2 )) -eq 0 ]"},
      {"weekly", Trigger(ScheduleKind::Weekly, kToday, kTime, 1, 0b0001010), "5 4 * * 1,3", ""},
      {"weekend", Trigger(ScheduleKind::Weekly, QDate(2026, 1, 1), QTime(0, 0), 1, 0b1000001), "0 0 * * 0,6", ""},
      {"monthly", Trigger(ScheduleKind::Monthly, kToday, kTime, 1, 0, 31), "5 4 31 * *", ""},
      {"monthly, starting later", Trigger(ScheduleKind::Monthly, QDate(2027, 1, 2), kTime, 1, 0, 2), "5 4 2 * *",
       start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Today is passed in, so whether a start date still lies ahead, and needs a guard, does not
    // depend on the clock.
    CronSchedule s = CronScheduleOf(c.trigger, kToday);
    EXPECT_EQ(s.Fields, c.fields);
    EXPECT_EQ(s.Guard, c.guard);
    // The marker keeps the trigger, and reads back as it was.
    EXPECT_EQ(ParseTriggerText(TriggerText(c.trigger)), c.trigger) << TriggerText(c.trigger);
  }
}

TEST(Scheduler, TriggersThatCannotRunAreRefused) {
  // Each entry breaks one rule and is otherwise valid: no start date, an interval of 0 or 366
  // days, no weekday, day 32.
  const TaskTrigger bad[] = {
      Trigger(ScheduleKind::Once, QDate(), kTime),
      Trigger(ScheduleKind::Daily, kToday, kTime, 0),
      Trigger(ScheduleKind::Daily, kToday, kTime, 366),
      Trigger(ScheduleKind::Weekly, kToday, kTime, 1, 0),
      Trigger(ScheduleKind::Monthly, kToday, kTime, 1, 0, 32),
  };
  for (const auto& t : bad) {
    try {
      CronScheduleOf(t, kToday);
      // ADD_FAILURE does not leave the test, so the remaining triggers are still tried.
      ADD_FAILURE() << "accepted " << TriggerText(t);
    } catch (const SchedulerError& e) {
      EXPECT_EQ(e.code(), SchedulerError::Code::BadTask);
    }
  }
  // Weekdays run from 0 to 6, so 7 is refused when read back, as is a kind that does not exist.
  EXPECT_FALSE(ParseTriggerText("weekly 2026-12-18 04:05 on 7"));
  EXPECT_FALSE(ParseTriggerText("hourly 2026-12-18 04:05"));
}

// The guards are shell text: they are run here against today's date.
TEST(Scheduler, GuardsHoldOnTheDaysTheyShould) {
  const QDate today = QDate::currentDate();
  // Only the guard is tried here, not the fields. Started four days ago with an interval of 3, the
  // rest is 1 and the job must not run. From the day after tomorrow with 2, the difference is -2
  // and its rest 0, so the start date alone holds the job back.
  struct Case {
    const char* name;
    TaskTrigger trigger;
    bool runs;
  } cases[] = {
      {"once this year", Trigger(ScheduleKind::Once, today, kTime), true},
      {"once next year", Trigger(ScheduleKind::Once, today.addYears(1), kTime), false},
      {"every third day, started three days ago", Trigger(ScheduleKind::Daily, today.addDays(-3), kTime, 3), true},
      {"every third day, started four days ago", Trigger(ScheduleKind::Daily, today.addDays(-4), kTime, 3), false},
      {"every 7 days, started 700 days ago", Trigger(ScheduleKind::Daily, today.addDays(-700), kTime, 7), true},
      {"daily from tomorrow", Trigger(ScheduleKind::Daily, today.addDays(1), kTime), false},
      {"every other day from the day after tomorrow", Trigger(ScheduleKind::Daily, today.addDays(2), kTime, 2), false},
      {"monthly from tomorrow", Trigger(ScheduleKind::Monthly, today.addDays(1), kTime, 1, 0, 5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CronSchedule s = CronScheduleOf(c.trigger, today);
    // An empty guard counts as holding, and no shell is started for it.
    EXPECT_EQ(s.Guard.empty() || GuardHolds(s.Guard), c.runs) << s.Guard;
  }
}

TEST(Scheduler, TaskNames) {
  for (const char* good : {"tskshop", "A-z_0.9", "x", "a..b", "tsk-2026.12"}) EXPECT_TRUE(IsValidTaskName(good)) << good;
  for (const char* bad : {"", ".hidden", "my task", "a/b", "..", "semi;colon", "q'uote", "per%cent", "tab\t",
                          "\xC3\xA9t\xC3\xA9", "line\nbreak"}) {
    EXPECT_FALSE(IsValidTaskName(bad)) << bad;
  }
  // These are all allowed characters, so only the length can be the reason for the refusal.
  EXPECT_FALSE(IsValidTaskName(std::string(201, 'a')));
}

// A line run the way cron runs it starts the program with the task name
// and the folder unchanged, whatever the program's path holds.
TEST(Scheduler, CommandReachesTheProgramUnchanged) {
  const fs::path base = test::ScratchFolder("command");
  // Holds the characters that cron or the shell treats specially: quotes, blanks, "%", backslashes
  // alone and before "%", "$", backquotes, ";" and "#". Quoting for the shell and escaping for
  // cron both have to be right for the program to be found.
  const fs::path dir = base / "dir 'q' 50% \\%x \\\\y\\ $HOME \"d\" `b` ;#";
  fs::create_directories(dir);
  const fs::path program = dir / "run %s";
  {
    // The inner block closes the script before it is run; Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream script(program);
    // Prints the argument count, the first argument and three environment variables, so one line
    // of output shows all that reached the program.
    script << "#!/bin/sh\nprintf '%s|%s|%s|%s|%s\\n' \"$#\" \"$1\" \"$QUILLORY_HOME\" \"$LC_ALL\" \"$DISPLAY\"\n";
  }
  fs::permissions(program, fs::perms::owner_all);

  ScheduledTask task;
  task.Name = "A-z_0.9";
  task.Argument = task.Name;
  task.Program = program;
  task.TaskFolder = base / "tasks 100%' \\\\here";
  task.Description = "Quillory 3.0";
  // Dated today, so the year in the guard matches and the program really starts.
  task.Trigger = Trigger(ScheduleKind::Once, QDate::currentDate(), kTime);
  const std::string line = CrontabLine(task, QDate::currentDate());
  EXPECT_EQ(OwnedTaskName(line), task.Name);
  // A crontab entry ends at the line break, so the whole task has to fit on one line.
  EXPECT_EQ(line.find('\n'), std::string::npos);

  ::unsetenv("DISPLAY");
  ProgramResult r = RunProgram({"sh", "-c", CronCommand(line)});
  EXPECT_EQ(r.ExitStatus, 0) << r.Err;
  // One argument, the name, the folder, the locale the line sets, and an empty DISPLAY, which was
  // unset above so that the test's own value cannot show up here.
  EXPECT_EQ(r.Out, "1|A-z_0.9|" + task.TaskFolder.string() + "|C.UTF-8|\n") << line;

  // The program's own folder needs no QUILLORY_HOME.
  task.TaskFolder = dir;
  EXPECT_EQ(CrontabLine(task, QDate::currentDate()).find("QUILLORY_HOME"), std::string::npos);

  // cron starts jobs in the user's home folder, so a relative path would lead somewhere else.
  task.TaskFolder = "relative/tasks";
  EXPECT_THROW(CrontabLine(task, QDate::currentDate()), SchedulerError);
  // Clearing the folder leaves the program path as the only thing to refuse.
  task.TaskFolder.clear();
  task.Program = "relative/quillory";
  EXPECT_THROW(CrontabLine(task, QDate::currentDate()), SchedulerError);
  // An absolute path this time; its line break would split the entry in two.
  task.Program = "/opt/line\nbreak";
  EXPECT_THROW(CrontabLine(task, QDate::currentDate()), SchedulerError);
}

// The guard is a member, so it is made before SetUp and destroyed after the test body, even when a
// check fails.
class SchedulerCrontab : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so an unreadable crontab is never
    // written over.
    if (!guard_.problem().empty()) GTEST_FAIL() << guard_.problem();
  }
  test::CrontabGuard guard_;
};

TEST_F(SchedulerCrontab, OwnLinesAreCreatedReadBackReplacedAndRemovedOthersStay) {
  TaskScheduler scheduler;
  // Lines the scheduler must leave byte for byte, among them two that carry its marker without a
  // valid task name, uneven blanks, and a line ending in "\r\n".
  const std::string others =
      "# the user's own comment\n"
      "MAILTO=\"\"\n"
      "*/5 * * * *   echo 'keep  me' # quillory-task not ours\n"
      "0 1 * * * echo x # quillory-task ; no name\n"
      "@reboot echo '% 100\\%'\n"
      "0 2 * * * echo written on another system\r\n";
  scheduler.WriteCrontab(others);
  ASSERT_EQ(scheduler.ReadCrontab(), others);

  const std::string name = test::TestTaskName("tsk");
  // The first name is the beginning of the second, so a search that compared only beginnings would
  // mix up the two tasks.
  const std::string name2 = name + "2";
  ScheduledTask first = scheduler.CreateTask(name);
  first.Description = "Quillory 3.0";
  first.Program = "/opt/quillory dir/quillory";
  first.Argument = name;
  first.TaskFolder = "/srv/tasks of 'mine' \\\\ 5\\%";
  // Bits 1 and 5 are set: Monday and Friday.
  first.Trigger = Trigger(ScheduleKind::Weekly, QDate::currentDate(), kTime, 1, 0b0100010);
  scheduler.SaveTask(first, TaskScheduler::SaveMode::CreateNew);

  ScheduledTask second = scheduler.CreateTask(name2);
  second.Description = "Quillory";
  second.Program = "/opt/quillory";
  second.Argument = name2;
  // Starts in three days and runs every second day, so this line needs both guards. TaskFolder is
  // left alone and has to read back empty.
  second.Trigger = Trigger(ScheduleKind::Daily, QDate::currentDate().addDays(3), kTime, 2);
  scheduler.SaveTask(second, TaskScheduler::SaveMode::CreateNew);

  const QDate today = QDate::currentDate();
  const std::string line1 = CrontabLine(first, today) + "\n";
  const std::string line2 = CrontabLine(second, today) + "\n";
  // New lines go to the end in the order they were saved.
  EXPECT_EQ(scheduler.ReadCrontab(), others + line1 + line2);

  auto back = scheduler.FindTask(name);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Name, name);
  EXPECT_EQ(back->Description, "Quillory 3.0");
  EXPECT_EQ(back->Program, first.Program);
  EXPECT_EQ(back->Argument, name);
  EXPECT_EQ(back->TaskFolder, first.TaskFolder);
  EXPECT_EQ(back->Trigger, first.Trigger);
  auto back2 = scheduler.FindTask(name2);
  ASSERT_TRUE(back2);
  EXPECT_EQ(back2->Trigger, second.Trigger);
  EXPECT_TRUE(back2->TaskFolder.empty());
  EXPECT_FALSE(scheduler.FindTask(name.substr(0, name.size() - 1)));

  std::vector<std::string> names = scheduler.TaskNames();
  EXPECT_EQ(names, (std::vector<std::string>{name, name2}));

  // A name that is taken cannot be created again, nor saved as new.
  try {
    scheduler.CreateTask(name);
    ADD_FAILURE() << "created twice";
  } catch (const SchedulerError& e) {
    EXPECT_EQ(e.code(), SchedulerError::Code::Exists);
  }
  // Saving as new checks the name itself and does not rely on CreateTask having been called
  // before.
  EXPECT_THROW(scheduler.SaveTask(first, TaskScheduler::SaveMode::CreateNew), SchedulerError);
  EXPECT_EQ(scheduler.ReadCrontab(), others + line1 + line2);

  // Replacing keeps the line's place.
  first.Trigger = Trigger(ScheduleKind::Monthly, today, QTime(22, 30), 1, 0, 15);
  scheduler.SaveTask(first, TaskScheduler::SaveMode::Replace);
  const std::string replaced = CrontabLine(first, today) + "\n";
  EXPECT_EQ(scheduler.ReadCrontab(), others + replaced + line2);

  EXPECT_TRUE(scheduler.RemoveTask(name));
  EXPECT_EQ(scheduler.ReadCrontab(), others + line2);
  // The line is already gone; a second removal reports that with false and does not throw.
  EXPECT_FALSE(scheduler.RemoveTask(name));
  EXPECT_TRUE(scheduler.RemoveTask(name2));
  EXPECT_EQ(scheduler.ReadCrontab(), others);
}

TEST_F(SchedulerCrontab, NoCrontabReadsAsEmptyAndFailuresCarryTheirCause) {
  // Only the start of the program is checked: crontab -r may exit with an error when there was no
  // crontab, which suits this test just as well.
  ASSERT_EQ(RunProgram({"crontab", "-r"}).StartError, "");
  TaskScheduler scheduler;
  EXPECT_EQ(scheduler.ReadCrontab(), "");
  EXPECT_TRUE(scheduler.TaskNames().empty());

  // crontab refuses the text: its own words reach the caller, nothing changes.
  try {
    scheduler.WriteCrontab("not a crontab line\n");
    ADD_FAILURE() << "accepted";
  } catch (const SchedulerError& e) {
    EXPECT_EQ(e.code(), SchedulerError::Code::Crontab);
    EXPECT_NE(std::string(e.what()).find("bad minute"), std::string::npos) << e.what();
  }
  EXPECT_EQ(scheduler.ReadCrontab(), "");

  // The scheduler takes the crontab command as a parameter, and here it asks for a user who does
  // not exist.
  TaskScheduler unknownUser({"crontab", "-u", "no-such-user-q13"});
  try {
    unknownUser.CreateTask("tsk");
    ADD_FAILURE() << "read a crontab of an unknown user";
  } catch (const SchedulerError& e) {
    EXPECT_EQ(e.code(), SchedulerError::Code::Crontab);
    const std::string what = e.what();
    // Root is told that the user is unknown, while an ordinary user is told that -u needs
    // privileges, so either text will do.
    EXPECT_TRUE(what.find("no-such-user-q13") != std::string::npos || what.find("privileged") != std::string::npos)
        << what;
  }
  TaskScheduler missing({"/nonexistent/crontab"});
  EXPECT_THROW(missing.ReadCrontab(), SchedulerError);
  try {
    scheduler.CreateTask("bad name");
    ADD_FAILURE() << "took a bad name";
  } catch (const SchedulerError& e) {
    EXPECT_EQ(e.code(), SchedulerError::Code::BadName);
  }
}

}  // namespace
}  // namespace quillory
