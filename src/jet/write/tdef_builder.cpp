/*
 * Turns a table definition into the bytes of its TDEF pages in separate steps. For a new table,
 * AssignNewTableLayout first settles column numbers, offsets and flags, which EncodeTableDef then
 * writes out as it finds them, into one contiguous buffer. TableDefPageCount tells from that
 * buffer's size how many pages the caller must supply, and TableDefPages cuts the buffer up and
 * links the pages. The functions share no state beyond what is passed between them.
 */
#include "jet/write/tdef_builder.h"

#include <algorithm>
#include <cctype>

#include "jet/format/coding.h"
#include "jet/format/row.h"
#include "jet/format/text.h"

namespace quillory::jet {
namespace {

constexpr size_t kFirstPageBytes = kJet4PageSize;
constexpr size_t kContinuationBytes = kJet4PageSize - 8;

// The length prefix counts bytes, not characters: "Id" is written as 4 followed by two 16-bit
// units.
void AppendName(std::string& out, const std::string& utf8) {
  std::u16string name = Utf8ToUtf16(utf8);
  Append16(out, uint16_t(name.size() * 2));
  for (char16_t c : name) Append16(out, uint16_t(c));
}

// The cast matters because tolower is undefined for negative values, which bytes of non-ASCII
// UTF-8 are where char is signed.
std::string Fold(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Text is absent even though it can be stored fixed: that depends on the column's flag, which
// AssignNewTableLayout checks itself.
bool IsFixedType(ColumnType type) {
  switch (type) {
    case ColumnType::kBoolean:
    case ColumnType::kByte:
    case ColumnType::kInteger:
    case ColumnType::kLong:
    case ColumnType::kCurrency:
    case ColumnType::kSingle:
    case ColumnType::kDouble:
    case ColumnType::kDateTime:
    case ColumnType::kGuid:
    case ColumnType::kDecimal:
      return true;
    default:
      return false;
  }
}

// For Long, Text, Boolean, Double the fixed offsets become 0, 0, 0, 4 and the variable indexes 0,
// 0, 1, 1, with max_columns 4 and var_columns 1.
void AssignNewTableLayout(TableDef* t) {
  uint16_t fixed_offset = 0, var_index = 0, number = 0;
  for (ColumnDef& c : t->columns) {
    c.number = number++;
    c.number2 = c.number;
    // Text is fixed-length when the caller marks it so (CHAR(n)).
    const bool fixed_text = c.type == ColumnType::kText && (c.flags & kColumnFixed) != 0;
    const bool fixed = IsFixedType(c.type) || fixed_text;
    // Keeps just the autonumber and hyperlink bits of the caller's flags. The fixed bit is set
    // afresh, so fixed_text has to be read before this.
    c.flags = uint8_t((c.flags & (kColumnAutoLong | kColumnAutoGuid | kColumnHyperlink)) | kColumnUpdatable |
                      (fixed ? kColumnFixed : 0));
    if (c.type != ColumnType::kDecimal) {
      c.sort_lcid = kGeneralSortLcid;
      c.sort_version = 0;
    }
    if (fixed) {
      if (!fixed_text) c.length = uint16_t(c.type == ColumnType::kBoolean ? 1 : FixedTypeSize(c.type));
      c.var_index = var_index;  // Jet's habit: variable columns before this one
      if (c.type == ColumnType::kBoolean) {
        // A Boolean's value lives in the row's null mask, so it takes no room in the fixed area
        // and the running offset stays put.
        c.fixed_offset = 0;
      } else {
        c.fixed_offset = fixed_offset;
        fixed_offset = uint16_t(fixed_offset + c.length);
      }
    } else {
      if (c.long_value()) c.length = 0;
      c.fixed_offset = 0;
      c.var_index = var_index++;
    }
  }
  t->max_columns = number;
  t->var_columns = var_index;
}

Status EncodeTableDef(const TableDef& t, std::string* out) {
  if (t.columns.empty() || t.columns.size() > 255) return Status::Error(kErrFail, "A table needs 1 to 255 columns.");
  // Sorting pointers leaves `t` untouched. Records and names are both written from this list, so
  // the n-th name belongs to the n-th record.
  std::vector<const LogicalIndex*> logicals;
  for (const LogicalIndex& l : t.logical_indexes) {
    if (l.real_index >= t.real_indexes.size()) return Status::Error(kErrFail, "Logical index without a real index.");
    logicals.push_back(&l);
  }
  std::stable_sort(logicals.begin(), logicals.end(),
                   [](const LogicalIndex* a, const LogicalIndex* b) { return Fold(a->name) < Fold(b->name); });

  std::string b(63, '\0');
  b[0] = char(kPageTdef);
  b[1] = 0x01;
  // Valid only until the first append below, which may move the buffer; all header fields up to
  // offset 62 are therefore set first.
  uint8_t* h = reinterpret_cast<uint8_t*>(b.data());
  Put32(h + 12, kTdefMagic);
  Put32(h + 16, t.row_count);
  Put32(h + 20, t.autonumber_last);
  h[24] = 0x01;
  h[40] = t.table_type;
  Put16(h + 41, t.max_columns);
  Put16(h + 43, t.var_columns);
  Put16(h + 45, uint16_t(t.columns.size()));
  Put32(h + 47, uint32_t(logicals.size()));
  Put32(h + 51, uint32_t(t.real_indexes.size()));
  Put32(h + 55, t.owned_map.ToLe());
  Put32(h + 59, t.free_map.ToLe());

  for (const RealIndex& r : t.real_indexes) {
    Append32(b, r.stat_rows);
    Append32(b, r.unique_count);
    Append32(b, 0);
  }
  for (const ColumnDef& c : t.columns) {
    Append8(b, uint8_t(c.type));
    Append32(b, kTdefMagic);
    Append16(b, c.number);
    Append16(b, c.var_index);
    Append16(b, c.number2);
    // Both branches write four bytes, keeping every column record at 25 bytes.
    if (c.type == ColumnType::kDecimal) {
      Append8(b, c.precision);
      Append8(b, c.scale);
      Append16(b, 0);
    } else {
      Append16(b, c.sort_lcid);
      Append8(b, 0);
      Append8(b, c.sort_version);
    }
    Append8(b, c.flags);
    Append8(b, c.extra_flags);
    Append32(b, 0);
    Append16(b, c.fixed() ? c.fixed_offset : 0);
    Append16(b, c.length);
  }
  for (const ColumnDef& c : t.columns) AppendName(b, c.name);
  for (const RealIndex& r : t.real_indexes) {
    if (r.columns.empty() || r.columns.size() > size_t(kMaxIndexColumns))
      return Status::Error(kErrFail, "An index needs 1 to 10 columns.");
    Append32(b, kRealIndexMagic);
    // All slots are written, unused ones with column number 0xFFFF, so the record's size does not
    // depend on the number of columns.
    for (int s = 0; s < kMaxIndexColumns; ++s) {
      if (s < int(r.columns.size())) {
        Append16(b, r.columns[s].column_number);
        Append8(b, r.columns[s].ascending ? 0x01 : 0x00);
      } else {
        Append16(b, 0xFFFF);
        Append8(b, 0);
      }
    }
    Append32(b, r.usage_map.ToLe());
    Append32(b, r.root_page);
    Append32(b, 0);
    Append8(b, r.flags);
    b.append(5, '\0');
  }
  for (const LogicalIndex* l : logicals) {
    Append32(b, kTdefMagic);
    Append32(b, l->number);
    Append32(b, l->real_index);
    Append8(b, l->fk_role);
    Append32(b, uint32_t(l->fk_other_index));
    Append32(b, l->fk_other_table);
    Append8(b, l->fk_byte21);
    Append8(b, l->fk_byte22);
    Append8(b, uint8_t(l->kind));
    Append32(b, 0);
  }
  for (const LogicalIndex* l : logicals) AppendName(b, l->name);
  for (const ColumnDef& c : t.columns) {
    if (!c.long_value()) continue;
    Append16(b, c.number);
    Append32(b, c.lv_owned_map.ToLe());
    Append32(b, c.lv_free_map.ToLe());
  }
  // Ends the long-value list, which has no count, in the place of a column number.
  Append16(b, 0xFFFF);
  // The total is known only now, and the pointer is fetched anew because the appends may have
  // moved the buffer.
  Put32(reinterpret_cast<uint8_t*>(b.data()) + 8, uint32_t(b.size()));
  *out = std::move(b);
  return {};
}

// 10000 bytes take 3 pages: 4096, 4088 and 1816. For 4089 to 4096 bytes the subtraction wraps
// below zero or gives 0, and adding 4087 brings it back under 4088, so the result is still 1.
uint32_t TableDefPageCount(size_t tdef_len) {
  if (tdef_len + 8 <= kFirstPageBytes) return 1;
  size_t rest = tdef_len - kFirstPageBytes;
  return uint32_t(1 + (rest + kContinuationBytes - 1) / kContinuationBytes);
}

Status TableDefPages(const std::string& encoded, const std::vector<uint32_t>& pages, std::vector<std::string>* out) {
  const uint32_t need = TableDefPageCount(encoded.size());
  if (pages.size() != need) return Status::Error(kErrFail, "Wrong number of pages for a table definition.");
  out->clear();
  size_t pos = 0;
  for (uint32_t i = 0; i < need; ++i) {
    std::string page(kJet4PageSize, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(page.data());
    size_t n;
    if (i == 0) {
      n = std::min(encoded.size(), kFirstPageBytes);
      // Copies the buffer's first 8 bytes too; the page header is written over them afterwards, so
      // the copy must come first.
      std::copy_n(encoded.data(), n, page.data());
    } else {
      n = std::min(encoded.size() - pos, kContinuationBytes);
      std::copy_n(encoded.data() + pos, n, page.data() + 8);
    }
    pos += n;
    p[0] = kPageTdef;
    p[1] = 0x01;
    Put32(p + 4, i + 1 < need ? pages[i + 1] : 0);
    int free_space = 0;
    if (need == 1) {
      free_space = int(kJet4PageSize) - int(encoded.size()) - 8;
    } else if (i + 1 == need) {
      free_space = int(kJet4PageSize) - int(8 + n) - 8;
    }
    // A single page holding 4090 bytes computes -2 here; without the clamp it would be stored as
    // 65534.
    Put16(p + 2, uint16_t(std::max(free_space, 0)));
    out->push_back(std::move(page));
  }
  return {};
}

}  // namespace quillory::jet
