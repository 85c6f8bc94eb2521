/*
 * Splits a stored row into per-column byte ranges and turns those ranges into values. CrackRow
 * works inward from both ends of the row: the column count at the front, the null mask and
 * variable table at the back. It copies no data, so the row's bytes must stay alive until
 * DecodeValue has used the ranges. DecodeValue needs the pager only for Memo and OLE columns,
 * whose range holds a reference.
 */
#include "jet/format/row.h"

#include <string>

#include "jet/format/coding.h"
#include "jet/format/long_value.h"
#include "jet/format/text.h"

namespace quillory::jet {

namespace {

Status Damaged(const char* what) {
  return Status::Error(kErrFail, std::string("Unrecognized database format: damaged row (") + what + ").");
}

// Variable offsets of a row: offsets[0..V] with offsets[V] = EOD.
Status VariableOffsets(JetVersion v, const uint8_t* row, size_t n, size_t mask, std::vector<uint32_t>* offsets,
                       size_t* table_start) {
  offsets->clear();
  if (v == JetVersion::kJet4) {
    if (n < mask + 4) return Damaged("no room for the variable table");
    uint32_t count = Get16(row + n - mask - 2);
    // Counts the mask, the slot count and one offset more than there are slots. With a 1-byte mask
    // and 2 slots that is 1 + 2 + 6 = 9 bytes.
    size_t need = mask + 2 + 2 * (size_t(count) + 1);
    if (need > n) return Damaged("variable table larger than the row");
    // Offsets run backwards from the slot count, so the last step, i equal to count, reads EOD.
    for (uint32_t i = 0; i <= count; ++i) offsets->push_back(Get16(row + n - mask - 4 - 2 * i));
    *table_start = n - need;
    return Status();
  }
  if (n < mask + 2) return Damaged("no room for the variable table");
  const size_t end = n - 1;
  uint32_t count = row[end - mask];
  size_t jumps = (n - 1) / 256;
  if (end < mask + jumps + 1) return Damaged("jump table larger than the row");
  // Position of slot 0's offset, just before the jump table; higher slots lie at lower addresses.
  size_t col_ptr = end - mask - jumps - 1;
  if (col_ptr < count) return Damaged("variable table larger than the row");
  // Drops the dummy jump entry, which still takes up its byte. With n = 515, a 1-byte mask and 3
  // slots, jumps is 2 and col_ptr 510; 507 / 256 is 1, so one jump counts.
  if ((col_ptr - count) / 256 < jumps) --jumps;
  size_t used = 0;
  for (uint32_t i = 0; i <= count; ++i) {
    while (used < jumps && i == row[end - mask - used - 1]) ++used;
    // Each jump passed adds 256: a stored 10 after one jump means offset 266.
    offsets->push_back(uint32_t(row[col_ptr - i] + used * 256));
  }
  *table_start = col_ptr - count;
  return Status();
}

}  // namespace

// CrackRow takes a 0 as the sign to use the column's own length, and DecodeValue as no minimum
// size.
size_t FixedTypeSize(ColumnType type) {
  switch (type) {
    case ColumnType::kBoolean: return 0;
    case ColumnType::kByte: return 1;
    case ColumnType::kInteger: return 2;
    case ColumnType::kLong: case ColumnType::kSingle: return 4;
    case ColumnType::kCurrency: case ColumnType::kDouble: case ColumnType::kDateTime: return 8;
    case ColumnType::kGuid: return 16;
    case ColumnType::kDecimal: return 17;
    default: return 0;
  }
}

Status CrackRow(const TableDef& table, JetVersion v, const uint8_t* row, size_t n, std::vector<ColumnData>* out,
                std::vector<uint32_t>* scratch) {
  const bool j3 = v == JetVersion::kJet3;
  const size_t count_size = j3 ? 1 : 2;
  // Every column starts as null, so the loop below can simply skip those without a value.
  out->assign(table.columns.size(), ColumnData());
  if (n < count_size) return Damaged("empty");
  uint32_t row_cols = j3 ? row[0] : Get16(row);
  // The mask is sized by the row's own column count, not the table's: 10 columns take 2 bytes.
  size_t mask = (size_t(row_cols) + 7) / 8;
  if (n < count_size + mask) return Damaged("null mask larger than the row");
  const uint8_t* nulls = row + n - mask;
  std::vector<uint32_t> local;
  std::vector<uint32_t>& offsets = scratch ? *scratch : local;
  offsets.clear();
  // Upper limit for column data: the start of the variable table, or of the mask when there is
  // none.
  size_t var_table = n - mask;
  if (table.var_columns > 0) {
    Status s = VariableOffsets(v, row, n, mask, &offsets, &var_table);
    if (!s.ok()) return s;
  }
  const size_t row_var = offsets.empty() ? 0 : offsets.size() - 1;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const ColumnDef& col = table.columns[i];
    ColumnData& d = (*out)[i];
    if (col.number >= row_cols) continue;  // added after the row was written
    // Column 10 is bit 2 of mask byte 1.
    bool present = (nulls[col.number / 8] >> (col.number % 8)) & 1;
    // Comes before the presence test because a clear bit means False here, not null.
    if (col.type == ColumnType::kBoolean) {
      d.null = false;
      d.bool_value = present;
      continue;
    }
    if (!present) continue;
    if (col.fixed()) {
      size_t size = FixedTypeSize(col.type);
      if (size == 0) size = col.length;
      size_t start = count_size + col.fixed_offset;
      if (start + size > var_table) return Damaged("fixed column beyond the row");
      d.null = false;
      d.data = row + start;
      d.size = size;
    } else {
      // The row may have fewer variable slots than the table; a column beyond them stays null.
      if (col.var_index >= row_var) continue;
      uint32_t start = offsets[col.var_index];
      // A value ends where the next slot begins, and the last one at EOD. Equal offsets give an
      // empty value, which is not null.
      uint32_t end = offsets[col.var_index + 1];
      if (start > end || end > var_table || start < count_size) return Damaged("variable column outside the row");
      d.null = false;
      d.data = row + start;
      d.size = end - start;
    }
  }
  return Status();
}

Status DecodeValue(Pager& pager, JetVersion v, uint16_t code_page, const ColumnDef& col, const ColumnData& d,
                   Variant* out) {
  // Tested before null, so a Boolean column added after the row was written reads as False.
  if (col.type == ColumnType::kBoolean) {
    *out = Variant(d.bool_value);
    return Status();
  }
  if (d.null) {
    *out = Variant::MakeNull();
    return Status();
  }
  const uint8_t* p = d.data;
  const size_t n = d.size;
  size_t need = FixedTypeSize(col.type);
  if (need && n < need) {
    // Jet stores a Decimal in a variable column with all 17 bytes; anything
    // shorter for a fixed-size type is damage.
    return Damaged("value shorter than its type");
  }
  auto text = [&](const uint8_t* q, size_t k) {
    // The column's own code page wins; the caller's is used when the column has none.
    if (v == JetVersion::kJet3) return CodePageToUtf8(q, k, col.code_page ? col.code_page : code_page);
    return DecodeJet4Text(q, k);
  };
  switch (col.type) {
    case ColumnType::kByte: *out = Variant(uint8_t(p[0])); break;
    case ColumnType::kInteger: *out = Variant(int16_t(Get16(p))); break;
    case ColumnType::kLong: *out = Variant(int32_t(Get32(p))); break;
    case ColumnType::kCurrency: *out = Variant(Currency{int64_t(Get64(p))}); break;
    case ColumnType::kSingle: *out = Variant(GetFloat(p)); break;
    case ColumnType::kDouble: *out = Variant(GetDouble(p)); break;
    case ColumnType::kDateTime: *out = Variant(OleDate{GetDouble(p)}); break;
    case ColumnType::kGuid: {
      Guid g;
      const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
      for (int i = 0; i < 16; ++i) g.bytes[i] = p[order[i]];
      *out = Variant(g);
      break;
    }
    case ColumnType::kDecimal: {
      Decimal dec;
      dec.negative = (p[0] & 0x80) != 0;
      // The first of the four words is the most significant, as each step shifts the earlier ones
      // up by 32 bits. Words 0, 0, 1, 5 give 2^32 + 5.
      for (int w = 0; w < 4; ++w) dec.magnitude = (dec.magnitude << 32) | Get32(p + 1 + 4 * w);
      // Scale and precision come from the column definition; the row holds only sign and
      // magnitude.
      dec.scale = col.scale;
      dec.precision = col.precision;
      *out = Variant(dec);
      break;
    }
    case ColumnType::kText: *out = Variant(text(p, n)); break;
    case ColumnType::kMemo: case ColumnType::kOle: {
      std::string bytes;
      // The row's bytes are a long-value reference, so the content must be fetched before it can
      // be decoded as text or kept as binary.
      Status s = ReadLongValue(pager, v, p, n, &bytes);
      if (!s.ok()) return s;
      if (col.type == ColumnType::kMemo)
        *out = Variant(text(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
      else
        *out = Variant(Binary{std::move(bytes)});
      break;
    }
    default: *out = Variant(Binary{std::string(reinterpret_cast<const char*>(p), n)}); break;
  }
  return Status();
}

}  // namespace quillory::jet
