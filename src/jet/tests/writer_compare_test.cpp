// Files written by the writer, read back value by value by two independent
// readers (the npm package mdb-reader and mdbtools) and compared with what
// our reader sees, through compare_readers.mjs.

#include <gtest/gtest.h>

#include <string>

#include "jet/new_database.h"
#include "jet/tests/compare_readers.h"
#include "jet/writer.h"

namespace quillory::jet {
namespace {

using testing::CopyFixture;
using testing::ExpectSameAsOtherReaders;
using testing::ScratchPath;

TEST(WriterCompare, EveryTypeAndLongValuesOfEverySize) {
  std::string path = ScratchPath("compare-written.mdb");
  NewDatabaseOptions options;
  options.password = "pw";
  ASSERT_TRUE(CreateEmptyDatabase(path, options).ok());
  std::unique_ptr<DatabaseWriter> w;
  ASSERT_TRUE(DatabaseWriter::Open(path, "pw", &w).ok());
  ASSERT_TRUE(w->Execute("CREATE TABLE [all types]([id] identity,[flag] bit,[b] byte,[s] smallint,[l] integer,"
                         "[money] currency,[r] real,[d] double,[when] datetime,[bin] varbinary(40),"
                         "[txt] varchar(255),[m] memo,[ole] LONGBINARY,[g] guid,[dec] decimal(18,4),[fx] char(6),"
                         "CONSTRAINT PrimaryKey primary key([id]))")
                  .ok());
  ASSERT_TRUE(w->Execute("CREATE INDEX [t] ON [all types] ( [txt], [d] DESC);").ok());
  const size_t sizes[] = {0, 100, 5 * 1024, 3 * 1024 * 1024};
  for (int i = 0; i < 2000; ++i) {
    std::string big(i % 4 == 3 && i > 10 ? 7 : sizes[i % 4], char('A' + i % 26));  // two 3 MB values
    std::vector<Variant> row = {
        Variant(),
        Variant(i % 2 ? "True" : "False"),
        Variant(std::to_string(i % 256)),
        Variant(std::to_string(i - 1000)),
        Variant(std::to_string(i * 100003)),
        Variant(std::to_string(i) + ".1234"),
        Variant(std::to_string(i) + ".25"),
        Variant(std::to_string(i) + ".0625"),
        Variant("20" + std::to_string(10 + i % 10) + "-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) +
                " 12:34:56"),
        Variant(Binary{std::string(size_t(i % 40), char(1 + i % 200))}),
        Variant("text " + std::to_string(i) + " \xC3\xA9\xE2\x82\xAC" + (i % 3 ? "" : " \xC5\xBC\xE4\xB8\xAD")),
        i % 8 == 7 && i > 10 ? Variant::MakeNull() : Variant(big),
        Variant(Binary{i % 8 == 7 && i > 10 ? std::string() : big}),
        Variant("{00112233-4455-6677-8899-" + std::to_string(100000000000 + i) + "}"),
        Variant(std::to_string(i * 7) + ".5"),
        i % 5 ? Variant("f" + std::to_string(i % 1000)) : Variant::MakeNull(),
    };
    Status s = w->InsertRow("all types", row);
    ASSERT_TRUE(s.ok()) << i << ": " << s.description();
  }
  ASSERT_TRUE(w->Close().ok());
  w.reset();
  // mdbtools shows empty values as NULL and cuts memos at 200 000
  // characters, so this file goes to mdb-reader alone.
  ExpectSameAsOtherReaders(path, "--password pw --no-mdbtools");
}

TEST(WriterCompare, ChangedAccessFile) {
  std::string path = CopyFixture("jet4/test2.mdb", "compare-changed.mdb");
  std::unique_ptr<DatabaseWriter> w;
  ASSERT_TRUE(DatabaseWriter::Open(path, "", &w).ok());
  ASSERT_TRUE(w->Execute("CREATE TABLE [added]([id] integer,[name] varchar(30),[note] memo)").ok());
  for (int i = 1; i <= 500; ++i)
    ASSERT_TRUE(w->InsertRow("added", {Variant(std::to_string(i)), Variant("n" + std::to_string(i)),
                                       Variant(std::string(size_t(i) * 9, 'q'))})
                    .ok());
  ASSERT_TRUE(w->Close().ok());
  w.reset();
  ExpectSameAsOtherReaders(path);
}

}  // namespace
}  // namespace quillory::jet
