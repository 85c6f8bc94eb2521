// Quillory: entry point.
//
// Exit status of the process:
//   0  the task ran, or the user ended the wizard (Cancel, Finish)
//   1  the task runner failed (or stopped on an unexpected error)
//   2  command line is not correct: no task file of that name
//   3  the task file was written by an older version
//   4  the runner of the task's direction is not part of this build
//   5  started without a task name, but there is no display for the windows
//
// A run with a task name needs no display: without one, its message goes to
// standard error only (it always goes there as well).

#include "shell/app_state.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
  // The wizards and task runners plug in here. Until they do, the entry
  // points say that their part is missing.
  quillory::EntryPoints() = quillory::NotBuiltEntryPoints();
  return quillory::StartProgram(argc, argv);
}
