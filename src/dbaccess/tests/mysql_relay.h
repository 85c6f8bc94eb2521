#pragma once

// A relay between a client and the test server on the loopback address,
// which can lose the server's answer to one statement: it passes the
// statement on, waits until the server has answered it, and then closes
// both sides without passing the answer back. The statement has run, but
// the client never hears so, as when a connection breaks at that moment.
//
//   test::MysqlRelay relay(server.port);
//   relay.LoseAnswerTo("COMMIT", 3);   // the third COMMIT's answer
//   connect the client to 127.0.0.1:relay.Port()
//
// Connections after the one cut are relayed whole.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillory::test {

class MysqlRelay {
 public:
  explicit MysqlRelay(int server_port) : server_port_(server_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~MysqlRelay() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  MysqlRelay(const MysqlRelay&) = delete;
  MysqlRelay& operator=(const MysqlRelay&) = delete;

  int Port() const { return port_; }

  // The answer to the `nth` statement (counted from 1 over every connection)
  // whose text starts with `sql` is lost, with the connection.
  void LoseAnswerTo(const std::string& sql, int nth) {
    std::lock_guard<std::mutex> lock(mutex_);
    sql_ = sql;
    nth_ = nth;
    seen_ = 0;
  }
  // The statements of that text seen so far.
  int Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  bool Cut() const { return cut_; }

 private:
  struct Link {
    int client = -1, server = -1;
    std::string from_client;  // bytes not yet passed on, cut at packets
  };

  static bool SendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  int ConnectServer() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server_port_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  static void Close(Link& l) {
    if (l.client >= 0) ::close(l.client);
    if (l.server >= 0) ::close(l.server);
    l.client = l.server = -1;
  }

  // Passes the whole packets the client sent; false when the link ends.
  bool PassClientPackets(Link& l) {
    while (l.from_client.size() >= 4) {
      const auto* h = reinterpret_cast<const unsigned char*>(l.from_client.data());
      const size_t len = h[0] | (h[1] << 8) | (h[2] << 16);
      if (l.from_client.size() < 4 + len) break;
      const bool query = h[3] == 0 && len >= 1 && h[4] == 0x03;
      bool lose = false;
      if (query) {
        const std::string text = l.from_client.substr(5, len - 1);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!cut_ && !sql_.empty() && text.compare(0, sql_.size(), sql_) == 0 && ++seen_ == nth_) lose = true;
      }
      if (!SendAll(l.server, l.from_client.data(), 4 + len)) return false;
      l.from_client.erase(0, 4 + len);
      if (lose) {
        // What the server answers until then is read and dropped (it has
        // answered when it stays silent a while), and the link ends.
        pollfd p{l.server, POLLIN, 0};
        char buf[4096];
        while (::poll(&p, 1, 500) > 0 && ::recv(l.server, buf, sizeof buf, 0) > 0) {
        }
        cut_ = true;
        return false;
      }
    }
    return true;
  }

  void Serve() {
    std::vector<Link> links;
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const Link& l : links) {
        fds.push_back({l.client, POLLIN, 0});
        fds.push_back({l.server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int c = ::accept(listener_, nullptr, nullptr);
        const int s = c >= 0 ? ConnectServer() : -1;
        if (s >= 0) {
          links.push_back({c, s, {}});
        } else if (c >= 0) {
          ::close(c);
        }
        continue;  // the table of descriptors changed
      }
      for (size_t i = 0; i < links.size(); ++i) {
        Link& l = links[i];
        bool open = true;
        char buf[65536];
        if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
          const ssize_t n = ::recv(l.client, buf, sizeof buf, 0);
          if (n <= 0) {
            open = false;
          } else {
            l.from_client.append(buf, static_cast<size_t>(n));
            open = PassClientPackets(l);
          }
        }
        if (open && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
          const ssize_t n = ::recv(l.server, buf, sizeof buf, 0);
          open = n > 0 && SendAll(l.client, buf, static_cast<size_t>(n));
        }
        if (!open) Close(l);
      }
      std::erase_if(links, [](const Link& l) { return l.client < 0; });
    }
    for (Link& l : links) Close(l);
  }

  int server_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string sql_;
  int nth_ = 0;
  int seen_ = 0;
};

}  // namespace quillory::test
