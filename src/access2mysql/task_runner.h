#pragma once

// The command-line runner of a scheduled Access-to-MySQL task: reads the
// task file named by the argument, converts without any window and appends
// what happens to the task's log.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quillory {

class Access2MySQL;
class AccessConnection;
class MySQLConnection;

// Process exit statuses of a run.
inline constexpr int kTaskRunOk = 0;
inline constexpr int kTaskRunFailed = 1;
inline constexpr int kTaskRunBadCommandLine = 2;
inline constexpr int kTaskRunOutdated = 3;

// Shows one message (text, button set, icon) and returns the pressed button.
using TaskMessageFn = std::function<int(const std::string& text, int buttons, int icon)>;

class Access2MySQLTaskRunner {
 public:
  Access2MySQLTaskRunner();
  ~Access2MySQLTaskRunner();

  // Runs the task `argument` (its file is <folder>/<argument>.kvt).
  int DunCmdConvert(const std::string& argument, const std::filesystem::path& folder, const TaskMessageFn& message);

  // The run's engine and connections; empty until a task runs.
  std::shared_ptr<Access2MySQL> a2mCmdConv;
  std::unique_ptr<AccessConnection> cmdAccessCon;
  std::unique_ptr<MySQLConnection> cmdMySQLcon;

 private:
  void Log(const std::string& text);
  int Fail(const std::string& description);

  int Run(const std::string& argument, const std::filesystem::path& folder, const TaskMessageFn& message);

  int conversionErrors_ = 0;  // ConversionError events of the current run
  bool logFailed_ = false;    // a line could not be written to the task log
  void CreateObjects();
};

// Runs a task from the program's folder: what the start-up dispatch calls.
int DunCmdConvert(const std::string& argument, const TaskMessageFn& message);

}  // namespace quillory
