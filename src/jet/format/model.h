#pragma once

// The in-memory model of a Jet table definition (TDEF), shared by the reader
// and the writer. Field names follow the bytes they come from; the layout of
// a Jet 4 definition (offsets in the definition buffer, which concatenates
// the first TDEF page with bytes 8.. of every continuation page):
//
//   0  u8  0x02  | 1 u8 0x01 | 2 u16 free space | 4 u32 next TDEF page
//   8  u32 definition length          12 u32 1625
//  16  u32 row count                  20 u32 last long autonumber
//  24  u8  0x01                       25 (15 bytes, unused)
//  40  u8  table type ('N' / 'S')     41 u16 highest column count ever
//  43  u16 variable slots ever        45 u16 current column count
//  47  u32 logical index count        51 u32 real index count
//  55  row ref: owned-pages map       59 row ref: free-space map
//  63  real-index statistics  12 bytes each
//      column descriptors     25 bytes each
//      column names           u16 byte length + UTF-16LE
//      real-index blocks      52 bytes each
//      logical-index blocks   28 bytes each
//      logical-index names    u16 byte length + UTF-16LE
//      long-value map list    10 bytes per Memo/OLE column
//      FF FF
//
// Jet 3 files use the same order with smaller blocks (see tdef.cpp).

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillory::jet {

enum class JetVersion : uint8_t { kJet3 = 0, kJet4 = 1 };

inline constexpr uint32_t kJet4PageSize = 4096;
inline constexpr uint32_t kJet3PageSize = 2048;

// Page types (first byte of a page).
inline constexpr uint8_t kPageHeader = 0x00;
inline constexpr uint8_t kPageData = 0x01;
inline constexpr uint8_t kPageTdef = 0x02;
inline constexpr uint8_t kPageIndexNode = 0x03;
inline constexpr uint8_t kPageIndexLeaf = 0x04;
inline constexpr uint8_t kPageUsageBitmap = 0x05;

// Column data type codes.
enum class ColumnType : uint8_t {
  kBoolean = 0x01,
  kByte = 0x02,
  kInteger = 0x03,
  kLong = 0x04,
  kCurrency = 0x05,
  kSingle = 0x06,
  kDouble = 0x07,
  kDateTime = 0x08,
  kBinary = 0x09,
  kText = 0x0A,
  kOle = 0x0B,
  kMemo = 0x0C,
  kUnknown0D = 0x0D,
  kGuid = 0x0F,
  kDecimal = 0x10,
  kAccessData = 0x11,  // fixed-size binary used by Access's own system table
};

// Column flags (descriptor +15).
inline constexpr uint8_t kColumnFixed = 0x01;
inline constexpr uint8_t kColumnUpdatable = 0x02;  // set on every column
inline constexpr uint8_t kColumnAutoLong = 0x04;
inline constexpr uint8_t kColumnReplication = 0x10;  // Jet's system-table columns
inline constexpr uint8_t kColumnOwnerSid = 0x20;
inline constexpr uint8_t kColumnAutoGuid = 0x40;      // on GUID columns of Jet 4 files only
inline constexpr uint8_t kColumnHyperlink = 0x80;
// Extra flags (descriptor +16).
inline constexpr uint8_t kColumnExtraCompressedUnicode = 0x01;

// Real-index flags (index block +46).
inline constexpr uint8_t kIndexUnique = 0x01;
inline constexpr uint8_t kIndexIgnoreNulls = 0x02;
inline constexpr uint8_t kIndexRequired = 0x08;
inline constexpr uint8_t kIndexJet4 = 0x80;

// Table types (TDEF offset 40).
inline constexpr uint8_t kTableUser = 0x4E;
inline constexpr uint8_t kTableSystem = 0x53;

inline constexpr uint16_t kGeneralSortLcid = 0x0409;
inline constexpr uint32_t kTdefMagic = 1625;        // TDEF +12, column +1, logical index +0
inline constexpr uint32_t kRealIndexMagic = 1923;   // real-index block +0
inline constexpr int kMaxIndexColumns = 10;

// A row pointer: page number and row (slot) number on that page. On disk it
// is stored either as "LE row ref" (u8 row, then a 24-bit little-endian page)
// or, inside index entries, as a 24-bit big-endian page followed by the row.
struct RowRef {
  uint32_t page = 0;
  uint8_t row = 0;

  bool null() const { return page == 0 && row == 0; }
  // LE row ref form: the u32 read little-endian from the 4 bytes.
  static RowRef FromLe(uint32_t v) { return RowRef{v >> 8, uint8_t(v & 0xFF)}; }
  uint32_t ToLe() const { return (page << 8) | row; }
  friend bool operator==(const RowRef&, const RowRef&) = default;
};

struct ColumnDef {
  ColumnType type = ColumnType::kText;
  std::string name;             // UTF-8
  uint16_t number = 0;          // +5: column number, never reused
  uint16_t var_index = 0;       // +7: slot in the row's variable offset table
  uint16_t number2 = 0;         // +9: second column number (no reader uses it)
  // +11..+14: Decimal: precision, scale. Other types: sort order.
  uint8_t precision = 0;
  uint8_t scale = 0;
  uint16_t sort_lcid = kGeneralSortLcid;
  uint8_t sort_version = 0;
  uint16_t code_page = 0;       // Jet 3 text columns: code page of the sort order
  uint8_t flags = kColumnUpdatable;  // +15
  uint8_t extra_flags = 0;      // +16
  uint16_t fixed_offset = 0;    // +21: offset inside the row's fixed area
  uint16_t length = 0;          // +23: size in bytes (0 for Memo/OLE)

  // Long-value usage maps of a Memo/OLE column (the list after the index
  // names); null refs for other columns.
  RowRef lv_owned_map;
  RowRef lv_free_map;

  bool fixed() const { return (flags & kColumnFixed) != 0; }
  bool auto_long() const { return (flags & kColumnAutoLong) != 0; }
  // The flag makes a GUID column an auto GUID; on other types it means nothing.
  bool auto_guid() const { return type == ColumnType::kGuid && (flags & kColumnAutoGuid) != 0; }
  bool hyperlink() const { return (flags & kColumnHyperlink) != 0; }
  bool compressed_unicode() const { return (extra_flags & kColumnExtraCompressedUnicode) != 0; }
  bool long_value() const { return type == ColumnType::kMemo || type == ColumnType::kOle; }
};

struct IndexColumn {
  uint16_t column_number = 0;  // a ColumnDef::number
  bool ascending = true;
};

struct RealIndex {
  // Statistics block (12 bytes each in Jet 4, 8 in Jet 3).
  uint32_t stat_rows = 0;        // +0 (Jet 4): a row count of some earlier moment
  uint32_t unique_count = 0;     // +4: distinct keys
  // Column block.
  std::vector<IndexColumn> columns;  // used slots, in key order
  RowRef usage_map;                  // +34
  uint32_t root_page = 0;            // +38
  uint8_t flags = kIndexJet4;        // +46

  bool unique() const { return (flags & kIndexUnique) != 0; }
  bool ignore_nulls() const { return (flags & kIndexIgnoreNulls) != 0; }
  bool required() const { return (flags & kIndexRequired) != 0; }
};

enum class IndexKind : uint8_t { kNormal = 0, kPrimaryKey = 1, kForeignKey = 2 };

// Foreign-key roles (logical index +12).
inline constexpr uint8_t kFkNone = 0;
inline constexpr uint8_t kFkReferenced = 1;  // this table is the "one" side
inline constexpr uint8_t kFkReferencing = 2; // this table holds the foreign key

struct LogicalIndex {
  std::string name;            // UTF-8
  uint32_t number = 0;         // +4: logical index number (creation order)
  uint32_t real_index = 0;     // +8: position in TableDef::real_indexes
  uint8_t fk_role = kFkNone;   // +12
  int32_t fk_other_index = -1; // +13: paired logical index in the other table
  uint32_t fk_other_table = 0; // +17: TDEF page of the other table
  uint8_t fk_byte21 = 0x04;    // +21: FK: 1 = cascade updates; others: 0x04 (Jet/Access) or 0
  uint8_t fk_byte22 = 0x04;    // +22: FK: 0x01 cascade deletes, 0x02 cascade set null
  IndexKind kind = IndexKind::kNormal;  // +23

  bool cascade_updates() const { return kind == IndexKind::kForeignKey && (fk_byte21 & 0x01); }
  bool cascade_deletes() const { return kind == IndexKind::kForeignKey && (fk_byte22 & 0x01); }
  bool cascade_set_null() const { return kind == IndexKind::kForeignKey && (fk_byte22 & 0x02); }
};

struct TableDef {
  uint32_t tdef_page = 0;          // first TDEF page = the table's catalog Id
  uint32_t tdef_length = 0;        // +8
  uint32_t row_count = 0;          // +16
  uint32_t autonumber_last = 0;    // +20: last long autonumber handed out
  uint8_t table_type = kTableUser; // +40
  uint16_t max_columns = 0;        // +41: highest column count ever (columns in every row)
  uint16_t var_columns = 0;        // +43: variable slots ever
  RowRef owned_map;                // +55: the table's data pages
  RowRef free_map;                 // +59: data pages with room for new rows

  std::vector<ColumnDef> columns;          // descriptor order as stored
  std::vector<RealIndex> real_indexes;     // real-index order
  std::vector<LogicalIndex> logical_indexes;  // stored order (sorted by name)

  // Column of a given column number, or null.
  const ColumnDef* ColumnByNumber(uint16_t number) const {
    for (const ColumnDef& c : columns)
      if (c.number == number) return &c;
    return nullptr;
  }
  // Columns in column-number order (the order users see).
  std::vector<const ColumnDef*> ColumnsInOrder() const {
    std::vector<const ColumnDef*> out;
    for (const ColumnDef& c : columns) out.push_back(&c);
    std::sort(out.begin(), out.end(), [](const ColumnDef* a, const ColumnDef* b) { return a->number < b->number; });
    return out;
  }
};

}  // namespace quillory::jet
