#pragma once

// What the two conversion benchmarks share: the server they use, running a
// phase in a child process of its own (so that each peak of memory is that
// phase's), shell words for the command-line tools they compare with, and
// the result lines.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace quillory::bench {

struct Server {
  std::string host, user, password;
  int port = 0;
};

// The server named by QUILLORY_TEST_MYSQL_HOST, _PORT, _USER, _PASSWORD;
// exits with status 2 when one is not set (`script` sets them).
inline Server ServerFromEnvironment(const char* script) {
  Server s;
  const char* h = std::getenv("QUILLORY_TEST_MYSQL_HOST");
  const char* p = std::getenv("QUILLORY_TEST_MYSQL_PORT");
  const char* u = std::getenv("QUILLORY_TEST_MYSQL_USER");
  const char* w = std::getenv("QUILLORY_TEST_MYSQL_PASSWORD");
  if (!h || !p || !u || !w) {
    std::fprintf(stderr, "set QUILLORY_TEST_MYSQL_HOST/_PORT/_USER/_PASSWORD (%s does)\n", script);
    std::exit(2);
  }
  s.host = h;
  s.port = std::atoi(p);
  s.user = u;
  s.password = w;
  return s;
}

struct Result {
  double seconds = 0;
  long peak_kb = 0;
  int status = 0;
  double cpu_seconds = 0;  // user and system time of the child
};

// Runs `body` in a child process; its wall time, peak resident memory and
// processor time.
inline Result InChild(const std::function<int()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    const int status = body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  Result r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_kb = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return r;
}

// `s` as one word of a shell command.
inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The mariadb client's options that reach `s`, each a shell word.
inline std::string ClientOptions(const Server& s) {
  return "--host=" + ShellQuote(s.host) + " --port=" + std::to_string(s.port) + " --user=" + ShellQuote(s.user) +
         " --password=" + ShellQuote(s.password);
}

// One result line: `name` in a column `width` wide, time, rows per second,
// peak memory.
inline void Report(const char* name, int width, long rows, const Result& r) {
  std::printf("%-*s %8.2f s %12.0f rows/s  peak %8.1f MB%s\n", width, name, r.seconds,
              static_cast<double>(rows) / r.seconds, static_cast<double>(r.peak_kb) / 1024.0,
              r.status == 0 ? "" : "  (FAILED)");
}

}  // namespace quillory::bench
