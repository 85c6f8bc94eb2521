/*
 * Turns a parsed table definition and its property list into the descriptions the provider
 * reports: a record per column, a record per logical index, and a fixed list of type names. A
 * column gets two type numbers, a detailed one from FieldTypeOf and a coarser one from
 * RowsetTypeOf, which falls back on the first. The column records hold plain pointers to the
 * column definitions, so they must not be used after those are gone.
 */
#include "jet/ado/schema.h"

namespace quillory::jet {

// The names shift by one size here: kInteger maps to kSmallInt and kLong to kInteger. Text and
// binary also depend on fixed(), so fixed text gives 130 and variable text 202. A type not listed
// is reported as variable binary.
int FieldTypeOf(const ColumnDef& col) {
  switch (col.type) {
    case ColumnType::kBoolean: return adtype::kBoolean;
    case ColumnType::kByte: return adtype::kUnsignedTinyInt;
    case ColumnType::kInteger: return adtype::kSmallInt;
    case ColumnType::kLong: return adtype::kInteger;
    case ColumnType::kCurrency: return adtype::kCurrency;
    case ColumnType::kSingle: return adtype::kSingle;
    case ColumnType::kDouble: return adtype::kDouble;
    case ColumnType::kDateTime: return adtype::kDate;
    case ColumnType::kGuid: return adtype::kGuid;
    case ColumnType::kDecimal: return adtype::kNumeric;
    case ColumnType::kText: return col.fixed() ? adtype::kWChar : adtype::kVarWChar;
    case ColumnType::kMemo: return adtype::kLongVarWChar;
    case ColumnType::kOle: return adtype::kLongVarBinary;
    case ColumnType::kBinary: return col.fixed() ? adtype::kBinary : adtype::kVarBinary;
    default: return adtype::kVarBinary;
  }
}

namespace {

// Drops the difference between fixed, variable and long data: a memo column is 203 in FieldTypeOf
// but 130 here.
int RowsetTypeOf(const ColumnDef& col) {
  switch (col.type) {
    case ColumnType::kText: case ColumnType::kMemo: return adtype::kWChar;
    case ColumnType::kBinary: case ColumnType::kOle: return adtype::kBinary;
    default: {
      // Binary and OLE columns are handled above, so a variable binary result here comes from
      // FieldTypeOf's own default. It is folded as well, and an unlisted type ends as 128.
      int t = FieldTypeOf(col);
      return t == adtype::kVarBinary || t == adtype::kLongVarBinary ? adtype::kBinary : t;
    }
  }
}

// DBCOLUMNFLAGS bits.
const uint32_t kFlagWrite = 0x4, kFlagFixed = 0x10, kFlagNullable = 0x20, kFlagMaybeNull = 0x40, kFlagLong = 0x80;

}  // namespace

std::vector<ColumnSchema> DescribeColumns(const TableInfo& table, JetVersion v) {
  std::vector<ColumnSchema> out;
  int ordinal = 0;
  for (const ColumnDef* col : table.def.ColumnsInOrder()) {
    ColumnSchema c;
    c.def = col;
    c.table_name = table.name;
    c.column_name = col->name;
    // A running count rather than the stored column number, so positions have no gaps.
    c.ordinal_position = ++ordinal;
    c.data_type = RowsetTypeOf(*col);
    c.field_type = FieldTypeOf(*col);
    c.autoincrement = col->auto_long();
    // Null says that a value does not apply to the column. The switch below overwrites only those
    // that fit the type.
    c.column_default = Variant::MakeNull();
    c.character_maximum_length = Variant::MakeNull();
    c.character_octet_length = Variant::MakeNull();
    c.numeric_precision = Variant::MakeNull();
    c.numeric_scale = Variant::MakeNull();
    c.datetime_precision = Variant::MakeNull();
    // A stored default wins over the generated GUID. A property that exists but is null counts as
    // absent, so an automatic GUID column still gets GenGUID().
    if (const Property* p = table.properties.Find(col->name, "DefaultValue"); p && !p->value.null()) {
      c.column_default = Variant(p->value.ToText());
    } else if (col->auto_guid()) {
      c.column_default = Variant(std::string("GenGUID()"));
    }
    c.has_default = !c.column_default.null();
    const Property* required = table.properties.Find(col->name, "Required");
    // A column without a Required property is nullable.
    c.is_nullable = !(required && required->value.AsBool());
    switch (col->type) {
      case ColumnType::kText: {
        // The stored length is in bytes. Jet 3 text takes one byte per character and later
        // versions two, so a length of 100 means 100 characters in Jet 3 and 50 otherwise, while
        // the octet length is 100 in both.
        int chars = v == JetVersion::kJet3 ? col->length : col->length / 2;
        c.character_maximum_length = Variant(int32_t(chars));
        c.character_octet_length = Variant(int32_t(col->length));
        break;
      }
      case ColumnType::kMemo: case ColumnType::kOle:
        // Zero instead of null: a length applies to these types, but no limit is given.
        c.character_maximum_length = Variant(int32_t(0));
        c.character_octet_length = Variant(int32_t(0));
        break;
      case ColumnType::kBinary:
        c.character_maximum_length = Variant(int32_t(col->length));
        c.character_octet_length = Variant(int32_t(col->length));
        break;
      // Precision counts decimal digits: 255 has 3, 32767 has 5 and 2147483647 has 10.
      case ColumnType::kByte: c.numeric_precision = Variant(int32_t(3)); break;
      case ColumnType::kInteger: c.numeric_precision = Variant(int32_t(5)); break;
      case ColumnType::kLong: c.numeric_precision = Variant(int32_t(10)); break;
      case ColumnType::kSingle: c.numeric_precision = Variant(int32_t(7)); break;
      case ColumnType::kDouble: c.numeric_precision = Variant(int32_t(15)); break;
      case ColumnType::kCurrency: c.numeric_precision = Variant(int32_t(19)); break;
      case ColumnType::kDecimal:
        c.numeric_precision = Variant(int32_t(col->precision));
        c.numeric_scale = Variant(int32_t(col->scale));
        break;
      case ColumnType::kDateTime: c.datetime_precision = Variant(int32_t(0)); break;
      default: break;
    }
    c.column_flags = kFlagWrite;
    // Booleans are flagged as fixed whatever fixed() says. A nullable fixed column that is not a
    // long value ends with 0x4 + 0x10 + 0x20 + 0x40 = 0x74.
    if (col->fixed() || col->type == ColumnType::kBoolean) c.column_flags |= kFlagFixed;
    if (c.is_nullable) c.column_flags |= kFlagNullable | kFlagMaybeNull;
    if (col->long_value()) c.column_flags |= kFlagLong;
    out.push_back(std::move(c));
  }
  return out;
}

// Name and kind come from the logical index, columns and flags from the real index it points to.
// Logical indexes that share a real index each get their own record.
std::vector<IndexSchema> DescribeIndexes(const TableInfo& table, bool with_foreign_keys) {
  std::vector<IndexSchema> out;
  for (const LogicalIndex& l : table.def.logical_indexes) {
    if (l.kind == IndexKind::kForeignKey && !with_foreign_keys) continue;
    // An index number outside the list drops the entry without an error, which keeps the lookup
    // below within bounds.
    if (l.real_index >= table.def.real_indexes.size()) continue;
    const RealIndex& r = table.def.real_indexes[l.real_index];
    IndexSchema ix;
    ix.name = l.name;
    ix.primary_key = l.kind == IndexKind::kPrimaryKey;
    ix.foreign_key = l.kind == IndexKind::kForeignKey;
    // A primary key is reported as unique even if the real index lacks the flag.
    ix.unique = r.unique() || ix.primary_key;
    ix.ignore_nulls = r.ignore_nulls();
    ix.required = r.required();
    for (const IndexColumn& ic : r.columns) {
      const ColumnDef* col = table.def.ColumnByNumber(ic.column_number);
      // An unknown column number adds an empty name, so that columns and ascending keep the same
      // length and order.
      ix.columns.push_back(col ? col->name : std::string());
      ix.ascending.push_back(ic.ascending);
    }
    out.push_back(std::move(ix));
  }
  return out;
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. Several names share a type number, such as CHAR, VARCHAR and LONGCHAR, so a number
// alone does not identify an entry.
const std::vector<ProviderType>& ProviderTypes() {
  static const std::vector<ProviderType> types = {
      {"SHORT", adtype::kSmallInt, 5, false, true},
      {"LONG", adtype::kInteger, 10, false, true},
      {"SINGLE", adtype::kSingle, 7, false, true},
      {"DOUBLE", adtype::kDouble, 15, false, true},
      {"CURRENCY", adtype::kCurrency, 19, false, true},
      {"DATETIME", adtype::kDate, 8, false, true},
      {"BIT", adtype::kBoolean, 2, false, true},
      {"BYTE", adtype::kUnsignedTinyInt, 3, false, true},
      {"GUID", adtype::kGuid, 16, false, true},
      {"BIGBINARY", adtype::kBinary, 4000, false, true},
      {"VARBINARY", adtype::kBinary, 510, false, false},
      {"LONGBINARY", adtype::kBinary, 1073741823, true, false},
      {"LONGCHAR", adtype::kWChar, 536870910, true, false},
      {"CHAR", adtype::kWChar, 255, false, true},
      {"VARCHAR", adtype::kWChar, 255, false, false},
      {"DECIMAL", adtype::kNumeric, 28, false, true},
  };
  return types;
}

}  // namespace quillory::jet
