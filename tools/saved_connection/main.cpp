// quillory-saved-connection: adds one MySQL server account as a saved
// connection of both wizards, in the program's folder, as the wizards
// themselves save one: a line of Connections.conf (Access to MySQL) and a
// record of conn.zcx (MySQL to Access), password scrambled, files readable
// by their owner only. A wizard that already has a connection of that name
// keeps it. scripts/run.sh uses it for the MariaDB server it starts.
//
//   quillory-saved-connection --folder DIR --name NAME --host HOST
//                             --port PORT --user USER [--replace] < password
//
// The password is the first line of standard input (never an argument,
// which other users could read in the process list). With --replace, a
// connection of that name is replaced (scripts/run.sh gives it when it has
// just made the account anew, so the password saved before no longer
// works). Says which files it wrote the connection to. Exit status 0 when
// both files hold a connection of that name, 1 otherwise (standard error
// says why), 2 for a wrong command line.

#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "tools/saved_connection/add_connection.h"

namespace {

int Usage() {
  std::cerr << "usage: quillory-saved-connection --folder DIR --name NAME --host HOST --port PORT --user USER "
               "[--replace] < password\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options = {
      {"--folder", ""}, {"--name", ""}, {"--host", ""}, {"--port", ""}, {"--user", ""}};
  bool replace = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--replace") {
      replace = true;
      continue;
    }
    auto it = options.find(argument);
    if (it == options.end() || i + 1 >= argc) return Usage();
    it->second = argv[++i];
  }
  for (const auto& [option, value] : options) {
    if (value.empty()) return Usage();
  }
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();

  const quillory::tools::Account account{options["--name"], options["--host"], options["--port"], options["--user"],
                                         password};
  const std::filesystem::path folder = options["--folder"];
  int status = 0;
  for (const auto& [file, add] : {std::pair{folder / "Connections.conf", &quillory::tools::AddToConnectionsConf},
                                  std::pair{folder / "conn.zcx", &quillory::tools::AddToConnZcx}}) {
    try {
      if (add(file, account, replace)) {
        std::cout << "Saved \"" << account.Name << "\" as a connection in " << file.string() << '\n';
      }
    } catch (const std::exception& e) {
      std::cerr << "quillory-saved-connection: " << file.string() << ": " << e.what() << '\n';
      status = 1;
    }
  }
  return status;
}
