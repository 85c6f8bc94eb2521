#pragma once

// conn.zcx read back by the MySQL-to-Access wizard's reader.

#include <filesystem>
#include <vector>

#include "tools/saved_connection/add_connection.h"

namespace quillory::tools::test {

std::vector<Account> ConnZcxRecords(const std::filesystem::path& file);

}  // namespace quillory::tools::test
