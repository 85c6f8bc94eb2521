#pragma once

// conn.zcx: the remembered server connections of the MySQL-to-Access
// wizard, in the program's folder. Five lines per connection, each ended by
// CR LF: name, host, user, scrambled password, port. In a line, "%", CR and
// LF stand as "%25", "%0D" and "%0A", so every member reads back as it was
// written. The file is written readable by its owner only.

#include <filesystem>
#include <string>
#include <vector>

#include "mysql2access/module1.h"

namespace quillory {

std::filesystem::path SavedConnectionsFile();

// The connections of the file, in order. A missing file gives none. Each
// five lines make one record, whichever of them are empty; a group of five
// empty lines is no record. Throws DamagedFileError for a file that is no
// conn.zcx (a line longer than any the program writes, a file larger than
// any it writes, a folder, a pipe or a device) and for one that is there
// but cannot be read, so that nobody writes over it.
std::vector<SavedConnection> ReadSavedConnections(const std::filesystem::path& file);

// Replaces the file (built beside it, then renamed over it). False with a
// description when it cannot be written.
bool WriteSavedConnections(const std::filesystem::path& file, const std::vector<SavedConnection>& records,
                           std::string* error);

// Adds `record` at the end of the file unless a connection of that name is
// there (the same name exactly, as the window compares names): false then,
// and the file is left as it was. Throws std::system_error when the file
// cannot be written, DamagedFileError for a damaged file (left as it was).
bool AddSavedConnection(const std::filesystem::path& file, const SavedConnection& record);

}  // namespace quillory
