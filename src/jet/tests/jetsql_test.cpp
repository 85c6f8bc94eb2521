// The jetsql command-line tool, run as a user would run it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

std::string TempPath(const char* name) {
  const char* dir = std::getenv("QUILLORY_TEST_TMP");
  std::filesystem::path base = dir ? dir : std::filesystem::temp_directory_path().string();
  std::filesystem::create_directories(base);
  std::filesystem::remove(base / name);
  return (base / name).string();
}

std::string Jetsql(const std::string& args, int* status) {
  std::string out;
  FILE* p = popen((std::string(QUILLORY_JETSQL) + " " + args + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int raw = p ? pclose(p) : -1;
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

TEST(Jetsql, CreatesImportsSelectsAndReportsErrors) {
  std::string db = TempPath("tool.mdb");
  std::string rows = TempPath("rows.tsv");
  std::ofstream(rows) << "\\N\tal\\tpha\t1.5\n\\N\t\\N\t2\n";
  int status = 0;
  std::string out = Jetsql("--new '" + db + "' 'CREATE TABLE [t]([id] identity,[name] varchar(20),[x] double)'", &status);
  EXPECT_EQ(status, 0) << out;
  out = Jetsql("--import t '" + rows + "' '" + db + "' 'SELECT [name],[id] FROM [t]' 'select count(*) as n from [t]'",
               &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "2 rows imported\nname\tid\nal\\tpha\t1\n\\N\t2\nn\n2\n");
  out = Jetsql("'" + db + "' 'CREATE TABLE [T]([a] integer)'", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "error 0x80040E14: Table 'T' already exists.\n");
  // A failing statement leaves the file as it was before the run.
  out = Jetsql("'" + db + "' 'DROP TABLE [t]' 'SELECT * FROM [t]'", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("error 0x80040E14"), std::string::npos) << out;
  out = Jetsql("'" + db + "' 'select count(*) as n from [t]'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "n\n2\n");
  std::string fresh = TempPath("failed-new.mdb");
  Jetsql("--new '" + fresh + "' 'CREATE TABLE [a]([x] nosuchtype)'", &status);
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(std::filesystem::exists(fresh));
  Jetsql("", &status);
  EXPECT_EQ(status, 2);
}

}  // namespace
