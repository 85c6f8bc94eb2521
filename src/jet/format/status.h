#pragma once

// Errors of the jet layer travel as a Status: an error code of the kind the
// Jet 4.0 provider reported (tested by number by the callers) and a precise
// description. A default Status is success.

#include <cstdint>
#include <string>
#include <utility>

namespace quillory::jet {

// Error codes, as 32-bit numbers.
inline constexpr uint32_t kErrAuthFailed = 0x80040E4D;     // wrong or missing database password
inline constexpr uint32_t kErrFail = 0x80004005;           // missing file, file or object in use, damaged file
inline constexpr uint32_t kErrInCommand = 0x80040E14;      // error in a statement

class Status {
 public:
  Status() = default;
  static Status Error(uint32_t code, std::string description) { return Status(code, std::move(description)); }

  bool ok() const { return code_ == 0; }
  explicit operator bool() const { return ok(); }
  uint32_t code() const { return code_; }
  const std::string& description() const { return description_; }

 private:
  Status(uint32_t code, std::string description) : code_(code), description_(std::move(description)) {}
  uint32_t code_ = 0;
  std::string description_;
};

}  // namespace quillory::jet
