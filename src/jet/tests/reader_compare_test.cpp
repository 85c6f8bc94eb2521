// Every fixture read by mdbdump is compared, value by value, with two
// independent readers (the npm package mdb-reader and mdbtools), through
// compare_readers.mjs.

#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "jet/tests/big_table.h"
#include "jet/tests/compare_readers.h"
#include "jet/tests/test_files.h"

namespace quillory::jet {
namespace {

using testing::ExpectSameAsOtherReaders;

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
