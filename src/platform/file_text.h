#pragma once

// Small text files the program writes (task files, settings, logs) and the
// percent codes that keep an item of them on one line.

#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace quillory {

// A file of the program's own that cannot be what the program wrote (a
// line longer than any it writes): read as if it were missing. The text
// names the file and says so.
class DamagedFileError : public std::runtime_error {
 public:
  DamagedFileError(const std::filesystem::path& file, const std::string& why)
      : std::runtime_error("The file " + file.string() + " is damaged (" + why +
                           "); Quillory goes on as if it were missing.") {}
};

struct FileWriteOptions {
  // Readable by the owner only (0600), also when the file existed before;
  // otherwise a new file gets 0644 and an existing one keeps its mode.
  bool ownerOnly = true;
  // Adds to the end of the file instead of replacing what it holds.
  bool append = false;
};

// Writes `text` into the file at `path`, creating it when it is missing.
// Throws std::system_error with the cause when it cannot, and for a named
// pipe or a device at `path` (without waiting for a reader of the pipe).
void WriteFileText(const std::filesystem::path& path, std::string_view text, FileWriteOptions options = {});

// Throws std::system_error (invalid_argument) naming the first of `values`
// (what it is, the value) that holds a CR or LF: a value that is a line of
// its own in `file` could not be read back.
void RefuseLineBreaks(const std::filesystem::path& file,
                      std::initializer_list<std::pair<const char*, const std::string*>> values);

// Writes each character for which `needsCode` is true as "%" and two
// upper-case hex digits; the rest as it stands.
std::string PercentEncode(std::string_view text, bool (*needsCode)(char));

// `text` as one line of a log or a message: the characters that would end
// the line or rewrite it on a terminal (the C0 controls and DEL) shown as
// \n, \r, \t or \xHH, the C1 controls, the Unicode line and paragraph
// separators and the marks that turn the direction of the text after them
// (U+200E, U+200F, U+061C, U+202A to U+202E, U+2066 to U+2069) as \uHHHH.
// The rest stays as it is. For names and texts that come from outside (a
// server, a file) and go into a log or a message.
std::string EscapeControls(std::string_view text);

// Reads "%" and two hex digits (either case) back as that byte. With
// `coded`, only the characters it accepts are read back and any other
// "%" sequence is kept as it stands.
std::string PercentDecode(std::string_view text, bool (*coded)(char) = nullptr);

}  // namespace quillory
