/*
 * Turns the Access connection's rowsets into the table model and its SELECTs into plain values.
 * LoadTablesData must run before Indexes, because it binds the catalog that Indexes reads;
 * OpenRows needs only the connection. The loading methods filter and walk the connection's shared
 * rowsets, so each sets its filter again before reading. Loading absorbs exceptions and keeps what
 * it could read, while OpenRows lets a failed open reach the caller.
 */
#include "access2mysql/access_source.h"

#include <set>

#include "dbaccess/access_connection.h"
#include "jet/ado/ado.h"

namespace quillory::a2m {

namespace {

bool IsNullish(const ADODB::Variant& v) { return v.null() || v.empty(); }

bool TextEquals(const ADODB::Variant& v, std::string_view text) { return v.is_text() && v.text() == text; }

// A filter criterion matching one table name exactly.
std::string TableNameFilter(const std::string& name) {
  std::string out = "table_name = '";
  for (char c : name) {
    // A quote inside the name is doubled so that it does not end the literal: O'Neil gives
    // table_name = 'O''Neil'.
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
  // The negation is done unsigned because the lowest int64_t has no positive counterpart and
  // negating it signed would overflow.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  char buf[32];
  char* p = buf + sizeof buf;
  // Digits are written from the right end of the buffer. Four places are taken even when the rest
  // is zero: -5 gives 0005, then the point, then 0 and the sign, so "-0.0005"; 12345 gives
  // "1.2345".
  for (int place = 0; place < 4; ++place, magnitude /= 10) *--p = static_cast<char>('0' + magnitude % 10);
  *--p = '.';
  // Runs at least once, so a value below one still gets a 0 before the point.
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (negative) *--p = '-';
  out.assign(p, static_cast<size_t>(buf + sizeof buf - p));
}

// Fills `out` in place, so a row's text buffers serve the next row too.
void ReadSourceValue(const ADODB::Variant& v, SourceValue& out) {
  using K = SourceValue::Kind;
  using VK = jet::Variant::Kind;
  // Only the member that belongs to the kind is written. The others may still hold an earlier
  // row's value, so a reader must look at the kind first.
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
      // Currency and decimal both travel as text, which keeps their decimal digits free of binary
      // rounding.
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
    case VK::kBinary:
      out.kind = K::Binary;
      out.text = v.binary().bytes;
      break;
    case VK::kGuid:
      // A GUID becomes text, in line with LoadTablesData, which declares such columns as VARCHAR.
      out.kind = K::Text;
      out.text = v.guid().ToString();
      break;
  }
}

// Walks an open record set forward. The record set already stands on its first record, so first_
// holds back MoveNext on the first call; without it that row would be lost.
class AdoRows : public RowSource {
 public:
  explicit AdoRows(std::shared_ptr<ADODB::Recordset> rs) : rs_(std::move(rs)) {}
  ~AdoRows() override {
    // An exception leaving a destructor would end the program, so a failed close is dropped here.
    try {
      rs_->Close();
    } catch (const std::exception&) {
    }
  }
  bool Next(std::vector<SourceValue>& row) override {
    if (!first_) rs_->MoveNext();
    first_ = false;
    if (rs_->Eof()) return false;
    const size_t n = rs_->FieldCount();
    // Resizing to the same width keeps the elements and with them their text buffers.
    row.resize(n);
    for (size_t i = 0; i < n; ++i) ReadSourceValue(rs_->Fields(i).Value(), row[i]);
    return true;
  }

 private:
  std::shared_ptr<ADODB::Recordset> rs_;
  bool first_ = true;
};

}  // namespace

// Constructor and destructor are defined here because the header only forward-declares the
// catalog, and destroying its unique_ptr needs the complete type.
AccessSource::AccessSource() = default;
AccessSource::~AccessSource() = default;

void AccessSource::ReadTables(quillory::Tables& tables) {
  try {
    ADODB::Recordset& rs = *con_->rsTables;
    rs.Filter("table_type = 'table'");
    while (!rs.Eof()) {
      try {
        Table t;
        t.SetTableName(rs["table_name"].ToText());
        t.SetTargetName(t.TableName());
        tables.AddTable(t, t.TableName());
      } catch (const std::exception&) {
      }
      // Stands outside the inner try, so a row that was skipped is still left behind and the loop
      // cannot stay on it.
      rs.MoveNext();
    }
  } catch (const std::exception&) {
  }
}

int32_t AccessSource::LoadTablesData(quillory::Tables& tables, const std::vector<std::string>& TableNames,
                                     bool TablesSelected, bool FieldsSelected, const std::function<void()>& yield) {
  int32_t total_records = 0;
  // Dropped before the new one is bound: if binding fails, the catalog stays null, Indexes answers
  // nullopt and no column is marked as auto-increment.
  catalog_.reset();
  try {
    auto catalog = std::make_unique<ADOX::Catalog>();
    catalog->ActiveConnection(*con_->cnn1);
    catalog_ = std::move(catalog);
  } catch (const std::exception&) {
  }
  for (const auto& t : tables) {
    t->Fields()->ClearAll();
    t->SetSelected(false);
  }
  if (!con_) return total_records;

  // The last name is the caller's terminator and is not read.
  const size_t names = TableNames.empty() ? 0 : TableNames.size() - 1;

  // The first pass sets the selection and counts columns; the second uses that count as a bound
  // while it reads them. Names that are not in the model are skipped in both.
  for (size_t i = 0; i < names; ++i) {
    if (yield) yield();
    auto table = tables.Item(TableNames[i]);
    if (!table) continue;
    try {
      table->SetSelected(TablesSelected);
      ADODB::Recordset& cols = *con_->rsFields;
      cols.Filter(0);
      cols.Filter(TableNameFilter(table->TableName()));
      int16_t n = 0;
      // The count walks the rowset to its end, which is why the second pass filters again before
      // reading.
      while (!cols.Eof()) {
        ++n;
        cols.MoveNext();
      }
      table->SetnFields(n);
    } catch (const std::exception&) {
    }
  }

  for (size_t i = 0; i < names; ++i) {
    auto table = tables.Item(TableNames[i]);
    if (!table) continue;
    try {
      ADODB::Recordset& cols = *con_->rsFields;
      ADODB::Recordset& keys = *con_->rsPKeys;
      cols.Filter(0);
      cols.Filter(TableNameFilter(table->TableName()));
      // Key columns are gathered by name first, so each column below needs only a lookup. If the
      // key rowset cannot be read, the columns still load, without the missing key marks.
      std::set<std::string> key_columns;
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
        // Stays -1 when the type cannot be read, which fails each numeric type test below.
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
        // Only the catalog can tell an auto-number column, so it is asked for type 3 columns whose
        // default is not GenUniqueID(). A failed lookup leaves the column an ordinary one.
        if (data_type == 3 && !TextEquals(dflt, "GenUniqueID()") && catalog_) {
          try {
            auto& column = catalog_->Tables(table->TableName()).Columns(f.FieldName());
            if (column.Properties(0).Value.AsBool()) {
              f.SetAutoIncrement(true);
              table->SetAutoIncrementField(f.FieldName());
            }
          } catch (const std::exception&) {
          }
        }
        // The code is used as an array index, so it is checked against the table's size as well; a
        // code outside gets no type name here.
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
        // Must follow the type lookup and the default handling, since it overrides both.
        if (data_type == 72 || TextEquals(dflt, "GenGUID()")) {
          f.SetHasDefault(false);
          f.SetDataType("VARCHAR");
          f.SetSize("50");
        }
        if (f.DataType() == "DECIMAL") {
          // Precision 10 and scale 2 give the size "10,2"; if either is null the size is left
          // alone.
          const ADODB::Variant p = cols["numeric_precision"], s = cols["numeric_scale"];
          if (!IsNullish(p) && !IsNullish(s)) f.SetSize(p.ToText() + "," + s.ToText());
        }
        {
          const ADODB::Variant len = cols["character_maximum_length"];
          // Comes last, so a known length replaces a size set above. A length of 0 is stored as
          // "0", which the engine's table type check counts as a Text/Blob column.
          if (!IsNullish(len)) f.SetSize(std::to_string(len.AsInt64()));
        }
        try {
          f.SetIsNullable(cols["is_nullable"].AsBool() ? "True" : "False");
        } catch (const std::exception&) {
        }
        try {
          // A column the collection refuses is passed over and reading goes on with the next one.
          // Other exceptions end this table's columns, but its rows are still counted.
          table->Fields()->AddField(f, f.FieldName());
        } catch (const CollectionError&) {
        }
        cols.MoveNext();
      }
    } catch (const std::exception&) {
    }
    try {
      ADODB::Recordset count;
      // The brackets let a name with spaces, such as Order Details, stand in the statement.
      count.Open("select count(*) as nRecords from [" + TableNames[i] + "]", *con_->cnn1,
                 ADODB::adOpenKeyset);
      table->SetnRecords(static_cast<int32_t>(count.Fields(size_t{0}).Value().AsInt64()));
      count.Close();
    } catch (const std::exception&) {
    }
    total_records += table->nRecords();
  }
  return total_records;
}

// An empty list means the table has no indexes, while nullopt means they could not be read. A
// failure midway discards the indexes gathered so far.
std::optional<std::vector<SourceIndex>> AccessSource::Indexes(const std::string& name) {
  if (!catalog_) return std::nullopt;
  try {
    ADOX::Table& t = catalog_->Tables(name);
    std::vector<SourceIndex> out;
    for (auto& ix : t.Indexes()) {
      SourceIndex si;
      si.name = ix.Name;
      si.primary_key = ix.PrimaryKey;
      si.unique = ix.Unique;
      for (auto& c : ix.Columns()) {
        bool memo = false;
        try {
          // When the column's type cannot be read, the flag stays false and the index is still
          // listed.
          memo = t.Columns(c.Name).Type == 203;
        } catch (const std::exception&) {
        }
        si.columns.push_back(IndexColumn{c.Name, memo});
      }
      out.push_back(std::move(si));
    }
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::unique_ptr<RowSource> AccessSource::OpenRows(const std::string& select) {
  if (!con_ || !con_->cnn1) return nullptr;
  // A table whose rows read do not match its definition's count goes into
  // the log: the file may be damaged. The record set keeps the handler it
  // was opened with; the connection gets its own back.
  ADODB::Connection& cnn = *con_->cnn1;
  const auto before = cnn.InfoMessage;
  // Note is looked up when a message arrives, so it may be set after the open. The handler holds
  // this source's address, so the source must outlive the rows it opened.
  cnn.InfoMessage = [this](const std::string& text) {
    if (Note) Note(text);
  };
  auto rs = std::make_shared<ADODB::Recordset>();
  try {
    rs->Open(select, cnn, ADODB::adOpenKeyset, ADODB::adLockOptimistic);
  } catch (...) {
    // The failed open must restore the handler too, or the connection would go on reporting to
    // this source.
    cnn.InfoMessage = before;
    throw;
  }
  cnn.InfoMessage = before;
  return std::make_unique<AdoRows>(std::move(rs));
}

}  // namespace quillory::a2m
