/*
 * Checks file writing on real files, and percent codes and control escapes against tables of input
 * and wanted output. The file tests take a path from Scratch, write through WriteFileText, then
 * read the bytes and permission bits back with Contents and Mode. The scratch folder carries the
 * process id, so test programs running side by side do not share files.
 */
#include "platform/file_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace quillory {
namespace {

// Removes what an earlier test left under this name, so the returned path does not exist yet; its
// folder does.
std::filesystem::path Scratch(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / ("file-text-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::remove(dir / name);
  return dir / name;
}

std::string Contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mask drops the file type bits, which stat reports in the same number. If stat fails, the
// zeroed struct gives 0.
unsigned Mode(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(WriteFileText, ReplacesOrAppendsAndNarrowsAnExistingFile) {
  const auto p = Scratch("log.txt");
  { std::ofstream(p) << "old\n"; }
  // chmod sets the wide mode outright, because the mode of a newly created file depends on the
  // umask.
  ASSERT_EQ(::chmod(p.c_str(), 0664), 0);
  WriteFileText(p, "first\r\n");
  EXPECT_EQ(Contents(p), "first\r\n");
  EXPECT_EQ(Mode(p), 0600u) << "a file that existed is narrowed too";
  WriteFileText(p, "second\r\n", {.append = true});
  EXPECT_EQ(Contents(p), "first\r\nsecond\r\n");
}

TEST(WriteFileText, SharedFileKeepsTheModeItHad) {
  const auto p = Scratch("settings.conf");
  WriteFileText(p, "a", {.ownerOnly = false});
  // Group and other bits of a new file may vary with the umask, so only the owner's are compared.
  EXPECT_EQ(Mode(p) & 0600, 0600u);
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  WriteFileText(p, "b", {.ownerOnly = false});
  EXPECT_EQ(Mode(p), 0640u);
  EXPECT_EQ(Contents(p), "b");
}

TEST(WriteFileText, ThrowsWithThePathWhenItCannotWrite) {
  // Scratch creates no entry of its own, so the parent folder of this path is missing and the file
  // cannot be opened.
  const auto p = Scratch("no-such-folder") / "task.kvt";
  try {
    WriteFileText(p, "x");
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(p.string()), std::string::npos) << e.what();
  }
}

// "%" has to be among the chosen characters: a literal "%0A" becomes "%250A" and so stays distinct
// from an encoded line break.
bool LineBreakOrPercent(char c) { return c == '%' || c == '\r' || c == '\n'; }

TEST(PercentCodes, EncodeOnlyTheChosenCharacters) {
  EXPECT_EQ(PercentEncode("a%b\r\nc;", LineBreakOrPercent), "a%25b%0D%0Ac;");
  // The explicit length keeps the NUL, and \xFF covers a char that is negative where char is
  // signed.
  EXPECT_EQ(PercentEncode(std::string("\xFF\0", 2), [](char) { return true; }), "%FF%00");
  EXPECT_EQ(PercentEncode("", LineBreakOrPercent), "");
}

TEST(PercentCodes, Decode) {
  struct Case {
    const char* text;
    bool chosenOnly;
    std::string want;
  };
  const Case cases[] = {
      {"a%25b%0d%0Ac", false, "a%b\r\nc"},
      {"a%25b%0d%0Ac", true, "a%b\r\nc"},
      {"%41%3B", false, "A;"},
      {"%41%3B", true, "%41%3B"},  // codes the encoder never writes stay as they are
      {"100%", false, "100%"},
      {"%2", false, "%2"},
      {"%zz%2G", false, "%zz%2G"},
      {"%00", false, std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    // With no predicate, each well-formed code is decoded; with one, "%41" stays because "A" is
    // not a chosen character.
    EXPECT_EQ(PercentDecode(c.text, c.chosenOnly ? LineBreakOrPercent : nullptr), c.want) << c.text << " " << c.chosenOnly;
  }
}

TEST(EscapeControls, KeepsATextOnOneLine) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // The length 22 in the NUL case counts each byte up to the final \x7F and has to follow changes
  // to that text. C2 85 and C2 9F are control characters, while C2 A0 lies just past their range
  // and stays.
  const Case cases[] = {
      {"plain 'name' \\ with \xC3\xA4 and \xE2\x82\xAC", "plain 'name' \\ with \xC3\xA4 and \xE2\x82\xAC"},
      {"two\nlines\r\n", "two\\nlines\\r\\n"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0bell\a esc\x1B[2J del\x7F", 22), "nul\\x00bell\\x07 esc\\x1B[2J del\\x7F"},
      {"next line \xC2\x85 c1 \xC2\x9F nbsp \xC2\xA0", "next line \\u0085 c1 \\u009F nbsp \xC2\xA0"},
      {"ls \xE2\x80\xA8 ps \xE2\x80\xA9 dagger \xE2\x80\xA0", "ls \\u2028 ps \\u2029 dagger \xE2\x80\xA0"},
      {"cut \xC2", "cut \xC2"},
      // Marks that turn the rest of the line around on the screen (a name
      // could make a log line read as another): shown, not obeyed. Hebrew
      // and Arabic letters stay.
      {"rlo \xE2\x80\xAE'x' done\xE2\x80\xAC rlm \xE2\x80\x8F lrm \xE2\x80\x8E alm \xD8\x9C "
       "isolate \xE2\x81\xA6x\xE2\x81\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB3",
       "rlo \\u202E'x' done\\u202C rlm \\u200F lrm \\u200E alm \\u061C isolate \\u2066x\\u2069 "
       "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB3"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace quillory
