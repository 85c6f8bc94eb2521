#pragma once

// A value as the ADO layer hands it out: empty, null, or one typed value.
// Text is UTF-8; binary data is a byte string; dates are OLE dates (days
// since 1899-12-30, the fraction the time of day).

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace quillory::jet {

// Currency: the value times 10 000, exactly.
struct Currency {
  int64_t scaled = 0;
  friend bool operator==(const Currency&, const Currency&) = default;
};

// Decimal: sign, unscaled magnitude (at most 28 digits) and scale.
struct Decimal {
  bool negative = false;
  unsigned __int128 magnitude = 0;
  uint8_t scale = 0;
  uint8_t precision = 0;
  // Exact text with exactly `scale` decimals, e.g. "-12.50".
  std::string ToString() const;
  friend bool operator==(const Decimal&, const Decimal&) = default;
};

struct OleDate {
  double days = 0;
  friend bool operator==(const OleDate&, const OleDate&) = default;
};

// A GUID in textual byte order (the order of the hex digits in
// {00112233-4455-6677-8899-AABBCCDDEEFF}).
struct Guid {
  std::array<uint8_t, 16> bytes{};
  std::string ToString() const;  // "{00112233-4455-6677-8899-AABBCCDDEEFF}"
  friend bool operator==(const Guid&, const Guid&) = default;
};

struct Binary {
  std::string bytes;
  friend bool operator==(const Binary&, const Binary&) = default;
};

struct Null {
  friend bool operator==(const Null&, const Null&) = default;
};

// Calendar parts of an OLE date. Negative dates count days backwards but
// the time still runs forward from midnight: -1.25 is 1899-12-29 06:00.
struct DateParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};
// Days since 1970-01-01 of a proleptic Gregorian date (any year, month
// 1-12, day 1-31), and back.
int64_t DaysFromCivil(int64_t y, int m, int d);
void CivilFromDays(int64_t z, int* y, int* m, int* d);

DateParts SplitOleDate(double days);
double MakeOleDate(const DateParts& parts);
// "YYYY-MM-DD HH:MM:SS", with ".mmm" appended when the milliseconds are not zero.
std::string FormatOleDate(double days);

class Variant {
 public:
  enum class Kind { kEmpty, kNull, kBool, kByte, kShort, kLong, kSingle, kDouble, kCurrency, kDecimal, kDate, kText, kBinary, kGuid };

  Variant() = default;
  static Variant MakeNull() { return Variant(Storage(Null{})); }
  Variant(bool v) : v_(v) {}
  Variant(uint8_t v) : v_(v) {}
  Variant(int16_t v) : v_(v) {}
  Variant(int32_t v) : v_(v) {}
  Variant(float v) : v_(v) {}
  Variant(double v) : v_(v) {}
  Variant(Currency v) : v_(v) {}
  Variant(Decimal v) : v_(v) {}
  Variant(OleDate v) : v_(v) {}
  Variant(std::string v) : v_(std::move(v)) {}
  Variant(const char* v) : v_(std::string(v)) {}
  Variant(Binary v) : v_(std::move(v)) {}
  Variant(Guid v) : v_(v) {}

  Kind kind() const { return Kind(v_.index()); }
  bool empty() const { return kind() == Kind::kEmpty; }
  bool null() const { return kind() == Kind::kNull; }
  bool is_text() const { return kind() == Kind::kText; }
  bool is_number() const;

  bool AsBool() const;          // numbers: non-zero; text "True"/"False"
  int64_t AsInt64() const;      // numbers rounded toward zero; text parsed
  double AsDouble() const;
  // Text form: numbers exactly (shortest round-trip form for Single and
  // Double), booleans "True"/"False", dates by FormatOleDate, GUIDs in
  // braces, binary as its raw bytes; empty and null give "".
  std::string ToText() const;

  const std::string& text() const { return std::get<std::string>(v_); }
  const Binary& binary() const { return std::get<Binary>(v_); }
  const Decimal& decimal() const { return std::get<Decimal>(v_); }
  const Guid& guid() const { return std::get<Guid>(v_); }
  OleDate date() const { return std::get<OleDate>(v_); }
  Currency currency() const { return std::get<Currency>(v_); }

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  using Storage = std::variant<std::monostate, Null, bool, uint8_t, int16_t, int32_t, float, double, Currency, Decimal,
                               OleDate, std::string, Binary, Guid>;
  explicit Variant(Storage s) : v_(std::move(s)) {}
  Storage v_;
};

}  // namespace quillory::jet
