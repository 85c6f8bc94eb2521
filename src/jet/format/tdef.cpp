/*
 * Turns a table definition, spread over a chain of pages, into a TableDef. ReadTableDef joins the
 * chain into one buffer and ParseTableDef reads it front to back through a Cursor. The sections
 * have no offsets of their own: each starts where the one before ended, and the counts in the
 * header give their lengths, so the order of the loops is the file layout and can't be changed.
 * The result is built in a local TableDef and reaches *out only when all checks have passed.
 */
#include "jet/format/tdef.h"

#include <set>

#include "jet/format/coding.h"
#include "jet/format/text.h"

namespace quillory::jet {

namespace {

// Bounded sequential reads; the first overrun is kept and reported.
class Cursor {
 public:
  Cursor(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  // ok_ never turns true again, not even by Seek. After an overrun each read gives null or 0, so a
  // caller can make many reads and test ok() once.
  bool Need(size_t k) {
    if (!ok_ || pos_ + k > n_) {
      ok_ = false;
      return false;
    }
    return true;
  }
  const uint8_t* Take(size_t k) {
    if (!Need(k)) return nullptr;
    const uint8_t* r = p_ + pos_;
    pos_ += k;
    return r;
  }
  uint8_t U8() { auto q = Take(1); return q ? q[0] : 0; }
  uint16_t U16() { auto q = Take(2); return q ? Get16(q) : 0; }
  uint32_t U32() { auto q = Take(4); return q ? Get32(q) : 0; }
  // A position equal to n_ is allowed; the next read of a byte then fails.
  void Seek(size_t pos) {
    if (pos > n_) ok_ = false;
    else pos_ = pos;
  }
  size_t pos() const { return pos_; }
  bool ok() const { return ok_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

Status Damaged(const std::string& what) {
  return Status::Error(kErrFail, "Unrecognized database format: damaged table definition (" + what + ").");
}

// Both lengths count bytes, not characters: in Jet 4 a length of 10 means five UTF-16 units. On an
// overrun the name comes back empty and the cursor keeps the failure, which the caller tests after
// the whole run of names.
std::string ReadName(Cursor& c, JetVersion v, uint16_t code_page) {
  if (v == JetVersion::kJet3) {
    uint8_t len = c.U8();
    const uint8_t* q = c.Take(len);
    return q ? CodePageToUtf8(q, len, code_page) : std::string();
  }
  uint16_t len = c.U16();
  const uint8_t* q = c.Take(len);
  return q ? Utf16LeToUtf8(q, len) : std::string();
}

}  // namespace

Status ParseTableDef(const uint8_t* buf, size_t n, JetVersion v, uint16_t code_page, TableDef* out) {
  const bool j3 = v == JetVersion::kJet3;
  // 43 and 63 are the header sizes of the two layouts, so the header reads below can't run out.
  if (n < (j3 ? 43u : 63u) || buf[0] != kPageTdef) return Damaged("not a table definition page");
  TableDef t;
  Cursor c(buf, n);
  // The first 8 bytes are the page header, with the link to the next page at byte 4; ReadTableDef
  // has used it already.
  c.Seek(8);
  t.tdef_length = c.U32();
  uint32_t columns = 0, logicals = 0, reals = 0;
  if (j3) {
    t.row_count = c.U32();
    t.autonumber_last = c.U32();
    t.table_type = c.U8();
    t.max_columns = c.U16();
    t.var_columns = c.U16();
    columns = c.U16();
    logicals = c.U32();
    reals = c.U32();
  } else {
    if (c.U32() != kTdefMagic) return Damaged("bad tag");
    t.row_count = c.U32();
    t.autonumber_last = c.U32();
    // Bytes 24 to 39 of the Jet 4 header are skipped.
    c.Seek(40);
    t.table_type = c.U8();
    t.max_columns = c.U16();
    t.var_columns = c.U16();
    columns = c.U16();
    logicals = c.U32();
    reals = c.U32();
  }
  t.owned_map = RowRef::FromLe(c.U32());
  t.free_map = RowRef::FromLe(c.U32());
  // Sizes bounded by what the buffer could hold at all.
  if (columns > 4096 || logicals > 1024 || reals > 1024 || columns > t.max_columns + 0u)
    return Damaged("impossible counts");

  // An entry takes 8 bytes in Jet 3 and 12 in Jet 4. An overrun here gives zeros and is reported
  // by a later test of the cursor.
  t.real_indexes.resize(reals);
  for (RealIndex& r : t.real_indexes) {
    r.stat_rows = c.U32();
    r.unique_count = c.U32();
    if (!j3) c.U32();
  }

  t.columns.resize(columns);
  for (ColumnDef& col : t.columns) {
    // Taking the whole descriptor at once bounds all the fixed offsets used on d below.
    const uint8_t* d = c.Take(j3 ? 18 : 25);
    if (!d) return Damaged("column descriptors");
    // Types 0x12 and up belong to later file formats; 0 and 0x0E to none.
    if (d[0] == 0 || d[0] == 0x0E || d[0] > uint8_t(ColumnType::kAccessData))
      return Damaged("a column of unknown type " + std::to_string(d[0]));
    col.type = ColumnType(d[0]);
    if (j3) {
      col.number = Get16(d + 1);
      col.var_index = Get16(d + 3);
      col.number2 = Get16(d + 5);
      col.sort_lcid = Get16(d + 9);
      if (col.type == ColumnType::kDecimal) {
        col.precision = d[11];
        col.scale = d[12];
      } else {
        col.code_page = Get16(d + 11);
      }
      // 0x40 is no auto-GUID mark in Jet 3 (Access 97 sets it on columns of
      // any type, dates among them); a Jet 3 auto GUID is known by its
      // GenGUID() default property alone.
      col.flags = uint8_t(d[13] & ~kColumnAutoGuid);
      col.fixed_offset = Get16(d + 14);
      col.length = Get16(d + 16);
    } else {
      col.number = Get16(d + 5);
      col.var_index = Get16(d + 7);
      col.number2 = Get16(d + 9);
      // The same bytes serve two ends: precision and scale for a decimal, the sort order for the
      // other types.
      if (col.type == ColumnType::kDecimal) {
        col.precision = d[11];
        col.scale = d[12];
      } else {
        col.sort_lcid = Get16(d + 11);
        col.sort_version = d[14];
      }
      col.flags = d[15];
      col.extra_flags = d[16];
      col.fixed_offset = Get16(d + 21);
      col.length = Get16(d + 23);
    }
  }
  // The names follow the last descriptor, in the same order, so they need a second pass.
  for (ColumnDef& col : t.columns) col.name = ReadName(c, v, code_page);
  if (!c.ok()) return Damaged("column names");

  for (RealIndex& r : t.real_indexes) {
    const uint8_t* d = c.Take(j3 ? 39 : 52);
    if (!d) return Damaged("index blocks");
    if (!j3) {
      if (Get32(d) != kRealIndexMagic) return Damaged("bad index tag");
      // Past the tag the offsets match those of Jet 3, except for the flags: byte 38 there, 42
      // here.
      d += 4;
    }
    for (int k = 0; k < kMaxIndexColumns; ++k) {
      // A slot is 3 bytes: slot 2 has its column number at 6 and its flag byte at 8. 0xFFFF marks
      // an unused slot, which may have used ones after it.
      uint16_t num = Get16(d + 3 * k);
      if (num == 0xFFFF) continue;
      r.columns.push_back(IndexColumn{num, d[3 * k + 2] != 0});
    }
    r.usage_map = RowRef::FromLe(Get32(d + 30));
    r.root_page = Get32(d + 34);
    r.flags = j3 ? d[38] : d[42];
  }

  t.logical_indexes.resize(logicals);
  for (LogicalIndex& l : t.logical_indexes) {
    const uint8_t* d = c.Take(j3 ? 20 : 28);
    if (!d) return Damaged("logical index blocks");
    // Skipping the 4 leading bytes lets one set of offsets serve both versions.
    if (!j3) d += 4;
    l.number = Get32(d);
    l.real_index = Get32(d + 4);
    l.fk_role = d[8];
    l.fk_other_index = int32_t(Get32(d + 9));
    l.fk_other_table = Get32(d + 13);
    l.fk_byte21 = d[17];
    l.fk_byte22 = d[18];
    l.kind = IndexKind(d[19]);
    // Makes sure that real_index can be used as an index into real_indexes.
    if (l.real_index >= reals) return Damaged("index refers to a missing real index");
  }
  for (LogicalIndex& l : t.logical_indexes) l.name = ReadName(c, v, code_page);
  if (!c.ok()) return Damaged("index names");

  // Long-value map list, ended by FF FF (absent in some definitions).
  for (int guard = 0; guard < 4096; ++guard) {
    // Running out of bytes ends the list without an error, as the cursor is not tested again after
    // this loop.
    if (!c.Need(2)) break;
    uint16_t num = c.U16();
    if (num == 0xFFFF) break;
    const uint8_t* d = c.Take(8);
    if (!d) break;
    // An entry is a column number and two row references, 10 bytes in all. One that matches no
    // column is ignored.
    for (ColumnDef& col : t.columns) {
      if (col.number == num) {
        col.lv_owned_map = RowRef::FromLe(Get32(d));
        col.lv_free_map = RowRef::FromLe(Get32(d + 4));
      }
    }
  }

  // Column numbers must be distinct and inside the row's column count, and
  // fixed columns must lie in a row at all.
  std::set<uint16_t> seen;
  for (const ColumnDef& col : t.columns) {
    if (!seen.insert(col.number).second) return Damaged("duplicate column number");
    // The limit is max_columns, not the number of columns present, since numbers may have gaps:
    // with three columns and max_columns of 5, number 4 is still good.
    if (col.number >= t.max_columns) return Damaged("column number beyond the column count");
    if (!col.fixed() && col.type != ColumnType::kBoolean && col.var_index >= t.var_columns)
      return Damaged("variable column beyond the slot count");
  }
  *out = std::move(t);
  return Status();
}

Status ReadTableDef(Pager& pager, JetVersion v, uint16_t code_page, uint32_t tdef_page, TableDef* out) {
  std::vector<uint8_t> buf;
  std::set<uint32_t> visited;
  uint32_t page_no = tdef_page;
  while (page_no != 0) {
    // A page met twice is a loop. The limit of 64 pages also bounds the buffer.
    if (!visited.insert(page_no).second || visited.size() > 64)
      return Damaged("a loop in the continuation pages");
    PageRef page;
    Status s = pager.Read(page_no, &page);
    if (!s.ok()) return s;
    if (page->size() < 8 || (*page)[0] != kPageTdef)
      return Status::Error(kErrFail, "Unrecognized database format: page " + std::to_string(page_no) +
                                         " is not a table definition.");
    // Only the first page keeps its 8-byte header, so that the header offsets hold. Three pages of
    // 4096 bytes give 4096 + 2 * 4088 = 12272 bytes.
    if (buf.empty())
      buf.assign(page->begin(), page->end());
    else
      buf.insert(buf.end(), page->begin() + 8, page->end());
    page_no = Get32(page->data() + 4);
  }
  // A tdef_page of 0 gathers nothing, and the length test in ParseTableDef turns the empty buffer
  // down.
  Status s = ParseTableDef(buf.data(), buf.size(), v, code_page, out);
  // The parser doesn't know this number. TableScan compares it with the owner named in each data
  // page.
  if (s.ok()) out->tdef_page = tdef_page;
  return s;
}

}  // namespace quillory::jet
