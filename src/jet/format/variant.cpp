/*
 * Converts Jet values to numbers, text and calendar dates. The As... methods and ToText switch on
 * the kind held and give 0, false or an empty string where a kind has no such form. Dates are OLE
 * day numbers, split and joined through a count of days from 1970-01-01. Currency goes through
 * Decimal for its text, so both share one way of placing the point.
 */
#include "jet/format/variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quillory::jet {

namespace {

// Day 0 of an OLE date, which is -25569 when counted from 1970-01-01.
const int64_t kOleEpoch = DaysFromCivil(1899, 12, 30);

std::string U128ToString(unsigned __int128 v) {
  char buf[48];
  char* end = buf + sizeof buf;
  char* p = end;
  // Digits are written from the back. The loop runs at least once, so zero gives "0"; the longest
  // value has 39 digits.
  do {
    *--p = char('0' + int(v % 10));
    v /= 10;
  } while (v);
  return std::string(p, end);
}

template <typename T>
std::string ShortestFloat(T v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  char buf[64];
  // Gives the shortest text that reads back as the same T. A float must stay a float here: widened
  // to double, 0.1f would show many more digits.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

// Counts years from March, which puts the leap day last, in eras of 400 years or 146097 days. For
// 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 =
// 0.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil. mp counts months from March, so 10 and 11 are January and February
// and belong to the next calendar year.
void CivilFromDays(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = int(doy - (153 * mp + 2) / 5 + 1);
  *m = int(mp < 10 ? mp + 3 : mp - 9);
  *y = int(yoe + era * 400 + (*m <= 2));
}

// The whole part is the day and the size of the fraction is the time, also before day 0: -1.25 is
// 1899-12-29 06:00, not 18:00 of the day before.
DateParts SplitOleDate(double days) {
  DateParts p;
  // Values out of range give a default DateParts. The test also keeps the casts to integers below
  // in range.
  if (!std::isfinite(days) || std::fabs(days) > 3.0e6) return p;
  double whole = std::trunc(days);
  double frac = std::fabs(days - whole);
  int64_t ms = std::llround(frac * 86400000.0);
  int64_t day = int64_t(whole);
  // Rounding can fill up the day: 1.999999999999 gives 86400000 ms, which becomes day 2 at 00:00.
  if (ms >= 86400000) {
    ms -= 86400000;
    day += 1;
  }
  CivilFromDays(kOleEpoch + day, &p.year, &p.month, &p.day);
  p.hour = int(ms / 3600000);
  p.minute = int(ms / 60000 % 60);
  p.second = int(ms / 1000 % 60);
  p.millisecond = int(ms % 1000);
  return p;
}

double MakeOleDate(const DateParts& p) {
  double day = double(DaysFromCivil(p.year, p.month, p.day) - kOleEpoch);
  double time = (p.hour * 3600000.0 + p.minute * 60000.0 + p.second * 1000.0 + p.millisecond) / 86400000.0;
  // Before day 0 the time is taken away, to match SplitOleDate: day -1 at 06:00 is -1.25.
  return day >= 0 ? day + time : day - time;
}

std::string FormatOleDate(double days) {
  DateParts p = SplitOleDate(days);
  char buf[48];
  if (p.millisecond)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second, p.millisecond);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
  return buf;
}

std::string Decimal::ToString() const {
  std::string digits = U128ToString(magnitude);
  // Pads so that a digit stands before the point: magnitude 5 with scale 3 becomes "0005" and then
  // "0.005".
  if (digits.size() <= scale) digits = std::string(scale + 1 - digits.size(), '0') + digits;
  // A zero never gets a sign, even when negative is set.
  std::string out = negative && magnitude != 0 ? "-" : "";
  out.append(digits, 0, digits.size() - scale);
  if (scale > 0) {
    out += '.';
    out.append(digits, digits.size() - scale, scale);
  }
  return out;
}

// The bytes are printed in the order held; no field is swapped here.
std::string Guid::ToString() const {
  static const char* hex = "0123456789ABCDEF";
  std::string s = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[bytes[i] >> 4];
    s += hex[bytes[i] & 15];
  }
  s += '}';
  return s;
}

// Booleans and dates count as numbers. Text doesn't, although AsDouble can parse it.
bool Variant::is_number() const {
  switch (kind()) {
    case Kind::kByte: case Kind::kShort: case Kind::kLong: case Kind::kSingle: case Kind::kDouble:
    case Kind::kCurrency: case Kind::kDecimal: case Kind::kBool: case Kind::kDate:
      return true;
    default:
      return false;
  }
}

double Variant::AsDouble() const {
  switch (kind()) {
    // True is -1, as in Visual Basic.
    case Kind::kBool: return std::get<bool>(v_) ? -1.0 : 0.0;
    case Kind::kByte: return std::get<uint8_t>(v_);
    case Kind::kShort: return std::get<int16_t>(v_);
    case Kind::kLong: return std::get<int32_t>(v_);
    case Kind::kSingle: return std::get<float>(v_);
    case Kind::kDouble: return std::get<double>(v_);
    case Kind::kCurrency: return double(std::get<Currency>(v_).scaled) / 10000.0;
    case Kind::kDecimal: {
      const Decimal& d = std::get<Decimal>(v_);
      // Going through text rounds once, to the nearest double; dividing a converted magnitude by a
      // power of ten could round twice.
      return std::strtod(d.ToString().c_str(), nullptr);
    }
    case Kind::kDate: return std::get<OleDate>(v_).days;
    case Kind::kText: return std::strtod(text().c_str(), nullptr);
    default: return 0;
  }
}

int64_t Variant::AsInt64() const {
  switch (kind()) {
    case Kind::kBool: return std::get<bool>(v_) ? -1 : 0;
    case Kind::kByte: return std::get<uint8_t>(v_);
    case Kind::kShort: return std::get<int16_t>(v_);
    case Kind::kLong: return std::get<int32_t>(v_);
    // Integer division drops the fraction towards zero: a scaled value of -19999 gives -1.
    case Kind::kCurrency: return std::get<Currency>(v_).scaled / 10000;
    case Kind::kText: return std::strtoll(text().c_str(), nullptr, 10);
    default: {
      double d = AsDouble();
      // Written as a negation so that NaN also gives 0. A cast of a double outside the int64_t
      // range is undefined.
      if (!(std::fabs(d) < 9.2e18)) return 0;
      return int64_t(d);
    }
  }
}

bool Variant::AsBool() const {
  if (kind() == Kind::kBool) return std::get<bool>(v_);
  if (kind() == Kind::kText) {
    const std::string& t = text();
    if (t.size() == 4 && (t[0] == 't' || t[0] == 'T')) return true;
    return AsDouble() != 0;
  }
  return AsDouble() != 0;
}

std::string Variant::ToText() const {
  switch (kind()) {
    case Kind::kEmpty: case Kind::kNull: return "";
    case Kind::kBool: return std::get<bool>(v_) ? "True" : "False";
    case Kind::kByte: return std::to_string(std::get<uint8_t>(v_));
    case Kind::kShort: return std::to_string(std::get<int16_t>(v_));
    case Kind::kLong: return std::to_string(std::get<int32_t>(v_));
    case Kind::kSingle: return ShortestFloat(std::get<float>(v_));
    case Kind::kDouble: return ShortestFloat(std::get<double>(v_));
    case Kind::kCurrency: {
      int64_t s = std::get<Currency>(v_).scaled;
      bool neg = s < 0;
      // Widened before the sign is changed, as the lowest int64_t has no positive counterpart.
      unsigned __int128 m = neg ? (unsigned __int128)(-(__int128)s) : (unsigned __int128)s;
      Decimal d{neg, m, 4, 19};
      // The four decimals are then trimmed: 125000 goes from "12.5000" to "12.5", and 1000000 from
      // "100.0000" to "100". The point stops the trimming before it reaches the zeros of the whole
      // part.
      std::string t = d.ToString();
      while (t.back() == '0') t.pop_back();
      if (t.back() == '.') t.pop_back();
      return t;
    }
    // Unlike currency, a decimal keeps its trailing zeros.
    case Kind::kDecimal: return std::get<Decimal>(v_).ToString();
    case Kind::kDate: return FormatOleDate(std::get<OleDate>(v_).days);
    case Kind::kText: return text();
    case Kind::kBinary: return binary().bytes;
    case Kind::kGuid: return guid().ToString();
  }
  return "";
}

}  // namespace quillory::jet
