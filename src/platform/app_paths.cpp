/*
 * Works out folders from the environment and from Linux's /proc link to the running executable.
 */
#include "platform/app_paths.h"

#include <cstdlib>
#include <system_error>

namespace quillory {

std::filesystem::path ExecutableFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link makes the current working directory stand in.
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

std::filesystem::path AppFolder() {
  const char* home = std::getenv("QUILLORY_HOME");
  // An empty value counts as unset.
  if (home != nullptr && *home != '\0') return std::filesystem::path(home);
  return ExecutableFolder();
}

}  // namespace quillory
