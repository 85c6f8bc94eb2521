#pragma once

// The two wizards keep their saved connections in files of their own, each
// in its own form: one translation unit writes each.

#include <filesystem>
#include <string>

namespace quillory::tools {

struct Account {
  std::string Name;
  std::string Host;
  std::string Port;
  std::string User;
  std::string Password;  // in clear
};

// Adds the account to the file unless a connection of that name is there
// (false then); with `replace`, the account takes that connection's place
// instead. Throws what the wizards' writers throw.
bool AddToConnectionsConf(const std::filesystem::path& file, const Account& account, bool replace);
bool AddToConnZcx(const std::filesystem::path& file, const Account& account, bool replace);

}  // namespace quillory::tools
