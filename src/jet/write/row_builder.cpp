/*
 * Turns typed values into the bytes of a Jet 4 row and packs rows into data pages. A value first
 * passes through ConvertToStored, which checks it against its column and yields a StoredValue;
 * EncodeRow then joins one StoredValue per column into a record, and DataPageBuilder::AddRow
 * places that record on a page. Long contents go through EncodeLongValue, which hands rows to a
 * callback and returns a short reference. Page functions keep the slot table, the row bytes and
 * the free-space count in the header in step, so these must change together. Failures come back as
 * a Status, a false or a -1.
 */
#include "jet/write/row_builder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "jet/format/coding.h"
#include "jet/format/data_page.h"
#include "jet/format/row.h"
#include "jet/format/text.h"

namespace quillory::jet {

// ---------------------------------------------------------------------------
// Data pages

DataPageBuilder::DataPageBuilder(uint32_t owner) : page_(kJet4PageSize, 0) {
  page_[0] = kPageData;
  page_[1] = 0x01;
  Put32(page_.data() + 4, owner);
  // The free-space count at byte 2 is derived from slots_ and low_, so it has to be written again
  // whenever either changes, as AddRow does.
  Put16(page_.data() + 2, uint16_t(free_space()));
}

// Resumes filling an existing page by recovering the builder's state from its slot table. `out` is
// assigned only after the slots have parsed, so a failure leaves it as it was.
Status DataPageBuilder::FromPage(const uint8_t* page, DataPageBuilder* out) {
  // A slot table or row offsets outside the page would have the next row
  // written over the page's header or past its end.
  std::vector<RowSlot> slots;
  if (Status s = ParseRowSlots(page, kJet4PageSize, JetVersion::kJet4, &slots); !s) return s;
  DataPageBuilder b(Get32(page + 4));
  // Replaces the header the constructor has just written, so flags, slots and rows are carried
  // over byte for byte.
  std::memcpy(b.page_.data(), page, kJet4PageSize);
  b.slots_ = uint16_t(slots.size());
  b.low_ = kJet4PageSize;
  // Rows grow downwards, so the lowest row start is where the next row must end. A page without
  // rows keeps low_ at the page size.
  for (const RowSlot& slot : slots) b.low_ = std::min(b.low_, slot.start);
  *out = std::move(b);
  return Status();
}

size_t DataPageBuilder::free_space() const {
  // Slot entries grow up from the header and rows grow down from the page end; the free space is
  // the single gap between them. With 2 slots and low_ at 3896, used is the header + 4 + 200.
  size_t used = kDataPageHeader + 2 * size_t(slots_) + (kJet4PageSize - low_);
  return kJet4PageSize - used;
}

uint32_t DataPageBuilder::owner() const { return Get32(page_.data() + 4); }

// The extra 2 bytes pay for the new row's slot entry. The slot limit applies even when bytes are
// left, so many tiny rows can fill a page by count.
bool DataPageBuilder::Fits(size_t size) const { return slots_ < 255 && free_space() >= size + 2; }

// Returns the new row's slot number, or -1 with the page untouched when it does not fit. On an
// empty page a 100-byte row moves low_ from 4096 to 3996 and gets slot 0, whose entry is at byte
// 14.
int DataPageBuilder::AddRow(std::string_view row, uint16_t flags) {
  if (!Fits(row.size())) return -1;
  low_ = uint16_t(low_ - row.size());
  std::memcpy(page_.data() + low_, row.data(), row.size());
  // Offset and flags share one 16-bit entry: the offset needs the low 13 bits at most, so `flags`
  // may use only the top three.
  Put16(page_.data() + 14 + 2 * slots_, uint16_t(low_ | flags));
  int slot = slots_++;
  Put16(page_.data() + 12, slots_);
  Put16(page_.data() + 2, uint16_t(free_space()));
  return slot;
}

// Removes a row's bytes by sliding the rows below it up, but keeps its slot entry, so the other
// rows keep their slot numbers and references to them stay valid. With rows at 3996, 3896 and
// 3796, deleting slot 1 moves the last row to 3896 and leaves slot 1 empty at 3996.
Status DeleteRowOnPage(uint8_t* page, uint16_t slot) {
  std::vector<RowSlot> slots;
  if (Status s = ParseRowSlots(page, kJet4PageSize, JetVersion::kJet4, &slots); !s) return s;
  if (slot >= slots.size()) return Status::Error(kErrFail, "A row to delete is not on its page.");
  const RowSlot gone = slots[slot];
  const uint16_t length = uint16_t(gone.end - gone.start);
  // Later slots hold the rows below this one.
  uint16_t low = gone.start;
  for (size_t j = slot + 1u; j < slots.size(); ++j) low = std::min(low, slots[j].start);
  // Source and destination overlap when the rows below take more room than the deleted one, hence
  // memmove. For the last slot the size is 0.
  std::memmove(page + low + length, page + low, size_t(gone.start - low));
  size_t used = 0;
  for (size_t j = 0; j < slots.size(); ++j) {
    uint8_t* offset = page + kDataPageHeader + 2 * j;
    if (j == slot) {
      // The start is set to the row's old end, which gives the dead slot a length of zero. The
      // next slot's row then ends exactly where this one now starts.
      Put16(offset, uint16_t(kRowDeleted | kRowOverflow | gone.end));
    } else {
      // Only slots after the deleted one moved; their three flag bits must survive the new offset.
      if (j > slot) Put16(offset, uint16_t((Get16(offset) & 0xE000) | (slots[j].start + length)));
      used += slots[j].end - slots[j].start;
    }
  }
  // The dead slot's 2-byte entry still counts as used, since the slot table does not shrink.
  Put16(page + 2, uint16_t(kJet4PageSize - kDataPageHeader - 2 * slots.size() - used));
  return Status();
}

// ---------------------------------------------------------------------------
// Rows

Status EncodeRow(const TableDef& t, const std::vector<StoredValue>& values, std::string* out) {
  // Values are matched to t.columns by position, so a null column still needs its entry, with
  // present unset.
  if (values.size() != t.columns.size()) return Status::Error(kErrFail, "Row has the wrong number of values.");
  size_t fixed_size = 0;
  for (const ColumnDef& c : t.columns) {
    // The fixed area reaches to the end of the furthest fixed column and is written in full even
    // when columns are null, which leaves zeros there. Booleans take no room in it because their
    // value lives in the mask.
    if (c.fixed() && c.type != ColumnType::kBoolean) fixed_size = std::max<size_t>(fixed_size, c.fixed_offset + c.length);
  }
  // The mask is sized by max_columns, not by the number of columns defined, because bits are
  // addressed by column number and numbers may have gaps.
  const uint16_t count = t.max_columns;
  std::string row(2 + fixed_size, '\0');
  Put16(reinterpret_cast<uint8_t*>(row.data()), count);
  std::string mask((count + 7) / 8, '\0');
  // Variable data must be laid out in var_index order, which can differ from column order, so the
  // values are collected here first.
  std::vector<const StoredValue*> var(t.var_columns, nullptr);

  for (size_t i = 0; i < t.columns.size(); ++i) {
    const ColumnDef& c = t.columns[i];
    const StoredValue& v = values[i];
    // A higher number would set a bit past the end of the mask.
    if (c.number >= count) return Status::Error(kErrFail, "Column number beyond the table's column count.");
    // For a Boolean this bit is the value itself; for other types it says that the value is not
    // null.
    if (v.present) mask[c.number / 8] = char(uint8_t(mask[c.number / 8]) | (1u << (c.number % 8)));
    if (c.type == ColumnType::kBoolean || !v.present) continue;
    if (c.fixed()) {
      if (v.bytes.size() != c.length)
        return Status::Error(kErrFail, "Value of column '" + c.name + "' has the wrong size.");
      std::memcpy(row.data() + 2 + c.fixed_offset, v.bytes.data(), c.length);
    } else {
      if (c.var_index >= t.var_columns) return Status::Error(kErrFail, "Variable column index out of range.");
      var[c.var_index] = &v;
    }
  }
  if (t.var_columns > 0) {
    // Variable data is followed by its end offset, the column offsets in reverse order and the
    // column count. With 4 fixed bytes and values of 3 and 4 bytes, the data starts at 6 and the
    // trailer reads 13, 9, 6, 2. A null column adds no bytes, so its offset equals the next one.
    std::vector<uint16_t> offsets(t.var_columns);
    for (uint16_t k = 0; k < t.var_columns; ++k) {
      offsets[k] = uint16_t(row.size());
      if (var[k]) row += var[k]->bytes;
      // Offsets may no longer fit 16 bits from here on. Stopping early is harmless because the row
      // only grows and the size check at the end refuses it.
      if (row.size() > kMaxRowSize) break;
    }
    const uint16_t eod = uint16_t(std::min<size_t>(row.size(), 0xFFFF));
    Append16(row, eod);
    for (int k = int(t.var_columns) - 1; k >= 0; --k) Append16(row, offsets[k]);
    Append16(row, t.var_columns);
  }
  row += mask;
  if (row.size() > kMaxRowSize) return Status::Error(kErrFail, "Record is too large.");
  *out = std::move(row);
  return {};
}

// Returns false only for text starting with U+FEFF that the run form cannot express; `out` then
// holds a partial result that must not be used.
bool EncodeTextValue(std::u16string_view text, bool compression_allowed, std::string* out) {
  out->clear();
  // This form is forced whatever compression_allowed says. U+FEFF followed by "A" becomes FF FE,
  // 00, FF FE, 00, 41: marker, switch, the character, switch back, one byte.
  if (!text.empty() && text[0] == 0xFEFF) {
    // Plain UTF-16LE would start with FF FE and read as the compressed form.
    // The compressed form with runs: characters up to U+00FF as one byte,
    // the others in UTF-16LE runs, a 00 byte switching between the two. A
    // 00 byte inside a UTF-16LE run would switch too, so characters with a
    // zero byte beyond U+00FF (U+0100, U+4E00, ...) have no such form.
    out->reserve(text.size() * 2 + 4);
    out->push_back(char(0xFF));
    out->push_back(char(0xFE));
    bool compressed = true;
    for (char16_t c : text) {
      if (c == 0) return false;
      const bool one_byte = c <= 0xFF;
      if (!one_byte && ((c & 0xFF) == 0 || (c >> 8) == 0)) return false;
      if (one_byte != compressed) {
        out->push_back('\0');
        compressed = one_byte;
      }
      if (one_byte) out->push_back(char(c));
      else Append16(*out, uint16_t(c));
    }
    return true;
  }
  // The marker costs 2 bytes, so compression gains only from three characters on: "abc" takes 5
  // bytes instead of 6, while "ab" would take 4 either way.
  bool compress = compression_allowed && text.size() > 2 && text.size() <= 1024;
  if (compress) {
    for (char16_t c : text) {
      // One character above U+00FF sends the whole text to plain UTF-16LE, and a zero character
      // does too, as its byte would read as a switch.
      if (c == 0 || c > 0xFF) {
        compress = false;
        break;
      }
    }
  }
  if (compress) {
    out->reserve(text.size() + 2);
    out->push_back(char(0xFF));
    out->push_back(char(0xFE));
    for (char16_t c : text) out->push_back(char(c));
    return true;
  }
  out->reserve(text.size() * 2);
  for (char16_t c : text) Append16(*out, uint16_t(c));
  return true;
}

// Builds a 12-byte reference of length, row and a zero field, with the data itself appended when
// it is short enough to stay inline. The top two bits of the length select the form: 0x80000000
// inline, 0x40000000 one row, neither for a chain.
Status EncodeLongValue(std::string_view data, const LongValueRowSink& store_row, std::string* ref) {
  // Keeps the top two bits of the length free for the form flags.
  if (data.size() > 0x3FFFFFFF) return Status::Error(kErrFail, "Long value too large.");
  ref->clear();
  const uint32_t length = uint32_t(data.size());
  if (data.size() <= kInlineLongValueMax) {
    Append32(*ref, length | 0x80000000u);
    Append32(*ref, 0);
    Append32(*ref, 0);
    ref->append(data);
    return {};
  }
  RowRef where;
  if (data.size() <= kSingleRowLongValueMax) {
    if (Status s = store_row(data, &where); !s) return s;
    Append32(*ref, length | 0x40000000u);
    Append32(*ref, where.ToLe());
    Append32(*ref, 0);
    return {};
  }
  // Chain, written from the last piece back so that each piece knows the next.
  size_t pieces = (data.size() + kLongValuePiece - 1) / kLongValuePiece;
  RowRef next;
  std::string piece;
  for (size_t i = pieces; i-- > 0;) {
    size_t start = i * kLongValuePiece;
    size_t n = std::min(kLongValuePiece, data.size() - start);
    piece.clear();
    // `next` still names the piece stored in the previous pass; store_row overwrites it only after
    // it has been copied. After the loop it names the first piece, which is what the reference
    // needs.
    Append32(piece, next.ToLe());
    piece.append(data.substr(start, n));
    if (Status s = store_row(piece, &next); !s) return s;
  }
  Append32(*ref, length);
  Append32(*ref, next.ToLe());
  Append32(*ref, 0);
  return {};
}

// Byte 0 stays zero, bytes 1 to 4 hold the first page covered and the bitmap follows. With start
// 0, page 10 sets bit 2 of byte 6.
std::string InlineUsageMap(uint32_t start, const std::vector<uint32_t>& pages, size_t bitmap_bytes) {
  std::string row(5 + bitmap_bytes, '\0');
  Put32(reinterpret_cast<uint8_t*>(row.data()) + 1, start);
  for (uint32_t p : pages) {
    // Pages outside the map's range are skipped without an error, so a caller needing them must
    // choose start and size to cover them. Testing p < start first keeps the unsigned subtraction
    // from wrapping.
    if (p < start || p - start >= bitmap_bytes * 8) continue;
    uint32_t bit = p - start;
    row[5 + bit / 8] = char(uint8_t(row[5 + bit / 8]) | (1u << (bit % 8)));
  }
  return row;
}

// ---------------------------------------------------------------------------
// Value conversion

namespace {

Status Mismatch(const ColumnDef& c) {
  return Status::Error(kErrFail, "Data type mismatch: the value does not suit field '" + c.name + "'.");
}
Status Overflow(const ColumnDef& c) { return Status::Error(kErrFail, "Overflow in field '" + c.name + "'."); }
Status TooLong(const ColumnDef& c) {
  return Status::Error(kErrFail, "The field '" + c.name +
                                     "' is too small to accept the amount of data you attempted to add.");
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Accepts the text only if strtod consumes all of it after trimming, so "12 kg" fails. Infinities
// and NaN are refused, which also covers overflow such as "1e999".
bool ParseDouble(const std::string& text, double* out) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Gives a double for values where its precision is enough. Currency and Decimal targets use
// ExactNumberText instead, since large scaled values would lose digits here.
bool NumberOf(const Variant& v, double* out) {
  if (v.is_text()) return ParseDouble(v.text(), out);
  if (v.kind() == Variant::Kind::kDate) {
    *out = v.date().days;
    return true;
  }
  if (v.kind() == Variant::Kind::kDecimal) return ParseDouble(v.decimal().ToString(), out);
  if (v.kind() == Variant::Kind::kCurrency) {
    *out = double(v.currency().scaled) / 10000.0;
    return true;
  }
  if (v.is_number() || v.kind() == Variant::Kind::kBool) {
    *out = v.AsDouble();
    return true;
  }
  return false;
}

// Reads an unsigned decimal number of 1 to `max_digits` digits at t[*i].
bool ReadNumber(const std::string& t, size_t* i, int max_digits, int* out) {
  size_t start = *i;
  int v = 0;
  while (*i < t.size() && std::isdigit(static_cast<unsigned char>(t[*i])) && int(*i - start) < max_digits)
    v = v * 10 + (t[(*i)++] - '0');
  // A digit left over means the number is too long: "123" with max_digits 2 fails instead of
  // reading 12. *i may have advanced on failure, so a caller that tries another reading must
  // restart from its own position.
  if (*i == start || (*i < t.size() && std::isdigit(static_cast<unsigned char>(t[*i])))) return false;
  *out = v;
  return true;
}

// "HH:MM[:SS[.fraction]]" followed by an optional " AM"/" PM"; the
// fraction in milliseconds (rounded; 1000 when it rounds up to the next
// second).
bool ParseTimeText(const std::string& t, size_t i, DateParts* d) {
  if (!ReadNumber(t, &i, 2, &d->hour) || i >= t.size() || t[i] != ':') return false;
  ++i;
  if (!ReadNumber(t, &i, 2, &d->minute)) return false;
  if (i < t.size() && t[i] == ':') {
    ++i;
    if (!ReadNumber(t, &i, 2, &d->second)) return false;
    if (i < t.size() && t[i] == '.') {
      ++i;
      size_t start = i;
      double scale = 100.0, ms = 0;
      while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
        // Each digit weighs a tenth of the one before: ".25" gives 200 + 50 = 250, and ".9996"
        // gives 999.6, which rounds to 1000.
        ms += (t[i++] - '0') * scale;
        scale /= 10;
      }
      if (i == start) return false;
      d->millisecond = int(std::lround(ms));
    }
  }
  while (i < t.size() && t[i] == ' ') ++i;
  // Only the hour is checked here; ParseDateText checks minutes and seconds for both forms.
  if (i == t.size()) return d->hour <= 23;
  std::string suffix = t.substr(i);
  for (char& ch : suffix) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  if (suffix != "AM" && suffix != "PM") return false;
  if (d->hour < 1 || d->hour > 12) return false;
  // The modulo turns 12 into 0 before the PM offset: 12 AM is 0, 12 PM is 12 and 1 PM is 13.
  d->hour = d->hour % 12 + (suffix == "PM" ? 12 : 0);
  return true;
}

// "YYYY-MM-DD[ HH:MM[:SS[.fff]][ AM|PM]]" (a "T" may stand for the blank)
// or the time alone, which falls on 1899-12-30. Anything else fails.
bool ParseDateText(const std::string& text, double* out) {
  std::string t = Trim(text);
  DateParts d;
  size_t i = 0;
  bool has_date = false;
  if (ReadNumber(t, &i, 4, &d.year) && i < t.size() && t[i] == '-') {
    has_date = true;
    ++i;
    if (!ReadNumber(t, &i, 2, &d.month) || i >= t.size() || t[i] != '-') return false;
    ++i;
    if (!ReadNumber(t, &i, 2, &d.day)) return false;
    if (i < t.size()) {
      if (t[i] != ' ' && t[i] != 'T') return false;
      while (i < t.size() && (t[i] == ' ' || t[i] == 'T')) ++i;
      if (!ParseTimeText(t, i, &d)) return false;
    }
  } else {
    // The attempt at a date may have stored the hour as the year ("10:30" sets year 10), so the
    // parts are reset before the text is read again as a time.
    d = DateParts();
    if (!ParseTimeText(t, 0, &d)) return false;
  }
  if (has_date) {
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.year < 100 || d.year > 9999) return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    if (d.day > kDays[d.month - 1] + (d.month == 2 && leap ? 1 : 0)) return false;
  }
  if (d.minute > 59 || d.second > 59) return false;
  // A fraction that rounds up to the next second may carry into the next
  // day: the day is counted apart from the time of day.
  const int ms = d.millisecond;
  d.millisecond = 0;
  DateParts day = d;
  day.hour = day.minute = day.second = 0;
  // An OLE date holds the day as a signed whole number and the time as a fraction growing away
  // from zero. 1899-12-29 06:00 is therefore -1.25, not -0.75, which is why the sign is applied
  // last, after any carry. For 2024-01-31 23:59:59.9996 the time reaches 1.0 and the day goes from
  // 45322 to 45323.
  double whole = MakeOleDate(day);
  double time = (d.hour * 3600000.0 + d.minute * 60000.0 + d.second * 1000.0 + ms) / 86400000.0;
  if (time >= 1.0) {
    whole += 1;
    time -= 1.0;
  }
  *out = whole >= 0 ? whole + time : whole - time;
  return true;
}

bool ParseGuidText(const std::string& text, uint8_t stored[16]) {
  std::string hex;
  for (char c : Trim(text))
    if (c != '{' && c != '}' && c != '-') hex.push_back(c);
  if (hex.size() != 32) return false;
  uint8_t t[16];
  for (int i = 0; i < 16; ++i) {
    char* end = nullptr;
    std::string byte = hex.substr(size_t(2 * i), 2);
    long v = std::strtol(byte.c_str(), &end, 16);
    if (end != byte.c_str() + 2) return false;
    t[i] = uint8_t(v);
  }
  // The first three groups of a GUID are stored with their bytes reversed, the rest as written:
  // 00112233-4455-6677 becomes 33 22 11 00 55 44 77 66.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) stored[i] = t[order[i]];
  return true;
}

// Decimal text -> sign and magnitude at `scale`, rounded half away from zero.
bool ParseDecimalText(const std::string& text, uint8_t scale, uint8_t precision, bool* negative,
                      unsigned __int128* magnitude) {
  std::string t = Trim(text);
  size_t i = 0;
  *negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) *negative = t[i++] == '-';
  std::string digits, frac;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) digits.push_back(t[i++]);
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) frac.push_back(t[i++]);
  }
  int exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    char* end = nullptr;
    long e = std::strtol(t.c_str() + i + 1, &end, 10);
    // The bound on the exponent also limits how many zeros may be appended below.
    if (end == t.c_str() + i + 1 || e < -60 || e > 60) return false;
    exponent = int(e);
    i = size_t(end - t.c_str());
  }
  if (i != t.size() || (digits.empty() && frac.empty())) return false;
  // Works on the digit string, not on a double, so no binary rounding creeps in. For "1.23456" at
  // scale 4, point is 1 and keep is 5: "12345" is kept and the next digit, 6, rounds it up to
  // 12346. For "1.5e3" at scale 0, keep is 4 and "15" is padded to 1500.
  std::string all = digits + frac;
  int point = int(digits.size()) + exponent;  // digits before the decimal point
  // Wanted: all digits shifted to `scale` decimals.
  int keep = point + int(scale);
  std::string kept = keep <= 0 ? std::string() : (keep >= int(all.size()) ? all + std::string(size_t(keep) - all.size(), '0') : all.substr(0, size_t(keep)));
  // keep may be 0, where the first digit alone decides: "5e-5" at scale 4 becomes 1. A negative
  // keep means the value is below half a unit and gives 0.
  bool round_up = keep >= 0 && keep < int(all.size()) && all[size_t(keep)] >= '5';
  unsigned __int128 m = 0;
  const unsigned __int128 limit = [] {
    unsigned __int128 l = 1;
    for (int k = 0; k < 28; ++k) l *= 10;
    return l;
  }();
  for (char c : kept) {
    m = m * 10 + unsigned(c - '0');
    // Checking after each digit stops m long before it could overflow 128 bits.
    if (m >= limit) return false;
  }
  if (round_up) ++m;
  unsigned __int128 cap = 1;
  for (int k = 0; k < precision; ++k) cap *= 10;
  // Tested after rounding, because rounding can add a digit: "999.5" at precision 3 and scale 0
  // becomes 1000 and is refused.
  if (m >= cap) return false;
  *magnitude = m;
  // Avoids a negative zero, for instance from "-0.00001" at scale 4.
  if (m == 0) *negative = false;
  return true;
}

// The exact decimal text of a number-like value, for the scaled types
// (Currency, Decimal): text as given, Currency and Decimal exactly, Single
// and Double in their shortest round-trip form, True as -1.
std::string ExactNumberText(const Variant& v) {
  switch (v.kind()) {
    case Variant::Kind::kBool: return v.AsBool() ? "-1" : "0";
    case Variant::Kind::kDate: return Variant(v.date().days).ToText();
    default: return v.ToText();
  }
}

// Decimal text -> Currency's scaled 64-bit integer, exactly (rounded half
// away from zero at the fourth decimal).
Status ParseCurrencyText(const ColumnDef& c, const std::string& text, int64_t* out) {
  bool negative = false;
  unsigned __int128 m = 0;
  if (!ParseDecimalText(text, 4, 28, &negative, &m)) {
    double probe;
    // A text that still reads as a plain number was too large for the type; otherwise it was no
    // number at all.
    return ParseDouble(text, &probe) ? Overflow(c) : Mismatch(c);
  }
  const unsigned __int128 max = uint64_t(std::numeric_limits<int64_t>::max());
  // The negative side reaches one unit further, to a magnitude of 2^63. The negation is done in
  // 128 bits because that magnitude does not fit int64_t.
  if (m > max + (negative ? 1 : 0)) return Overflow(c);
  *out = negative ? int64_t(-(__int128)m) : int64_t(m);
  return {};
}

}  // namespace

// Converts one value to its column's stored bytes. Empty and null give present = false without an
// error, whatever the type. On failure present is also false, but bytes may hold leftovers.
Status ConvertToStored(const ColumnDef& c, const Variant& v, StoredValue* out) {
  out->present = false;
  out->bytes.clear();
  if (v.empty() || v.null()) return {};
  double d = 0;
  auto as_integer = [&](double lo, double hi, int64_t* n) -> Status {
    if (!NumberOf(v, &d)) return Mismatch(c);
    // Rounds before the range check, halves to even in the default rounding mode: 2.5 becomes 2
    // and 3.5 becomes 4. For a Byte, 255.4 is stored as 255 but 255.5 overflows.
    double r = std::nearbyint(d);
    if (r < lo || r > hi) return Overflow(c);
    *n = int64_t(r);
    return {};
  };
  int64_t n = 0;
  switch (c.type) {
    // Here present carries the value itself, so these branches return early and skip the present =
    // true at the end. A null Boolean is thus the same as false.
    case ColumnType::kBoolean: {
      if (v.is_text()) {
        std::string t = Trim(v.text());
        for (char& ch : t) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (t == "true" || t == "yes" || t == "on") {
          out->present = true;
        } else if (t == "false" || t == "no" || t == "off") {
          out->present = false;
        } else if (ParseDouble(t, &d)) {
          out->present = d != 0;
        } else {
          return Mismatch(c);
        }
        return {};
      }
      if (!NumberOf(v, &d)) return Mismatch(c);
      out->present = d != 0;
      return {};
    }
    case ColumnType::kByte:
      if (Status s = as_integer(0, 255, &n); !s) return s;
      out->bytes.push_back(char(uint8_t(n)));
      break;
    case ColumnType::kInteger:
      if (Status s = as_integer(-32768, 32767, &n); !s) return s;
      Append16(out->bytes, uint16_t(int16_t(n)));
      break;
    case ColumnType::kLong:
      if (Status s = as_integer(-2147483648.0, 2147483647.0, &n); !s) return s;
      Append32(out->bytes, uint32_t(int32_t(n)));
      break;
    case ColumnType::kCurrency: {
      // Already in the stored scale, so it is copied without a detour through text.
      if (v.kind() == Variant::Kind::kCurrency) {
        Append64(out->bytes, uint64_t(v.currency().scaled));
        break;
      }
      if (!v.is_number() && !v.is_text()) return Mismatch(c);
      int64_t scaled = 0;
      if (Status s = ParseCurrencyText(c, ExactNumberText(v), &scaled); !s) return s;
      Append64(out->bytes, uint64_t(scaled));
      break;
    }
    case ColumnType::kSingle: {
      if (!NumberOf(v, &d)) return Mismatch(c);
      // Rounded first: the largest Single as printed (3.4028235e+38) lies
      // just above the exact maximum and must come back as it.
      const float f = float(d);
      if (std::isinf(f)) return Overflow(c);
      uint8_t b[4];
      PutFloat(b, f);
      out->bytes.assign(reinterpret_cast<char*>(b), 4);
      break;
    }
    case ColumnType::kDouble: {
      if (!NumberOf(v, &d)) return Mismatch(c);
      uint8_t b[8];
      PutDouble(b, d);
      out->bytes.assign(reinterpret_cast<char*>(b), 8);
      break;
    }
    case ColumnType::kDateTime: {
      if (v.is_text()) {
        // Date text is tried first; a plain serial number such as "45322" fails there and is then
        // read as a day count.
        if (!ParseDateText(v.text(), &d) && !ParseDouble(v.text(), &d)) return Mismatch(c);
      } else if (!NumberOf(v, &d)) {
        return Mismatch(c);
      }
      if (d < -657434.0 || d > 2958465.999999) return Overflow(c);  // years 100-9999
      uint8_t b[8];
      PutDouble(b, d);
      out->bytes.assign(reinterpret_cast<char*>(b), 8);
      break;
    }
    case ColumnType::kGuid: {
      uint8_t stored[16];
      if (v.kind() == Variant::Kind::kGuid) {
        // Going through the text form lets both sources share the byte order set in ParseGuidText.
        if (!ParseGuidText(v.guid().ToString(), stored)) return Mismatch(c);
      } else if (!v.is_text() || !ParseGuidText(v.text(), stored)) {
        return Mismatch(c);
      }
      out->bytes.assign(reinterpret_cast<char*>(stored), 16);
      break;
    }
    case ColumnType::kDecimal: {
      if (!v.is_number() && !v.is_text()) return Mismatch(c);
      std::string text = ExactNumberText(v);
      bool negative = false;
      unsigned __int128 m = 0;
      // A precision of 0 in the column definition is treated as 18.
      if (!ParseDecimalText(text, c.scale, c.precision ? c.precision : 18, &negative, &m)) {
        double probe;
        return ParseDouble(text, &probe) ? Overflow(c) : Mismatch(c);
      }
      uint8_t b[17] = {};
      b[0] = negative ? 0x80 : 0x00;
      // After the sign byte come four 32-bit words, the most significant first: a magnitude of 1
      // ends up in the word at byte 13.
      for (int w = 0; w < 4; ++w) Put32(b + 1 + 4 * w, uint32_t(m >> (32 * (3 - w))));
      out->bytes.assign(reinterpret_cast<char*>(b), 17);
      break;
    }
    case ColumnType::kText:
    case ColumnType::kMemo: {
      const std::string utf8 = v.kind() == Variant::Kind::kBinary ? v.binary().bytes : v.ToText();
      if (!IsValidUtf8(utf8))
        return Status::Error(kErrFail, "The value for field '" + c.name + "' is not valid UTF-8 text.");
      std::u16string text = Utf8ToUtf16(utf8);
      // c.length counts bytes of UTF-16, so a length of 20 allows 10 code units, and a character
      // outside the basic plane uses two of them. The limit is tested before encoding, so
      // compression does not make room for more text.
      if (c.type == ColumnType::kText && text.size() * 2 > c.length) return TooLong(c);
      const bool fixed = c.type == ColumnType::kText && c.fixed();
      // Fixed-length text: always the full width, blank-padded, never compressed.
      if (fixed) text.resize(c.length / 2, u' ');
      if (!EncodeTextValue(text, !fixed && c.compressed_unicode(), &out->bytes))
        return Status::Error(kErrFail, "The value for field '" + c.name +
                                           "' starts with U+FEFF and holds characters that cannot follow it.");
      // Text starting with U+FEFF takes the run form even here, and its size need not match the
      // column width that EncodeRow insists on.
      if (fixed && out->bytes.size() != c.length)
        return Status::Error(kErrFail, "The fixed-length field '" + c.name + "' cannot hold text that starts with U+FEFF.");
      break;
    }
    case ColumnType::kBinary:
    case ColumnType::kOle: {
      // Text is stored as its UTF-8 bytes. Only Binary has a length limit here; for OLE, as for
      // Memo above, the result is the content itself, not the reference that EncodeLongValue
      // builds.
      out->bytes = v.kind() == Variant::Kind::kBinary ? v.binary().bytes : v.ToText();
      if (c.type == ColumnType::kBinary && out->bytes.size() > c.length) return TooLong(c);
      break;
    }
    default:
      return Status::Error(kErrFail, "Field '" + c.name + "' has a type that cannot be written.");
  }
  out->present = true;
  return {};
}

}  // namespace quillory::jet
