#include "platform/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quillory {

void WriteFileText(const std::filesystem::path& path, std::string_view text, FileWriteOptions options) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.append ? O_APPEND : O_TRUNC);
  int fd = ::open(path.c_str(), flags, options.ownerOnly ? 0600 : 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
  // A file that existed keeps its mode through O_CREAT: narrow it as well.
  if (options.ownerOnly && ::fchmod(fd, 0600) != 0) {
    const int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), "cannot protect " + path.string());
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
}

void RefuseLineBreaks(const std::filesystem::path& file,
                      std::initializer_list<std::pair<const char*, const std::string*>> values) {
  for (const auto& [what, value] : values) {
    if (value->find_first_of("\r\n") != std::string::npos) {
      throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                              "cannot write " + file.string() + ": the " + what + " holds a line break");
    }
  }
}

std::string PercentEncode(std::string_view text, bool (*needsCode)(char)) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (needsCode(c)) {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text, bool (*coded)(char)) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexDigit(text[i + 1]);
      const int lo = HexDigit(text[i + 2]);
      const char c = static_cast<char>(hi * 16 + lo);
      if (hi >= 0 && lo >= 0 && (coded == nullptr || coded(c))) {
        out += c;
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace quillory
