/*
 * Checks the path from command line to exit status: arguments are joined to a task name, RunTask
 * finds the task file under QUILLORY_HOME, judges its content and calls one of two runners. The
 * TaskDispatch fixture replaces both runners in the global EntryPoints() with lambdas that append
 * their name to ran_, so a test sees which runner ran, and how often, without a real conversion.
 * Messages are sent to standard error, where the tests capture them and mostly compare the whole
 * text. Plain tests cover the line reader, the joining of arguments and the choice of display
 * platforms, which need no folder or runner.
 */
#include "shell/task_dispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/entry_points.h"
#include "shell/startup.h"
#include "ui/message.h"
#include "ui/program.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// Both CR LF and a bare LF end a line and are dropped. An empty line is still a line, returned as
// true with "", and so is a last line without a line end; false means only that the input is used
// up.
TEST(TaskLineReader, SplitsLines) {
  std::istringstream in(
      "version=3.0\r\n"
      "C:\\data,old\\shop.mdb\r\n"
      "\r\n"
      "say \"hi\"\n"
      "last without line end");
  const std::vector<std::string> expected = {"version=3.0", "C:\\data,old\\shop.mdb", "", "say \"hi\"",
                                             "last without line end"};
  std::string line;
  for (const std::string& want : expected) {
    // ASSERT rather than EXPECT: after a failed read the comparison below would look at a stale
    // line.
    ASSERT_TRUE(ReadTaskLine(in, &line)) << want;
    EXPECT_EQ(line, want);
  }
  EXPECT_FALSE(ReadTaskLine(in, &line));
}

// The reader leaves quotes in place, although RunTask takes a quoted True for True. The line end
// after __FIELDS does not yield a further empty line.
TEST(TaskLineReader, KeepsQuotes) {
  std::istringstream in("\"Orders\";orders\r\n__FIELDS\r\n");
  std::string line;
  ASSERT_TRUE(ReadTaskLine(in, &line));
  EXPECT_EQ(line, "\"Orders\";orders");
  ASSERT_TRUE(ReadTaskLine(in, &line));
  EXPECT_EQ(line, "__FIELDS");
  EXPECT_FALSE(ReadTaskLine(in, &line));
}

class TaskDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Test processes that run side by side need different values here, because SetUp empties the
    // folder below this path.
    const char* tmp = std::getenv("QUILLORY_TEST_TMP");
    folder_ = fs::path(tmp != nullptr ? tmp : "/tmp/quillory-shell-test") / "dispatch";
    // remove_all deletes a symbolic link itself and not its target, so the link to /proc/self/mem
    // that a test leaves here does no harm.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ::setenv("QUILLORY_HOME", folder_.c_str(), 1);
    MyMessage::SetChannel(MyMessage::Channel::StderrOnly);
    // The lambda reads result_ when it is called, so a test can set the status after SetUp.
    EntryPoints().DunCmdConvert = [this] {
      ran_ += "dun";
      return result_;
    };
    EntryPoints().VornCmdConvert = [this] {
      ran_ += "vorn";
      return result_;
    };
  }
  void TearDown() override {
    // The lambdas hold a pointer to this fixture, which gtest destroys after the test; left in the
    // global table they would dangle.
    EntryPoints() = NotBuiltEntryPoints();
    MyMessage::SetChannel(MyMessage::Channel::Dialog);
    ::unsetenv("QUILLORY_HOME");
  }
  void Write(const std::string& name, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // RunTask opens the file.
    std::ofstream(folder_ / name, std::ios::binary) << content;
  }

  fs::path folder_;
  std::string ran_;
  int result_ = kExitOk;
};

// Only a first line that is exactly True, after a byte order mark and enclosing quotes are set
// aside, picks "vorn". Case, a trailing blank and a leading empty line all count, so "True " and
// "\r\nTrue" go to "dun", as does an empty file.
TEST_F(TaskDispatch, FirstItemPicksTheRunner) {
  struct Case {
    const char* content;
    const char* runner;
  };
  const Case cases[] = {
      {"True\r\nrest\r\n", "vorn"},
      {"True", "vorn"},
      {"\"True\"\r\n", "vorn"},
      {"\xEF\xBB\xBFTrue\r\n", "vorn"},
      {"true\r\n", "dun"},
      {"TRUE\r\n", "dun"},
      {"True \r\n", "dun"},
      {"version=3.0\r\nFalse\r\n", "dun"},
      {"", "dun"},
      {"\r\nTrue\r\n", "dun"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Write("shoptsk.kvt", c.content);
    ran_.clear();
    EXPECT_EQ(RunTask("shoptsk"), kExitOk);
    EXPECT_EQ(ran_, c.runner);
  }
}

// A file that is no text is no task file of an earlier version: it is
// damaged (status 1, the reason on standard error) and no runner sees it.
TEST_F(TaskDispatch, BinaryDataIsADamagedTaskFile) {
  struct Case {
    std::string content;
    std::string why;  // empty: a runner takes it
  };
  const std::string binary = "it holds binary data (a zero byte at offset ";
  // Strings with zero bytes need an explicit length, or they would end at the first zero. Offsets
  // count from 0: in "True\r\nv3\r\n\0" ten bytes precede the zero, hence 10. A zero byte is
  // reported wherever it stands, before the first line is judged, but the other checks look at the
  // first line only: \xFF\x01 on the second line passes. A tab counts as text.
  const Case cases[] = {
      {std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), binary + "8)"},
      {std::string("True\r\nv3\r\n\0", 11), binary + "10)"},
      {std::string("\xFF\xFEv\0e\0r\0", 8), binary + "3)"},  // UTF-16
      {"\x7F""ELF\x02\x01\x01", "its first line is no text (control characters)"},
      {"gar\x1B[2Jbage\nversion=3.0\n", "its first line is no text (control characters)"},
      {"\xC3\x28\xA0\xA1\r\nmore", "its first line is no text (bytes that are no UTF-8)"},
      {"version=2.5\r\n\xFF\x01\r\n", ""},
      {"\xEF\xBB\xBFTrue\r\n", ""},
      {"True\tx\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Write("t.kvt", c.content);
    ran_.clear();
    testing::internal::CaptureStderr();
    const int status = RunTask("t");
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.why.empty()) {
      EXPECT_EQ(status, kExitOk);
      EXPECT_FALSE(ran_.empty());
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(status, kExitTaskFailed);
      EXPECT_EQ(ran_, "");
      EXPECT_EQ(err, "Quillory: the task file " + (folder_ / "t.kvt").string() + " is damaged: " + c.why + "\n");
    }
  }
  // A file whose reading fails (the kernel's file of the process's memory
  // fails at its first page): the stream's exception ended the program.
  fs::remove(folder_ / "t.kvt");
  // The link takes the name of the file removed just before, as create_symlink fails on an
  // existing path.
  fs::create_symlink("/proc/self/mem", folder_ / "t.kvt");
  ran_.clear();
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunTask("t"), kExitTaskFailed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quillory: the task file " + (folder_ / "t.kvt").string() + " is damaged: it cannot be read\n");
  EXPECT_EQ(ran_, "");
}

TEST_F(TaskDispatch, NameIsUsedAsItStands) {
  Write("my task.kvt", "True\r\n");
  EXPECT_EQ(RunTask("my task"), kExitOk);
  EXPECT_EQ(ran_, "vorn");
}

// outside.kvt and sub/t.kvt exist, so their refusal comes from the "/" in the name and not from a
// missing file. A directory named folder.kvt counts as no task file, and "other " keeps its blank
// instead of finding other.kvt.
TEST_F(TaskDispatch, MissingOrOutsideTaskFileIsRefused) {
  fs::create_directories(folder_ / "folder.kvt");
  fs::create_directories(folder_ / "sub");
  Write("other.kvt", "True\r\n");
  Write("sub/t.kvt", "True\r\n");
  // A task file beside the program's folder, which a name with "../" would reach.
  std::ofstream(folder_.parent_path() / "outside.kvt", std::ios::binary) << "True\r\n";
  const std::string outside = "; a task name names a task file in the program's folder";
  struct Case {
    std::string name;
    std::string why;
  };
  const Case cases[] = {
      {"nosuch", "there is no task file " + (folder_ / "nosuch.kvt").string()},
      {"folder", "there is no task file " + (folder_ / "folder.kvt").string()},
      {"other ", "there is no task file " + (folder_ / "other .kvt").string()},
      {"", "there is no task file " + folder_.string() + "/.kvt"},
      {"../outside", "the task name \"../outside\" holds a \"/\"" + outside},
      {"sub/t", "the task name \"sub/t\" holds a \"/\"" + outside},
      {"/sub/t", "the task name \"/sub/t\" holds a \"/\"" + outside},
      {"..", "\"..\" is not a task name" + outside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunTask(c.name), kExitBadCommandLine);
    // The blank before the first line feed is part of the expected text.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "command line is not correct \nQuillory: " + c.why + "\n");
    EXPECT_EQ(ran_, "");
  }
}

// While a run of a task holds its lock, a second run of the same task stops
// at once; another task runs.
TEST_F(TaskDispatch, OneRunOfATaskAtATime) {
  Write("t.kvt", "version=3.0\r\n");
  Write("u.kvt", "version=3.0\r\n");
  std::string inner;
  int inner_status = -1;
  EntryPoints().DunCmdConvert = [&] {
    ran_ += "dun";
    // True only in the outer run. The nested run of "u" makes ran_ "dundun" and so does not nest
    // again.
    if (ran_ == "dun") {
      testing::internal::CaptureStderr();
      // This call comes from the same process and thread as the outer run, so the lock must also
      // refuse its own holder's process.
      inner_status = RunTask("t");
      inner = testing::internal::GetCapturedStderr();
      EXPECT_EQ(RunTask("u"), kExitOk);
    }
    return kExitOk;
  };
  // Standard error is not captured around this call: gtest allows one capture at a time, and the
  // runner starts its own.
  EXPECT_EQ(RunTask("t"), kExitOk);
  EXPECT_EQ(ran_, "dundun") << "the outer run and the other task";
  EXPECT_EQ(inner_status, kExitTaskFailed);
  EXPECT_EQ(inner, "Quillory: the task \"t\" did not run: it is already running (its lock file " + folder_.string() +
                       "/t.lock is held)\n");
  // The lock goes with the run.
  ran_ = "x";
  // With "x" in front, ran_ becomes "xdun", so the runner skips its nested calls and this is a
  // plain second run.
  EXPECT_EQ(RunTask("t"), kExitOk);
  EXPECT_EQ(ran_, "xdun");
}

// The limit applies to the text without its line end: kMaxTaskLineBytes bytes plus CR LF are
// accepted, one byte more throws. A good line before the long one is still delivered.
TEST(TaskLineReader, RefusesAnEndlessLine) {
  std::istringstream in("version=3.0\r\n" + std::string(kMaxTaskLineBytes + 1, 'x'));
  std::string line;
  ASSERT_TRUE(ReadTaskLine(in, &line));
  EXPECT_THROW(ReadTaskLine(in, &line), std::length_error);
  std::istringstream fits(std::string(kMaxTaskLineBytes, 'x') + "\r\n");
  ASSERT_TRUE(ReadTaskLine(fits, &line));
  EXPECT_EQ(line.size(), kMaxTaskLineBytes);
}

TEST_F(TaskDispatch, RunnerOutcomeBecomesTheExitStatus) {
  Write("t.kvt", "version=3.0\r\n");
  result_ = kExitOutdatedTaskFile;
  EXPECT_EQ(RunTask("t"), kExitOutdatedTaskFile);

  // The return type must be spelled out, since a lambda that only throws would otherwise return
  // void and could not stand in for a runner. RunTask turns the exception into a status and a
  // message holding its text.
  EntryPoints().DunCmdConvert = []() -> int { throw std::runtime_error("disk gone"); };
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunTask("t"), kExitTaskFailed);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("disk gone"), std::string::npos);

  EntryPoints() = NotBuiltEntryPoints();
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunTask("t"), kExitNotBuilt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kNotBuiltText) + "\n");
}

// The program name is dropped, and blanks and quotes inside an argument survive: "\"quoted\"" and
// " x" give two blanks, one from joining and one from the argument. An unquoted my task thus names
// the same task as a quoted one.
TEST(Startup, ArgumentsJoinWithSingleBlanks) {
  struct Case {
    std::vector<std::string> argv;
    const char* joined;
  };
  const Case cases[] = {
      {{"quillory"}, ""},
      {{"quillory", "shoptsk"}, "shoptsk"},
      {{"quillory", "my", "task"}, "my task"},
      {{"quillory", "my task"}, "my task"},
      {{"quillory", "\"quoted\"", " x"}, "\"quoted\"  x"},
      {{"quillory", ""}, ""},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    // argv needs writable char pointers, while the case is const. The copy must outlive the call,
    // and as no null pointer ends the array, JoinArguments has to go by the count.
    std::vector<std::string> copy = c.argv;
    for (std::string& a : copy) argv.push_back(a.data());
    EXPECT_EQ(JoinArguments(static_cast<int>(argv.size()), argv.data()), c.joined);
  }
}

// Null and "" both mean that nothing is chosen: the list is then built from the displays present,
// wayland before xcb, with offscreen last. A lone "xcb" gains offscreen as a fallback, while
// "offscreen" and the list "xcb;minimal" stay unchanged.
TEST(Startup, TaskRunFallsBackToNoDisplay) {
  struct Case {
    const char* current;
    bool x11;
    bool wayland;
    const char* platforms;
  };
  const Case cases[] = {
      {nullptr, false, false, "offscreen"},
      {"", false, false, "offscreen"},
      {nullptr, true, false, "xcb;offscreen"},
      {nullptr, true, true, "wayland;xcb;offscreen"},
      {nullptr, false, true, "wayland;offscreen"},
      {"xcb", true, false, "xcb;offscreen"},
      {"offscreen", true, false, "offscreen"},
      {"xcb;minimal", true, false, "xcb;minimal"},
  };
  for (const Case& c : cases) {
    // A null current is printed as (unset), because streaming a null char pointer is undefined.
    EXPECT_EQ(TaskRunPlatforms(c.current, c.x11, c.wayland), c.platforms)
        << (c.current ? c.current : "(unset)") << ' ' << c.x11 << ' ' << c.wayland;
  }
}

}  // namespace
}  // namespace quillory
