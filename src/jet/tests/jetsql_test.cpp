// The jetsql command-line tool, run as a user would run it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "jet/tests/test_files.h"

namespace {

using quillory::jet::testing::RunCommand;
using quillory::jet::testing::ScratchPath;

// The arguments are joined to the command unchanged, so callers put paths and statements in single
// quotes themselves.
std::string Jetsql(const std::string& args, int* status) {
  return RunCommand(std::string(QUILLORY_JETSQL) + " " + args, status);
}

TEST(Jetsql, CreatesImportsSelectsAndReportsErrors) {
  std::string db = ScratchPath("tool.mdb");
  std::string rows = ScratchPath("rows.tsv");
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // the tool reads it. \N stands for NULL; in the id column it leaves the number to the identity,
  // giving 1 and 2.
  std::ofstream(rows) << "\\N\tal\\tpha\t1.5\n\n\\N\t\\N\t2\n\n";  // empty lines are skipped
  int status = 0;
  std::string out = Jetsql("--new '" + db + "' 'CREATE TABLE [t]([id] identity,[name] varchar(20),[x] double)'", &status);
  EXPECT_EQ(status, 0) << out;
  out = Jetsql("--import t '" + rows + "' '" + db + "' 'SELECT [name],[id] FROM [t]' 'select count(*) as n from [t]'",
               &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "2 rows imported\nname\tid\nal\\tpha\t1\n\\N\t2\nn\n2\n");
  // Differs from the existing table only in case, which is enough to clash.
  out = Jetsql("'" + db + "' 'CREATE TABLE [T]([a] integer)'", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "error 0x80040E14: Table 'T' already exists.\n");
  // A failing statement leaves the file as it was before the run.
  out = Jetsql("'" + db + "' 'DROP TABLE [t]' 'SELECT * FROM [t]'", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("error 0x80040E14"), std::string::npos) << out;
  // The DROP before the failing SELECT was undone too: both rows are still there.
  out = Jetsql("'" + db + "' 'select count(*) as n from [t]'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "n\n2\n");
  std::string fresh = ScratchPath("failed-new.mdb");
  Jetsql("--new '" + fresh + "' 'CREATE TABLE [a]([x] nosuchtype)'", &status);
  EXPECT_EQ(status, 1);
  // A failed run with --new leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(fresh));
  Jetsql("", &status);
  // Missing arguments give 2, failed statements 1.
  EXPECT_EQ(status, 2);
}

}  // namespace
