#pragma once

// How the provider describes a table's columns and indexes: the values of
// the columns and primary-key schema rowsets, the ADO field types and the
// catalog's index list, derived from the table definition and its
// properties.

#include <cstdint>
#include <string>
#include <vector>

#include "jet/format/database.h"
#include "jet/format/variant.h"

namespace quillory::jet {

// ADO / OLE DB type numbers.
namespace adtype {
inline constexpr int kSmallInt = 2;
inline constexpr int kInteger = 3;
inline constexpr int kSingle = 4;
inline constexpr int kDouble = 5;
inline constexpr int kCurrency = 6;
inline constexpr int kDate = 7;
inline constexpr int kBoolean = 11;
inline constexpr int kUnsignedTinyInt = 17;
inline constexpr int kGuid = 72;
inline constexpr int kBinary = 128;
inline constexpr int kWChar = 130;
inline constexpr int kNumeric = 131;
inline constexpr int kVarWChar = 202;
inline constexpr int kLongVarWChar = 203;
inline constexpr int kVarBinary = 204;
inline constexpr int kLongVarBinary = 205;
}  // namespace adtype

struct ColumnSchema {
  std::string table_name;
  std::string column_name;
  int ordinal_position = 0;  // 1-based, in column order
  bool has_default = false;
  Variant column_default;    // text or null
  bool is_nullable = true;
  int data_type = 0;         // OLE DB type of the columns rowset
  Variant character_maximum_length;  // null for non-character columns
  Variant character_octet_length;
  Variant numeric_precision;
  Variant numeric_scale;
  Variant datetime_precision;
  uint32_t column_flags = 0;
  bool autoincrement = false;
  int field_type = 0;        // ADO type of a recordset field / catalog column
  const ColumnDef* def = nullptr;
};

// The table's columns in column order.
std::vector<ColumnSchema> DescribeColumns(const TableInfo& table, JetVersion v);
int FieldTypeOf(const ColumnDef& col);

struct IndexSchema {
  std::string name;
  bool primary_key = false;
  bool unique = false;
  bool foreign_key = false;
  bool ignore_nulls = false;
  bool required = false;
  std::vector<std::string> columns;
  std::vector<bool> ascending;
};

// Logical indexes in stored order; foreign-key indexes included when asked.
std::vector<IndexSchema> DescribeIndexes(const TableInfo& table, bool with_foreign_keys);

// The provider's type list: (type name, type number) in the provider's order.
struct ProviderType {
  const char* name;
  int data_type;
  int64_t column_size;
  bool is_long;
  bool fixed_length;
};
const std::vector<ProviderType>& ProviderTypes();

}  // namespace quillory::jet
