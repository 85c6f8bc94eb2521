#pragma once

namespace quillory {

// Process exit status of the program.
inline constexpr int kExitOk = 0;                // task ran, or the user ended the wizard
inline constexpr int kExitTaskFailed = 1;        // the task runner gave up
inline constexpr int kExitBadCommandLine = 2;    // no task file of that name
inline constexpr int kExitOutdatedTaskFile = 3;  // task file written by an older version
inline constexpr int kExitNotBuilt = 4;          // the runner of that direction is missing
inline constexpr int kExitNoDisplay = 5;         // windows wanted, but no display to show them

}  // namespace quillory
