#pragma once

// The last error of a MYSQL_CONNECTION: the client library's error number
// (0 = none, -1 = no client handle could be obtained) and its text.

#include <cstdint>
#include <string>
#include <utility>

namespace quillory {

class MYSQL_ERR {
 public:
  int32_t Number() const { return number_; }
  const std::string& Description() const { return description_; }
  void Clear() {
    description_.clear();
    number_ = 0;
  }

  // Used inside the client layer.
  void SetError(int32_t number, std::string description) {
    number_ = number;
    description_ = std::move(description);
  }
  void SetNumber(int32_t number) { number_ = number; }
  void SetDescription(std::string description) { description_ = std::move(description); }

 private:
  int32_t number_ = 0;
  std::string description_;
};

}  // namespace quillory
