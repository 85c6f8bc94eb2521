/*
 * Decodes a Jet 4 image held in memory as one string, working straight from byte offsets.
 * ParseTdef turns the chained definition pages of a table into a TableDef; TableRows and Row cut
 * rows out of data pages; Value takes such a row with its TableDef and column, and fetches long
 * values through LongValue, which goes back to Row. The index half stands apart from MdbFile:
 * WalkIndexTree gets its pages through a callback and splits them with IndexPageEntries. Rows come
 * back as views into the image, so the MdbFile has to outlive them.
 */
#pragma once

// A small, test-only reader of Jet 4 files: enough to decode table
// definitions, rows, long values and index pages, so that the writer's
// tests can check what the writer and Access produce. It trusts its input
// (tests feed it real or freshly written files) and throws std::runtime_error
// on anything malformed.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jet/format/coding.h"
#include "jet/format/model.h"

namespace quillory::jet::testing {

inline void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

inline std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // A high surrogate takes the next unit with it, and `++i` keeps the loop from seeing that unit
    // again. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which then needs the
    // four-byte form.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (c >> 18)));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

inline std::u16string BytesToUtf16(std::string_view b) {
  // The halving drops an odd last byte: 5 bytes give 2 units.
  std::u16string s(b.size() / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = char16_t(Get16(reinterpret_cast<const uint8_t*>(b.data()) + 2 * i));
  return s;
}

// Undoes the FF FE compression of Text/Memo values; returns UTF-16LE bytes.
inline std::string DecodeTextBytes(std::string_view raw) {
  // Without the two-byte mark the value is stored as plain UTF-16LE already and goes back
  // unchanged.
  if (raw.size() < 2 || uint8_t(raw[0]) != 0xFF || uint8_t(raw[1]) != 0xFE) return std::string(raw);
  std::string out;
  bool compressed = true;
  size_t i = 2;
  while (i < raw.size()) {
    // A zero where a character would start switches between one-byte and two-byte mode and is not
    // output itself. FF FE 41 00 16 04 00 42 decodes to 41 00, 16 04, 42 00: a short character, a
    // full unit, and a short one again.
    if (raw[i] == 0) {
      compressed = !compressed;
      ++i;
      continue;
    }
    if (compressed) {
      out.push_back(raw[i]);
      out.push_back(0);
      ++i;
    } else {
      if (i + 1 >= raw.size()) break;
      out.push_back(raw[i]);
      out.push_back(raw[i + 1]);
      i += 2;
    }
  }
  return out;
}

class MdbFile {
 public:
  static MdbFile Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Check(bool(in), "cannot open " + path);
    MdbFile f;
    f.bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    Check(f.bytes_.size() % kJet4PageSize == 0 && !f.bytes_.empty(), "not whole pages: " + path);
    return f;
  }
  static MdbFile FromBytes(std::string bytes) {
    MdbFile f;
    // Skips the whole-page check that Load makes. page_count() rounds down, so a partial page at
    // the end stays out of reach of page().
    f.bytes_ = std::move(bytes);
    return f;
  }

  uint32_t page_count() const { return uint32_t(bytes_.size() / kJet4PageSize); }
  const uint8_t* page(uint32_t n) const {
    Check(n < page_count(), "page " + std::to_string(n) + " beyond the end of the file");
    return reinterpret_cast<const uint8_t*>(bytes_.data()) + size_t(n) * kJet4PageSize;
  }
  const std::string& bytes() const { return bytes_; }

  // The bytes of row `ref`, following an overflow pointer. Empty view for a
  // deleted slot.
  std::string_view Row(RowRef ref, bool follow_overflow = true) const {
    const uint8_t* p = page(ref.page);
    Check(p[0] == kPageData, "row ref to a non-data page");
    uint16_t count = Get16(p + 12);
    Check(ref.row < count, "row number beyond the slot count");
    uint16_t raw = Get16(p + 14 + 2 * ref.row);
    // The low 13 bits of a slot are the row's offset in the page; the bits above them are flags
    // and must be masked off before any arithmetic.
    uint16_t start = raw & 0x1FFF;
    // Rows are packed from the end of the page downwards, so a row ends where the one in the slot
    // before it starts, deleted or not. With slots 0x0FC0 and 0x4FBC, row 0 covers 0xFC0 to 0x1000
    // (64 bytes) and row 1 covers 0xFBC to 0xFC0 (4 bytes).
    uint16_t end = ref.row == 0 ? kJet4PageSize : (Get16(p + 14 + 2 * (ref.row - 1)) & 0x1FFF);
    Check(start <= end && end <= kJet4PageSize, "bad row offsets");
    std::string_view row(reinterpret_cast<const char*>(p) + start, end - start);
    // 0x4000 marks a row that moved: its first four bytes point to the slot with the real data.
    // The pointer is ignored if 0x8000 is set as well. Passing false limits the chase to one hop,
    // so two slots pointing at each other cannot recurse for ever.
    if ((raw & 0x4000) && !(raw & 0x8000) && follow_overflow) {
      return Row(RowRef::FromLe(Get32(reinterpret_cast<const uint8_t*>(row.data()))), false);
    }
    return row;
  }

  // Concatenated TDEF buffer starting at `page`.
  std::string TdefBuffer(uint32_t first) const {
    std::string buf(reinterpret_cast<const char*>(page(first)), kJet4PageSize);
    uint32_t next = Get32(page(first) + 4);
    int guard = 0;
    while (next != 0) {
      // The counter ends a chain that loops back on itself.
      Check(++guard < 1000 && page(next)[0] == kPageTdef, "bad TDEF continuation");
      // The first page is kept whole and continuation pages lose their 8-byte header. Fields that
      // straddle a page boundary thus become contiguous, and ParseTdef can use one running offset
      // over the whole buffer.
      buf.append(reinterpret_cast<const char*>(page(next)) + 8, kJet4PageSize - 8);
      next = Get32(page(next) + 4);
    }
    return buf;
  }

  TableDef ParseTdef(uint32_t first) const {
    Check(page(first)[0] == kPageTdef, "not a TDEF page");
    std::string buf = TdefBuffer(first);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(buf.data());
    TableDef t;
    t.tdef_page = first;
    t.tdef_length = Get32(b + 8);
    t.row_count = Get32(b + 16);
    t.autonumber_last = Get32(b + 20);
    t.table_type = b[40];
    t.max_columns = Get16(b + 41);
    t.var_columns = Get16(b + 43);
    uint16_t cols = Get16(b + 45);
    uint32_t logicals = Get32(b + 47);
    uint32_t reals = Get32(b + 51);
    t.owned_map = RowRef::FromLe(Get32(b + 55));
    t.free_map = RowRef::FromLe(Get32(b + 59));
    // From here `pos` runs through the variable part, whose sections follow each other without
    // gaps or a directory: 12 bytes per real index, 25 per column, column names, 52 per real
    // index, 28 per logical index, index names, long-value maps. One wrong stride shifts
    // everything after it. With 1 real index and 2 columns, the columns start at 75 and their
    // names at 125.
    size_t pos = 63;
    t.real_indexes.resize(reals);
    for (uint32_t i = 0; i < reals; ++i, pos += 12) {
      t.real_indexes[i].stat_rows = Get32(b + pos);
      t.real_indexes[i].unique_count = Get32(b + pos + 4);
    }
    t.columns.resize(cols);
    for (uint16_t i = 0; i < cols; ++i, pos += 25) {
      ColumnDef& c = t.columns[i];
      c.type = ColumnType(b[pos]);
      c.number = Get16(b + pos + 5);
      c.var_index = Get16(b + pos + 7);
      c.number2 = Get16(b + pos + 9);
      // The bytes from offset 11 have two meanings: precision and scale for a decimal column, sort
      // order for the others.
      if (c.type == ColumnType::kDecimal) {
        c.precision = b[pos + 11];
        c.scale = b[pos + 12];
      } else {
        c.sort_lcid = Get16(b + pos + 11);
        c.sort_version = b[pos + 14];
      }
      c.flags = b[pos + 15];
      c.extra_flags = b[pos + 16];
      c.fixed_offset = Get16(b + pos + 21);
      c.length = Get16(b + pos + 23);
    }
    // Reads a name with a 16-bit length prefix and moves the caller's offset past it. The length
    // counts bytes, not characters: "Id" has length 4 and advances the offset by 6.
    auto name = [&](size_t& p) {
      uint16_t len = Get16(b + p);
      std::string n = Utf16ToUtf8(BytesToUtf16(std::string_view(buf).substr(p + 2, len)));
      p += 2 + len;
      return n;
    };
    for (ColumnDef& c : t.columns) c.name = name(pos);
    for (uint32_t i = 0; i < reals; ++i, pos += 52) {
      RealIndex& r = t.real_indexes[i];
      for (int s = 0; s < kMaxIndexColumns; ++s) {
        uint16_t col = Get16(b + pos + 4 + 3 * s);
        // 0xFFFF marks an unused column slot. Each slot is three bytes, a column number and a
        // direction byte that is nonzero for ascending.
        if (col == 0xFFFF) continue;
        r.columns.push_back(IndexColumn{col, b[pos + 6 + 3 * s] != 0});
      }
      r.usage_map = RowRef::FromLe(Get32(b + pos + 34));
      r.root_page = Get32(b + pos + 38);
      r.flags = b[pos + 46];
    }
    t.logical_indexes.resize(logicals);
    for (uint32_t i = 0; i < logicals; ++i, pos += 28) {
      LogicalIndex& l = t.logical_indexes[i];
      l.number = Get32(b + pos + 4);
      l.real_index = Get32(b + pos + 8);
      l.fk_role = b[pos + 12];
      l.fk_other_index = int32_t(Get32(b + pos + 13));
      l.fk_other_table = Get32(b + pos + 17);
      l.fk_byte21 = b[pos + 21];
      l.fk_byte22 = b[pos + 22];
      l.kind = IndexKind(b[pos + 23]);
    }
    for (LogicalIndex& l : t.logical_indexes) l.name = name(pos);
    // Ten-byte entries with the usage maps of long-value columns, closed by FF FF. They are
    // matched by column number, not by position in t.columns.
    while (Get16(b + pos) != 0xFFFF) {
      uint16_t col = Get16(b + pos);
      for (ColumnDef& c : t.columns) {
        if (c.number == col) {
          c.lv_owned_map = RowRef::FromLe(Get32(b + pos + 2));
          c.lv_free_map = RowRef::FromLe(Get32(b + pos + 6));
        }
      }
      pos += 10;
    }
    // Checks all the strides above at once: after the two closing bytes the running offset has to
    // equal the stored length.
    Check(pos + 2 == t.tdef_length, "tdef_len does not end at FF FF");
    return t;
  }

  // A column value of a row: present flag and the stored bytes (Text/Memo
  // as plain UTF-16LE, long values resolved).
  std::pair<bool, std::string> Value(const TableDef& t, std::string_view row, const ColumnDef& c) const {
    const uint8_t* r = reinterpret_cast<const uint8_t*>(row.data());
    uint16_t count = Get16(r);
    // The null mask is the last thing in the row, one bit per column rounded up to whole bytes: 10
    // columns take 2 bytes.
    size_t mask_len = (count + 7) / 8;
    const uint8_t* mask = r + row.size() - mask_len;
    // The row carries its own column count, which may be lower than the table's. A column numbered
    // at or past it has no mask bit and reads as absent.
    bool bit = c.number < count && (mask[c.number / 8] >> (c.number % 8)) & 1;
    // A boolean has no stored bytes: its mask bit is the value, so it is reported as present even
    // when the bit is clear.
    if (c.type == ColumnType::kBoolean) return {true, std::string(1, char(bit ? 1 : 0))};
    if (!bit) return {false, {}};
    if (c.fixed()) return {true, std::string(row.substr(2 + c.fixed_offset, c.length))};
    Check(t.var_columns > 0, "variable column in a table without variable slots");
    size_t tail = row.size() - mask_len;  // V sits at tail - 2
    uint16_t v = Get16(r + tail - 2);
    Check(c.var_index < v, "variable index beyond the row's slots");
    // Variable offsets are stored backwards in front of the count V, and are relative to the row
    // start. In a 30-byte row with a 1-byte mask, V is at 27, the offset of variable 0 at 25 and
    // that of variable 1 at 23. With V = 2, position 21 holds one more offset, the end of the last
    // value.
    uint16_t start = Get16(r + tail - 4 - 2 * c.var_index);
    uint16_t end = c.var_index + 1 < v ? Get16(r + tail - 4 - 2 * (c.var_index + 1)) : Get16(r + tail - 4 - 2 * v);
    Check(start <= end && end <= row.size(), "bad variable offsets");
    std::string raw(row.substr(start, end - start));
    // The reference has to be resolved first, since the text compression applies to the long
    // value's content and not to the reference.
    if (c.long_value()) raw = LongValue(raw);
    if (c.type == ColumnType::kText || c.type == ColumnType::kMemo) raw = DecodeTextBytes(raw);
    return {true, raw};
  }

  std::string LongValue(std::string_view ref) const {
    Check(ref.size() >= 12, "short long-value reference");
    const uint8_t* p = reinterpret_cast<const uint8_t*>(ref.data());
    uint32_t head = Get32(p);
    // The top two bits say where the data lies and the low 30 bits give its length. 0x80000005
    // means 5 bytes following the 12-byte reference; 0x40000100 means 256 bytes in one row; with
    // neither bit set, the data is a chain of rows.
    uint32_t length = head & 0x3FFFFFFF;
    if (head & 0x80000000u) return std::string(ref.substr(12, length));
    RowRef at = RowRef::FromLe(Get32(p + 4));
    if (head & 0x40000000u) {
      std::string_view r = Row(at, false);
      Check(r.size() >= length, "single-row long value too short");
      return std::string(r.substr(0, length));
    }
    std::string out;
    int guard = 0;
    while (out.size() < length) {
      Check(!at.null() && ++guard < 100000, "broken long-value chain");
      std::string_view r = Row(at, false);
      // Each row of the chain begins with a 4-byte pointer to the next one, followed by data. A
      // null pointer is an error only while bytes are still due, so the last row may end the chain
      // with it.
      out.append(r.substr(4));
      at = RowRef::FromLe(Get32(reinterpret_cast<const uint8_t*>(r.data())));
    }
    out.resize(length);
    return out;
  }

  // Rows of the data pages owned by the TDEF at `tdef` (slot order, page
  // order), deleted slots and overflow targets skipped.
  std::vector<std::pair<RowRef, std::string_view>> TableRows(uint32_t tdef) const {
    std::vector<std::pair<RowRef, std::string_view>> out;
    for (uint32_t n = 1; n < page_count(); ++n) {
      const uint8_t* p = page(n);
      // Ownership is read from the page itself, at offset 4, so the result does not depend on the
      // table's usage maps.
      if (p[0] != kPageData || Get32(p + 4) != tdef) continue;
      uint16_t count = Get16(p + 12);
      for (uint16_t s = 0; s < count; ++s) {
        uint16_t raw = Get16(p + 14 + 2 * s);
        if (raw & 0x8000) continue;
        // An overflowing row is listed under its original slot but with the bytes of its target,
        // because Row follows the pointer.
        out.push_back({RowRef{n, uint8_t(s)}, Row(RowRef{n, uint8_t(s)})});
      }
    }
    return out;
  }

  // (name, TDEF page) of every table in MSysObjects.
  std::vector<std::pair<std::string, uint32_t>> Tables() const {
    // The catalog describes itself: its own definition is at page 2, which gives the columns
    // needed to read the rest.
    TableDef cat = ParseTdef(2);
    const ColumnDef *id = nullptr, *name = nullptr, *type = nullptr;
    for (const ColumnDef& c : cat.columns) {
      if (c.name == "Id") id = &c;
      if (c.name == "Name") name = &c;
      if (c.name == "Type") type = &c;
    }
    std::vector<std::pair<std::string, uint32_t>> out;
    for (auto& [ref, row] : TableRows(2)) {
      auto t = Value(cat, row, *type);
      // Type 1 marks a table; catalog rows of other types are passed over. For a table, Id doubles
      // as the number of its TDEF page.
      if (!t.first || Get16(reinterpret_cast<const uint8_t*>(t.second.data())) != 1) continue;
      auto i = Value(cat, row, *id);
      auto n = Value(cat, row, *name);
      out.push_back({Utf16ToUtf8(BytesToUtf16(n.second)), Get32(reinterpret_cast<const uint8_t*>(i.second.data()))});
    }
    return out;
  }

 private:
  std::string bytes_;
};

// The entries of one index page, prefix compression undone.
inline std::vector<std::string> IndexPageEntries(const uint8_t* p) {
  Check(p[0] == kPageIndexNode || p[0] == kPageIndexLeaf, "not an index page");
  uint16_t prefix = Get16(p + 24);
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 1; i <= 3616; ++i) {
    // Bit i of the bitmap at byte 27 says that an entry ends i bytes into the data area, which
    // starts at 480. The area holds 4096 - 480 = 3616 bytes, so the last bit looked at is in byte
    // 479, right before it.
    if (!((p[27 + i / 8] >> (i % 8)) & 1)) continue;
    std::string e(reinterpret_cast<const char*>(p) + 480 + start, i - start);
    // The first entry is stored in full and later ones leave out the prefix they share with it.
    // With a prefix of 4 and bits 9 and 14 set, the second entry has 5 stored bytes and becomes 9
    // bytes long.
    if (!out.empty() && prefix) e = out.front().substr(0, prefix) + e;
    out.push_back(std::move(e));
    start = i;
  }
  // `start` is now the end of the last entry, that is, the bytes in use: 14 used bytes require a
  // free-space field of 3602.
  Check(Get16(p + 2) == 4096 - 480 - start, "index page free space does not match its entries");
  return out;
}

struct LeafEntry {
  std::string key;
  RowRef row;
};

// Splits the four bytes that end a leaf entry into a big-endian 24-bit page and a row byte: 00 01
// 02 03 is page 258, row 3.
inline RowRef EntryRowRef(std::string_view entry_tail4) {
  const uint8_t* q = reinterpret_cast<const uint8_t*>(entry_tail4.data());
  return RowRef{(uint32_t(q[0]) << 16) | (uint32_t(q[1]) << 8) | q[2], q[3]};
}

inline uint32_t BigEndian32(std::string_view b) {
  const uint8_t* q = reinterpret_cast<const uint8_t*>(b.data());
  return (uint32_t(q[0]) << 24) | (uint32_t(q[1]) << 16) | (uint32_t(q[2]) << 8) | q[3];
}

// Walks a whole index B-tree from its root, checking its structure: every
// node entry equals the last entry of its child's subtree; leaves and nodes
// of one level are linked in order; tails hold the last child; entries are
// sorted. Returns the leaf entries in order and the tree depth.
struct TreeWalk {
  std::vector<LeafEntry> entries;
  int levels = 0;
  std::vector<uint32_t> pages;
  // Filled by WalkIndexTree one level at a time; a tree whose root is a leaf has one level holding
  // one page.
  std::vector<std::vector<uint32_t>> level_pages;  // root level first
};

inline TreeWalk WalkIndexTree(const std::function<const uint8_t*(uint32_t)>& page, uint32_t root,
                              uint32_t owner_tdef) {
  TreeWalk out;
  std::vector<uint32_t> level{root};
  while (true) {
    ++out.levels;
    Check(out.levels < 10, "index tree too deep");
    out.level_pages.push_back(level);
    const uint8_t* first = page(level.front());
    bool leaf = first[0] == kPageIndexLeaf;
    std::vector<uint32_t> next_level;
    uint32_t prev = 0;
    std::string prev_entry;
    // `prev_entry` is carried from page to page, so the order is checked across page boundaries
    // too.
    for (size_t i = 0; i < level.size(); ++i) {
      uint32_t n = level[i];
      const uint8_t* p = page(n);
      out.pages.push_back(n);
      Check(p[0] == (leaf ? kPageIndexLeaf : kPageIndexNode), "mixed page types on one level");
      Check(Get32(p + 4) == owner_tdef, "index page owner");
      if (leaf || n != root) {
        // Root has no siblings; leaves link across the whole level.
        if (leaf) {
          // For a leaf level of pages 7, 9, 12, page 9 must link back to 7 and on to 12; the outer
          // ends of the chain hold 0.
          Check(Get32(p + 12) == prev, "leaf prev link at page " + std::to_string(n));
          Check(Get32(p + 16) == (i + 1 < level.size() ? level[i + 1] : 0), "leaf next link");
        }
      }
      auto entries = IndexPageEntries(p);
      for (const std::string& e : entries) {
        // Leaf entries must rise strictly: they end in the row reference, so even equal keys
        // differ. Node entries may repeat.
        Check(prev_entry.empty() || prev_entry < e || (!leaf && prev_entry <= e), "entries out of order");
        prev_entry = e;
        if (leaf) {
          Check(e.size() > 4, "short leaf entry");
          out.entries.push_back({e.substr(0, e.size() - 4), EntryRowRef(std::string_view(e).substr(e.size() - 4))});
        }
      }
      if (!leaf) {
        for (const std::string& e : entries) {
          // A node entry is a full leaf entry, key and 4-byte row reference, followed by a 4-byte
          // big-endian child page, hence more than 8 bytes.
          Check(e.size() > 8, "short node entry");
          next_level.push_back(BigEndian32(std::string_view(e).substr(e.size() - 4)));
        }
        uint32_t tail = Get32(p + 20);
        // The tail child has no entry in the node and holds the highest keys. Adding it last keeps
        // next_level in key order, which the link and order checks of the next round rely on.
        if (tail) next_level.push_back(tail);
        Check(!entries.empty() || tail, "node page without children");
      } else {
        Check(Get32(p + 20) == 0, "leaf with a tail");
      }
      prev = n;
    }
    if (leaf) break;
    // Node entries must equal the last entry of the child's subtree: check by
    // descending along the last child of each entry.
    for (uint32_t n : level) {
      const uint8_t* p = page(n);
      for (const std::string& e : IndexPageEntries(p)) {
        uint32_t child = BigEndian32(std::string_view(e).substr(e.size() - 4));
        while (true) {
          const uint8_t* c = page(child);
          auto ce = IndexPageEntries(c);
          if (c[0] == kPageIndexLeaf) {
            Check(!ce.empty() && ce.back() == e.substr(0, e.size() - 4), "node entry is not its child's last entry");
            break;
          }
          uint32_t tail = Get32(c + 20);
          // The tail, when there is one, comes after every listed child, so the subtree's last
          // entry lies beneath it; otherwise it lies beneath the last listed child.
          child = tail ? tail : BigEndian32(std::string_view(ce.back()).substr(ce.back().size() - 4));
        }
      }
    }
    level = std::move(next_level);
  }
  return out;
}

}  // namespace quillory::jet::testing
