/*
 * Turns column descriptions and values read from Access into pieces of MySQL SQL: column types,
 * defaults, index clauses and literals. A column's type is mapped first, because the default, the
 * key width, the row size and the form of each literal are chosen from the MySQL type text. That
 * text is mostly compared exactly and in upper case. The sizing functions estimate bytes from it
 * and shorten index prefixes or turn VARCHAR columns into TEXT until the server's limits are met.
 * No state is kept between calls, but some functions change the field, type list or limits they
 * are handed, and later steps depend on those changes.
 */
#include "access2mysql/statements.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "jet/format/variant.h"

namespace quillory::a2m {

namespace {

// Changes ASCII letters only and ignores the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The number a size text starts with ("18,2" reads as 18); 0 when none.
long SizeNumber(std::string_view size) {
  while (!size.empty() && size.front() == ' ') size.remove_prefix(1);
  long n = 0;
  for (char c : size) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 1000000000) break;
  }
  return n;
}

// SizeNumber returns 0 both for "0" and for text without a number; this tells the two apart.
bool SizeIsNumber(std::string_view size) {
  while (!size.empty() && size.front() == ' ') size.remove_prefix(1);
  return !size.empty() && size.front() >= '0' && size.front() <= '9';
}

// The type of a table's date-time columns: one of the four date types; any
// other text (a hand-edited task file) keeps the full date and time.
std::string DateTimeColumnType(const std::string& date_time_type) {
  for (const char* known : {"DATETIME", "DATE", "TIME", "YEAR"}) {
    if (date_time_type == known) return date_time_type;
  }
  return "DATETIME";
}

// Shared rows of the two type tables.
std::optional<std::string> MapCommon(const field& f, const std::string& date_time_type) {
  const std::string& t = f.DataType();
  if (t == "VARCHAR" || t == "DECIMAL") {
    // A VARCHAR whose size is "0" becomes LONGTEXT, while "50" gives VARCHAR(50). For DECIMAL the
    // size text carries the scale too, so "18,2" is copied whole and not rebuilt from the parsed
    // number.
    if (SizeIsNumber(f.Size()) && SizeNumber(f.Size()) == 0) return std::string("LONGTEXT");
    return t + "(" + f.Size() + ")";
  }
  if (t == "LONG") return std::string("INT");
  if (t == "SINGLE") return std::string("FLOAT");
  if (t == "CURRENCY") return std::string("DECIMAL(19,4)");
  if (t == "BIT") return std::string("TINYINT(1)");
  if (t == "SHORT") return std::string("SMALLINT");
  if (t == "BYTE") return std::string("TINYINT UNSIGNED");
  if (t == "DATETIME") return DateTimeColumnType(date_time_type);
  return std::nullopt;
}

bool IsSourceBinary(std::string_view t) {
  return t == "GUID" || t == "BIGBINARY" || t == "VARBINARY" || t == "LONGBINARY";
}

// The whole text must be one finite number. from_chars also accepts words such as "inf" and "nan",
// which the last line rejects, and it takes no leading plus, so "+5" fails. Trailing characters,
// as in "5 kg", fail as well.
bool IsNumber(std::string_view s) {
  if (s.empty()) return false;
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  return std::isfinite(d) && (s.front() == '-' || s.front() == '.' || (s.front() >= '0' && s.front() <= '9'));
}

// The text of an Access default that is a quoted string, without its quotes.
std::optional<std::string> UnquoteAccess(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    const char q = v.front();
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      out += v[i];
      // A doubled quote inside the string stands for one: "a""b" gives a"b. The bound i + 2 keeps
      // the closing quote from being taken as the second half of such a pair.
      if (v[i] == q && i + 2 < v.size() && v[i + 1] == q) ++i;
    }
    return out;
  }
  return std::nullopt;
}

// `n` with at least `width` digits, zero-padded (as "%0*d" writes it).
void AppendPadded(std::string& out, int n, int width) {
  // The quick path below fills a buffer of 8 digits and handles 0 to 99999; negative and larger
  // numbers go through snprintf.
  if (n < 0 || n > 99999) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, n);
    out += buf;
    return;
  }
  char digits[8];
  int count = 0;
  // The loop runs at least once so that 0 yields a digit. Digits come out lowest first and are
  // appended in reverse: 7 with width 2 gives "07".
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  for (int k = count; k < width; ++k) out += '0';
  while (count > 0) out += digits[--count];
}

// `a` (of at least `width` digits), `b` and `c` (of two), joined by `sep`.
void AppendThree(std::string& out, int a, int width, int b, int c, char sep) {
  AppendPadded(out, a, width);
  out += sep;
  AppendPadded(out, b, 2);
  out += sep;
  AppendPadded(out, c, 2);
}

void AppendDate(std::string& out, const DateParts& d) { AppendThree(out, d.year, 4, d.month, d.day, '-'); }
void AppendTime(std::string& out, const DateParts& d) { AppendThree(out, d.hour, 2, d.minute, d.second, ':'); }

std::string Year(int y) {
  std::string out;
  AppendPadded(out, y, 4);
  return out;
}

// OLE dates count days from 1899-12-30, which is day 0.
const int64_t kOleEpochDays = jet::DaysFromCivil(1899, 12, 30);

// The day is checked against its month by converting to a day count and back: the date passes only
// if year, month and day return unchanged. Month and year are range-checked before that
// conversion.
bool ValidDate(const DateParts& p) {
  if (p.month < 1 || p.month > 12 || p.day < 1 || p.year < 100 || p.year > 9999) return false;
  int y = 0, m = 0, d = 0;
  jet::CivilFromDays(jet::DaysFromCivil(p.year, p.month, p.day), &y, &m, &d);
  return y == p.year && m == p.month && d == p.day && p.hour >= 0 && p.hour < 24 && p.minute >= 0 &&
         p.minute < 60 && p.second >= 0 && p.second < 60;
}

}  // namespace

namespace {

// The casts matter: tolower is undefined for negative values, which a plain char holding a UTF-8
// byte can have.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool IsReadOnlyServerDatabase(std::string_view name) {
  for (std::string_view own : {"information_schema", "performance_schema", "sys"}) {
    if (SameNameIgnoringCase(name, own)) return true;
  }
  return false;
}

// Without `folded` the names must match byte for byte; with it, names that fold to the same key
// also count as the same table.
bool SameTableName(std::string_view stored, std::string_view name, bool folded) {
  return stored == name || (folded && FoldKey(stored) == FoldKey(name));
}

bool IsServerDatabase(std::string_view name) {
  return SameNameIgnoringCase(name, "mysql") || IsReadOnlyServerDatabase(name);
}

// The result packs three parts into one number that compares in version order: "8.0.36" gives
// 80036 and "10.11.6-MariaDB" gives 101106. Missing parts count as 0, so "8" gives 80000.
ServerInfo ParseServerVersion(std::string_view text) {
  ServerInfo info;
  info.mariadb = Contains(Upper(text), "MARIADB");
  // Old replication protocol prefix: "5.5.5-10.11.6-MariaDB".
  if (info.mariadb && text.substr(0, 6) == "5.5.5-") text.remove_prefix(6);
  int parts[3] = {0, 0, 0};
  size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    int n = 0;
    bool any = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      n = n * 10 + (text[i] - '0');
      ++i;
      any = true;
    }
    if (!any) break;
    // Each part has two decimal places in the packed number; a larger one would spill into the
    // part before it.
    parts[k] = std::min(n, 99);
    if (i < text.size() && text[i] == '.') {
      ++i;
    } else {
      break;
    }
  }
  info.version = parts[0] * 10000 + parts[1] * 100 + parts[2];
  return info;
}

bool IsTextOrBlobType(std::string_view t) {
  return t == "TEXT" || t == "TINYTEXT" || t == "MEDIUMTEXT" || t == "LONGTEXT" || IsBinaryType(t);
}

bool IsBinaryType(std::string_view t) {
  return t == "BLOB" || t == "TINYBLOB" || t == "MEDIUMBLOB" || t == "LONGBLOB";
}

// Searches within the name and ignores case, so "varchar(50)" and "LONGTEXT" both match, unlike
// the exact comparisons of IsTextOrBlobType.
bool IsCharacterType(std::string_view t) {
  const std::string up = Upper(t);
  return Contains(up, "CHAR") || Contains(up, "TEXT");
}

// Builds name, '~', tag and, from the second attempt on, a number: "orders" with tag "new" gives
// "orders~new", then "orders~new2" for attempt 1. The name is shortened to make room, the suffix
// is not; if the suffix alone fills max_chars, nothing of the name remains.
std::string InterimTableName(std::string_view name, std::string_view tag, int attempt, size_t max_chars) {
  std::string suffix(1, '~');
  suffix += tag;
  if (attempt > 0) suffix += std::to_string(attempt + 1);
  const size_t keep = max_chars > suffix.size() ? max_chars - suffix.size() : 0;
  // Whole characters only: a UTF-8 sequence is not cut.
  size_t at = 0;
  for (size_t chars = 0; at < name.size() && chars < keep; ++chars) {
    ++at;
    while (at < name.size() && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(name.substr(0, at)) + suffix;
}

// Besides returning the type, this marks a binary column as nullable in the field, so
// BuildColumnOptions sees the change if it runs afterwards. MapSyncType maps the same way but
// leaves the field alone. A type neither knows is passed on unchanged.
std::string MapCreateType(field& f, const std::string& date_time_type) {
  if (IsSourceBinary(f.DataType())) {
    f.SetIsNullable("True");
    return "LONGBLOB";
  }
  return MapCommon(f, date_time_type).value_or(f.DataType());
}

std::string MapSyncType(const field& f, const std::string& date_time_type) {
  if (IsSourceBinary(f.DataType())) return "LONGBLOB";
  return MapCommon(f, date_time_type).value_or(f.DataType());
}

// ---- dates

DateParts DateFromOle(double ole) {
  DateParts p;
  // Values outside this range return the initial DateParts. The check also keeps the conversions
  // to integers below within bounds.
  if (!std::isfinite(ole) || ole < -700000 || ole > 3000000) return p;
  // Whole days count from the epoch; the fraction is the time of day even
  // below zero (-1.25 is 1899-12-29 06:00).
  double days = std::trunc(ole);
  double frac = std::fabs(ole - days);
  // Rounding can reach 86400, a full day, which must not turn into hour 24. For 2.999999 the
  // fraction gives 86399.91 seconds, rounded to 86400, so the result is 1900-01-02 00:00:00.
  int64_t seconds = std::llround(frac * 86400.0);
  if (seconds >= 86400) {
    seconds -= 86400;
    days += ole < 0 ? -1 : 1;
  }
  jet::CivilFromDays(kOleEpochDays + static_cast<int64_t>(days), &p.year, &p.month, &p.day);
  p.hour = static_cast<int>(seconds / 3600);
  p.minute = static_cast<int>(seconds / 60 % 60);
  p.second = static_cast<int>(seconds % 60);
  return p;
}

std::optional<DateParts> ParseAccessDate(std::string_view text) {
  // "#" of Access literals, and the quotes of a default normalised before
  // (a table converted a second time).
  std::string s;
  for (char c : text) {
    if (c != '#' && c != '"' && c != '\'') s += c;
  }
  // The text is reduced to its runs of digits, and their order gives their meaning: three for the
  // date if there is one, then up to three for the time. "#3/15/98 2:30 PM#" yields 3, 15, 98, 2,
  // 30 and so 1998-03-15 14:30:00.
  std::vector<int> nums;
  std::vector<char> seps;
  bool pm = false, am = false;
  std::string up = Upper(s);
  if (Contains(up, "PM")) pm = true;
  if (Contains(up, "AM")) am = true;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      int n = 0;
      size_t digits = 0;
      // Six digits at most per number keep the int from overflowing. A longer run is split:
      // "20240115" is read as 202401 and 15.
      while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 6) {
        n = n * 10 + (s[i] - '0');
        ++i;
        ++digits;
      }
      nums.push_back(n);
    } else {
      if (c == '/' || c == '-' || c == ':' || c == '.' || c == ' ' || c == 'T') {
        seps.push_back(c);
      } else if (!((c == 'A' || c == 'a' || c == 'P' || c == 'p' || c == 'M' || c == 'm'))) {
        return std::nullopt;
      }
      ++i;
    }
  }
  DateParts p;
  size_t k = 0;
  // A first number above 31 can be neither a month nor a day, so with '-' in the text it is taken
  // as the year. Text with '/' is otherwise read as month, day, year.
  const bool iso = s.find('-') != std::string::npos && !nums.empty() && nums[0] > 31;
  const bool has_date = s.find('/') != std::string::npos || iso;
  if (has_date) {
    if (nums.size() < 3) return std::nullopt;
    if (iso) {
      p.year = nums[0], p.month = nums[1], p.day = nums[2];
    } else {
      p.month = nums[0], p.day = nums[1], p.year = nums[2];
      // Two-digit years below 30 belong to this century, the others to the last: 29 becomes 2029
      // and 30 becomes 1930.
      if (p.year < 100) p.year += p.year < 30 ? 2000 : 1900;
    }
    k = 3;
  }
  // Text without a date starts here at its first number and keeps the initial date of DateParts.
  // Missing minutes and seconds are 0; a fourth number makes the text invalid.
  if (k < nums.size()) {
    p.hour = nums[k];
    p.minute = k + 1 < nums.size() ? nums[k + 1] : 0;
    p.second = k + 2 < nums.size() ? nums[k + 2] : 0;
    if (k + 3 < nums.size()) return std::nullopt;
    // Noon and midnight are the special cases: 12 PM stays 12 and 12 AM becomes 0.
    if (pm && p.hour < 12) p.hour += 12;
    if (am && p.hour == 12) p.hour = 0;
  } else if (!has_date) {
    return std::nullopt;
  }
  if (!ValidDate(p)) return std::nullopt;
  return p;
}

std::string FormatDate(const DateParts& d) {
  std::string out;
  AppendDate(out, d);
  return out;
}

std::string FormatTime(const DateParts& d) {
  std::string out;
  AppendTime(out, d);
  return out;
}

std::string FormatDateTime(const DateParts& d) {
  std::string out;
  AppendDate(out, d);
  out += ' ';
  AppendTime(out, d);
  return out;
}

// ---- column options

ColumnDefinition BuildColumnOptions(field& f, const ServerInfo& server) {
  // Works on the field as well as on the result: default, nullability, the has-default flag and
  // sometimes the data type are rewritten, so the field must already carry its MySQL type and may
  // differ after the call. Options collect in the order NOT NULL, AUTO_INCREMENT, DEFAULT.
  ColumnDefinition def;
  def.type = f.DataType();
  std::string& opts = def.options;

  std::string dv = f.DefaultValue();
  // An Access default may begin with '=', also just inside an opening quote. Only that first sign
  // goes: ="abc" becomes "abc" with its quotes, which are handled further down.
  if (dv.rfind("\"=", 0) == 0 || dv.rfind("=", 0) == 0) {
    dv.erase(dv.find('='), 1);
    f.SetDefaultValue(dv);
  }
  // Must precede the nullability test below, so that a primary key column gets NOT NULL whatever
  // the source said.
  if (f.PrimaryKey()) f.SetIsNullable("False");
  {
    const std::string n = Upper(f.IsNullable());
    if (n == "FALSE" || n == "0") opts += " NOT NULL ";
  }
  if (f.AutoIncrement()) opts += " AUTO_INCREMENT ";
  const std::string type = f.DataType();
  // MySQL takes no plain literal as DEFAULT for TEXT and BLOB columns, so the default is dropped
  // here.
  if (IsTextOrBlobType(type)) f.SetHasDefault(false);
  if (!f.HasDefault()) return def;

  if (type == "TINYINT(1)") {
    const std::string up = Upper(f.DefaultValue());
    // Only an exact "0" or a text containing NO or FALSE means false. Anything else becomes 1,
    // including the -1 that Access uses for true.
    f.SetDefaultValue(Contains(up, "NO") || Contains(up, "FALSE") || up == "0" ? "0" : "1");
    opts += " DEFAULT " + f.DefaultValue();
    return def;
  }
  if (type == "DATETIME" || type == "DATE" || type == "TIME" || type == "YEAR") {
    const std::string up = Upper(f.DefaultValue());
    // Without "()" the default is a date literal, not a function call. One that cannot be parsed
    // falls back to the initial DateParts instead of being left out.
    if (!Contains(up, "()")) {
      const DateParts d = ParseAccessDate(f.DefaultValue()).value_or(DateParts{});
      std::string text;
      if (!server.Modern() || type == "DATETIME") {
        text = FormatDateTime(d);
      } else if (type == "DATE") {
        text = FormatDate(d);
      } else if (type == "TIME") {
        text = FormatTime(d);
      } else {
        text = Year(d.year);
      }
      f.SetDefaultValue(server.Modern() ? QuoteText(text) : "\"" + text + "\"");
      opts += " DEFAULT " + f.DefaultValue();
      return def;
    }
    const bool now = up == "NOW()" || up == "TIME()" || up == "TIME$()";
    const bool today = up == "DATE()" || up == "DATE$()";
    // Other functions have no counterpart here, so the column keeps its type and gets no DEFAULT.
    if (!now && !today) return def;
    f.SetDefaultValue("");
    if (!server.Modern()) {
      // For these servers the type moves into the options, ahead of NOT NULL, and def.type is left
      // empty so that it is not written twice. The field's own data type stays as it was.
      def.type.clear();
      opts = (now ? " TIMESTAMP " : " TIMESTAMP(8) ") + opts;
      return def;
    }
    // The default decides the type here, whatever date type the column had: a TIME column with
    // Now() can become DATETIME. CURRENT_DATE needs a server with expression defaults, hence its
    // parentheses; otherwise Date() is handled like Now() and stores the time of day too.
    if (today && server.ExpressionDefaults()) {
      def.type = "DATE";
      opts += " DEFAULT (CURRENT_DATE) ";
    } else if (server.DatetimeDefaultsNow()) {
      def.type = "DATETIME";
      opts += " DEFAULT CURRENT_TIMESTAMP ";
    } else {
      def.type = "TIMESTAMP";
      opts += " DEFAULT CURRENT_TIMESTAMP ";
    }
    // Keeps the field in step with the definition, so later users of the field see the type the
    // column really gets.
    f.SetDataType(def.type);
    return def;
  }

  // Any other type: the source's default as a literal of its own kind.
  const std::string& raw = f.DefaultValue();
  const std::optional<std::string> unquoted = UnquoteAccess(raw);
  const bool textual = Contains(type, "CHAR") || Contains(type, "TEXT");
  if (textual) {
    // The Access quotes come off first, or they would become part of the value. An empty default
    // gives an empty string here, while for a numeric column it gives no DEFAULT, as IsNumber
    // refuses empty text.
    opts += " DEFAULT " + QuoteText(unquoted.value_or(raw));
  } else if (IsNumber(unquoted.value_or(raw))) {
    opts += " DEFAULT " + unquoted.value_or(raw);
  }
  // Anything else (an expression) has no MySQL form: no DEFAULT.
  return def;
}

// ---- index clauses

ColumnWidth WidthOfType(std::string_view t) {
  // Describes a column in one of two ways: `chars` for text, whose bytes depend on the character
  // set, or `fixed_bytes` for the rest. TEXT and BLOB types count as 255 characters and can be
  // indexed only by a prefix.
  ColumnWidth w;
  if (IsTextOrBlobType(t)) {
    w.needs_prefix = true;
    w.chars = 255;
    return w;
  }
  const size_t paren = t.find('(');
  std::string_view base = t.substr(0, paren);
  if (base == "VARCHAR" || base == "CHAR") {
    w.chars = static_cast<int>(SizeNumber(t.substr(paren + 1)));
    return w;
  }
  if (base == "DECIMAL") {
    // One byte for every two digits plus one: DECIMAL(19,4) counts as 10.
    w.fixed_bytes = static_cast<int>(SizeNumber(t.substr(paren + 1)) / 2 + 1);
  } else if (base == "INT") {
    w.fixed_bytes = 4;
  } else if (base == "SMALLINT") {
    w.fixed_bytes = 2;
  } else if (base == "TINYINT" || t == "TINYINT UNSIGNED" || base == "YEAR") {
    w.fixed_bytes = 1;
  } else if (base == "FLOAT") {
    w.fixed_bytes = 4;
  } else if (base == "DATE" || base == "TIME") {
    w.fixed_bytes = 3;
  } else {
    w.fixed_bytes = 8;  // DOUBLE, DATETIME, TIMESTAMP and the rest
  }
  return w;
}

std::string RenderKeyColumns(const std::vector<IndexColumn>& columns, const std::map<std::string, ColumnWidth>& widths,
                             int bytes_per_char, int max_key_bytes) {
  // Characters each column may keep: the whole text, unless the key would
  // pass the limit; then the widest give way first.
  std::vector<int> keep(columns.size(), 0);
  std::vector<bool> prefix(columns.size(), false);
  int budget = max_key_bytes;
  std::vector<size_t> texts;
  for (size_t i = 0; i < columns.size(); ++i) {
    // The map is keyed by folded names, so the lookup must fold too. A column it does not hold
    // counts with the initial ColumnWidth.
    auto it = widths.find(FoldKey(columns[i].name));
    ColumnWidth w = it == widths.end() ? ColumnWidth{} : it->second;
    if (columns[i].memo) {
      keep[i] = 10;
      prefix[i] = true;
      budget -= 10 * bytes_per_char;
    } else if (w.chars > 0) {
      keep[i] = w.chars;
      prefix[i] = w.needs_prefix;
      texts.push_back(i);
    } else {
      budget -= w.fixed_bytes;
    }
  }
  // Narrow columns go first, so what they leave of their share passes to the wider ones. With 767
  // bytes at 3 per character, VARCHAR(20) and VARCHAR(255) start with a share of 127 each; the
  // first needs 20, leaving 707 bytes, and the second is cut to 235.
  std::sort(texts.begin(), texts.end(), [&](size_t a, size_t b) { return keep[a] < keep[b]; });
  for (size_t n = 0; n < texts.size(); ++n) {
    const size_t i = texts[n];
    // A prefix length of 0 is not valid SQL, so each text column keeps at least one character even
    // when the budget is used up.
    const int share = std::max(1, budget / bytes_per_char / static_cast<int>(texts.size() - n));
    if (keep[i] > share) {
      keep[i] = share;
      prefix[i] = true;
    }
    budget -= keep[i] * bytes_per_char;
  }
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ',';
    AppendQuotedIdentifier(out, columns[i].name);
    if (prefix[i]) {
      out += '(';
      out += std::to_string(keep[i]);
      out += ')';
    }
  }
  return out;
}

std::string RenderIndexes(const std::vector<IndexDefinition>& indexes,
                          const std::map<std::string, ColumnWidth>& widths, int bytes_per_char,
                          int max_key_bytes) {
  std::string out;
  for (const auto& ix : indexes) {
    if (ix.name.empty()) {
      out += out.empty() ? "KEY (" : ", KEY (";
      out += RenderKeyColumns(ix.columns, widths, bytes_per_char, max_key_bytes) + ")";
      continue;
    }
    if (!out.empty()) out += " , ";
    if (ix.unique) out += "UNIQUE ";
    out += "KEY ";
    AppendQuotedIdentifier(out, ix.name);
    out += " (" + RenderKeyColumns(ix.columns, widths, bytes_per_char, max_key_bytes) + ")";
  }
  // The leading comma lets the clauses follow a column list directly; without indexes the result
  // is empty and adds no comma.
  if (!out.empty()) out = " , " + out;
  return out;
}

int MaxKeyBytes(std::string_view table_type, const ServerInfo& server) {
  const std::string t = Upper(table_type);
  if (t == "INNODB") {
    return (server.mariadb ? server.version >= 100200 : server.version >= 50700) ? 3072 : 767;
  }
  if (t == "MYISAM" || t == "ISAM" || t == "ARIA") return 1000;
  if (t == "HEAP" || t == "MEMORY") return 3072;
  // An engine not named above gets the smallest of these limits, which errs towards shorter
  // prefixes.
  return 767;
}

// Estimates the row against the server's general row limit. INT and VARCHAR(100) at 3 bytes per
// character give 2 for header and null bits, 4, and 300 plus 2 length bytes: 308 in all. TEXT and
// BLOB add just 12, since their content is not counted in the row.
int64_t RowBytes(const std::vector<std::string>& types, int bytes_per_char) {
  int64_t total = 1 + static_cast<int64_t>(types.size() + 7) / 8;  // null bits and the header
  for (const auto& t : types) {
    ColumnWidth w = WidthOfType(t);
    if (w.needs_prefix) {
      total += 12;
    } else if (w.chars > 0) {
      const int64_t bytes = static_cast<int64_t>(w.chars) * bytes_per_char;
      total += bytes + (bytes > 255 ? 2 : 1);
    } else {
      total += w.fixed_bytes;
    }
  }
  return total;
}

RowLimits RowLimitsFor(std::string_view table_type, int64_t innodb_page_size, std::string_view row_format) {
  const std::string t = Upper(table_type);
  RowLimits limits;
  if (t == "MYISAM" || t == "ISAM" || t == "HEAP" || t == "MEMORY" || t == "ARIA" || t == "MRG_MYISAM" ||
      t == "CSV" || t == "ARCHIVE") {
    // These engines get no in-page limit from this function. FitRow and NeedsDynamicRows skip the
    // in-page test when in_page_bytes is not above zero.
    return limits;
  }
  // InnoDB (and what a server makes of other names, InnoDB by default):
  // a record must stay below half of a page's free space, 8126 bytes on
  // pages of 16 KiB; pages of 32 and 64 KiB stop at 16383.
  const int64_t page = innodb_page_size > 0 ? innodb_page_size : 16384;
  limits.in_page_bytes = page >= 32768 ? 16383 : (page - 132) / 2;
  const std::string format = Upper(row_format);
  // An empty format means it is not known: the larger 768-byte local part is assumed, and
  // dynamic_possible stays false so that no change of format is counted on.
  limits.keeps_768_prefix = format == "COMPACT" || format == "REDUNDANT" || format.empty();
  limits.dynamic_possible = !format.empty();
  return limits;
}

bool NeedsDynamicRows(const std::vector<std::string>& types, int bytes_per_char, RowLimits& limits) {
  if (limits.in_page_bytes <= 0 || !limits.keeps_768_prefix || !limits.dynamic_possible) return false;
  // Demotion is tried on a copy, so the caller's types stay as they are. The answer is true only
  // if the row is still too big with its VARCHARs turned into TEXT: at 790 bytes each plus 26 of
  // overhead, ten TEXT columns make 7926 and fit under 8126, eleven make 8716 and do not.
  std::vector<std::string> fitted = types;
  FitRow(fitted, {}, bytes_per_char, limits);
  if (InnodbRowBytes(fitted, bytes_per_char, true) < limits.in_page_bytes) return false;
  // The limits now describe dynamic rows, so a later FitRow with the same object counts 42 bytes
  // for a long column and may keep more VARCHARs.
  limits.keeps_768_prefix = false;
  return true;
}

int64_t InnodbRowBytes(const std::vector<std::string>& types, int bytes_per_char, bool keeps_768_prefix) {
  // Record header, null flags, and the hidden row id, transaction id and
  // undo pointer of the clustered index.
  int64_t total = 5 + static_cast<int64_t>(types.size() + 7) / 8 + 6 + 6 + 7;
  // A column longer than 255 bytes may go to pages of its own; in the row it
  // takes at most its local part, the 20-byte pointer and two length bytes.
  const int64_t local_long = keeps_768_prefix ? 768 + 20 + 2 : 40 + 2;
  for (const auto& t : types) {
    const ColumnWidth w = WidthOfType(t);
    if (w.needs_prefix) {
      total += local_long;
    } else if (w.chars > 0) {
      const int64_t bytes = static_cast<int64_t>(w.chars) * bytes_per_char;
      // A VARCHAR(255) takes 767 bytes at 3 per character, but at 4 its 1022 are capped at 790,
      // because the rest can move to other pages.
      total += bytes > 255 ? std::min(bytes + 2, local_long) : bytes + 1;
    } else {
      total += w.fixed_bytes;
    }
  }
  return total;
}

std::optional<size_t> DemoteWidestVarchar(std::vector<std::string>& types) {
  std::optional<size_t> widest;
  int widest_chars = 0;
  for (size_t i = 0; i < types.size(); ++i) {
    if (Upper(types[i]).rfind("VARCHAR(", 0) != 0) continue;
    const int chars = WidthOfType(Upper(types[i])).chars;
    // The strict comparison makes the first of equally wide columns the one that changes, so the
    // result does not vary between runs.
    if (!widest || chars > widest_chars) widest = i, widest_chars = chars;
  }
  if (widest) types[*widest] = "TEXT";
  return widest;
}

// Turns the widest VARCHARs of `types` into TEXT, one per pass, until both limits hold. Columns in
// `fixed` add to the size but are never changed. The returned indexes refer to `types`, in order
// of demotion. If no VARCHAR is left, the loop ends with the row still too big.
std::vector<size_t> FitRow(std::vector<std::string>& types, const std::vector<std::string>& fixed, int bytes_per_char,
                           const RowLimits& limits) {
  std::vector<size_t> changed;
  std::vector<std::string> row;
  for (const auto& t : fixed) row.push_back(Upper(t));
  const size_t first = row.size();
  row.insert(row.end(), types.begin(), types.end());
  auto too_big = [&] {
    if (RowBytes(row, bytes_per_char) > kMaxRowBytes) return true;
    return limits.in_page_bytes > 0 &&
           InnodbRowBytes(row, bytes_per_char, limits.keeps_768_prefix) >= limits.in_page_bytes;
  };
  while (too_big()) {
    std::vector<std::string> own(row.begin() + static_cast<std::ptrdiff_t>(first), row.end());
    const auto at = DemoteWidestVarchar(own);
    if (!at) break;
    row[first + *at] = own[*at];
    types[*at] = own[*at];
    changed.push_back(*at);
  }
  return changed;
}

// ---- values

namespace {

void AppendDouble(std::string& out, double d, bool single) {
  // MySQL has no numeric literal for infinity or NaN.
  if (!std::isfinite(d)) {
    out += "NULL";
    return;
  }
  char buf[64];
  // to_chars writes the shortest text that reads back as the same value. A Single must be narrowed
  // first: 0.1 held as a float would print as 0.10000000149011612 from the double.
  auto res = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d))
                    : std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, res.ptr);
}

void AppendHex(std::string& out, std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "X'";
  const size_t at = out.size();
  out.resize(at + bytes.size() * 2);
  char* p = out.data() + at;
  // Bytes are read as unsigned so that the shift gives an index from 0 to 15. Empty input yields
  // X'', an empty value and not NULL.
  for (unsigned char b : bytes) {
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 15];
  }
  out += '\'';
}

bool IsDateType(std::string_view t) { return t == "DATETIME" || t == "DATE" || t == "TIME" || t == "YEAR" || t == "TIMESTAMP"; }

}  // namespace

void AppendLiteral(std::string& out, const SourceValue& v, std::string_view type, const LiteralOptions& opt) {
  using K = SourceValue::Kind;
  // The order of the tests matters: NULL first, then the target types with rules of their own, and
  // last the switch on the kind of source value. `type` must be in upper case for the comparisons
  // to match.
  if (v.kind == K::Null) {
    if (opt.null_to_empty && (Contains(type, "CHAR") || Contains(type, "TEXT"))) {
      out += "''";
    } else if (opt.null_to_zero && (Contains(type, "INT") || Contains(type, "DECIMAL") || Contains(type, "DOUBLE") ||
                                    Contains(type, "FLOAT"))) {
      out += '0';
    } else {
      out += "NULL";
    }
    return;
  }
  if (IsBinaryType(type)) {
    if (v.kind == K::Binary || v.kind == K::Text) {
      AppendHex(out, v.text);
    } else {
      out += "NULL";
    }
    return;
  }
  if (IsDateType(type) && v.kind == K::Date) {
    const DateParts d = DateFromOle(v.real);
    // Access stores a time without a date as a fraction of day 0, so this day means "no date" and
    // is not written as 1899-12-30 into the DATETIME, TIMESTAMP and DATE columns.
    const bool zero_day = d.year == 1899 && d.month == 12 && d.day == 30;
    out += '\'';
    if (type == "DATETIME" || type == "TIMESTAMP") {
      if (zero_day) {
        out += "0000-00-00";
      } else {
        AppendDate(out, d);
      }
      out += ' ';
      AppendTime(out, d);
    } else if (type == "DATE") {
      if (!zero_day) {
        AppendDate(out, d);
      } else if (opt.modern) {
        out += "0000-00-00";
      }
    } else if (type == "TIME") {
      AppendTime(out, d);
    } else {
      AppendPadded(out, d.year, 4);
    }
    out += '\'';
    return;
  }
  if (type == "TINYINT(1)" && v.kind == K::Bool) {
    out += v.boolean ? '1' : '0';
    return;
  }
  // Other texts, such as "1", fall through to the switch and are quoted like any text.
  if (type == "TINYINT(1)" && v.kind == K::Text) {
    const std::string up = Upper(v.text);
    if (up == "TRUE" || up == "FALSE") {
      out += up == "TRUE" ? '1' : '0';
      return;
    }
  }
  const bool textual = Contains(type, "CHAR") || Contains(type, "TEXT");
  switch (v.kind) {
    case K::Bool:
      // Text columns get the words, numeric ones 1 or 0 rather than the -1 of Access.
      if (textual) {
        out += v.boolean ? "'True'" : "'False'";
      } else {
        out += v.boolean ? "1" : "0";
      }
      return;
    case K::Integer:
      if (textual) out += '\'';
      out += std::to_string(v.integer);
      if (textual) out += '\'';
      return;
    case K::Double:
    case K::Single:
      if (textual) out += '\'';
      AppendDouble(out, v.real, v.kind == K::Single);
      if (textual) out += '\'';
      return;
    case K::Decimal:
      // A bare number keeps every digit of the source text, because IsNumber's conversion to
      // double is only a test. Anything it refuses is quoted.
      if (IsNumber(v.text) && !textual) {
        out += v.text;
      } else {
        AppendQuotedText(out, v.text);
      }
      return;
    case K::Date: {
      // Reached when the target is not a date type; the full date and time are written, even for
      // day 0.
      AppendQuotedText(out, FormatDateTime(DateFromOle(v.real)));
      return;
    }
    case K::Binary:
      AppendHex(out, v.text);
      return;
    case K::Text:
    case K::Null:
      AppendQuotedText(out, v.text);
      return;
  }
}

}  // namespace quillory::a2m
