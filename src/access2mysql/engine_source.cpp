// The engine's reading of the source Access database: tables, columns,
// row counts, indexes and rows, through the ADO stand-in.
#include <set>

#include "access2mysql/engine.h"
#include "dbaccess/access_connection.h"
#include "jet/ado/ado.h"

namespace quillory {

namespace {

bool IsNullish(const ADODB::Variant& v) { return v.null() || v.empty(); }

// A variant that holds no text never matches, so a null or numeric default compares as different
// from every marker.
bool TextEquals(const ADODB::Variant& v, std::string_view text) { return v.is_text() && v.text() == text; }

// A filter criterion matching one table name exactly.
std::string TableNameFilter(const std::string& name) {
  std::string out = "table_name = '";
  for (char c : name) {
    // A quote in the name is doubled so that it does not end the literal: O'Neil gives table_name
    // = 'O''Neil'.
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// A currency value (ten-thousandths) as decimal text with four places, into
// `out`.
void CurrencyText(int64_t scaled, std::string& out) {
  const bool negative = scaled < 0;
  // The negation is done on unsigned values, because the lowest int64_t has no positive
  // counterpart of its own type.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  char buf[32];
  char* p = buf + sizeof buf;
  // Digits are written backwards from the end of the buffer, the four decimal places first: -12345
  // gives 2345, then the point, then 1 and the sign, so -1.2345.
  for (int place = 0; place < 4; ++place, magnitude /= 10) *--p = static_cast<char>('0' + magnitude % 10);
  *--p = '.';
  // The body runs at least once, so an amount below one keeps a zero before the point: 50 becomes
  // 0.0050.
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (negative) *--p = '-';
  out.assign(p, static_cast<size_t>(buf + sizeof buf - p));
}

// Fills `out` in place, so a row's text buffers serve the next row too.
void ReadSourceValue(const ADODB::Variant& v, a2m::SourceValue& out) {
  using K = a2m::SourceValue::Kind;
  using VK = jet::Variant::Kind;
  // Only the member that goes with the kind is written. The others keep what an earlier row left
  // there, so a reader must go by the kind.
  switch (v.kind()) {
    case VK::kEmpty:
    case VK::kNull:
      out.kind = K::Null;
      break;
    case VK::kBool:
      out.kind = K::Bool;
      out.boolean = v.AsBool();
      break;
    case VK::kByte:
    case VK::kShort:
    case VK::kLong:
      out.kind = K::Integer;
      out.integer = v.AsInt64();
      break;
    case VK::kSingle:
      out.kind = K::Single;
      out.real = v.AsDouble();
      break;
    case VK::kDouble:
      out.kind = K::Double;
      out.real = v.AsDouble();
      break;
    case VK::kCurrency:
      out.kind = K::Decimal;
      CurrencyText(v.currency().scaled, out.text);
      break;
    case VK::kDecimal:
      out.kind = K::Decimal;
      out.text = v.decimal().ToString();
      break;
    case VK::kDate:
      out.kind = K::Date;
      out.real = v.date().days;
      break;
    case VK::kText:
      out.kind = K::Text;
      out.text = v.text();
      break;
    // The raw bytes share the text member; the kind alone tells them from characters.
    case VK::kBinary:
      out.kind = K::Binary;
      out.text = v.binary().bytes;
      break;
    case VK::kGuid:
      out.kind = K::Text;
      out.text = v.guid().ToString();
      break;
  }
}

// Walks an open record set forward once and closes it when destroyed. An exception from Close is
// swallowed, since one leaving a destructor would end the program.
class AdoRows : public Access2MySQL::RowSource {
 public:
  explicit AdoRows(std::shared_ptr<ADODB::Recordset> rs) : rs_(std::move(rs)) {}
  ~AdoRows() override {
    try {
      rs_->Close();
    } catch (const std::exception&) {
    }
  }
  bool Next(std::vector<a2m::SourceValue>& row) override {
    // The record set already stands on its first row when opened, so the first call must not move,
    // or that row would be skipped.
    if (!first_) rs_->MoveNext();
    first_ = false;
    if (rs_->Eof()) return false;
    const size_t n = rs_->FieldCount();
    row.resize(n);
    for (size_t i = 0; i < n; ++i) ReadSourceValue(rs_->Fields(i).Value(), row[i]);
    return true;
  }

 private:
  std::shared_ptr<ADODB::Recordset> rs_;
  bool first_ = true;
};

}  // namespace

// The catalog is null until LoadTablesData has attached one. Without it no auto-increment column
// is detected and ReadSourceIndexes has no answer.
struct Access2MySQL::SourceState {
  std::unique_ptr<ADOX::Catalog> catalog;
};

Access2MySQL::Access2MySQL() : source_(std::make_unique<SourceState>()) {}
Access2MySQL::~Access2MySQL() = default;

// The pointer is borrowed: the destructor does not delete it, so the connection must stay alive
// while this object uses it.
void Access2MySQL::SetAccessCon(AccessConnection* v) { access_con_ = v; }

bool Access2MySQL::ReadTables() {
  bool result = true;
  try {
    ADODB::Recordset& rs = *access_con_->rsTables;
    rs.Filter("table_type = 'table'");
    while (!rs.Eof()) {
      // One unreadable or refused table costs only itself. MoveNext stands outside this block, so
      // the loop still advances after a failure.
      try {
        Table t;
        t.SetTableName(rs["table_name"].ToText());
        t.SetTargetName(t.TableName());
        Tables()->AddTable(t, t.TableName());
      } catch (const std::exception&) {
      }
      rs.MoveNext();
    }
  } catch (const std::exception&) {
  }
  if (Tables()->Count() == 0) {
    last_error_ = "The Database is empty ";
    result = false;
  }
  return result;
}

// Works in two passes over the names: the first marks each table and counts its columns, the
// second reads up to that many field definitions, then the row count. Every table is reset first,
// including those not named.
bool Access2MySQL::LoadTablesData(const std::vector<std::string>& TableNames, bool TablesSelected,
                                  bool FieldsSelected) {
  total_records_ = 0;
  source_->catalog.reset();
  try {
    auto catalog = std::make_unique<ADOX::Catalog>();
    catalog->ActiveConnection(*access_con_->cnn1);
    // Stored only once the connection is attached, so a failure leaves no catalog rather than a
    // half-open one.
    source_->catalog = std::move(catalog);
  } catch (const std::exception&) {
  }
  for (const auto& t : *Tables()) {
    t->Fields()->ClearAll();
    t->SetSelected(false);
  }
  if (!access_con_) return false;

  // The last name is the caller's terminator and is not read.
  const size_t names = TableNames.empty() ? 0 : TableNames.size() - 1;

  for (size_t i = 0; i < names; ++i) {
    DoYield();
    auto table = Tables()->Item(TableNames[i]);
    if (!table) continue;
    try {
      table->SetSelected(TablesSelected);
      ADODB::Recordset& cols = *access_con_->rsFields;
      // Zero removes the filter left by the previous table before the next is set.
      cols.Filter(0);
      cols.Filter(TableNameFilter(table->TableName()));
      int16_t n = 0;
      while (!cols.Eof()) {
        ++n;
        cols.MoveNext();
      }
      table->SetnFields(n);
    } catch (const std::exception&) {
    }
  }

  for (size_t i = 0; i < names; ++i) {
    auto table = Tables()->Item(TableNames[i]);
    if (!table) continue;
    try {
      ADODB::Recordset& cols = *access_con_->rsFields;
      ADODB::Recordset& keys = *access_con_->rsPKeys;
      cols.Filter(0);
      // The first pass left this shared record set at the end of its last table, so it is filtered
      // anew for each table.
      cols.Filter(TableNameFilter(table->TableName()));
      std::set<std::string> key_columns;
      // When the keys cannot be read, the columns are still loaded, marked by whatever key names
      // were gathered.
      try {
        keys.Filter(0);
        keys.Filter(TableNameFilter(table->TableName()));
        while (!keys.Eof()) {
          key_columns.insert(keys["column_name"].ToText());
          keys.MoveNext();
        }
      } catch (const std::exception&) {
      }
      for (int16_t k = 0; k < table->nFields() && !cols.Eof(); ++k) {
        field f;
        try {
          f.SetOrdinalPosition(static_cast<int16_t>(cols["ordinal_position"].AsInt64()));
        } catch (const std::exception&) {
        }
        f.SetSelected(FieldsSelected);
        f.SetFieldName(cols["column_name"].ToText());
        f.SetPrimaryKey(key_columns.count(f.FieldName()) > 0);
        // Stays -1 when the type cannot be read, which fails the range check below and leaves the
        // field's type unset here.
        int64_t data_type = -1;
        try {
          data_type = cols["data_type"].AsInt64();
        } catch (const std::exception&) {
        }
        ADODB::Variant dflt;
        try {
          dflt = cols["COLUMN_DEFAULT"];
        } catch (const std::exception&) {
        }
        // The catalog is asked only about type 3 columns. Its answer is the column's first
        // property, taken by position.
        if (data_type == 3 && !TextEquals(dflt, "GenUniqueID()") && source_->catalog) {
          try {
            auto& column = source_->catalog->Tables(table->TableName()).Columns(f.FieldName());
            if (column.Properties(0).Value.AsBool()) {
              f.SetAutoIncrement(true);
              table->SetAutoIncrementField(f.FieldName());
            }
          } catch (const std::exception&) {
          }
        }
        if (data_type >= 0 && data_type <= 132 && static_cast<size_t>(data_type) < ProviderTypeNames.size()) {
          f.SetDataType(ProviderTypeNames[static_cast<size_t>(data_type)]);
        }
        if (!IsNullish(dflt) && !TextEquals(dflt, "GenUniqueID()")) {
          try {
            f.SetHasDefault(cols["column_hasdefault"].AsBool());
          } catch (const std::exception&) {
          }
        }
        if (!IsNullish(dflt)) f.SetDefaultValue(dflt.ToText());
        // Must follow the type and default steps above, because it overrides both the type name
        // and the has-default flag.
        if (data_type == 72 || TextEquals(dflt, "GenGUID()")) {
          f.SetHasDefault(false);
          f.SetDataType("VARCHAR");
          f.SetSize("50");
        }
        // Precision 10 and scale 2 give the size "10,2".
        if (f.DataType() == "DECIMAL") {
          const ADODB::Variant p = cols["numeric_precision"], s = cols["numeric_scale"];
          if (!IsNullish(p) && !IsNullish(s)) f.SetSize(p.ToText() + "," + s.ToText());
        }
        {
          // Runs last of the size steps, so a length the source reports replaces the 50 or the
          // precision pair set above.
          const ADODB::Variant len = cols["character_maximum_length"];
          if (!IsNullish(len)) f.SetSize(std::to_string(len.AsInt64()));
        }
        try {
          f.SetIsNullable(cols["is_nullable"].AsBool() ? "True" : "False");
        } catch (const std::exception&) {
        }
        // A field the collection refuses is left out, and reading goes on with the next column.
        try {
          table->Fields()->AddField(f, f.FieldName());
        } catch (const CollectionError&) {
        }
        cols.MoveNext();
      }
    } catch (const std::exception&) {
    }
    // Has its own block, so rows are counted even when reading the columns failed.
    try {
      ADODB::Recordset count;
      count.Open("select count(*) as nRecords from [" + TableNames[i] + "]", *access_con_->cnn1,
                 ADODB::adOpenKeyset);
      table->SetnRecords(static_cast<int32_t>(count.Fields(size_t{0}).Value().AsInt64()));
      count.Close();
    } catch (const std::exception&) {
    }
    total_records_ += table->nRecords();
  }
  return false;
}

// No value means the indexes could not be read; an empty list means the table has none. A failure
// midway discards the indexes already gathered.
std::optional<std::vector<Access2MySQL::SourceIndex>> Access2MySQL::ReadSourceIndexes(const std::string& name) {
  if (!source_->catalog) return std::nullopt;
  try {
    ADOX::Table& t = source_->catalog->Tables(name);
    std::vector<SourceIndex> out;
    for (auto& ix : t.Indexes()) {
      SourceIndex si;
      si.name = ix.Name;
      si.primary_key = ix.PrimaryKey;
      si.unique = ix.Unique;
      for (auto& c : ix.Columns()) {
        // Stays false when the column's type cannot be looked up, so the index is still returned.
        bool memo = false;
        try {
          memo = t.Columns(c.Name).Type == 203;
        } catch (const std::exception&) {
        }
        si.columns.push_back(a2m::IndexColumn{c.Name, memo});
      }
      out.push_back(std::move(si));
    }
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Returns null without a connection, while a failed Open throws. RowCopy::Run takes null as
// nothing to copy and reports an exception as a read failure.
std::unique_ptr<Access2MySQL::RowSource> Access2MySQL::OpenRows(const std::string& select) {
  if (!access_con_ || !access_con_->cnn1) return nullptr;
  // A table whose rows read do not match its definition's count goes into
  // the log: the file may be damaged. The record set keeps the handler it
  // was opened with; the connection gets its own back.
  ADODB::Connection& cnn = *access_con_->cnn1;
  const auto before = cnn.InfoMessage;
  // The handler captures this object and lives on in the record set, so the returned rows must not
  // outlive it.
  cnn.InfoMessage = [this](const std::string& text) { RaiseNote(text); };
  auto rs = std::make_shared<ADODB::Recordset>();
  try {
    rs->Open(select, cnn, ADODB::adOpenKeyset, ADODB::adLockOptimistic);
  } catch (...) {
    cnn.InfoMessage = before;
    throw;
  }
  cnn.InfoMessage = before;
  return std::make_unique<AdoRows>(std::move(rs));
}

}  // namespace quillory
