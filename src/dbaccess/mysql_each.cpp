// MYSQL_CONNECTION::ExecuteEach: many statements, few exchanges.
//
// The statements travel joined in one multi-statement text. The server runs
// them in order and stops at the first one it rejects; that one is reported
// and the rest are sent again. After a rejection the batches shrink, so a
// table whose rows are all refused costs no more than sending them singly.
#include <mysql.h>

#include <errmsg.h>

#include <algorithm>
#include <optional>

#include "dbaccess/internal/mysql_session.h"
#include "dbaccess/mysql_connection.h"

namespace quillory {

namespace {

constexpr size_t kMaxBatchStatements = 256;
constexpr size_t kMaxBatchBytes = 1 << 20;

// Switches multi-statement texts on for the time of one call.
class MultiStatements {
 public:
  explicit MultiStatements(MYSQL* h) : h_(h) { on_ = mysql_set_server_option(h_, MYSQL_OPTION_MULTI_STATEMENTS_ON) == 0; }
  ~MultiStatements() {
    if (on_) mysql_set_server_option(h_, MYSQL_OPTION_MULTI_STATEMENTS_OFF);
  }
  bool on() const { return on_; }

 private:
  MYSQL* h_;
  bool on_ = false;
};

}  // namespace

void MYSQL_CONNECTION::ExecuteEach(
    const std::vector<std::string>& statements,
    const std::function<void(size_t index, int32_t number, const std::string& text)>& done) {
  mysql_detail::Session& s = *s_;
  if (statements.empty()) return;
  MYSQL* h = s.state == 0 ? s.handle.get() : nullptr;
  std::optional<MultiStatements> multi;
  if (h != nullptr) multi.emplace(h);
  if (h == nullptr || !multi->on()) {
    for (size_t i = 0; i < statements.size(); ++i) {
      Execute(statements[i]);
      done(i, s.error->Number(), s.error->Description());
    }
    return;
  }
  s.error->Clear();
  size_t next = 0;
  size_t batch_limit = kMaxBatchStatements;
  std::string text;
  while (next < statements.size()) {
    text.clear();
    size_t end = next;
    while (end < statements.size() && end - next < batch_limit &&
           (end == next || text.size() + statements[end].size() <= kMaxBatchBytes)) {
      text += statements[end];
      ++end;
    }
    s.queryString = statements[end - 1];
    size_t current = next;
    int status = mysql_real_query(h, text.data(), static_cast<unsigned long>(text.size()));
    bool failed = false;
    for (;;) {
      if (status != 0) {
        s.error->Clear();
        s.CheckError();
        if (s.error->Number() == 0) s.error->SetError(-1, "Lost connection to the server");
        done(current, s.error->Number(), s.error->Description());
        failed = true;
        break;
      }
      mysql_detail::MysqlResult result(mysql_store_result(h));
      s.error->Clear();
      done(current, 0, std::string());
      ++current;
      status = mysql_next_result(h);
      if (status == -1) break;
      if (status > 0) continue;  // reported at the top of the loop
    }
    next = current + (failed ? 1 : 0);
    batch_limit = failed ? std::max<size_t>(1, batch_limit / 4) : std::min(kMaxBatchStatements, batch_limit * 2);
    const unsigned int err = failed ? mysql_errno(h) : 0;
    if (err == CR_SERVER_GONE_ERROR || err == CR_SERVER_LOST) {
      // The connection went away: report the rest one by one.
      for (; next < statements.size(); ++next) {
        Execute(statements[next]);
        done(next, s.error->Number(), s.error->Description());
      }
    }
  }
}

}  // namespace quillory
