#pragma once

#include <functional>
#include <string>

#include "tasks/exit_status.h"

namespace quillory {

// The program's command-line argument: every word after the executable's
// name, joined by single blanks. Empty when the program runs interactively.
const std::string& CommandLine();
void SetCommandLine(std::string text);

// Where the shell hands over to the two wizards and the two task runners.
// main() fills these in; until a part is there, its entry says so.
struct ShellEntryPoints {
  // Runs the Access-to-MySQL task named on the command line; returns the
  // process exit status.
  std::function<int()> DunCmdConvert;
  // Runs the MySQL-to-Access task named on the command line; returns the
  // process exit status.
  std::function<int()> VornCmdConvert;
  // Show the first window of a wizard; false when it could not be shown (the
  // start window then stays on screen).
  std::function<bool()> ShowFrm1;
  std::function<bool()> ShowFrmVorn1;
};

ShellEntryPoints& EntryPoints();

// The entry points of parts that are missing: the runners write a line to
// standard error and return kExitNotBuilt, the windows say so in the message
// dialog and return false.
ShellEntryPoints NotBuiltEntryPoints();

inline constexpr const char* kNotBuiltText = "This part of Quillory is not built yet.";


}  // namespace quillory
