#include "dbaccess/sql_text.h"

#include <cstdio>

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

void AppendQuotedText(std::string& out, std::string_view text) {
  out += '\'';
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* esc = nullptr;
    switch (text[i]) {
      case '\\': esc = "\\\\"; break;
      case '\0': esc = "\\0"; break;
      case '\b': esc = "\\b"; break;
      case '\t': esc = "\\t"; break;
      case '\'': esc = "\\'"; break;
      case '"': esc = "\\\""; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\x1a': esc = "\\Z"; break;
      default: continue;
    }
    out.append(text.data() + start, i - start);
    out += esc;
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
  out += '\'';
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
  return QuoteText(ValueTextForColumn(value, column_type));
}

}  // namespace quillory
