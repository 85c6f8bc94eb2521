#pragma once

// Internals of the MySQL client objects: the owners of the client library's
// handles, and the state of one connection that the MYSQL_CONNECTION and the
// recordsets it handed out share. A recordset refers to the state through a
// weak pointer, so a recordset used after its connection is gone does
// nothing harmful.

#include <mysql.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbaccess/mysql_err.h"

namespace quillory {

class MYSQL_RS;
class MYSQL_PIPELINE;

namespace mysql_detail {

// Owns one client connection handle.
class MysqlHandle {
 public:
  MysqlHandle() = default;
  explicit MysqlHandle(MYSQL* h) : h_(h) {}
  MysqlHandle(const MysqlHandle&) = delete;
  MysqlHandle& operator=(const MysqlHandle&) = delete;
  MysqlHandle(MysqlHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  MysqlHandle& operator=(MysqlHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~MysqlHandle() { reset(); }

  MYSQL* get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() noexcept {
    if (h_ != nullptr) mysql_close(h_);
    h_ = nullptr;
  }

 private:
  MYSQL* h_ = nullptr;
};

// Owns one buffered result.
class MysqlResult {
 public:
  MysqlResult() = default;
  explicit MysqlResult(MYSQL_RES* r) : r_(r) {}
  MysqlResult(const MysqlResult&) = delete;
  MysqlResult& operator=(const MysqlResult&) = delete;
  MysqlResult(MysqlResult&& o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
  MysqlResult& operator=(MysqlResult&& o) noexcept {
    if (this != &o) {
      reset();
      r_ = std::exchange(o.r_, nullptr);
    }
    return *this;
  }
  ~MysqlResult() { reset(); }

  MYSQL_RES* get() const { return r_; }
  explicit operator bool() const { return r_ != nullptr; }
  void reset() noexcept {
    if (r_ != nullptr) mysql_free_result(r_);
    r_ = nullptr;
  }

 private:
  MYSQL_RES* r_ = nullptr;
};

// A zero-terminated text of the library; empty for a null address.
inline std::string ReadCString(const char* p) { return p != nullptr ? std::string(p) : std::string(); }

// Clamps a 64-bit count of the library to the 32-bit counts of the objects.
inline int32_t ClampCount(uint64_t n) {
  if (n == static_cast<uint64_t>(-1)) return -1;
  return n > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

struct ConnectionOption {
  int32_t option = 0;
  std::string value;
};

class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one statement into `rs`; writes *affected when a statement was
  // sent. Nothing is sent for a blank statement or a closed connection.
  void ExecuteInto(MYSQL_RS& rs, std::string_view statement, int32_t* affected);
  void CheckError();
  void ReleaseHandle();

  std::shared_ptr<MYSQL_ERR> error = std::make_shared<MYSQL_ERR>();
  std::vector<ConnectionOption> options;
  std::string hostname;
  std::string username;
  std::string password;
  std::string dbName;
  int32_t port = 0;
  int32_t clientFlags = 0;
  int32_t state = 1;
  MysqlHandle handle;
  std::string queryString;
  bool autoUpdate = false;
  std::shared_ptr<MYSQL_RS> shared;
  // The pipeline with answers on their way, if any: anything else that
  // talks to the server first has it read them (SettlePipeline).
  MYSQL_PIPELINE* pipeline = nullptr;
  void SettlePipeline();
};

}  // namespace mysql_detail
}  // namespace quillory
