#include "shell/task_dispatch.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <system_error>


#include "platform/app_paths.h"
#include "platform/file_text.h"
#include "shell/entry_points.h"
#include "tasks/exit_status.h"
#include "tasks/task_lock.h"
#include "ui/message.h"

namespace quillory {

namespace {

void BadCommandLine(const std::string& why) {
  MyMessage::ShowMessage("command line is not correct ", MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
  std::cerr << "Quillory: " << why << '\n' << std::flush;
}

}  // namespace

int RunTask(const std::string& taskName) {
  if (const std::string problem = TaskNameProblem(taskName); !problem.empty()) {
    BadCommandLine(problem);
    return kExitBadCommandLine;
  }
  const std::filesystem::path folder = AppFolder();
  const std::filesystem::path file = TaskFilePath(folder, taskName);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    BadCommandLine("there is no task file " + file.string());
    return kExitBadCommandLine;
  }
  TaskLock lock;
  if (const std::string why = lock.Take(folder.string() + "/" + taskName + ".lock"); !why.empty()) {
    std::cerr << "Quillory: the task \"" << taskName << "\" did not run: " << why << '\n' << std::flush;
    return kExitTaskFailed;
  }
  if (const std::string damage = TaskFileDamage(file); !damage.empty()) {
    // Not a file of an earlier version: no version message.
    std::cerr << "Quillory: the task file " << EscapeControls(file.string()) << " is damaged: " << damage << '\n'
              << std::flush;
    return kExitTaskFailed;
  }
  const bool toAccess = ReadFirstTaskItem(file) == "True";
  const std::function<int()>& runner = toAccess ? EntryPoints().VornCmdConvert : EntryPoints().DunCmdConvert;
  try {
    if (!runner) return NotBuiltEntryPoints().DunCmdConvert();
    return runner();
  } catch (const std::exception& e) {
    std::cerr << "Quillory: the task stopped: " << e.what() << '\n' << std::flush;
  } catch (...) {
    std::cerr << "Quillory: the task stopped on an unexpected error\n" << std::flush;
  }
  return kExitTaskFailed;
}

}  // namespace quillory
