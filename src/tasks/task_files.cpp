/*
 * Turns task file names into paths, reads the files line by line, and converts single items
 * between text and values. ReadTaskLine is the one line reader: ReadFirstTaskItem uses it and
 * takes an overlong line as no item, while ReadSettingsLine uses it and reports trouble as
 * DamagedFileError with the file's name. TaskFileDamage works on a raw block instead, because it
 * judges files that may hold no lines at all. The functions keep no state between calls; the
 * position in a file is the caller's stream.
 */
#include "tasks/task_files.h"

#include <QStringDecoder>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/app_paths.h"
#include "platform/file_text.h"

namespace quillory {

namespace {

// The percent sign is coded too, since it starts each code: a password byte "%" left plain,
// followed by two hex digits, would be decoded into something else.
bool PasswordNeedsCode(char c) { return c == '\r' || c == '\n' || c == '\0' || c == '%'; }

// The result is a view into the caller's text, so it must not outlive that text. CR and LF are not
// trimmed.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// For "a\nb" the calls give "a", then "b" with eofbit set, then false. A file that ends in LF
// gives no extra empty line, and an empty line in the middle returns true with an empty string, so
// callers must test the result and not the text.
bool ReadTaskLine(std::istream& in, std::string* line) {
  line->clear();
  std::streambuf* buf = in.rdbuf();
  if (buf == nullptr || !in.good()) {
    in.setstate(std::ios::failbit);
    return false;
  }
  bool any = false;
  for (;;) {
    // Reading from the buffer directly lets an exception of the buffer reach the caller; the
    // stream's own read functions would catch it and only set badbit. ReadSettingsLine relies on
    // this.
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      // A last line without LF still counts as read, so only eofbit is set; the next call then
      // stops at the good() test above.
      in.setstate(any ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
      if (!any) return false;
      break;
    }
    any = true;
    if (c == '\n') break;
    // The line end's CR may follow a line of the longest length.
    if (line->size() > kMaxTaskLineBytes || (line->size() == kMaxTaskLineBytes && c != '\r')) {
      in.setstate(std::ios::failbit);
      throw std::length_error("a line of the task file is longer than " + std::to_string(kMaxTaskLineBytes) +
                              " characters");
    }
    line->push_back(static_cast<char>(c));
  }
  // Only one CR is dropped, so "a\r\r\n" gives "a\r".
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// The checks run before the open because they decide whether opening is harmless. stat() follows
// symbolic links, so type and size are those of the target.
bool OpenSettingsFile(const std::filesystem::path& file, std::ifstream& in) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  // A file that is there but cannot be read (another owner's, after a run
  // as root): its contents are unknown, so it must not be written over.
  if (::access(file.c_str(), R_OK) != 0) {
    throw DamagedFileError(file, std::string("it cannot be read: ") + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) throw DamagedFileError(file, "it is a folder");
  if (!S_ISREG(st.st_mode)) throw DamagedFileError(file, "it is a named pipe or a device, not a file");
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxSettingsFileBytes) {
    throw DamagedFileError(file, "it is larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes");
  }
  in.open(file, std::ios::binary);
  return in.is_open();
}

// Callers get one exception type for a damaged file, whichever way the reading went wrong.
bool ReadSettingsLine(const std::filesystem::path& file, std::istream& in, std::string* line) {
  try {
    return ReadTaskLine(in, line);
  } catch (const std::length_error&) {
    throw DamagedFileError(file, "a line is longer than " + std::to_string(kMaxTaskLineBytes) + " characters");
  } catch (const std::ios_base::failure&) {
    // The stream's buffer throws for an error of the read itself.
    throw DamagedFileError(file, "it cannot be read");
  }
}

// Appending the ending as text also keeps dots in a name: "v1.2" becomes "v1.2.kvt", where
// replacing the extension would lose ".2". The name is not checked here; that is the job of
// TaskNameProblem.
std::filesystem::path TaskFilePath(const std::filesystem::path& folder, const std::string& taskName) {
  // Concatenated, not joined: a name that starts with "/" still stays inside
  // the folder.
  return std::filesystem::path(folder.string() + "/" + taskName + ".kvt");
}

std::filesystem::path TaskFilePath(const std::string& taskName) { return TaskFilePath(AppFolder(), taskName); }

std::string TaskNameProblem(const std::string& taskName) {
  if (taskName.find('/') != std::string::npos) {
    return "the task name \"" + taskName + "\" holds a \"/\"; a task name names a task file in the program's folder";
  }
  if (taskName == "." || taskName == "..") {
    return "\"" + taskName + "\" is not a task name; a task name names a task file in the program's folder";
  }
  return std::string();
}

std::string ReadFirstTaskItem(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string item;
  try {
    if (!in || !ReadTaskLine(in, &item)) return std::string();
  } catch (const std::length_error&) {
    return std::string();
  }
  // A file saved by an editor that marks UTF-8.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // The mark has to go before the quote test, or a quoted first item would not be seen as quoted.
  if (item.starts_with(kByteOrderMark)) item.erase(0, kByteOrderMark.size());
  // A quoted item: the text up to the next double quote.
  if (!item.empty() && item.front() == '"') {
    const std::size_t close = item.find('"', 1);
    // The closing quote's index is one more than the text's length: in "ab" with its quotes it is
    // 3, so 2 characters are taken. Without a closing quote the rest of the line is the item.
    item = item.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return item;
}

std::string TaskFileDamage(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(64 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Cut to what was really read, or the zero bytes the buffer was filled with would be reported as
  // binary data. A missing or empty file leaves nothing here and so gives no complaint.
  head.resize(static_cast<std::size_t>(in.gcount()));
  // A read that fails (not the end of the file): the line reader would
  // throw from inside the stream.
  if (in.bad()) return "it cannot be read";
  if (const std::size_t zero = head.find('\0'); zero != std::string::npos) {
    return "it holds binary data (a zero byte at offset " + std::to_string(zero) + ")";
  }
  const std::string_view first = std::string_view(head).substr(0, head.find('\n'));
  for (const char ch : first) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) return "its first line is no text (control characters)";
  }
  QStringDecoder utf8(QStringDecoder::Utf8);
  // The assignment to a QString is what runs the decoder; the call alone returns an object that
  // decodes when converted. The decoder keeps its state, so a character cut off by the end of the
  // 64 KiB block is no error.
  const QString decoded = utf8(QByteArrayView(first.data(), static_cast<qsizetype>(first.size())));
  if (utf8.hasError()) return "its first line is no text (bytes that are no UTF-8)";
  return std::string();
}

std::string LogPathProblem(const std::filesystem::path& path) {
  if (!path.is_absolute()) return "The log file destination must be a full path, beginning with /";
  std::error_code ec;
  // With an error code the test does not throw, and a log file that does not exist yet passes.
  if (std::filesystem::is_directory(path, ec)) return "The log file destination is a folder: " + path.string();
  return {};
}

std::string EncodePasswordLine(std::string_view scrambled) { return PercentEncode(scrambled, PasswordNeedsCode); }

std::string DecodePasswordLine(std::string_view line) { return PercentDecode(line); }

std::optional<bool> ParseTaskBool(std::string_view text) {
  std::string_view t = TrimBlanks(text);
  // Only the text is lowered, so the word passed in must be lower case.
  auto equals_nocase = [&](std::string_view word) {
    if (t.size() != word.size()) return false;
    for (size_t i = 0; i < t.size(); ++i) {
      char a = t[i], b = word[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (a != b) return false;
    }
    return true;
  };
  if (equals_nocase("true")) return true;
  if (equals_nocase("false")) return false;
  double number = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), number);
  // The number must fill the whole text: "0.0" is false and "-1" is true, but "1 day" and "+1"
  // give nullopt, as from_chars accepts no plus sign.
  if (ec == std::errc() && end == t.data() + t.size() && !t.empty()) return number != 0;
  return std::nullopt;
}

int64_t LeadingNumber(std::string_view text) {
  std::string_view t = TrimBlanks(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  int64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') break;
    // Stops while value * 10 + 9 still fits into 64 bits, so the next line cannot overflow. The
    // loop also ends at the first character that is no digit: "12 files" gives 12, and "- 5" gives
    // 0.
    if (value > (INT64_MAX - 9) / 10) break;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

}  // namespace quillory
