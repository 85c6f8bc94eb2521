#pragma once

#include <functional>
#include <string>

namespace quillory {

// Process exit status of the program.
inline constexpr int kExitOk = 0;                // task ran, or the user ended the wizard
inline constexpr int kExitTaskFailed = 1;        // the task runner gave up
inline constexpr int kExitBadCommandLine = 2;    // no task file of that name
inline constexpr int kExitOutdatedTaskFile = 3;  // task file written by an older version
inline constexpr int kExitNotBuilt = 4;          // the runner of that direction is missing
inline constexpr int kExitNoDisplay = 5;         // windows wanted, but no display to show them

// True once a wizard's finish window has been reached; until then closing a
// wizard window by its frame asks the exit question instead.
extern bool WizardFinished;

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

// Ends the program with the given exit status, from wherever it is called
// (also from inside a modal dialog or an engine's yield). Windows and
// runners close their files before they call it. In the program this never
// returns; a test may install a handler that does, so callers return right
// after the call.
void EndProgram(int status);
void SetEndProgramHandler(std::function<void(int)> handler);

}  // namespace quillory
