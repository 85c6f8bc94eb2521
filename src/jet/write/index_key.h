#pragma once

// Index keys of Jet 4 indexes, General (legacy) sort order.
//
// A key is the concatenation of one encoded value per index column. Every
// value starts with a flag byte:
//
//   7F  present, ascending       00  NULL, ascending
//   80  present, descending      FF  NULL, descending
//
// followed (when present) by bytes whose unsigned byte order is the value
// order; descending columns store the complement of the ascending bytes, with
// the per-type exceptions noted below. Index entries compare the whole key as
// unsigned bytes, a key that is a prefix of another sorting first.

#include <cstdint>
#include <string>
#include <string_view>

#include "jet/format/model.h"
#include "jet/format/status.h"

namespace quillory::jet {

// One value per type; `ascending` selects the direction of the column.
void AppendNullKey(std::string& key, bool ascending);
void AppendBooleanKey(std::string& key, bool value, bool ascending);
void AppendByteKey(std::string& key, uint8_t value, bool ascending);
void AppendIntegerKey(std::string& key, int16_t value, bool ascending);
void AppendLongKey(std::string& key, int32_t value, bool ascending);
// `scaled` is the currency value times 10 000, as stored.
void AppendCurrencyKey(std::string& key, int64_t scaled, bool ascending);
void AppendSingleKey(std::string& key, float value, bool ascending);
// Double and Date/Time (an OLE date is a double).
void AppendDoubleKey(std::string& key, double value, bool ascending);
// `stored` is the 16-byte GUID in row storage order (first three groups
// little-endian).
void AppendGuidKey(std::string& key, const uint8_t* stored, bool ascending);
void AppendBinaryKey(std::string& key, std::string_view bytes, bool ascending);
// `stored` is the 17-byte Decimal as stored in a row: sign byte (0x80 =
// negative), then the magnitude as four u32 words, most significant word
// first, each word little-endian.
void AppendDecimalKey(std::string& key, const uint8_t* stored, bool ascending);
// Text and Memo, in the General sort order: every UTF-16 code unit has a
// code (characters the order ignores add nothing; surrogates get codes
// computed from their value). Only the first 255 characters take part in
// the key; trailing blanks do not.
Status AppendTextKey(std::string& key, std::u16string_view text, bool ascending);

// Encodes one column value given in its row storage form: the fixed bytes of
// a fixed-length type, the raw bytes of Binary, the decoded UTF-16LE bytes
// of Text/Memo (compression already undone), `present` false for NULL.
// Booleans pass their value as one byte (0 = False). Errors for unknown
// types, wrong lengths and unsupported text.
Status AppendStoredValueKey(std::string& key, ColumnType type, bool present, std::string_view stored, bool ascending);

}  // namespace quillory::jet
