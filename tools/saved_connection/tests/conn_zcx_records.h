#pragma once

// conn.zcx read by the MySQL-to-Access wizard's reader, apart from the
// Access-to-MySQL wizard's files (each wizard has a record type of that
// name).

#include <filesystem>
#include <vector>

#include "tools/saved_connection/add_connection.h"

namespace quillory::tools::test {

std::vector<Account> ConnZcxRecords(const std::filesystem::path& file);

}  // namespace quillory::tools::test
