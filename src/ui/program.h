#pragma once

// What every window may do to the program as a whole.

#include <functional>

namespace quillory {

// True once a wizard's finish window has been reached; until then closing a
// wizard window by its frame asks the exit question instead.
extern bool WizardFinished;

// Ends the program with the given exit status, from wherever it is called
// (also from inside a modal dialog or an engine's yield). Windows and
// runners close their files before they call it. In the program this never
// returns; a test may install a handler that does, so callers return right
// after the call.
void EndProgram(int status);
void SetEndProgramHandler(std::function<void(int)> handler);

// Shows the start window again (the first window of a wizard going Back).
// The program's top installs it; false when there is none.
bool ShowStartWindow();
void SetStartWindowHandler(std::function<bool()> handler);

}  // namespace quillory
