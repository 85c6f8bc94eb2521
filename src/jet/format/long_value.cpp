/*
 * Fetches a long value from its reference, which holds the data itself, points to one row, or
 * points to the first of a chain of rows. The head word carries both the length and the storage
 * kind, and the kind selects the path. Rows are read through ReadRow, and a failure may leave part
 * of a chain in *out.
 */
#include "jet/format/long_value.h"

#include <algorithm>

#include "jet/format/coding.h"
#include "jet/format/data_page.h"

namespace quillory::jet {

namespace {
Status Damaged(const char* what) {
  return Status::Error(kErrFail, std::string("Unrecognized database format: damaged long value (") + what + ").");
}
}  // namespace

Status ReadLongValue(Pager& pager, JetVersion v, const uint8_t* ref, size_t n, std::string* out) {
  out->clear();
  if (n < kLongValueHeader) return Damaged("short reference");
  uint32_t head = Get32(ref);
  uint32_t length = head & kLongValueLengthMask;
  uint32_t kind = head & ~kLongValueLengthMask;
  if (kind == kLongValueInline) {
    if (n - kLongValueHeader < length) return Damaged("inline data shorter than its length");
    out->assign(reinterpret_cast<const char*>(ref + kLongValueHeader), length);
    return Status();
  }
  RowRef next = RowRef::FromLe(Get32(ref + 4));
  if (kind == kLongValueSingleRow) {
    RowBytes row;
    Status s = ReadRow(pager, v, next, &row);
    if (!s.ok()) return s;
    // A longer row is accepted; only the first length bytes are used.
    if (row.size < length) return Damaged("row shorter than the value");
    out->assign(reinterpret_cast<const char*>(row.data), length);
    return Status();
  }
  if (kind != 0) return Damaged("unknown storage kind");
  // A chain: never longer than the file has rows.
  const uint64_t max_pieces = uint64_t(pager.page_count()) * 256 + 1;
  // Ends once length bytes are gathered, so the last row's link is not followed and an empty value
  // reads no row. Rows of just 4 bytes add nothing, so the piece count is what stops a loop of
  // them.
  for (uint64_t pieces = 0; out->size() < length; ++pieces) {
    if (next.null()) return Damaged("chain ends early");
    if (pieces >= max_pieces) return Damaged("chain loops");
    RowBytes row;
    Status s = ReadRow(pager, v, next, &row);
    if (!s.ok()) return s;
    if (row.size < 4) return Damaged("short chain row");
    // With length 10, 7 bytes gathered and a 9-byte row, 3 of its 5 data bytes are taken.
    size_t take = std::min<size_t>(row.size - 4, length - out->size());
    out->append(reinterpret_cast<const char*>(row.data + 4), take);
    next = RowRef::FromLe(Get32(row.data));
  }
  return Status();
}

}  // namespace quillory::jet
