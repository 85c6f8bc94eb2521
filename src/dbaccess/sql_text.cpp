#include "dbaccess/sql_text.h"

#include <cstdio>

namespace quillory {

std::string QuoteIdentifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '`';
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

std::string EscapeSqlText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 2);
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string ValueTextForColumn(const Variant& value, int32_t column_type) {
  if (column_type == kMySqlTypeDate || column_type == kMySqlTypeTime || column_type == kMySqlTypeDateTime) {
    ParsedDateTime parsed = ParseDateTime(value);
    char buf[64];
    if (parsed.value) {
      const DateTime& dt = *parsed.value;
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
  if (IsNull(value)) return "NULL";
  std::string out = EscapeSqlText(ValueTextForColumn(value, column_type));
  out.insert(out.begin(), '\'');
  out.push_back('\'');
  return out;
}

}  // namespace quillory
