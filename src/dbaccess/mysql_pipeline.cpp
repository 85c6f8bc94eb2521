// MYSQL_PIPELINE and MYSQL_CONNECTION::ExecuteEach: many statements, each
// its own, without a wait for the server between them.
//
// Every statement goes out as a command of its own (mysql_send_query) and
// the answers are read later (mysql_read_query_result) in the same order;
// the client library takes the sequence numbers of the answers as they
// come, so answers to several commands may be on their way at once. The
// server works on the statements already sent while the client builds the
// next ones, and never waits for a round trip between two statements.
//
// What may be under way is bounded, so neither side can end up waiting for
// the other with both sockets full: a few hundred statements and their
// bytes, and nothing more while the socket takes no more data. After a
// rejection the window shrinks (a table whose rows are all refused brings
// long error texts back) and it grows again with the statements that pass.
#include <mysql.h>
#include <poll.h>

#include <errmsg.h>

#include <algorithm>

#include "dbaccess/internal/mysql_session.h"
#include "dbaccess/mysql_connection.h"

namespace quillory {

namespace {

constexpr size_t kMaxWindow = 256;
constexpr size_t kMinWindow = 4;
constexpr size_t kMaxDueBytes = 256 << 10;

bool ConnectionGone(unsigned int err) {
  return err == CR_SERVER_GONE_ERROR || err == CR_SERVER_LOST || err == CR_COMMANDS_OUT_OF_SYNC;
}

}  // namespace

void mysql_detail::Session::SettlePipeline() {
  if (pipeline != nullptr) pipeline->Finish();
}

MYSQL_PIPELINE::MYSQL_PIPELINE(MYSQL_CONNECTION& connection, Done done)
    : connection_(connection), done_(std::move(done)), due_(kMaxWindow), window_(kMaxWindow) {
  mysql_detail::Session& s = *connection_.s_;
  bool compressed = false;
  for (const auto& o : s.options) compressed = compressed || o.option == kMySqlOptCompress;
  pipelined_ = s.state == 0 && s.handle && !compressed && s.pipeline == nullptr;
  if (pipelined_) s.pipeline = this;
}

MYSQL_PIPELINE::~MYSQL_PIPELINE() {
  Finish();
  if (connection_.s_->pipeline == this) connection_.s_->pipeline = nullptr;
}

bool MYSQL_PIPELINE::Writable() const {
  pollfd p{};
  p.fd = static_cast<int>(mysql_get_socket(connection_.s_->handle.get()));
  p.events = POLLOUT;
  return p.fd < 0 || (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0);
}

void MYSQL_PIPELINE::Send(std::string_view statement, uint64_t tag) {
  mysql_detail::Session& s = *connection_.s_;
  if (s.state != 0 || !s.handle) {
    // Closed, perhaps while answers were on their way: nothing is sent, and
    // the statement did not run.
    Finish();
    pipelined_ = false;
    done_(tag, CR_SERVER_GONE_ERROR, "Not connected to the server");
    return;
  }
  if (!pipelined_) {
    Finish();
    connection_.Execute(statement);
    done_(tag, s.error->Number(), s.error->Description());
    return;
  }
  // Room for this statement: when the window is full, the oldest half of
  // it is read, so that one wait brings many answers. A long statement may
  // go out while a few short ones are due: their answers are short.
  if (due_count_ >= window_ || due_bytes_ >= kMaxDueBytes) {
    while (due_count_ > 0 && (due_count_ > window_ / 2 || due_bytes_ > kMaxDueBytes / 2)) ReadOne();
  }
  while (due_count_ > 0 && !Writable()) ReadOne();
  if (!pipelined_) {
    Send(statement, tag);
    return;
  }

  s.queryString.assign(statement);
  MYSQL* h = s.handle.get();
  if (mysql_send_query(h, statement.data(), static_cast<unsigned long>(statement.size())) != 0) {
    // The answers already under way are still read; then this statement
    // and those after it run one by one.
    Finish();
    s.error->Clear();
    s.CheckError();
    if (s.error->Number() == 0) s.error->SetError(-1, "Lost connection to the server");
    pipelined_ = false;
    done_(tag, s.error->Number(), s.error->Description());
    return;
  }
  due_[(due_first_ + due_count_) % due_.size()] = Due{tag, statement.size()};
  ++due_count_;
  due_bytes_ += statement.size();
}

void MYSQL_PIPELINE::ReadOne() {
  mysql_detail::Session& s = *connection_.s_;
  const Due due = due_[due_first_];
  due_first_ = (due_first_ + 1) % due_.size();
  --due_count_;
  due_bytes_ -= due.bytes;
  MYSQL* h = s.handle.get();
  s.error->Clear();
  if (h == nullptr) {
    s.error->SetError(CR_SERVER_LOST, "Lost connection to the server");
    pipelined_ = false;
    done_(due.tag, s.error->Number(), s.error->Description());
    return;
  }
  if (mysql_read_query_result(h) == 0) {
    if (mysql_field_count(h) > 0) mysql_detail::MysqlResult result(mysql_store_result(h));
    if (++successes_ >= window_) {
      window_ = std::min(kMaxWindow, window_ * 2);
      successes_ = 0;
    }
    done_(due.tag, 0, std::string());
    return;
  }
  s.CheckError();
  if (s.error->Number() == 0) s.error->SetError(-1, "Lost connection to the server");
  window_ = std::max(kMinWindow, window_ / 4);
  successes_ = 0;
  if (ConnectionGone(mysql_errno(h))) pipelined_ = false;
  done_(due.tag, s.error->Number(), s.error->Description());
}

void MYSQL_PIPELINE::Read(size_t count) {
  for (; count > 0 && due_count_ > 0; --count) ReadOne();
}

void MYSQL_PIPELINE::Finish() {
  while (due_count_ > 0) ReadOne();
}

void MYSQL_CONNECTION::ExecuteEach(
    const std::vector<std::string>& statements,
    const std::function<void(size_t index, int32_t number, const std::string& text)>& done) {
  if (statements.empty()) return;
  int32_t last_number = 0;
  std::string last_text;
  {
    MYSQL_PIPELINE pipeline(*this, [&](uint64_t tag, int32_t number, const std::string& text) {
      last_number = number;
      last_text = text;
      done(static_cast<size_t>(tag), number, text);
    });
    for (size_t i = 0; i < statements.size(); ++i) pipeline.Send(statements[i], i);
  }
  s_->error->Clear();
  if (last_number != 0) s_->error->SetError(last_number, last_text);
}

}  // namespace quillory
