#pragma once

#include <string>

#include "tasks/task_files.h"

namespace quillory {

// Runs the task named on the command line: refuses a name that is no plain
// file name and reports a missing task file, takes the task's lock (so two
// runs of one task never overlap), picks the runner by the file's first item
// ("True": MySQL to Access, anything else: Access to MySQL) and returns the
// process exit status. A file that is no task file (TaskFileDamage) is
// refused as damaged, with status 1.
int RunTask(const std::string& taskName);

}  // namespace quillory
