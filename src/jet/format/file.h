#pragma once

// The file under a database, behind a small interface so that tests can run
// on in-memory files and inject read errors.

#include <cstdint>
#include <memory>
#include <string>

#include "jet/format/status.h"

namespace quillory::jet {

class File {
 public:
  virtual ~File() = default;
  // Reads exactly n bytes at offset; a short read is an error.
  virtual Status ReadAt(uint64_t offset, size_t n, uint8_t* out) = 0;
  virtual uint64_t Size() const = 0;
};

// Opens a file for reading and takes a shared lock on it, so that a program
// holding an exclusive lock (a writer) makes the open fail, and a writer
// cannot lock the file while it is read. Errors carry kErrFail.
Status OpenFileForRead(const std::string& path, std::unique_ptr<File>* out);
std::unique_ptr<File> NewMemoryFile(std::string contents);

}  // namespace quillory::jet
