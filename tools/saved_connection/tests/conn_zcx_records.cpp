/*
 * Copies each record the wizard's reader returns into an Account, keeping their order; Port moves
 * ahead of User to fit.
 */
#include "mysql2access/saved_connections.h"
#include "tools/saved_connection/tests/conn_zcx_records.h"

namespace quillory::tools::test {

std::vector<Account> ConnZcxRecords(const std::filesystem::path& file) {
  std::vector<Account> out;
  for (const SavedConnection& r : ReadSavedConnections(file)) {
    out.push_back({r.Name, r.Host, r.Port, r.User, r.Password});
  }
  return out;
}

}  // namespace quillory::tools::test
