#pragma once

#include <filesystem>
#include <string>

namespace quillory {

// The folder that holds the program's own text files (task files, saved
// connections, settings, help). It is the executable's folder unless the
// environment variable QUILLORY_HOME names another one.
std::filesystem::path AppFolder();

// The executable's own folder, whatever QUILLORY_HOME says.
std::filesystem::path ExecutableFolder();

}  // namespace quillory
