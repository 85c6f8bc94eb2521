#pragma once

// Tests that write the user's crontab keep what was there: the guard reads
// it when it is made and puts it back when it goes (also when a test
// fails). CTest runs such tests one at a time (RESOURCE_LOCK user_crontab).

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>

#include "platform/scheduler.h"

namespace quillory::test {

class CrontabGuard {
 public:
  CrontabGuard() {
    ProgramResult r = RunProgram({"crontab", "-l"});
    if (!r.StartError.empty()) {
      problem_ = "the crontab program is missing (" + r.StartError + "); scripts/test.sh installs cron";
      return;
    }
    if (r.ExitStatus == 0) saved_ = r.Out;
    else if (r.Err.find("no crontab for") == std::string::npos) problem_ = "crontab -l fails: " + r.Err;
  }
  ~CrontabGuard() {
    if (!problem_.empty()) return;
    ProgramResult r = saved_ ? RunProgram({"crontab", "-"}, *saved_) : RunProgram({"crontab", "-r"});
    if (saved_ && r.ExitStatus != 0) std::cerr << "could not restore the crontab: " << r.Err << "\n";
  }
  CrontabGuard(const CrontabGuard&) = delete;
  CrontabGuard& operator=(const CrontabGuard&) = delete;

  // Why the crontab cannot be used; empty when it can.
  const std::string& problem() const { return problem_; }

 private:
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
