#pragma once

// Values that cross the MySQL client objects.
//
// SqlValue is what a column of a result gives: empty (no row or no column
// bound), null (SQL NULL) or text. Text is the column's bytes unchanged
// (UTF-8 for character columns, raw bytes for binary ones; zero bytes kept).
//
// Variant is what a caller may store as a pending value: null, text, a whole
// number, a floating-point number or a date and time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quillory {

class SqlValue {
 public:
  SqlValue() = default;  // empty
  static SqlValue Empty() { return SqlValue(); }
  static SqlValue Null() { return SqlValue(Kind::kNull, {}); }
  static SqlValue Text(std::string text) { return SqlValue(Kind::kText, std::move(text)); }

  bool IsEmpty() const { return kind_ == Kind::kEmpty; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  bool IsText() const { return kind_ == Kind::kText; }
  // The text; an empty string for an empty or a null value.
  const std::string& Text() const { return text_; }

  friend bool operator==(const SqlValue&, const SqlValue&) = default;

 private:
  enum class Kind { kEmpty, kNull, kText };
  SqlValue(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_ = Kind::kEmpty;
  std::string text_;
};

// A calendar date and a time of day. A time without a date has year, month
// and day 0; nothing here checks the fields: see ValidDate / ValidTime.
struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// std::monostate is SQL NULL.
using Variant = std::variant<std::monostate, std::string, int64_t, double, DateTime>;

inline bool IsNull(const Variant& v) { return std::holds_alternative<std::monostate>(v); }

// The text form of a value: the text itself, numbers in their shortest
// exact decimal form, a date as YYYY-MM-DD HH:MM:SS (YYYY-MM-DD at
// midnight); empty for null.
std::string VariantText(const Variant& v);

// Converts a column value into a pending value (empty and null both null).
Variant ToVariant(const SqlValue& v);

// What the date parsing accepts. A value reads as a date when it is a
// DateTime, or text of the form YYYY-MM-DD or YYYY-MM-DD HH:MM:SS (a T in
// place of the blank allowed), with a real calendar date and a time of day
// below 24 hours; it reads as a time of day when it is text HH:MM:SS (or
// HH:MM). Blanks around the text are ignored. Fractions of seconds, zero
// dates and durations are not accepted.
struct ParsedDateTime {
  std::optional<DateTime> value;
  bool hasDate = false;
  bool hasTime = false;
};
ParsedDateTime ParseDateTime(const Variant& v);

bool ValidDate(int year, int month, int day);
bool ValidTime(int hour, int minute, int second);

}  // namespace quillory
