/*
 * Builds a complete empty Jet 4 database as one in-memory image of fixed layout and writes it to a
 * new path. The image is made in an order that carries data forward: table descriptions, catalog
 * and permission rows, indexes over those rows, usage maps, table definitions, and the header page
 * last. Usage-map row numbers link the table descriptions to the map page, so both sides must
 * change together. The finished image reaches the disk through a temporary file, so that the
 * target name appears only with its full contents.
 */
#include "jet/write/new_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <random>

#include "jet/format/coding.h"
#include "jet/format/database.h"
#include "jet/format/header.h"
#include "jet/format/model.h"
#include "jet/format/text.h"
#include "jet/format/variant.h"
#include "jet/write/index_builder.h"
#include "jet/write/index_key.h"
#include "jet/write/row_builder.h"
#include "jet/write/tdef_builder.h"

namespace quillory::jet {
namespace {

// The four owner/permission accounts of a Jet-made file, used as one set:
// E owns MSysDb and gets the engine's permissions, A the admin rights on
// the containers, U the inherited user rights, O owns the containers and
// the system tables.
const std::string kSidE("\x64\x8B", 2);
const std::string kSidA("\x65\x8B", 2);
const std::string kSidU("\x65\x8E", 2);
const std::string kSidO("\x65\x89", 2);

constexpr uint32_t kBuildNumber = 0x261C;

// Page numbers of the empty file.
enum : uint32_t {
  kPageGlobalMap = 1,
  // Pages 2 to 5 hold the definitions of the system tables, and these page numbers are also the
  // tables' ids in the catalog and permission rows.
  kPageMSysObjects = 2,
  kPageMSysACEs = 3,
  kPageMSysQueries = 4,
  kPageMSysRelationships = 5,
  kPageUsageMaps = 6,
  kPageIdxParentIdName = 7,
  kPageIdxId = 8,
  kPageIdxAcesObjectId = 9,
  kPageIdxQueries = 10,
  kPageIdxRelName = 11,
  kPageIdxRelObject = 12,
  kPageIdxRelReferenced = 13,
  kPageObjectRows = 14,
  kPageAceRows = 15,
  // Not a page but the count: the image is 16 pages of 4096 bytes, and 16 is also the first page
  // marked free in the global map. A new fixed page must go before it.
  kPageCount = 16,
};

struct ColumnSpec {
  const char* name;
  ColumnType type;
  uint16_t length;  // Text/Binary: bytes
  bool sid;         // Owner / SID columns
};

std::string Fold(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A system table: columns in column-number order get Jet's layout and
// flags; the descriptors are then listed by name, as Jet lists them.
TableDef SystemTable(std::initializer_list<ColumnSpec> specs) {
  TableDef t;
  t.table_type = kTableSystem;
  for (const ColumnSpec& s : specs) {
    ColumnDef c;
    c.name = s.name;
    c.type = s.type;
    c.length = s.length;
    t.columns.push_back(c);
  }
  AssignNewTableLayout(&t);
  // The iterator walks the specs in step with t.columns, which works only while the columns are
  // still in the order of the list, hence before the sort.
  auto it = specs.begin();
  for (ColumnDef& c : t.columns) {
    c.number2 = 0;
    c.extra_flags = 0;
    c.flags = uint8_t(kColumnUpdatable | kColumnReplication | (c.fixed() ? kColumnFixed : 0) |
                      (it->sid ? kColumnOwnerSid : 0));
    ++it;
  }
  // The numbers stay as assigned; only the list order changes. In MSysACEs the list ObjectId, SID,
  // ACM, FInheritable becomes ACM, FInheritable, ObjectId, SID, so from here on a column's
  // position must not be used as its number.
  std::stable_sort(t.columns.begin(), t.columns.end(),
                   [](const ColumnDef& a, const ColumnDef& b) { return Fold(a.name) < Fold(b.name); });
  return t;
}

// Compares names exactly, case included, and gives 0xFFFF when none matches. BuildIndexes looks up
// an index column's number without an end test, so names passed to AddIndex must exist in the
// table.
uint16_t Num(const TableDef& t, const char* name) {
  for (const ColumnDef& c : t.columns)
    if (c.name == name) return c.number;
  return 0xFFFF;
}

// Adds one real index and one logical index that points to it. Both numbers are taken from the
// list sizes before the push, so the first index of a table is 0 and the two stay equal. Call it
// after SystemTable, since it needs the column numbers.
void AddIndex(TableDef& t, std::initializer_list<const char*> columns, uint8_t flags, const char* logical_name,
              IndexKind kind, RowRef map, uint32_t root) {
  RealIndex r;
  for (const char* c : columns) r.columns.push_back(IndexColumn{Num(t, c), true});
  r.flags = flags;
  r.usage_map = map;
  r.root_page = root;
  LogicalIndex l;
  l.name = logical_name;
  l.number = uint32_t(t.logical_indexes.size());
  l.real_index = uint32_t(t.real_indexes.size());
  l.kind = kind;
  t.real_indexes.push_back(r);
  t.logical_indexes.push_back(l);
}

RowRef MapRow(uint8_t row) { return RowRef{kPageUsageMaps, row}; }

std::string Long(int32_t v) {
  std::string s;
  Append32(s, uint32_t(v));
  return s;
}
std::string Short(int16_t v) {
  std::string s;
  Append16(s, uint16_t(v));
  return s;
}
std::string Date(double d) {
  std::string s;
  Append64(s, std::bit_cast<uint64_t>(d));
  return s;
}
std::string Utf16(const std::string& utf8) {
  std::string s;
  for (char16_t c : Utf8ToUtf16(utf8)) Append16(s, uint16_t(c));
  return s;
}

// Values of one row by column number.
using RowValues = std::map<uint16_t, StoredValue>;

// Moves values keyed by column number to the places of their descriptors, then encodes the row. A
// column without an entry keeps a default StoredValue. The ordered values are handed back as well
// because BuildIndexes reads them by descriptor position.
Status EncodeByNumber(const TableDef& t, const RowValues& by_number, std::string* row,
                      std::vector<StoredValue>* in_descriptor_order) {
  in_descriptor_order->assign(t.columns.size(), StoredValue());
  for (size_t i = 0; i < t.columns.size(); ++i) {
    auto it = by_number.find(t.columns[i].number);
    if (it != by_number.end()) (*in_descriptor_order)[i] = it->second;
  }
  return EncodeRow(t, *in_descriptor_order, row);
}

// Writes finished index pages into the image; the empty database's indexes
// all fit their root pages, so no page is ever allocated.
class ImageSink : public PageSink {
 public:
  explicit ImageSink(std::string* image) : image_(image) {}
  Status AllocatePage(uint32_t* page) override {
    *page = uint32_t(image_->size() / kJet4PageSize);
    // Growing the string may move its buffer, so the sink holds the string and not a pointer to
    // its bytes. A page added here makes the size check in BuildEmptyDatabase fail.
    image_->append(kJet4PageSize, '\0');
    return {};
  }
  Status WritePage(uint32_t page, const uint8_t* bytes) override {
    if ((size_t(page) + 1) * kJet4PageSize > image_->size())
      return Status::Error(kErrFail, "Index page " + std::to_string(page) + " lies beyond the new file.");
    std::memcpy(image_->data() + size_t(page) * kJet4PageSize, bytes, kJet4PageSize);
    return {};
  }

 private:
  std::string* image_;
};

// Builds every real index of `t` from its rows (values in descriptor order)
// and records the distinct-key counts in `t`.
Status BuildIndexes(TableDef& t, const std::vector<std::vector<StoredValue>>& rows, const std::vector<RowRef>& refs,
                    std::string* image) {
  ImageSink sink(image);
  // The lists rows and refs run in parallel: refs[i] is where rows[i] lies in the file. Entries
  // pass through the sorter so that the builder gets them in key order, while the rows come in
  // catalog order.
  for (RealIndex& r : t.real_indexes) {
    IndexEntrySorter sorter;
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string key;
      for (const IndexColumn& ic : r.columns) {
        size_t d = 0;
        while (t.columns[d].number != ic.column_number) ++d;
        const StoredValue& v = rows[i][d];
        if (Status s = AppendStoredValueKey(key, t.columns[d].type, v.present, v.bytes, ic.ascending); !s) return s;
      }
      if (Status s = sorter.Add(key, refs[i]); !s) return s;
    }
    IndexBuilder builder(&sink, t.tdef_page, r.root_page);
    if (Status s = sorter.Finish([&](std::string_view key, RowRef row) { return builder.Add(key, row); }); !s)
      return s;
    if (Status s = builder.Finish(); !s) return s;
    r.unique_count = builder.distinct_keys();
    r.stat_rows = 0;
  }
  return {};
}

void PutPage(std::string* image, uint32_t page, const uint8_t* bytes) {
  std::memcpy(image->data() + size_t(page) * kJet4PageSize, bytes, kJet4PageSize);
}

}  // namespace

double OleDateNow() {
  // Uses local time, since an OLE date carries no time zone. std::tm counts years from 1900 and
  // months from 0, so March 2024 arrives as 124 and 2. The result is exact to the second.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  DateParts p;
  p.year = local.tm_year + 1900;
  p.month = local.tm_mon + 1;
  p.day = local.tm_mday;
  p.hour = local.tm_hour;
  p.minute = local.tm_min;
  p.second = local.tm_sec;
  return MakeOleDate(p);
}

// Returns an error, with the page untouched, for a buffer under 4096 bytes or a password of more
// than 20 UTF-16 units, which is what the 40-byte field holds; a character beyond U+FFFF uses two
// units.
Status EncodeJet4Header(double creation_date, const std::string& password, uint8_t* page0, size_t n) {
  if (page0 == nullptr || n < kJet4PageSize) return Status::Error(kErrFail, "A header page needs 4096 bytes.");
  std::u16string pw = Utf8ToUtf16(password);
  if (pw.size() > 20) return Status::Error(kErrFail, "The database password is longer than 20 characters.");
  std::memset(page0, 0, kJet4PageSize);
  static const uint8_t kStart[] = {0x00, 0x01, 0x00, 0x00, 'S', 't', 'a', 'n', 'd', 'a', 'r', 'd',
                                   ' ',  'J',  'e',  't',  ' ', 'D', 'B', 0x00, 0x01, 0x00, 0x00, 0x00};
  std::memcpy(page0, kStart, sizeof kStart);
  static const uint8_t kConstant[24] = {0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                        0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
  std::memcpy(page0 + 0x18, kConstant, sizeof kConstant);
  Put16(page0 + 0x3C, 1252);
  Put32(page0 + 0x3E, 0);
  // Password: UTF-16LE padded to 40 bytes, XOR-masked with the creation
  // date truncated to a 32-bit integer.
  uint8_t mask[4];
  // Dropping the fraction leaves the day number alone: 45000.75 gives 45000, or 0xAFC8, whatever
  // the time of day. The same date is stored at 0x72, so a reader can form the mask again.
  Put32(mask, uint32_t(int32_t(std::trunc(creation_date))));
  for (int i = 0; i < 40; ++i) {
    uint8_t b = 0;
    // Even i takes the low byte of a character and odd i the high byte. Beyond the end b stays 0,
    // so the unused places hold the bare mask; for the password A, i = 0 stores 0x41 ^ mask[0] and
    // i = 2 stores mask[2].
    if (i / 2 < int(pw.size())) b = uint8_t(i % 2 == 0 ? pw[i / 2] & 0xFF : pw[i / 2] >> 8);
    page0[0x42 + i] = uint8_t(b ^ mask[i % 4]);
  }
  Put32(page0 + 0x6A, kBuildNumber);
  Put16(page0 + 0x6E, kGeneralSortLcid);
  page0[0x70] = 0;
  page0[0x71] = 0;  // General (legacy) sort order
  PutDouble(page0 + 0x72, creation_date);
  // Must follow the fields written above and precede the version tag: the tag at 0x98 is put in
  // afterwards so that it stays as given.
  if (Status s = ToggleHeaderMask(page0, n, JetVersion::kJet4); !s) return s;
  static const uint8_t kVersionTag[8] = {0x54, 0x06, 0x00, 0x00, '4', '.', '0', 0x00};
  std::memcpy(page0 + 0x98, kVersionTag, sizeof kVersionTag);
  page0[0xE00] = 0x01;
  page0[0xE01] = 0x01;
  // Writes pairs 00 01 up to the end of the page. 0xE02 and the page size are both even, so the
  // last pair lies at 0xFFE and 0xFFF and i + 1 stays inside.
  for (size_t i = 0xE02; i < kJet4PageSize; i += 2) {
    page0[i] = 0x00;
    page0[i + 1] = 0x01;
  }
  return {};
}

Status BuildEmptyDatabase(const NewDatabaseOptions& options, std::string* image) {
  const double now = options.creation_date != 0 ? options.creation_date : OleDateNow();
  image->assign(size_t(kPageCount) * kJet4PageSize, '\0');

  // --- table definitions ----------------------------------------------------
  TableDef objects = SystemTable({
      {"Id", ColumnType::kLong, 0, false},
      {"ParentId", ColumnType::kLong, 0, false},
      {"Name", ColumnType::kText, 510, false},
      {"Type", ColumnType::kInteger, 0, false},
      {"DateCreate", ColumnType::kDateTime, 0, false},
      {"DateUpdate", ColumnType::kDateTime, 0, false},
      {"Owner", ColumnType::kBinary, 510, true},
      {"Flags", ColumnType::kLong, 0, false},
      {"Database", ColumnType::kMemo, 0, false},
      {"Connect", ColumnType::kMemo, 0, false},
      {"ForeignName", ColumnType::kText, 510, false},
      {"RmtInfoShort", ColumnType::kBinary, 510, false},
      {"RmtInfoLong", ColumnType::kOle, 0, false},
      {"Lv", ColumnType::kOle, 0, false},
      {"LvProp", ColumnType::kOle, 0, false},
      {"LvModule", ColumnType::kOle, 0, false},
      {"LvExtra", ColumnType::kOle, 0, false},
  });
  objects.tdef_page = kPageMSysObjects;
  objects.owned_map = MapRow(0);
  objects.free_map = MapRow(1);
  {
    // Long-value maps: two rows per Memo/OLE column, in column order.
    uint8_t row = 2;
    // Goes by column number, not by list order, because the descriptors are sorted by name. The
    // seven Memo and OLE columns take rows 2 to 15: Database gets 2 and 3, Connect 4 and 5. The
    // index maps therefore start at row 16.
    for (uint16_t number = 0; number < objects.max_columns; ++number) {
      for (ColumnDef& c : objects.columns) {
        if (c.number != number || !c.long_value()) continue;
        c.lv_owned_map = MapRow(row++);
        c.lv_free_map = MapRow(row++);
      }
    }
  }
  AddIndex(objects, {"ParentId", "Name"}, kIndexJet4 | kIndexUnique, "ParentIdName", IndexKind::kNormal, MapRow(16),
           kPageIdxParentIdName);
  AddIndex(objects, {"Id"}, kIndexJet4 | kIndexUnique, "Id", IndexKind::kPrimaryKey, MapRow(17), kPageIdxId);

  TableDef aces = SystemTable({
      {"ObjectId", ColumnType::kLong, 0, false},
      {"SID", ColumnType::kBinary, 510, true},
      {"ACM", ColumnType::kLong, 0, false},
      {"FInheritable", ColumnType::kBoolean, 0, false},
  });
  aces.tdef_page = kPageMSysACEs;
  aces.owned_map = MapRow(18);
  aces.free_map = MapRow(19);
  AddIndex(aces, {"ObjectId"}, kIndexJet4 | kIndexRequired, "ObjectId", IndexKind::kNormal, MapRow(20),
           kPageIdxAcesObjectId);

  TableDef queries = SystemTable({
      {"ObjectId", ColumnType::kLong, 0, false},
      {"Attribute", ColumnType::kByte, 0, false},
      {"Order", ColumnType::kBinary, 510, false},
      {"Name1", ColumnType::kText, 510, false},
      {"Name2", ColumnType::kText, 510, false},
      {"Expression", ColumnType::kMemo, 0, false},
      {"Flag", ColumnType::kInteger, 0, false},
      {"LvExtra", ColumnType::kLong, 0, false},
  });
  queries.tdef_page = kPageMSysQueries;
  queries.owned_map = MapRow(21);
  queries.free_map = MapRow(22);
  for (ColumnDef& c : queries.columns) {
    if (c.name == "Expression") {
      c.lv_owned_map = MapRow(23);
      c.lv_free_map = MapRow(24);
    }
  }
  AddIndex(queries, {"ObjectId", "Attribute", "Order"}, kIndexJet4 | kIndexUnique, "ObjectIdAttribute",
           IndexKind::kPrimaryKey, MapRow(25), kPageIdxQueries);

  TableDef relationships = SystemTable({
      {"szRelationship", ColumnType::kText, 510, false},
      {"grbit", ColumnType::kLong, 0, false},
      {"ccolumn", ColumnType::kLong, 0, false},
      {"icolumn", ColumnType::kLong, 0, false},
      {"szObject", ColumnType::kText, 510, false},
      {"szColumn", ColumnType::kText, 510, false},
      {"szReferencedObject", ColumnType::kText, 510, false},
      {"szReferencedColumn", ColumnType::kText, 510, false},
  });
  relationships.tdef_page = kPageMSysRelationships;
  relationships.owned_map = MapRow(26);
  relationships.free_map = MapRow(27);
  AddIndex(relationships, {"szRelationship"}, kIndexJet4 | kIndexIgnoreNulls, "szRelationship", IndexKind::kNormal,
           MapRow(28), kPageIdxRelName);
  AddIndex(relationships, {"szObject"}, kIndexJet4 | kIndexIgnoreNulls, "szObject", IndexKind::kNormal, MapRow(29),
           kPageIdxRelObject);
  AddIndex(relationships, {"szReferencedObject"}, kIndexJet4 | kIndexIgnoreNulls, "szReferencedObject",
           IndexKind::kNormal, MapRow(30), kPageIdxRelReferenced);

  // --- catalog rows ----------------------------------------------------------
  struct ObjectRow {
    int32_t id, parent;
    const char* name;
    int16_t type;
    const std::string* owner;
  } object_rows[] = {
      {kTablesContainerId, kRootContainerId, "Tables", 3, &kSidO},
      {kDatabasesContainerId, kRootContainerId, "Databases", 3, &kSidO},
      {kRelationshipsContainerId, kRootContainerId, "Relationships", 3, &kSidO},
      {kMSysDbId, kDatabasesContainerId, "MSysDb", 2, &kSidE},
      {int32_t(kPageMSysObjects), kTablesContainerId, "MSysObjects", 1, &kSidO},
      {int32_t(kPageMSysACEs), kTablesContainerId, "MSysACEs", 1, &kSidO},
      {int32_t(kPageMSysQueries), kTablesContainerId, "MSysQueries", 1, &kSidO},
      {int32_t(kPageMSysRelationships), kTablesContainerId, "MSysRelationships", 1, &kSidO},
  };
  // The builder gets the number of the table's definition page, while the rows end up on
  // kPageObjectRows. The RowRefs below name that page before PutPage puts it there, so the two
  // must agree.
  DataPageBuilder object_page(kPageMSysObjects);
  std::vector<std::vector<StoredValue>> object_values;
  std::vector<RowRef> object_refs;
  for (const ObjectRow& o : object_rows) {
    RowValues v;
    v[Num(objects, "Id")] = {true, Long(o.id)};
    v[Num(objects, "ParentId")] = {true, Long(o.parent)};
    v[Num(objects, "Name")] = {true, Utf16(o.name)};
    v[Num(objects, "Type")] = {true, Short(o.type)};
    v[Num(objects, "DateCreate")] = {true, Date(now)};
    v[Num(objects, "DateUpdate")] = {true, Date(now)};
    v[Num(objects, "Owner")] = {true, *o.owner};
    v[Num(objects, "Flags")] = {true, Long(int32_t(kObjectSystemFlag))};
    std::string row;
    std::vector<StoredValue> ordered;
    if (Status s = EncodeByNumber(objects, v, &row, &ordered); !s) return s;
    int slot = object_page.AddRow(row);
    if (slot < 0) return Status::Error(kErrFail, "Catalog rows do not fit their page.");
    object_values.push_back(std::move(ordered));
    object_refs.push_back(RowRef{kPageObjectRows, uint8_t(slot)});
  }
  objects.row_count = uint32_t(object_values.size());

  struct AceRow {
    int32_t object;
    const std::string* sid;
    uint32_t acm;
    bool inheritable;
  } ace_rows[] = {
      {2, &kSidE, 0x060000, false},
      {3, &kSidE, 0x060000, false},
      {4, &kSidE, 0x060000, false},
      {5, &kSidE, 0x0E0000, false},
      {kTablesContainerId, &kSidU, 0x0F00FE, true},
      {kTablesContainerId, &kSidE, 0x060001, false},
      {kRelationshipsContainerId, &kSidU, 0x0F00FE, true},
      {kRelationshipsContainerId, &kSidE, 0x060001, false},
      {kDatabasesContainerId, &kSidE, 0x060000, false},
      {kMSysDbId, &kSidE, 0x06000E, false},
      {kMSysDbId, &kSidA, 0x00000E, false},
      {4, &kSidA, 0x000014, false},
      {5, &kSidA, 0x000014, false},
      {2, &kSidA, 0x000014, false},
      {kTablesContainerId, &kSidA, 0x0FFEFF, true},
      {kRelationshipsContainerId, &kSidA, 0x0FFFFF, true},
  };
  DataPageBuilder ace_page(kPageMSysACEs);
  std::vector<std::vector<StoredValue>> ace_values;
  std::vector<RowRef> ace_refs;
  for (const AceRow& a : ace_rows) {
    RowValues v;
    v[Num(aces, "ObjectId")] = {true, Long(a.object)};
    v[Num(aces, "SID")] = {true, *a.sid};
    v[Num(aces, "ACM")] = {true, Long(int32_t(a.acm))};
    // A Boolean passes its value in the present flag and has no bytes; false is thus written as
    // not present.
    v[Num(aces, "FInheritable")] = {a.inheritable, {}};
    std::string row;
    std::vector<StoredValue> ordered;
    if (Status s = EncodeByNumber(aces, v, &row, &ordered); !s) return s;
    int slot = ace_page.AddRow(row);
    if (slot < 0) return Status::Error(kErrFail, "Permission rows do not fit their page.");
    ace_values.push_back(std::move(ordered));
    ace_refs.push_back(RowRef{kPageAceRows, uint8_t(slot)});
  }
  aces.row_count = uint32_t(ace_values.size());
  PutPage(image, kPageObjectRows, object_page.data());
  PutPage(image, kPageAceRows, ace_page.data());

  // --- indexes ----------------------------------------------------------------
  if (Status s = BuildIndexes(objects, object_values, object_refs, image); !s) return s;
  if (Status s = BuildIndexes(aces, ace_values, ace_refs, image); !s) return s;
  if (Status s = BuildIndexes(queries, {}, {}, image); !s) return s;
  if (Status s = BuildIndexes(relationships, {}, {}, image); !s) return s;
  // AllocatePage would have made the image longer. Pages from 16 on are marked free in the global
  // map below, so a system index reaching past its root page would contradict it.
  if (image->size() != size_t(kPageCount) * kJet4PageSize)
    return Status::Error(kErrFail, "System indexes outgrew their root pages.");

  // --- usage maps ---------------------------------------------------------------
  DataPageBuilder maps(0);
  // The position in this list is the row number given to MapRow above, 0 to 30, and rows are added
  // in that order. Entries left empty, such as those of the long-value maps, become maps without
  // pages.
  std::vector<std::vector<uint32_t>> map_pages(31);
  map_pages[0] = map_pages[1] = {kPageObjectRows};
  map_pages[16] = {kPageIdxParentIdName};
  map_pages[17] = {kPageIdxId};
  map_pages[18] = map_pages[19] = {kPageAceRows};
  map_pages[20] = {kPageIdxAcesObjectId};
  map_pages[25] = {kPageIdxQueries};
  map_pages[28] = {kPageIdxRelName};
  map_pages[29] = {kPageIdxRelObject};
  map_pages[30] = {kPageIdxRelReferenced};
  for (const auto& pages : map_pages) {
    if (maps.AddRow(InlineUsageMap(0, pages)) < 0) return Status::Error(kErrFail, "Usage maps do not fit their page.");
  }
  PutPage(image, kPageUsageMaps, maps.data());

  // Global map: pages of the file in use, everything beyond free.
  DataPageBuilder global(1);
  std::string free_map = InlineUsageMap(0, {});
  // Five bytes precede the bitmap, and bit p % 8 of bitmap byte p / 8 stands for page p. Page 16
  // sets bit 0 of byte 7 of the row; pages 0 to 15 belong to bytes 5 and 6, which stay 0. The loop
  // ends with the last page the bitmap can hold.
  for (uint32_t p = kPageCount; p < kInlineMapBitmapBytes * 8; ++p)
    free_map[5 + p / 8] = char(uint8_t(free_map[5 + p / 8]) | (1u << (p % 8)));
  global.AddRow(free_map);
  global.AddRow(std::string(5 + kInlineMapBitmapBytes, '\0'));
  PutPage(image, kPageGlobalMap, global.data());

  // --- TDEFs ----------------------------------------------------------------------
  for (TableDef* t : {&objects, &aces, &queries, &relationships}) {
    // Comes after the rows and indexes, since row_count and the distinct-key counts must be in
    // place before the definition is encoded.
    std::string encoded;
    if (Status s = EncodeTableDef(*t, &encoded); !s) return s;
    std::vector<std::string> pages;
    if (Status s = TableDefPages(encoded, {t->tdef_page}, &pages); !s) return s;
    PutPage(image, t->tdef_page, reinterpret_cast<const uint8_t*>(pages[0].data()));
  }

  return EncodeJet4Header(now, options.password, reinterpret_cast<uint8_t*>(image->data()), image->size());
}

// Builds the image before touching the disk, so a failure there leaves no file behind; later
// errors remove the temporary file. The stat test gives an early, clear message, while the guard
// against replacing a file is the link call near the end.
Status CreateEmptyDatabase(const std::string& path, const NewDatabaseOptions& options) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return Status::Error(kErrFail, "Database '" + path + "' already exists.");
  std::string image;
  if (Status s = BuildEmptyDatabase(options, &image); !s) return s;

  std::string dir = ".";
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  // A temporary name beside the target, created exclusively (the umask
  // applies as for any new file).
  std::string tmp;
  int fd = -1;
  std::random_device rd;
  // Only a name that already exists is worth another random suffix; any other error ends the loop
  // at once. The temporary file lies in the target's directory because link can't cross file
  // systems.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".tmp-%08x", unsigned(rd()));
    tmp = path + suffix;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Status::Error(kErrFail, "Cannot create '" + path + "': " + std::strerror(errno) + ".");
  auto fail = [&](const char* what) {
    // Saved first, because close and unlink may change errno.
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Status::Error(kErrFail, std::string("Cannot ") + what + " '" + path + "': " + std::strerror(err) + ".");
  };
  size_t done = 0;
  while (done < image.size()) {
    // A write may take fewer bytes than asked, so the loop goes on from done; an interrupted call
    // is repeated, and a return of 0 counts as a failure so the loop can't spin.
    ssize_t n = ::write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write");
    done += size_t(n);
  }
  // The data must reach the disk before the name does; otherwise a crash could leave the target
  // name on an incomplete file.
  if (::fsync(fd) != 0) return fail("write");
  // Does not go through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return Status::Error(kErrFail, "Cannot write '" + path + "'.");
  }
  // link() refuses an existing target, so a file that appeared meanwhile is
  // never replaced.
  if (::link(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Status::Error(kErrFail, "Cannot create '" + path + "': " + std::strerror(err) + ".");
  }
  ::unlink(tmp.c_str());
  // Syncing the directory makes the new name itself durable. The result is ignored, since the file
  // is complete and in place by now.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace quillory::jet
