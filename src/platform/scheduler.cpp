/*
 * Turns tasks into lines of the user's crontab and back, and tells whether a cron daemon is there
 * to run them. SaveTask has CrontabLine check the task and build its line from the schedule, the
 * quoted words and a trailing marker; FindTask takes that line apart again, so the writing and the
 * reading half must change together. The operations of TaskScheduler read the crontab afresh
 * through RunProgram, and those that change something hand the full text back the same way. Two
 * process-wide overrides can replace the program to start and the daemon check.
 */
#include "platform/scheduler.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

extern char** environ;

namespace quillory {

namespace {

// The leading space ends the word before it, so the shell takes the "#" as the start of a comment.
// OwnedTaskName and FindTask search for this exact text: after a change, lines already saved would
// no longer be recognised.
constexpr std::string_view kMarker = " # quillory-task ";
constexpr std::string_view kLocale = "LANG=C.UTF-8 LC_ALL=C.UTF-8 ";
constexpr std::string_view kHomeVariable = "QUILLORY_HOME=";
constexpr int64_t kJulianDayOfEpoch = 2440588;  // 1970-01-01

std::filesystem::path& ProgramOverride() {
  static std::filesystem::path program;
  return program;
}

std::string TwoDigits(int n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? "0" + s : s;
}

std::string DateText(const QDate& d) { return d.toString(QStringLiteral("yyyy-MM-dd")).toStdString(); }
std::string TimeText(const QTime& t) { return TwoDigits(t.hour()) + ":" + TwoDigits(t.minute()); }

SchedulerError BadTask(const std::string& what) { return SchedulerError(SchedulerError::Code::BadTask, what); }

std::vector<std::string> SplitWords(std::string_view s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > start) words.emplace_back(s.substr(start, i - start));
  }
  return words;
}

std::optional<int> ParseInt(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Reads one word written by QuoteForCrontab at `pos`; advances past it.
std::optional<std::string> ReadQuotedWord(std::string_view s, size_t* pos) {
  std::string out;
  size_t i = *pos;
  bool any = false;
  // A word is a run of quoted pieces and escaped characters with no space between them: '50'\%''
  // gives 50, then %, then nothing, so 50%. A space inside quotes belongs to its piece and does
  // not end the word.
  while (i < s.size() && s[i] != ' ') {
    if (s[i] == '\'') {
      size_t close = s.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      // Inside the quotes a backslash is written twice for cron.
      for (size_t j = i + 1; j < close; ++j) {
        out += s[j];
        if (s[j] == '\\' && j + 1 < close && s[j + 1] == '\\') ++j;
      }
      i = close + 1;
    } else if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[i + 1];
      i += 2;
    } else {
      return std::nullopt;
    }
    any = true;
  }
  if (!any) return std::nullopt;
  *pos = i;
  return out;
}

// Each replaced character would break the line: a line feed would end it, a bare "%" makes cron
// cut the command, and a "#" could form a second marker behind the real one. Bytes from 0x80 up
// stay, so UTF-8 text passes whole.
std::string CleanDescription(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    out += (b < 0x20 || b == 0x7f || c == '%' || c == '#') ? ' ' : c;
  }
  return out;
}

// Lines of a crontab with their line ends, so that a join gives it back.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // A last line without a line feed is kept as it is. No piece is empty, which SaveTask relies
    // on when it looks at the last character.
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::string WithoutLineEnd(const std::string& line) {
  std::string s = line;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Debian's crontab -l shows a carriage return as the two characters "\r":
// written back that way, a line that ended in CR LF would change. At a line
// end they are read as the carriage return they stand for.
std::string WithCarriageReturns(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 2 < text.size() && text[i + 1] == 'r' && text[i + 2] == '\n') {
      out += '\r';
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// If a child exits before it has read all its input, SIGPIPE would end this process; ignored, the
// write fails with EPIPE and RunProgram closes the pipe. The setting holds for the whole process.
void IgnoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
  });
}

// Owns one file descriptor; -1 means none. Moving leaves -1 behind, and RunProgram also reads -1
// as a stream that is finished.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool MakePipe(Fd* read_end, Fd* write_end) {
  int fds[2];
  // Close-on-exec keeps these descriptors out of started programs, except for the copies that dup2
  // makes. A child that kept the write end of its own input would never see that input end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  *read_end = Fd(fds[0]);
  *write_end = Fd(fds[1]);
  return true;
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&a_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&a_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&a_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&a_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &a_; }

 private:
  posix_spawnattr_t a_;
};

}  // namespace

TaskTrigger NextMinuteTrigger(const QDateTime& now) {
  // The date is taken from the sum as well, because the minute may cross midnight: 10:15:40
  // becomes 10:16, and 23:59:30 becomes 00:00 of the next day.
  QDateTime t = now.addSecs(60);
  TaskTrigger trigger;
  trigger.StartDate = t.date();
  trigger.StartTime = QTime(t.time().hour(), t.time().minute());
  return trigger;
}

// Must stay in step with ParseTriggerText, which expects these words in this order; otherwise the
// trigger of a saved task reads back as missing.
std::string TriggerText(const TaskTrigger& t) {
  std::string s;
  switch (t.Kind) {
    case ScheduleKind::Once: s = "once"; break;
    case ScheduleKind::Daily: s = "daily"; break;
    case ScheduleKind::Weekly: s = "weekly"; break;
    case ScheduleKind::Monthly: s = "monthly"; break;
  }
  s += " " + DateText(t.StartDate) + " " + TimeText(t.StartTime);
  switch (t.Kind) {
    case ScheduleKind::Once: break;
    case ScheduleKind::Daily: s += " every " + std::to_string(t.EveryDays); break;
    case ScheduleKind::Weekly: {
      s += " on ";
      bool first = true;
      for (int d = 0; d < 7; ++d) {
        if (!(t.DaysOfWeek & (1u << d))) continue;
        if (!first) s += ',';
        s += std::to_string(d);
        first = false;
      }
      break;
    }
    case ScheduleKind::Monthly: s += " day " + std::to_string(t.DayOfMonth); break;
  }
  return s;
}

// Checks the form but not the range of the counts: "daily 2026-12-18 04:05 every 0" is read with
// EveryDays 0, and it is CronScheduleOf that refuses it.
std::optional<TaskTrigger> ParseTriggerText(std::string_view text) {
  auto w = SplitWords(text);
  if (w.size() < 3) return std::nullopt;
  TaskTrigger t;
  if (w[0] == "once" && w.size() == 3) t.Kind = ScheduleKind::Once;
  else if (w[0] == "daily" && w.size() == 5 && w[3] == "every") t.Kind = ScheduleKind::Daily;
  else if (w[0] == "weekly" && w.size() == 5 && w[3] == "on") t.Kind = ScheduleKind::Weekly;
  else if (w[0] == "monthly" && w.size() == 5 && w[3] == "day") t.Kind = ScheduleKind::Monthly;
  else return std::nullopt;
  t.StartDate = QDate::fromString(QString::fromStdString(w[1]), QStringLiteral("yyyy-MM-dd"));
  t.StartTime = QTime::fromString(QString::fromStdString(w[2]), QStringLiteral("HH:mm"));
  if (!t.StartDate.isValid() || !t.StartTime.isValid()) return std::nullopt;
  if (t.Kind == ScheduleKind::Daily) {
    auto n = ParseInt(w[4]);
    if (!n) return std::nullopt;
    t.EveryDays = *n;
  } else if (t.Kind == ScheduleKind::Monthly) {
    auto n = ParseInt(w[4]);
    if (!n) return std::nullopt;
    t.DayOfMonth = *n;
  } else if (t.Kind == ScheduleKind::Weekly) {
    std::string_view days = w[4];
    size_t start = 0;
    // The test is <= so that an empty item after a last comma is still looked at and refused: "1,"
    // fails, while "1,3" sets bits 1 and 3.
    while (start <= days.size()) {
      size_t comma = days.find(',', start);
      if (comma == std::string_view::npos) comma = days.size();
      auto d = ParseInt(days.substr(start, comma - start));
      if (!d || *d < 0 || *d > 6) return std::nullopt;
      t.DaysOfWeek = static_cast<uint8_t>(t.DaysOfWeek | (1u << *d));
      start = comma + 1;
    }
  }
  return t;
}

// The five fields cannot express a year, a start date or "every N days", so these become shell
// tests joined with "&&": cron starts the line whenever the fields match, and the program runs
// only if the tests hold.
CronSchedule CronScheduleOf(const TaskTrigger& t, const QDate& today) {
  if (!t.StartDate.isValid() || !t.StartTime.isValid()) throw BadTask("The task has no start date and time");
  const std::string time = std::to_string(t.StartTime.minute()) + " " + std::to_string(t.StartTime.hour());
  CronSchedule c;
  std::vector<std::string> guards;
  const bool future = t.StartDate > today;
  const std::string startGuard =
      "[ \"$(date +\\%Y\\%m\\%d)\" -ge " + t.StartDate.toString(QStringLiteral("yyyyMMdd")).toStdString() + " ]";
  switch (t.Kind) {
    case ScheduleKind::Once:
      c.Fields = time + " " + std::to_string(t.StartDate.day()) + " " + std::to_string(t.StartDate.month()) + " *";
      guards.push_back("[ \"$(date +\\%Y)\" = \"" + std::to_string(t.StartDate.year()) + "\" ]");
      break;
    case ScheduleKind::Daily: {
      if (t.EveryDays < 1 || t.EveryDays > 365) throw BadTask("The number of days between runs must be 1 to 365");
      c.Fields = time + " * * *";
      if (future) guards.push_back(startGuard);
      if (t.EveryDays > 1) {
        // Days are counted from 1970-01-01: a start on 2026-12-18 is day 20805. With N = 3,
        // 2026-12-24 (day 20811) gives 6 % 3 = 0 and runs; the day before gives 5 % 3 = 2 and is
        // skipped. The local date is read as midnight UTC, so its seconds divide evenly by 86400
        // and a change of the clocks does not shift the count. The remainder is also 0 on days N
        // and 2N before the start, so a future start needs the date test too.
        const int64_t startDay = t.StartDate.toJulianDay() - kJulianDayOfEpoch;
        guards.push_back("[ $(( ($(date -u -d \"$(date +\\%F)\" +\\%s) / 86400 - " + std::to_string(startDay) +
                         ") \\% " + std::to_string(t.EveryDays) + " )) -eq 0 ]");
      }
      break;
    }
    case ScheduleKind::Weekly: {
      std::string days;
      for (int d = 0; d < 7; ++d) {
        if (!(t.DaysOfWeek & (1u << d))) continue;
        if (!days.empty()) days += ',';
        days += std::to_string(d);
      }
      if (days.empty()) throw BadTask("Choose at least one day of the week");
      c.Fields = time + " * * " + days;
      if (future) guards.push_back(startGuard);
      break;
    }
    case ScheduleKind::Monthly:
      if (t.DayOfMonth < 1 || t.DayOfMonth > 31) throw BadTask("The day of the month must be 1 to 31");
      c.Fields = time + " " + std::to_string(t.DayOfMonth) + " * *";
      if (future) guards.push_back(startGuard);
      break;
  }
  for (const auto& g : guards) {
    if (!c.Guard.empty()) c.Guard += " && ";
    c.Guard += g;
  }
  return c;
}

// Refusing a leading dot rules out "." and "..". The allowed set has no space, ";" or "#", so the
// name can stand unquoted in the marker and OwnedTaskName can end it at the first ";".
bool IsValidTaskName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

// The shell takes text between single quotes literally, so a quote or percent sign is put outside
// them: the quotes close, the escaped character follows, and they open again. it's becomes
// 'it'\''s' and 50% becomes '50'\%''. ReadQuotedWord undoes this, so both must change together.
std::string QuoteForCrontab(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\0') throw BadTask("A crontab line cannot hold a line break");
    if (c == '\'') out += "'\\''";
    else if (c == '%') out += "'\\%'";
    else if (c == '\\') out += "\\\\";  // cron reads "\\" as one backslash
    else out += c;
  }
  out += '\'';
  return out;
}

// SaveTask calls this before it reads or writes anything, so a refused task leaves the crontab as
// it was.
std::string CrontabLine(const ScheduledTask& task, const QDate& today) {
  if (!IsValidTaskName(task.Name)) throw SchedulerError(SchedulerError::Code::BadName, "Not a valid task name: " + task.Name);
  if (!task.Trigger) throw BadTask("The task has no schedule");
  if (task.Program.empty() || !task.Program.is_absolute()) throw BadTask("The program to start must be a full path");
  if (!task.TaskFolder.empty() && !task.TaskFolder.is_absolute()) throw BadTask("The task folder must be a full path");
  CronSchedule schedule = CronScheduleOf(*task.Trigger, today);
  std::string line = schedule.Fields + " ";
  if (!schedule.Guard.empty()) line += schedule.Guard + " && ";
  // The assignments come after the guard because the shell applies them just to the command
  // directly behind them, which has to be the program.
  line += kLocale;
  if (!task.TaskFolder.empty() &&
      task.TaskFolder.lexically_normal() != task.Program.parent_path().lexically_normal()) {
    line += std::string(kHomeVariable) + QuoteForCrontab(task.TaskFolder.string()) + " ";
  }
  line += QuoteForCrontab(task.Program.string());
  if (!task.Argument.empty()) line += " " + QuoteForCrontab(task.Argument);
  line += std::string(kMarker) + task.Name + "; " + TriggerText(*task.Trigger) + "; " + CleanDescription(task.Description);
  return line;
}

std::string OwnedTaskName(std::string_view line) {
  size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || line[first] == '#') return {};
  // Searched from the end because the argument may contain the marker text too; the real one comes
  // last, since CleanDescription leaves no "#" behind it.
  size_t at = line.rfind(kMarker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = line.substr(at + kMarker.size());
  size_t semi = rest.find(';');
  if (semi == std::string_view::npos) return {};
  std::string name(rest.substr(0, semi));
  return IsValidTaskName(name) ? name : std::string();
}

namespace {

std::function<bool()>& CronDaemonCheck() {
  static std::function<bool()> check;
  return check;
}

std::string FirstLine(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return line;
}

// The process of `comm` (its name) and `cmdline` (its arguments, each ended
// by NUL) is a cron daemon. The processes that cron forks to run a job keep
// its name but say so in their first argument ("CRON", "CROND" in capitals,
// or "running job"); they do not start tasks, and outlive a daemon that was
// stopped.
bool IsCronProcess(const std::string& comm, const std::string& cmdline) {
  const std::string first = cmdline.substr(0, cmdline.find('\0'));
  const std::string program = first.substr(first.find_last_of('/') + 1);
  if (comm == "cron" || comm == "crond" || comm == "fcron") {
    return program != "CRON" && program != "CROND" && first.find("running job") == std::string::npos;
  }
  // busybox started as "busybox crond".
  if (comm != "busybox" || first.size() >= cmdline.size()) return false;
  const std::string applet = cmdline.substr(first.size() + 1, cmdline.find('\0', first.size() + 1) - first.size() - 1);
  return applet == "crond";
}

// How many PID namespaces deep a process runs: the number of pids its
// status lists on its "NSpid:" line (its pid in each namespace, from the
// machine's own down to its own); 0 when the status does not say.
size_t PidNamespaceDepth(const std::filesystem::path& processFolder) {
  std::ifstream in(processFolder / "status", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("NSpid:")) continue;
    size_t depth = 0;
    bool inPid = false;
    for (char c : std::string_view(line).substr(6)) {
      const bool digit = c >= '0' && c <= '9';
      if (digit && !inPid) ++depth;
      inPid = digit;
    }
    return depth;
  }
  return 0;
}

// A cron process that reads this system's crontabs. A container's cron is
// seen in the process list of the machine that runs the container (in a
// PID namespace below this one), but reads the container's crontabs.
bool IsCronProcess(const std::filesystem::path& processFolder, size_t ownDepth) {
  std::ifstream in(processFolder / "cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!IsCronProcess(FirstLine(processFolder / "comm"), cmdline)) return false;
  // A depth of 0 means unknown: if our own is, the test is skipped, and a process whose depth
  // cannot be read counts as ours. Seen from a machine at depth 1, a container's cron at depth 2
  // is passed over.
  return ownDepth == 0 || PidNamespaceDepth(processFolder) <= ownDepth;
}

}  // namespace

bool CronDaemonRunning(const std::filesystem::path& procRoot, const std::vector<std::filesystem::path>& pidFiles) {
  std::error_code ec;
  const size_t ownDepth = PidNamespaceDepth(procRoot / "self");
  // A process that ends during the scan reads as empty files and does not match. A folder that
  // cannot be listed leaves the answer to the pid files.
  for (std::filesystem::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (IsCronProcess(it->path(), ownDepth)) return true;
  }
  for (const auto& file : pidFiles) {
    const std::string text = FirstLine(file);
    long pid = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // kill with 0 or a negative number would address process groups, and a number beyond INT32_MAX
    // would not fit pid_t.
    if (err != std::errc() || pid <= 0 || pid > INT32_MAX) continue;
    // Signal 0 sends nothing and just tests for the process. EPERM means that it exists under
    // another user, as root's cron does for a normal user.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) continue;  // gone
    // A process list that shows the process tells whether the pid was
    // taken by another program since; one that hides it is trusted.
    const std::filesystem::path folder = procRoot / std::to_string(pid);
    if (!std::filesystem::exists(folder / "comm", ec) || IsCronProcess(folder, ownDepth)) return true;
  }
  return false;
}

bool CronDaemonRunning() {
  if (const auto& check = CronDaemonCheck()) return check();
  return CronDaemonRunning("/proc", {"/run/crond.pid", "/var/run/crond.pid", "/run/cron.pid", "/var/run/cron.pid",
                                     "/run/fcron.pid", "/var/run/fcron.pid"});
}

void SetCronDaemonCheck(std::function<bool()> check) { CronDaemonCheck() = std::move(check); }

std::filesystem::path ScheduledProgram() {
  if (!ProgramOverride().empty()) return ProgramOverride();
  std::error_code ec;
  // On failure this is an empty path, which CrontabLine refuses.
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

void SetScheduledProgram(std::filesystem::path program) { ProgramOverride() = std::move(program); }

// Feeds the input and collects both outputs in one poll loop, then waits for the child. A failure
// to start is told in StartError, not thrown; a program ended by a signal leaves ExitStatus at -1
// with StartError empty.
ProgramResult RunProgram(const std::vector<std::string>& argv, std::string_view input) {
  ProgramResult r;
  if (argv.empty()) {
    r.StartError = "no program";
    return r;
  }
  IgnoreSigpipeOnce();
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (!MakePipe(&in_r, &in_w) || !MakePipe(&out_r, &out_w) || !MakePipe(&err_r, &err_w)) {
    r.StartError = std::strerror(errno);
    return r;
  }
  SpawnActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), in_r.get(), 0);
  posix_spawn_file_actions_adddup2(actions.get(), out_w.get(), 1);
  posix_spawn_file_actions_adddup2(actions.get(), err_w.get(), 2);
  SpawnAttributes attributes;
  // An ignored signal stays ignored across exec, so SIGPIPE is set back to its default for the
  // child.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(), environ);
  // The parent must drop its copies of the child's ends: while it held out_w or err_w open, the
  // reads below would never see the end of the output.
  in_r.Reset();
  out_w.Reset();
  err_w.Reset();
  if (rc != 0) {
    r.StartError = argv[0] + ": " + std::strerror(rc);
    return r;
  }

  size_t written = 0;
  // Closing at once shows the child an empty input. Otherwise writes must not block: with a large
  // input, a child waiting for its output to be read and a parent waiting to write would stop each
  // other.
  if (input.empty()) in_w.Reset();
  else ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK);
  char buffer[4096];
  while (out_r.get() >= 0 || err_r.get() >= 0) {
    pollfd fds[3];
    int n = 0;
    auto add = [&](const Fd& fd, short events) {
      if (fd.get() >= 0) fds[n++] = pollfd{fd.get(), events, 0};
    };
    add(in_w, POLLOUT);
    add(out_r, POLLIN);
    add(err_r, POLLIN);
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_w.get()) {
        ssize_t w = ::write(in_w.get(), input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // After a partial write the rest waits for the next poll. Closing after the last byte
        // tells the child that its input is complete. An error such as EPIPE gives up on the
        // input, but the output is still collected.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in_w.Reset();
      } else {
        Fd& fd = fds[i].fd == out_r.get() ? out_r : err_r;
        std::string& sink = fds[i].fd == out_r.get() ? r.Out : r.Err;
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got > 0) sink.append(buffer, static_cast<size_t>(got));
        else if (got == 0 || (errno != EINTR && errno != EAGAIN)) fd.Reset();
      }
    }
  }
  // Both outputs may close while input is still unsent; closing here keeps a child that still
  // reads from waiting while we wait for it.
  in_w.Reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return r;
  }
  if (WIFEXITED(status)) r.ExitStatus = WEXITSTATUS(status);
  return r;
}

TaskScheduler::TaskScheduler(std::vector<std::string> crontab) : crontab_(std::move(crontab)) {}

std::string TaskScheduler::ReadCrontab() {
  std::vector<std::string> argv = crontab_;
  argv.push_back("-l");
  ProgramResult r = RunProgram(argv);
  if (!r.StartError.empty()) {
    throw SchedulerError(SchedulerError::Code::Crontab, "Cannot run crontab: " + r.StartError);
  }
  if (r.ExitStatus == 0) return WithCarriageReturns(r.Out);
  // crontab -l also fails when the user has no crontab yet; that counts as empty, so a first task
  // can be saved. Reading other failures as empty would let SaveTask overwrite a table it could
  // not read.
  if (r.Err.find("no crontab for") != std::string::npos) return {};
  std::string why = WithoutLineEnd(r.Err);
  throw SchedulerError(SchedulerError::Code::Crontab,
                       "Cannot read the crontab: " + (why.empty() ? "crontab -l failed" : why));
}

void TaskScheduler::WriteCrontab(const std::string& text) {
  std::vector<std::string> argv = crontab_;
  argv.push_back("-");
  ProgramResult r = RunProgram(argv, text);
  if (!r.StartError.empty()) {
    throw SchedulerError(SchedulerError::Code::Crontab, "Cannot run crontab: " + r.StartError);
  }
  if (r.ExitStatus != 0) {
    std::string why = WithoutLineEnd(r.Err);
    throw SchedulerError(SchedulerError::Code::Crontab,
                         "Cannot write the crontab: " + (why.empty() ? "crontab - failed" : why));
  }
}

ScheduledTask TaskScheduler::CreateTask(const std::string& name) {
  if (!IsValidTaskName(name)) throw SchedulerError(SchedulerError::Code::BadName, "Not a valid task name: " + name);
  for (const auto& line : SplitLines(ReadCrontab())) {
    if (OwnedTaskName(WithoutLineEnd(line)) == name) {
      throw SchedulerError(SchedulerError::Code::Exists, "The task " + name + " already exists");
    }
  }
  // Nothing is written and the name is not reserved, which is why SaveTask with CreateNew looks
  // for it again.
  ScheduledTask task;
  task.Name = name;
  return task;
}

void TaskScheduler::SaveTask(const ScheduledTask& task, SaveMode mode) {
  const std::string line = CrontabLine(task, QDate::currentDate());
  std::vector<std::string> lines = SplitLines(ReadCrontab());
  bool replaced = false;
  for (auto& l : lines) {
    if (OwnedTaskName(WithoutLineEnd(l)) != task.Name) continue;
    if (mode == SaveMode::CreateNew) {
      throw SchedulerError(SchedulerError::Code::Exists, "The task " + task.Name + " already exists");
    }
    l = line + "\n";
    replaced = true;
    break;
  }
  if (!replaced) {
    // A last line without a line feed would otherwise run into the new one.
    if (!lines.empty() && lines.back().back() != '\n') lines.back() += '\n';
    lines.push_back(line + "\n");
  }
  std::string text;
  for (const auto& l : lines) text += l;
  WriteCrontab(text);
}

bool TaskScheduler::RemoveTask(const std::string& name) {
  std::vector<std::string> lines = SplitLines(ReadCrontab());
  std::string text;
  bool removed = false;
  for (const auto& l : lines) {
    // The loop goes on after a match, so duplicates of the name go too, whereas SaveTask replaces
    // just the first.
    if (OwnedTaskName(WithoutLineEnd(l)) == name) {
      removed = true;
      continue;
    }
    text += l;
  }
  if (removed) WriteCrontab(text);
  return removed;
}

std::optional<ScheduledTask> TaskScheduler::FindTask(const std::string& name) {
  for (const auto& raw : SplitLines(ReadCrontab())) {
    const std::string line = WithoutLineEnd(raw);
    if (OwnedTaskName(line) != name) continue;
    ScheduledTask task;
    task.Name = name;
    const size_t at = line.rfind(kMarker);
    // Skips the marker, the name and the ";" after it, which leaves text like " weekly 2026-12-18
    // 04:05 on 1,3; Backup". The cut is at the first ";", which no trigger text contains, so a ";"
    // in the description survives. A trigger that cannot be read stays empty and the task is still
    // returned.
    std::string_view marker = std::string_view(line).substr(at + kMarker.size() + name.size() + 1);
    size_t semi = marker.find(';');
    task.Trigger = ParseTriggerText(marker.substr(0, semi));
    if (semi != std::string_view::npos) {
      std::string_view d = marker.substr(semi + 1);
      if (!d.empty() && d.front() == ' ') d.remove_prefix(1);
      task.Description = std::string(d);
    }
    // The command: after the locale, an optional QUILLORY_HOME, the program
    // and the argument.
    std::string_view command = std::string_view(line).substr(0, at);
    // The first match is the right one: the guard before it does not contain this text, while the
    // argument after it might.
    size_t pos = command.find(kLocale);
    if (pos != std::string_view::npos) {
      pos += kLocale.size();
      if (command.substr(pos, kHomeVariable.size()) == kHomeVariable) {
        pos += kHomeVariable.size();
        if (auto folder = ReadQuotedWord(command, &pos)) task.TaskFolder = *folder;
        // Steps over the one space that CrontabLine puts between words; ReadQuotedWord stops on
        // it.
        if (pos < command.size()) ++pos;
      }
      if (auto program = ReadQuotedWord(command, &pos)) {
        task.Program = *program;
        if (pos < command.size()) ++pos;
        if (auto argument = ReadQuotedWord(command, &pos)) task.Argument = *argument;
      }
    }
    return task;
  }
  return std::nullopt;
}

std::vector<std::string> TaskScheduler::TaskNames() {
  std::vector<std::string> names;
  for (const auto& line : SplitLines(ReadCrontab())) {
    std::string name = OwnedTaskName(WithoutLineEnd(line));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace quillory
