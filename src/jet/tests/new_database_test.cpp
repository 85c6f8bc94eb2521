/*
 * Tests the builder of empty databases from several sides: byte comparison with a file made
 * through ADOX, the header parser, the project's own reader, a walk over each system table's
 * indexes, and the mdbtools programs. Most tests build an image in memory; those that need a real
 * file go through CreateEmptyDatabase. The byte comparison first runs both images through
 * MaskVolatileBytes, which changes them in place, so the originals cannot be used as databases
 * afterwards.
 */
#include "jet/write/new_database.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "jet/format/coding.h"
#include "jet/format/database.h"
#include "jet/format/file.h"
#include "jet/format/header.h"
#include "jet/tests/mdb_walk.h"
#include "jet/tests/test_files.h"
#include "jet/write/index_key.h"

namespace quillory::jet {
namespace {

using testing::FixturePath;
using testing::ReadFileBytes;
using testing::RunCommand;
using testing::ScratchPath;

// Zeroes the bytes in which Jet leaves leftovers of uninitialised memory and
// the per-file values (dates, build number), so that two empty databases can
// be compared byte for byte.
void MaskVolatileBytes(std::string& image) {
  auto* f = reinterpret_cast<uint8_t*>(image.data());
  // The header has to be unmasked before fixed fields are cleared, or the zeros would be written
  // into masked bytes. It stays unmasked, which does no harm as both images are treated alike.
  ASSERT_TRUE(ToggleHeaderMask(f, image.size(), JetVersion::kJet4).ok());
  std::memset(f + 0x42, 0, 40);  // password field: masked with the date
  std::memset(f + 0x6A, 0, 4);   // build number
  std::memset(f + 0x72, 0, 8);   // creation date
  // The parser works on a copy, so the clearing below cannot disturb the definitions it reads.
  auto file = testing::MdbFile::FromBytes(image);
  for (uint32_t tdef : {2u, 3u, 4u, 5u}) {
    TableDef t = file.ParseTdef(tdef);
    uint8_t* p = f + size_t(tdef) * kJet4PageSize;
    // Repeats the offsets of ParseTdef on the page itself: past the 63-byte header and the 12-byte
    // index records to the first column. This works as long as the definition fits on one page.
    size_t pos = 63 + 12 * t.real_indexes.size();
    for (const ColumnDef& c : t.columns) {
      // A variable column has no fixed offset, so these two bytes carry no meaning and may differ.
      if (!c.fixed()) std::memset(p + pos + 21, 0, 2);
      pos += 25;
    }
    for (size_t i = 0; i < t.columns.size(); ++i) pos += 2 + Get16(p + pos);  // names
    for (size_t r = 0; r < t.real_indexes.size(); ++r, pos += 52) {
      for (int s = 0; s < kMaxIndexColumns; ++s)
        if (Get16(p + pos + 4 + 3 * s) == 0xFFFF) p[pos + 6 + 3 * s] = 0;
      std::memset(p + pos + 42, 0, 4);
    }
  }
  // DateCreate / DateUpdate of the catalog rows (fixed offsets 10 and 18).
  uint8_t* rows = f + 14 * kJet4PageSize;
  // The slot's low 13 bits give the row start, 2 skips the column count and 10 is the offset of
  // the first date. The 16 bytes cover both 8-byte dates.
  for (uint16_t s = 0; s < Get16(rows + 12); ++s) std::memset(rows + (Get16(rows + 14 + 2 * s) & 0x1FFF) + 2 + 10, 0, 16);
}

TEST(NewDatabase, MatchesTheFileJetMakes) {
  std::string adox = ReadFileBytes(FixturePath("jet4/empty-adox.mdb"));
  ASSERT_EQ(adox.size(), 16u * kJet4PageSize);
  DatabaseHeader h;
  ASSERT_TRUE(ParseHeader(reinterpret_cast<const uint8_t*>(adox.data()), adox.size(), &h).ok());

  std::string ours;
  NewDatabaseOptions options;
  options.creation_date = h.creation_date;
  ASSERT_TRUE(BuildEmptyDatabase(options, &ours).ok());
  ASSERT_EQ(ours.size(), adox.size());

  MaskVolatileBytes(adox);
  MaskVolatileBytes(ours);
  for (uint32_t page = 0; page < 16; ++page) {
    std::string_view a(adox.data() + size_t(page) * kJet4PageSize, kJet4PageSize);
    std::string_view b(ours.data() + size_t(page) * kJet4PageSize, kJet4PageSize);
    size_t at = 0;
    while (at < a.size() && a[at] == b[at]) ++at;
    // EXPECT rather than ASSERT, so one run reports the first difference on every page that
    // differs.
    EXPECT_EQ(at, a.size()) << "page " << page << " differs at byte " << at;
  }
}

TEST(NewDatabase, HeaderKeepsDatePasswordAndSortOrder) {
  std::string image;
  NewDatabaseOptions options;
  // A quarter of a day is exact in binary, so the date can be compared for equality after the
  // round trip.
  options.creation_date = 46000.25;
  options.password = "Secret123";
  ASSERT_TRUE(BuildEmptyDatabase(options, &image).ok());
  DatabaseHeader h;
  ASSERT_TRUE(ParseHeader(reinterpret_cast<const uint8_t*>(image.data()), image.size(), &h).ok());
  EXPECT_EQ(h.version, JetVersion::kJet4);
  EXPECT_EQ(h.code_page, 1252);
  EXPECT_EQ(h.sort_lcid, kGeneralSortLcid);
  EXPECT_EQ(h.sort_version, 0);
  EXPECT_EQ(h.creation_date, 46000.25);
  EXPECT_EQ(h.password, "Secret123");

  // The password field is 40 bytes, room for 20 UTF-16 units; a password of 21 characters must be
  // refused, not cut short.
  options.password = std::string(21, 'x');
  EXPECT_FALSE(BuildEmptyDatabase(options, &image).ok());
}

TEST(NewDatabase, OpensInOurReaderWithItsPassword) {
  std::string path = ScratchPath("with-password.mdb");
  NewDatabaseOptions options;
  options.password = "pw";
  ASSERT_TRUE(CreateEmptyDatabase(path, options).ok());

  std::unique_ptr<Database> db;
  // The wrong password must give the authentication error in particular, not some general failure
  // to open.
  EXPECT_EQ(Database::Open(path, "wrong", &db).code(), kErrAuthFailed);
  ASSERT_TRUE(Database::Open(path, "pw", &db).ok());
  std::vector<std::string> names;
  for (const CatalogEntry* e : db->TableEntries()) names.push_back(e->name);
  EXPECT_EQ(names, (std::vector<std::string>{"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships"}));
  std::shared_ptr<const TableInfo> objects;
  ASSERT_TRUE(db->GetTable("MSysObjects", &objects).ok());
  EXPECT_EQ(objects->def.row_count, 8u);
  std::vector<Relationship> rels;
  ASSERT_TRUE(db->Relationships(&rels).ok());
  EXPECT_TRUE(rels.empty());
}

TEST(NewDatabase, IndexesListEveryCatalogRowOnce) {
  std::string image;
  ASSERT_TRUE(BuildEmptyDatabase({}, &image).ok());
  auto file = testing::MdbFile::FromBytes(image);
  for (uint32_t tdef : {2u, 3u, 4u, 5u}) {
    TableDef t = file.ParseTdef(tdef);
    auto rows = file.TableRows(tdef);
    EXPECT_EQ(rows.size(), t.row_count);
    for (const RealIndex& r : t.real_indexes) {
      auto walk = testing::WalkIndexTree([&](uint32_t n) { return file.page(n); }, r.root_page, tdef);
      // Together with the strict order that WalkIndexTree demands of leaf entries, equal counts
      // mean each row is listed once. A row listed twice would have the same key and reference
      // both times and fail the order check.
      ASSERT_EQ(walk.entries.size(), rows.size());
      for (const auto& e : walk.entries) {
        std::string key;
        // Rebuilds the key from the stored row, column by column in index order and with each
        // column's direction. Absent values take part too, with `present` false. The result must
        // equal the leaf key, from which the walk has already removed the row reference.
        for (const IndexColumn& ic : r.columns) {
          const ColumnDef* c = t.ColumnByNumber(ic.column_number);
          auto [present, stored] = file.Value(t, file.Row(e.row), *c);
          ASSERT_TRUE(AppendStoredValueKey(key, c->type, present, stored, ic.ascending).ok());
        }
        EXPECT_EQ(key, e.key);
      }
    }
  }
}

TEST(NewDatabase, CreateRefusesAnExistingFile) {
  std::string path = ScratchPath("exists.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  std::string before = ReadFileBytes(path);
  Status s = CreateEmptyDatabase(path);
  EXPECT_EQ(s.code(), kErrFail);
  EXPECT_EQ(ReadFileBytes(path), before);
  // No temporary files are left behind.
  int files = 0;
  // Counts every name that starts with "exists.mdb", so a leftover with a suffix added to the
  // database's name would raise the count above 1.
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
    files += e.path().filename().string().rfind("exists.mdb", 0) == 0;
  EXPECT_EQ(files, 1);
  // A missing parent directory is an error; it is not created on the way.
  EXPECT_EQ(CreateEmptyDatabase(ScratchPath("no-such-dir") + "/x.mdb").code(), kErrFail);
}

TEST(NewDatabase, MdbtoolsReadsIt) {
  std::string path = ScratchPath("for-mdbtools.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  int status = 0;
  // These programs must be installed where the tests run. The path is in single quotes for the
  // shell.
  EXPECT_EQ(RunCommand("mdb-ver '" + path + "'", &status), "JET4\n");
  EXPECT_EQ(status, 0);
  // -S includes system tables, which are the only tables in an empty database; -1 prints one name
  // per line.
  std::string tables = RunCommand("mdb-tables -S -1 '" + path + "'", &status);
  EXPECT_EQ(status, 0);
  for (const char* t : {"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships"})
    EXPECT_NE(tables.find(t), std::string::npos) << tables;
  RunCommand("mdb-schema '" + path + "'", &status);
  EXPECT_EQ(status, 0);
  std::string rows = RunCommand("mdb-export '" + path + "' MSysObjects", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(rows.find("Relationships"), std::string::npos) << rows;
}

}  // namespace
}  // namespace quillory::jet
