// Quillory: entry point.
//
// Exit status of the process:
//   0  the task ran, or the user ended the wizard (Cancel, Finish)
//   1  the task failed, or its conversion reported errors (the task log
//      tells which), or its log could not be written, or another run of
//      the same task holds its lock, or the runner stopped on an unexpected
//      error
//   2  command line is not correct: no task file of that name, or a name
//      that is no file name of the program's folder
//   3  the task file was written by an older version
//   4  the runner of the task's direction is not part of this build
//   5  started without a task name, but there is no display for the windows
//
// A run with a task name needs no display: without one, its message goes to
// standard error only (it always goes there as well).

#include "access2mysql/task_runner.h"
#include "mysql2access/task_runner.h"
#include "shell/entry_points.h"
#include "shell/startup.h"
#include "ui/message.h"
#include "ui/program.h"
#include "wizard_a2m/wizard.h"
#include "wizard_m2a/vorn_wizard.h"

int main(int argc, char** argv) {
  // The wizards and task runners plug in here. Until they do, the entry
  // points say that their part is missing.
  quillory::EntryPoints() = quillory::NotBuiltEntryPoints();
  quillory::EntryPoints().DunCmdConvert = [] {
    return quillory::DunCmdConvert(quillory::CommandLine(), [](const std::string& text, int buttons, int icon) {
      return quillory::MyMessage::ShowMessage(text, buttons, icon);
    });
  };
  quillory::EntryPoints().VornCmdConvert = [] {
    return quillory::VornCmdConvert(quillory::CommandLine(), [](const std::string& text, int buttons, int icon) {
      return quillory::MyMessage::ShowMessage(text, buttons, icon);
    });
  };
  quillory::EntryPoints().ShowFrm1 = [] { return quillory::ShowFrm1(); };
  quillory::EntryPoints().ShowFrmVorn1 = quillory::ShowFrmVorn1;
  return quillory::StartProgram(argc, argv);
}
