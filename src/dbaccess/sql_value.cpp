/*
 * Reads dates and times out of pending values and turns such values into text. ParseDateTime sends
 * text to ParseText, whose small readers move one shared position through the trimmed string, and
 * checks a DateTime directly; both paths rely on ValidDate and ValidTime for the ranges.
 * VariantText goes the other way and does no checking.
 */
#include "dbaccess/sql_value.h"

#include <charconv>
#include <cstdio>

namespace quillory {

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads between min_digits and max_digits decimal digits at s[pos].
bool ReadNumber(std::string_view s, size_t& pos, size_t min_digits, size_t max_digits, int& out) {
  size_t start = pos;
  int value = 0;
  // Stops at max_digits and leaves further digits to the caller: for 123:00 the hour reads 12, and
  // the colon expected next meets the 3.
  while (pos < s.size() && pos - start < max_digits && s[pos] >= '0' && s[pos] <= '9') {
    value = value * 10 + (s[pos] - '0');
    ++pos;
  }
  // On failure out is untouched but pos may have moved, so callers give up instead of trying
  // another form from there.
  if (pos - start < min_digits) return false;
  out = value;
  return true;
}

bool Expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

bool ReadTime(std::string_view s, size_t& pos, DateTime& dt) {
  if (!ReadNumber(s, pos, 1, 2, dt.hour) || !Expect(s, pos, ':') || !ReadNumber(s, pos, 2, 2, dt.minute)) {
    return false;
  }
  // Seconds are optional; without them dt.second keeps its initial 0.
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!ReadNumber(s, pos, 2, 2, dt.second)) return false;
  }
  return true;
}

ParsedDateTime ParseText(std::string_view text) {
  ParsedDateTime result;
  std::string_view s = TrimBlanks(text);
  DateTime dt;
  size_t pos = 0;
  // The length test also guards s[4]. Text such as 2024-1-5, with 8 characters, goes to the time
  // branch and fails there at the missing colon.
  if (s.size() >= 10 && s[4] == '-') {
    if (!ReadNumber(s, pos, 4, 4, dt.year) || !Expect(s, pos, '-') || !ReadNumber(s, pos, 1, 2, dt.month) ||
        !Expect(s, pos, '-') || !ReadNumber(s, pos, 1, 2, dt.day) || !ValidDate(dt.year, dt.month, dt.day)) {
      return result;
    }
    // Set before the rest is read, so the later failures return a fresh result instead of this
    // one, whose flag would outlive the failed parse.
    result.hasDate = true;
    if (pos < s.size()) {
      if (s[pos] != ' ' && s[pos] != 'T') return {};
      ++pos;
      if (!ReadTime(s, pos, dt)) return {};
      result.hasTime = true;
    }
  } else {
    if (!ReadTime(s, pos, dt)) return result;
    result.hasTime = true;
  }
  // Everything must be used up: 2024-01-05 10:30:15.5 leaves .5 and is refused. A date alone
  // passes ValidTime with its zero time.
  if (pos != s.size() || !ValidTime(dt.hour, dt.minute, dt.second)) return {};
  result.value = dt;
  return result;
}

}  // namespace

bool ValidDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  // By this rule 2000 and 2024 are leap years and 1900 is not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= days;
}

bool ValidTime(int hour, int minute, int second) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
}

ParsedDateTime ParseDateTime(const Variant& v) {
  if (const auto* text = std::get_if<std::string>(&v)) return ParseText(*text);
  if (const auto* dt = std::get_if<DateTime>(&v)) {
    ParsedDateTime result;
    if (!ValidTime(dt->hour, dt->minute, dt->second)) return result;
    // All three zero marks a time without a date. A partly zero date, such as month 0 in a real
    // year, goes to ValidDate and is refused.
    bool no_date = dt->year == 0 && dt->month == 0 && dt->day == 0;
    if (!no_date && !ValidDate(dt->year, dt->month, dt->day)) return result;
    result.value = *dt;
    result.hasDate = !no_date;
    result.hasTime = true;
    return result;
  }
  return {};
}

std::string VariantText(const Variant& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const {
      char buf[64];
      // Without a precision argument to_chars writes the shortest digits that read back as the
      // same double, whatever the locale.
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      return std::string(buf, r.ptr);
    }
    std::string operator()(const DateTime& dt) const {
      char buf[64];
      if (dt.hour == 0 && dt.minute == 0 && dt.second == 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", dt.year, dt.month, dt.day);
      } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", dt.year, dt.month, dt.day, dt.hour,
                      dt.minute, dt.second);
      }
      return buf;
    }
  };
  return std::visit(Visitor{}, v);
}

Variant ToVariant(const SqlValue& v) {
  if (v.IsText()) return v.Text();
  return std::monostate{};
}

}  // namespace quillory
