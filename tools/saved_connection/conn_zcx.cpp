#include "mysql2access/saved_connections.h"
#include "tools/saved_connection/add_connection.h"

namespace quillory::tools {

bool AddToConnZcx(const std::filesystem::path& file, const Account& a) {
  return AddSavedConnection(file, SavedConnection{a.Name, a.Host, a.User, a.Password, a.Port});
}

}  // namespace quillory::tools
