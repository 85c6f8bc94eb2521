// Whether a cron daemon runs: the process list and the pid files, over a
// made-up /proc.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/scheduler.h"
#include "platform/tests/crontab_guard.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// One made-up process: pid names its folder, the other texts become files in it. The pid "self"
// describes the program that asks and does not count as a process.
struct Process {
  std::string pid;
  std::string comm;     // as /proc/PID/comm holds it, line end included
  std::string cmdline;  // arguments, each ended by NUL
  // Reads pid, so pid has to stay declared before it. For pid "412" the NSpid line holds 412
  // alone: a process in a single namespace.
  std::string status = "Name:\tx\nNSpid:\t" + pid + "\n";  // its pid in each PID namespace
};

// ScratchFolder empties the folder on each call, so a case sees no processes of the one before.
fs::path MakeProc(const std::vector<Process>& processes) {
  const fs::path root = test::ScratchFolder("proc");
  for (const Process& p : processes) {
    fs::create_directories(root / p.pid);
    std::ofstream(root / p.pid / "comm", std::ios::binary) << p.comm;
    std::ofstream(root / p.pid / "cmdline", std::ios::binary) << p.cmdline;
    std::ofstream(root / p.pid / "status", std::ios::binary) << p.status;
  }
  return root;
}

const std::string kSelf = std::to_string(::getpid());

// A pid that no process has: a child that has ended and been reaped.
std::string DeadPid() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and buffered output that the child copied from the test.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // An ended child holds its pid until waitpid has reaped it, so the number is handed out only
  // now.
  return std::to_string(child);
}

TEST(CronDaemon, FoundInTheProcessListOrThroughItsPidFile) {
  using namespace std::string_literals;
  // The s suffix keeps the NULs; a plain literal would end at the first one.
  const Process init{"1", "systemd\n", "/sbin/init\0"s};
  // A job's runner has the same comm as its daemon, so the argument tells them apart:
  // /usr/sbin/CRON against /usr/sbin/cron. In the container cases the number of NSpid entries
  // decides: one for us (900) against two for cron (5000, 17) is another container, two against
  // two is ours.
  struct Case {
    const char* what;
    std::vector<Process> processes;
    std::string pidFile;  // empty: none
    bool running;
  } cases[] = {
      {"no cron", {init, {"77", "anacron\n", "anacron\0-s\0"s}, {"78", "cronolog\n", "cronolog\0"s}}, "", false},
      {"Debian's cron", {init, {"412", "cron\n", "/usr/sbin/cron\0-f\0"s}}, "", true},
      {"cronie or dcron", {init, {"413", "crond\n", "/usr/sbin/crond\0-n\0"s}}, "", true},
      {"fcron", {{"414", "fcron\n", "/usr/sbin/fcron\0"s}}, "", true},
      {"busybox crond", {{"415", "busybox\n", "busybox\0crond\0-f\0"s}}, "", true},
      {"a job's runner of a stopped cron",
       {init, {"417", "cron\n", "/usr/sbin/CRON\0-f\0"s}, {"418", "cron\n", "/USR/SBIN/CRON\0-f\0"s}}, "", false},
      {"a job's runner of cronie", {{"419", "crond\n", "/usr/sbin/CROND\0-n\0"s}}, "", false},
      {"a job's runner with a process title", {{"422", "cron\n", "cron: running job\0"s}}, "", false},
      {"a job's runner beside its cron",
       {{"420", "cron\n", "/usr/sbin/cron\0-f\0"s}, {"421", "cron\n", "/usr/sbin/CRON\0-f\0"s}}, "", true},
      {"busybox, another applet", {{"416", "busybox\n", "busybox\0sh\0"s}}, "", false},
      {"not a process folder", {{"self", "cron\n", "cron\0"s}}, "", false},
      {"pid file, process hidden", {init}, kSelf + "\n", true},
      {"pid file, the pid taken by another program", {init, {kSelf, "bash\n", "bash\0"s}}, kSelf + "\n", false},
      {"pid file, cron seen", {init, {kSelf, "cron\n", "cron\0"s}}, kSelf, true},
      {"pid file of a cron that is gone", {init}, DeadPid() + "\n", false},
      {"pid file holding no pid", {init}, "cron\n", false},
      // Where this program runs: the namespaces of "self".
      {"a container's cron, seen from the machine",
       {{"self", "", "", "NSpid:\t900\n"}, {"5000", "cron\n", "cron\0-f\0"s, "NSpid:\t5000\t17\n"}}, "", false},
      {"the cron of our own container",
       {{"self", "", "", "NSpid:\t900\t30\n"}, {"5000", "cron\n", "cron\0-f\0"s, "NSpid:\t5000\t17\n"}}, "", true},
      {"a kernel that does not say",
       {{"self", "", "", "Name:\tx\n"}, {"5000", "cron\n", "cron\0-f\0"s, "Name:\tcron\n"}}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path proc = MakeProc(c.processes);
    // A missing pid file comes first, so the check has to go on to the next one.
    std::vector<fs::path> pidFiles = {proc / "no-such.pid"};
    if (!c.pidFile.empty()) {
      pidFiles.push_back(test::ScratchFolder("run") / "crond.pid");
      // The temporary stream closes at the end of this statement, so the text is on disk before
      // the check reads it.
      std::ofstream(pidFiles.back()) << c.pidFile;
    }
    EXPECT_EQ(CronDaemonRunning(proc, pidFiles), c.running);
  }
}

TEST(CronDaemon, ATestMayAnswerForTheMachine) {
  SetCronDaemonCheck([] { return false; });
  EXPECT_FALSE(CronDaemonRunning());
  SetCronDaemonCheck([] { return true; });
  EXPECT_TRUE(CronDaemonRunning());
  // The check outlives the test, so an empty one is set to keep this answer from reaching later
  // tests.
  SetCronDaemonCheck({});
}

}  // namespace
}  // namespace quillory
