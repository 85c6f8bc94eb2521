/*
 * Writes whole texts to regular files through POSIX calls, and turns awkward characters into
 * printable codes and back. Percent codes can be reversed: PercentEncode and PercentDecode each
 * take a test for the characters concerned, and the two tests have to agree. EscapeControls goes
 * one way only, for display. The functions share no state, and WriteFileText does not look at its
 * text, so encoding or RefuseLineBreaks has to come before it.
 */
#include "platform/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace quillory {

void WriteFileText(const std::filesystem::path& path, std::string_view text, FileWriteOptions options) {
  // O_NONBLOCK: a named pipe nobody reads fails at once instead of hanging.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (options.append ? O_APPEND : O_TRUNC);
  // No object owns fd, so each throw between here and the final close has to close it first.
  int fd = ::open(path.c_str(), flags, options.ownerOnly ? 0600 : 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
  // The program's files are files: a pipe or a device would take the text
  // away, or block.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "cannot write " + path.string() + ": it is a named pipe or a device, not a file");
  }
  // A file that existed keeps its mode through O_CREAT: narrow it as well.
  if (options.ownerOnly && ::fchmod(fd, 0600) != 0) {
    // close can change errno, so the cause is saved before it.
    const int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), "cannot protect " + path.string());
  }
  size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than asked: if 4 of 10 go out, done becomes 4 and the next call
    // offers the remaining 6.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // A signal stopped the call before it wrote anything, so the same part is tried again.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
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

// needsCode has to accept '%' itself if the text is to survive a round trip: a literal "%41" left
// alone would decode to "A".
std::string PercentEncode(std::string_view text, bool (*needsCode)(char)) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (needsCode(c)) {
      // char may be signed, and a negative value would index outside kHex. Byte 0xE9 gives 14 and
      // 9, hence "%E9".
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
    // Both digits must lie inside the text, so a '%' among the last two characters is copied as it
    // stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexDigit(text[i + 1]);
      const int lo = HexDigit(text[i + 2]);
      const char c = static_cast<char>(hi * 16 + lo);
      // c means nothing when a digit is -1, so hi and lo are tested before coded sees it.
      if (hi >= 0 && lo >= 0 && (coded == nullptr || coded(c))) {
        out += c;
        // Decoded output is not scanned again: "%2541" becomes "%41", not "A".
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

namespace {

// The character at the start of `text` when it is one EscapeControls shows
// as \uHHHH: the line and paragraph separators, and the marks, embeddings,
// overrides and isolates that change the direction of the text after them.
// 0 for any other.
uint32_t ShownAsCode(std::string_view text) {
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xD8 && static_cast<unsigned char>(text[1]) == 0x9C) {
    return 0x061C;
  }
  if (text.size() < 3 || static_cast<unsigned char>(text[0]) != 0xE2) return 0;
  const unsigned char b1 = static_cast<unsigned char>(text[1]);
  const unsigned char b2 = static_cast<unsigned char>(text[2]);
  if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
  // Joins the payload bits of a three-byte UTF-8 sequence: E2 81 A6 gives 0x2000 | 0x40 | 0x26,
  // which is U+2066.
  const uint32_t code = 0x2000 | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
  const bool shown = code == 0x200E || code == 0x200F || (code >= 0x2028 && code <= 0x202E) ||
                     (code >= 0x2066 && code <= 0x2069);
  return shown ? code : 0;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F.
      const unsigned char d = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += kHex[d >> 4];
      out += kHex[d & 15];
    } else if (const uint32_t code = ShownAsCode(text.substr(i)); code != 0) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 15];
      // Skips the rest of the sequence, one byte for U+061C and two for the others; the loop's own
      // step covers the first.
      i += code < 0x800 ? 1 : 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace quillory
