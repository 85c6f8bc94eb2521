#pragma once

// The task scheduler: saved tasks run by cron from the user's crontab.
//
// Each task is one crontab line that we own, recognised by the marker
// comment at its end:
//
//   M H DOM MON DOW [GUARD && ]LANG=C.UTF-8 LC_ALL=C.UTF-8 [QUILLORY_HOME='FOLDER' ]'PROGRAM' 'NAME' # quillory-task NAME; TRIGGER; DESCRIPTION
//
// The five time fields come from the trigger's start time and kind:
//
//   once     M H D MON *   guard: [ "$(date +\%Y)" = "YYYY" ]
//   daily    M H * * *     every N > 1 days: [ $(( (TODAY - START) \% N )) -eq 0 ]
//                          (TODAY and START counted in local calendar days)
//   weekly   M H * * 1,3   the chosen days (0 = Sunday)
//   monthly  M H D * *     months without day D are skipped, as cron does
//
// A start date after the day the line is written adds the guard
// [ "$(date +\%Y\%m\%d)" -ge YYYYMMDD ]. Every "%" is written "\%" (cron
// would otherwise cut the command there) and every backslash in a quoted
// word "\\" (cron reads "\\" as one backslash). The program and the task name are
// quoted for the shell, so cron passes them unchanged. cron's environment is
// minimal: the line sets a UTF-8 locale and, when the task files are not in
// the program's folder, QUILLORY_HOME. The run needs no display. Two runs of
// one task do not overlap: the runner itself holds the task's lock file.
//
// Every other line of the crontab is kept byte for byte.

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillory {

enum class ScheduleKind { Once, Daily, Weekly, Monthly };

struct TaskTrigger {
  ScheduleKind Kind = ScheduleKind::Once;
  QDate StartDate;
  QTime StartTime;  // minutes count, seconds do not
  int EveryDays = 1;           // daily: every N days, 1 to 365
  uint8_t DaysOfWeek = 0;      // weekly: bit d set for cron day d (0 Sunday ... 6 Saturday)
  int DayOfMonth = 1;          // monthly: 1 to 31

  bool operator==(const TaskTrigger&) const = default;
};

// A trigger once, at the start of the next minute after `now`.
TaskTrigger NextMinuteTrigger(const QDateTime& now);

// Short text of a trigger as kept in the marker ("weekly 2026-12-18 04:05 on 1,3")
// and its reading back; nullopt when the text is not one.
std::string TriggerText(const TaskTrigger& trigger);
std::optional<TaskTrigger> ParseTriggerText(std::string_view text);

struct CronSchedule {
  std::string Fields;  // the five time fields
  std::string Guard;   // a shell test that must hold, or empty
};

class SchedulerError : public std::runtime_error {
 public:
  enum class Code { Exists, BadName, BadTask, Crontab };
  SchedulerError(Code code, const std::string& what) : std::runtime_error(what), code_(code) {}
  Code code() const { return code_; }

 private:
  Code code_;
};

// The crontab schedule of a trigger written on `today`. Throws
// SchedulerError (BadTask) for a trigger that cannot run (no start, no day
// of the week chosen, a count out of range).
CronSchedule CronScheduleOf(const TaskTrigger& trigger, const QDate& today);

// Task names become file names and crontab text: letters, digits, "_", "-"
// and ".", not beginning with a dot, at most 200 characters.
bool IsValidTaskName(std::string_view name);

// `text` quoted for the shell in a crontab line: in single quotes, with "%"
// escaped for cron. Throws SchedulerError (BadTask) for a line break or NUL,
// which a crontab line cannot carry.
std::string QuoteForCrontab(std::string_view text);

struct ScheduledTask {
  std::string Name;
  std::string Description;
  std::filesystem::path Program;   // absolute
  std::string Argument;
  std::filesystem::path TaskFolder;  // where the task files are; empty: the program's folder
  std::optional<TaskTrigger> Trigger;
};

// The crontab line of a task (without its line end). Throws SchedulerError
// (BadTask) when the task cannot be written.
std::string CrontabLine(const ScheduledTask& task, const QDate& today);

// The task name of one of our lines; empty for any other line.
std::string OwnedTaskName(std::string_view line);

// The program that scheduled tasks start: this executable, unless a test
// names another one.
std::filesystem::path ScheduledProgram();
void SetScheduledProgram(std::filesystem::path program);  // empty: this executable

// Whether a cron daemon runs on this machine, without which no saved task
// runs: a process named cron or crond (Debian's cron, cronie, dcron,
// busybox's crond) or fcron, or one that a cron pid file names (the process
// list may hide other users' processes). A cron of a container, which the
// machine running the container sees in a PID namespace below its own,
// reads the container's crontabs and does not count. A test hook may answer
// instead.
bool CronDaemonRunning();
// The same over another process folder (/proc) and other pid files.
bool CronDaemonRunning(const std::filesystem::path& procRoot, const std::vector<std::filesystem::path>& pidFiles);
// Makes CronDaemonRunning() answer `check()` (for tests); empty: the machine.
void SetCronDaemonCheck(std::function<bool()> check);

// Result of a program run to its end.
struct ProgramResult {
  int ExitStatus = -1;  // -1: did not start or did not exit normally
  std::string Out;
  std::string Err;
  std::string StartError;  // why it could not start
};

// Runs `argv` (looked up on PATH) with `input` on its standard input.
ProgramResult RunProgram(const std::vector<std::string>& argv, std::string_view input = {});

class TaskScheduler {
 public:
  // `crontab`: the crontab program and leading arguments (e.g. "-u", user).
  explicit TaskScheduler(std::vector<std::string> crontab = {"crontab"});

  // A new task of that name, not yet saved. Throws SchedulerError: BadName,
  // Exists (a line of ours has that name), Crontab (the crontab cannot be read).
  ScheduledTask CreateTask(const std::string& name);

  enum class SaveMode { CreateNew, Replace };
  // Writes the task's line: a new line at the end, or in place of the line
  // of that name (Replace; appended when there is none). CreateNew throws
  // Exists when the name is taken meanwhile.
  void SaveTask(const ScheduledTask& task, SaveMode mode);

  // Removes the line of that task; false when there was none.
  bool RemoveTask(const std::string& name);

  // A saved task read back (name, description, trigger, program and
  // argument); nullopt when there is none.
  std::optional<ScheduledTask> FindTask(const std::string& name);
  std::vector<std::string> TaskNames();

  // The whole crontab; "no crontab" reads as empty. Throws SchedulerError
  // (Crontab) with the program's own words when it fails.
  std::string ReadCrontab();
  void WriteCrontab(const std::string& text);

 private:
  std::vector<std::string> crontab_;
};

}  // namespace quillory
