// Every fixture read by mdbdump is compared, value by value, with two
// independent readers (the npm package mdb-reader and mdbtools), through
// compare_readers.mjs.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "jet/tests/big_table.h"
#include "jet/tests/test_files.h"

namespace quillory::jet {
namespace {

struct RunResult {
  int status = -1;
  std::string output;
};

RunResult Run(const std::string& command) {
  RunResult r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the comparison; a missing mdb-reader is a failure, not a skip.
void ExpectSameAsOtherReaders(const std::string& file, const std::string& extra = "") {
  const char* modules = std::getenv("QUILLORY_TEST_NODE_MODULES");
  ASSERT_NE(modules, nullptr) << "QUILLORY_TEST_NODE_MODULES is not set (scripts/test.sh installs mdb-reader)";
  RunResult r = Run("TZ=UTC node " + Quote(QUILLORY_COMPARE_SCRIPT) + " " + Quote(QUILLORY_MDBDUMP) + " " +
                    Quote(file) + " " + extra);
  EXPECT_EQ(r.status, 0) << r.output;
}

class ReaderCompareTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ReaderCompareTest, SameValuesAsMdbReaderAndMdbtools) {
  ExpectSameAsOtherReaders(testing::FixturePath(GetParam()));
}

// A protected copy: mdb-reader must find the password we stored, and both
// readers still read the same values.
TEST(ReaderCompareTest, ProtectedFile) {
  std::string file = testing::ReadFileBytes(testing::FixturePath("jet4/indexTest.mdb"));
  testing::SetJet4Password(file, u"Secret123");
  std::string path = testing::TmpPath("compare-password.mdb");
  testing::WriteFileBytes(path, file);
  ExpectSameAsOtherReaders(path, "--password Secret123");

  std::string jet3 = testing::ReadFileBytes(testing::FixturePath("jet3/test.mdb"));
  testing::SetJet3Password(jet3, "Old97");
  path = testing::TmpPath("compare-password3.mdb");
  testing::WriteFileBytes(path, jet3);
  ExpectSameAsOtherReaders(path, "--password Old97");
}

// A table spread over thousands of pages through a reference usage map.
TEST(ReaderCompareTest, TableOverManyPages) {
  uint64_t rows = 0;
  std::string file = testing::MakeBigTable(testing::ReadFileBytes(testing::FixturePath("jet4/compIndexTest.mdb")),
                                           "Table1", 60000, &rows);
  ASSERT_FALSE(file.empty());
  std::string path = testing::TmpPath("compare-big.mdb");
  testing::WriteFileBytes(path, file);
  ExpectSameAsOtherReaders(path);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReaderCompareTest,
                         ::testing::Values("jet4/empty-jet.mdb", "jet4/empty-adox.mdb", "jet4/empty-access2000.mdb",
                                           "jet4/index-codes.mdb", "jet4/indexTest.mdb", "jet4/compIndexTest.mdb",
                                           "jet4/bigIndexTest.mdb", "jet4/delColTest.mdb", "jet4/overflowTest.mdb",
                                           "jet4/fixedNumericTest.mdb", "jet4/fixedTextTest.mdb", "jet4/test2.mdb",
                                           "jet3/test.mdb", "jet3/indexTest.mdb"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace quillory::jet
