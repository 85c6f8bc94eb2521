/*
 * Hands the account to the Access to MySQL wizard's own writer, with User and Password before
 * Host.
 */
#include "tools/saved_connection/add_connection.h"
#include "wizard_a2m/wizard_files.h"

namespace quillory::tools {

bool AddToConnectionsConf(const std::filesystem::path& file, const Account& a, bool replace) {
  return AddSavedConnectionLine(file, SavedConnectionFields{a.Name, a.User, a.Password, a.Host, a.Port}, replace);
}

}  // namespace quillory::tools
