/*
 * Turns names and values into MySQL statement text. FormatSqlValue settles null first, asks
 * ValueTextForColumn for the text that suits the column type and passes that to QuoteText for
 * escaping; names take the separate backquote path. The Append functions do the work at the end of
 * a caller's string, and the Quote functions run them on a fresh one. The only shared state is the
 * constant escape table.
 */
#include "dbaccess/sql_text.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace quillory {

void AppendQuotedIdentifier(std::string& out, std::string_view name) {
  out += '`';
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  AppendQuotedIdentifier(out, name);
  return out;
}

namespace {

// For each byte, the character after the backslash of its escape; 0 for a
// byte that stands as it is.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> t{};
  t[static_cast<unsigned char>('\\')] = '\\';
  // The digit '0', not a zero: a zero entry would mean that the byte needs no escape.
  t[0] = '0';
  t[static_cast<unsigned char>('\b')] = 'b';
  t[static_cast<unsigned char>('\t')] = 't';
  t[static_cast<unsigned char>('\'')] = '\'';
  t[static_cast<unsigned char>('"')] = '"';
  t[static_cast<unsigned char>('\n')] = 'n';
  t[static_cast<unsigned char>('\r')] = 'r';
  t[0x1a] = 'Z';
  return t;
}();

}  // namespace

void AppendQuotedText(std::string& out, std::string_view text) {
  // Written in place into room for the longest result (every byte
  // escaped), which is then cut to what was written.
  const size_t at = out.size();
  // Two places per byte and two for the apostrophes: a'b gets 8, fills 6 and gives the other 2
  // back at the end. The resize may move the buffer, so text must not point into out.
  out.resize(at + 2 * text.size() + 2);
  char* o = out.data() + at;
  *o++ = '\'';
  const char* s = text.data();
  const char* const end = s + text.size();
  while (s < end) {
    const char* run = s;
    while (s < end && kEscapes[static_cast<unsigned char>(*s)] == 0) ++s;
    std::memcpy(o, run, static_cast<size_t>(s - run));
    o += s - run;
    if (s < end) {
      *o++ = '\\';
      *o++ = kEscapes[static_cast<unsigned char>(*s++)];
    }
  }
  *o++ = '\'';
  out.resize(static_cast<size_t>(o - out.data()));
}

std::string QuoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuotedText(out, text);
  return out;
}

std::string ValueTextForColumn(const Variant& value, int32_t column_type) {
  if (column_type == kMySqlTypeDate || column_type == kMySqlTypeTime || column_type == kMySqlTypeDateTime) {
    ParsedDateTime parsed = ParseDateTime(value);
    char buf[64];
    if (parsed.value) {
      const DateTime& dt = *parsed.value;
      // A value that lacks the part its column needs falls through to VariantText: the text 7:05
      // becomes 07:05:00 for a time column but stays 7:05 for a date column.
      if (column_type == kMySqlTypeDate && parsed.hasDate) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", dt.year, dt.month, dt.day);
        return buf;
      }
      if (column_type == kMySqlTypeTime && parsed.hasTime) {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", dt.hour, dt.minute, dt.second);
        return buf;
      }
      if (column_type == kMySqlTypeDateTime && parsed.hasDate) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", dt.year, dt.month, dt.day, dt.hour,
                      dt.minute, dt.second);
        return buf;
      }
    }
  }
  return VariantText(value);
}

std::string FormatSqlValue(const Variant& value, int32_t column_type) {
  // Tested first because VariantText gives an empty string for null, which would come out as ''.
  if (IsNull(value)) return "NULL";
  return QuoteText(ValueTextForColumn(value, column_type));
}

}  // namespace quillory
