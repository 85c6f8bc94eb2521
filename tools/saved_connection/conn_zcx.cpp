#include <algorithm>
#include <fstream>
#include <system_error>

#include "mysql2access/saved_connections.h"
#include "tasks/task_files.h"
#include "tools/saved_connection/add_connection.h"

namespace quillory::tools {

bool AddToConnZcx(const std::filesystem::path& file, const Account& a, bool replace) {
  // conn.zcx is written anew beside the old one and renamed over it: one
  // that cannot be read (another owner's) would be replaced unread.
  std::ifstream probe;
  OpenSettingsFile(file, probe);
  const SavedConnection record{a.Name, a.Host, a.User, a.Password, a.Port};
  if (!replace) return AddSavedConnection(file, record);
  // The window compares names exactly.
  std::vector<SavedConnection> records = ReadSavedConnections(file);
  const auto same =
      std::find_if(records.begin(), records.end(), [&](const SavedConnection& r) { return r.Name == a.Name; });
  if (same == records.end()) return AddSavedConnection(file, record);
  *same = record;
  if (std::string error; !WriteSavedConnections(file, records, &error)) {
    throw std::system_error(std::make_error_code(std::errc::io_error), error);
  }
  return true;
}

}  // namespace quillory::tools
