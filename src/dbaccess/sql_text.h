#pragma once

// MySQL statement text built from names and values.

#include <cstdint>
#include <string>
#include <string_view>

#include "dbaccess/sql_value.h"

namespace quillory {

// Column type numbers of the client library that the value formatting
// treats apart.
inline constexpr int32_t kMySqlTypeDate = 10;
inline constexpr int32_t kMySqlTypeTime = 11;
inline constexpr int32_t kMySqlTypeDateTime = 12;
inline constexpr int32_t kMySqlTypeString = 254;

// `name` with embedded backquotes doubled.
std::string QuoteIdentifier(std::string_view name);
void AppendQuotedIdentifier(std::string& out, std::string_view name);

// 'text' as the server reads string literals: backslash, zero byte,
// backspace, tab, apostrophe, double quote, line feed, carriage return and
// Ctrl-Z escaped with a backslash.
std::string QuoteText(std::string_view text);
void AppendQuotedText(std::string& out, std::string_view text);

// A value as a MySQL literal for a column of the given type: NULL for a null
// value, otherwise the value's text escaped and between apostrophes. For a
// date (10), time (11) or date-and-time (12) column a value that reads as
// one is written as YYYY-MM-DD, HH:MM:SS or YYYY-MM-DD HH:MM:SS; a value
// that does not is sent as its own text, so the server decides and nothing
// is silently replaced by a zero date.
std::string FormatSqlValue(const Variant& value, int32_t column_type);

// The text a value takes when written into a column of the given type:
// FormatSqlValue without the escaping and the apostrophes.
std::string ValueTextForColumn(const Variant& value, int32_t column_type);

}  // namespace quillory
