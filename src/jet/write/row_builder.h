#pragma once

// Writing rows, data pages, long values and usage-map rows.
//
// Data page (type 0x01):
//   0 01 01 | 2 u16 free space | 4 u32 owner (TDEF page, "LVAL", 0 for
//   usage-map pages, 1 on page 1) | 8 u32 0 | 12 u16 slot count |
//   14 u16 row offsets ... rows from the page end downwards
//   free space = 4096 - 14 - sum of row lengths - 2 x slots
//
// Row (Jet 4):
//   u16 column count | fixed area | variable data | u16 EOD |
//   u16 offset of variable slot V-1 ... slot 0 | u16 V | null mask
//   (the part from EOD to V only when the table has variable slots; null
//   mask bit set = value present, for Booleans the value itself)
//
// Long value reference (12 bytes, in the row's variable area):
//   u32 length | 0x80000000 inline, 0x40000000 one LVAL row, 0 chain
//   u32 LE row ref of the (first) LVAL row (0 when inline) | u32 0
//   inline: the value follows; chain: each LVAL row is an LE row ref of the
//   next piece (0 at the end) followed by data.
//
// Inline usage map row: 00 | u32 first page | bitmap (bit i = page first + i).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/model.h"
#include "jet/format/status.h"
#include "jet/format/variant.h"

namespace quillory::jet {

inline constexpr uint32_t kLvalOwner = 0x4C41564C;  // "LVAL"
inline constexpr size_t kDataPageHeader = 14;
inline constexpr size_t kMaxRowSize = 4060;
inline constexpr size_t kInlineLongValueMax = 64;
inline constexpr size_t kSingleRowLongValueMax = 4076;
inline constexpr size_t kLongValuePiece = 4072;
inline constexpr size_t kInlineMapBitmapBytes = 64;

class DataPageBuilder {
 public:
  explicit DataPageBuilder(uint32_t owner);
  // Continues an existing data page of kJet4PageSize bytes; a damaged one
  // is an error.
  static Status FromPage(const uint8_t* page, DataPageBuilder* out);

  // Room for a row of `size` bytes (and its slot)?
  bool Fits(size_t size) const;
  // Adds a row and returns its slot number; -1 when it does not fit.
  int AddRow(std::string_view row, uint16_t flags = 0);
  size_t free_space() const;
  uint16_t slot_count() const { return slots_; }
  bool empty() const { return slots_ == 0; }
  uint32_t owner() const;
  const uint8_t* data() const { return page_.data(); }

 private:
  std::vector<uint8_t> page_;
  uint16_t slots_ = 0;
  uint16_t low_ = kJet4PageSize;  // start of the lowest row
};

// Deletes a row of a data page of kJet4PageSize bytes as Access does: the
// slot keeps its number (index entries and moved-row pointers name rows by
// it) and is flagged deleted, and the row's bytes are taken out by moving
// the rows stored below it up, so that its space is free again.
Status DeleteRowOnPage(uint8_t* page, uint16_t slot);

// One column value ready for a row: the stored bytes of a fixed or
// variable column (Text already encoded, Memo/OLE as their 12+ byte
// reference); for Booleans `present` is the value.
struct StoredValue {
  bool present = false;
  std::string bytes;
};

// Encodes a row from one value per entry of `t.columns`.
Status EncodeRow(const TableDef& t, const std::vector<StoredValue>& values, std::string* out);

// Text and Memo: the compressed form (FF FE + one byte per character) when
// allowed, worth it and possible, else plain UTF-16LE. Text that starts
// with U+FEFF always takes the compressed form with UTF-16LE runs, since
// plain it would begin with the FF FE marker; false when it holds a
// character that form cannot carry (U+0000, or a zero byte beyond U+00FF).
bool EncodeTextValue(std::u16string_view text, bool compression_allowed, std::string* out);

// Stores a long value. `store_row` puts one LVAL row on a page and tells
// where; chains are written from their last piece backwards. `ref` receives
// the reference that goes into the table row.
using LongValueRowSink = std::function<Status(std::string_view row, RowRef* where)>;
Status EncodeLongValue(std::string_view data, const LongValueRowSink& store_row, std::string* ref);

// Converts a value handed in by a caller (text, number, date, binary,
// null) to what a column of this type stores, with the conversions a Jet
// field applies: numeric text to numbers, numbers and dates to text, ...
// Memo and OLE come out as their content (encoded text for Memo); the caller
// turns that into a long-value reference.
Status ConvertToStored(const ColumnDef& column, const Variant& value, StoredValue* out);

// An inline usage map row for `pages` (all of them >= start and inside the
// bitmap).
std::string InlineUsageMap(uint32_t start, const std::vector<uint32_t>& pages,
                           size_t bitmap_bytes = kInlineMapBitmapBytes);

}  // namespace quillory::jet
