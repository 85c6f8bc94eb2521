#pragma once

// Tests that write the user's crontab keep what was there: the guard reads
// it when it is made and puts it back when it goes (also when a test
// fails). One guard at a time per user on the machine: CTest runs such
// tests one at a time (RESOURCE_LOCK user_crontab), and the guard waits for
// a lock file so that test runs of other working copies wait as well.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/scheduler.h"

namespace quillory::test {

class CrontabGuard {
 public:
  CrontabGuard() {
    const std::filesystem::path lock =
        std::filesystem::temp_directory_path() / ("quillory-crontab-test-" + std::to_string(::getuid()) + ".lock");
    lock_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) {
      problem_ = "cannot lock " + lock.string();
      return;
    }
    ProgramResult r = RunProgram({"crontab", "-l"});
    if (!r.StartError.empty()) {
      problem_ = "the crontab program is missing (" + r.StartError + "); scripts/test.sh installs cron";
      return;
    }
    if (r.ExitStatus == 0) saved_ = r.Out;
    else if (r.Err.find("no crontab for") == std::string::npos) problem_ = "crontab -l fails: " + r.Err;
  }
  ~CrontabGuard() {
    if (problem_.empty()) {
      ProgramResult r = saved_ ? RunProgram({"crontab", "-"}, *saved_) : RunProgram({"crontab", "-r"});
      if (saved_ && r.ExitStatus != 0) std::cerr << "could not restore the crontab: " << r.Err << "\n";
    }
    if (lock_ >= 0) ::close(lock_);
  }
  CrontabGuard(const CrontabGuard&) = delete;
  CrontabGuard& operator=(const CrontabGuard&) = delete;

  // Why the crontab cannot be used; empty when it can.
  const std::string& problem() const { return problem_; }

 private:
  int lock_ = -1;
  std::optional<std::string> saved_;
  std::string problem_;
};

// A task name no other run of the tests uses.
inline std::string TestTaskName(const std::string& base) {
  return "qtest-" + std::to_string(::getpid()) + "-" + base;
}

// The test executable's scratch folder (QUILLORY_TEST_TMP), made on demand.
inline std::filesystem::path ScratchFolder(const std::string& sub) {
  const char* env = std::getenv("QUILLORY_TEST_TMP");
  std::filesystem::path p = env != nullptr && *env != '\0' ? std::filesystem::path(env)
                                                           : std::filesystem::temp_directory_path() / "quillory-test";
  p /= sub;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

}  // namespace quillory::test
