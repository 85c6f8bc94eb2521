#pragma once

// In-memory model of the source tables and their columns, as the
// Access-to-MySQL side loads, selects and converts them.
//
// Both collections are 1-based, keep insertion order, and store each item
// with or without a text key. Keys are unique within one collection and
// compare without regard to letter case. Items are shared: what Item()
// returns is the stored object itself.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillory {

// Raised by the collections for a missing item, an index out of range or a
// duplicate key.
class CollectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The case-insensitive form of a collection key (Unicode case folding).
std::string FoldKey(std::string_view key);

// One source column.
class field {
 public:
  const std::string& TargetName() const { return target_name_; }
  void SetTargetName(std::string v) { target_name_ = std::move(v); }
  const std::string& TargetType() const { return target_type_; }
  void SetTargetType(std::string v) { target_type_ = std::move(v); }
  int16_t OrdinalPosition() const { return ordinal_position_; }
  void SetOrdinalPosition(int16_t v) { ordinal_position_ = v; }
  bool NotInTargetTable() const { return not_in_target_table_; }
  void SetNotInTargetTable(bool v) { not_in_target_table_ = v; }
  bool Unique() const { return unique_; }
  void SetUnique(bool v) { unique_ = v; }
  bool PrimaryKey() const { return primary_key_; }
  void SetPrimaryKey(bool v) { primary_key_ = v; }
  bool AutoIncrement() const { return auto_increment_; }
  void SetAutoIncrement(bool v) { auto_increment_ = v; }
  const std::string& Size() const { return size_; }
  void SetSize(std::string v) { size_ = std::move(v); }
  bool HasDefault() const { return has_default_; }
  void SetHasDefault(bool v) { has_default_ = v; }
  const std::string& DefaultValue() const { return default_value_; }
  void SetDefaultValue(std::string v) { default_value_ = std::move(v); }
  // "True" or "False".
  const std::string& IsNullable() const { return is_nullable_; }
  void SetIsNullable(std::string v) { is_nullable_ = std::move(v); }
  const std::string& DataType() const { return data_type_; }
  void SetDataType(std::string v) { data_type_ = std::move(v); }
  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(std::string v) { field_name_ = std::move(v); }
  bool Selected() const { return selected_; }
  void SetSelected(bool v) { selected_ = v; }

 private:
  std::string target_name_;
  std::string target_type_;
  int16_t ordinal_position_ = 0;
  bool not_in_target_table_ = false;
  bool unique_ = false;
  bool primary_key_ = false;
  bool auto_increment_ = false;
  std::string size_;
  bool has_default_ = false;
  std::string default_value_;
  std::string is_nullable_;
  std::string data_type_;
  std::string field_name_;
  bool selected_ = false;
};

namespace detail {

// Ordered, optionally keyed list of shared items; the common core of Fields
// and Tables.
template <class T>
class KeyedList {
 public:
  using Ptr = std::shared_ptr<T>;

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // Throws CollectionError when the key is already present.
  void Append(Ptr item, std::string_view key);
  // nullptr when the position (1-based) or the key is missing.
  Ptr Find(int32_t position) const;
  Ptr Find(std::string_view key) const;
  // Throws CollectionError when missing.
  void Erase(int32_t position);
  void Erase(std::string_view key);
  void Clear();

  auto begin() const { return ItemIterator{items_.begin()}; }
  auto end() const { return ItemIterator{items_.end()}; }

 private:
  struct Entry {
    std::string folded_key;  // empty: stored without a key
    Ptr item;
  };
  struct ItemIterator {
    typename std::vector<Entry>::const_iterator it;
    const Ptr& operator*() const { return it->item; }
    ItemIterator& operator++() {
      ++it;
      return *this;
    }
    bool operator==(const ItemIterator&) const = default;
  };
  std::vector<Entry> items_;
  std::unordered_map<std::string, Ptr> by_key_;
};

}  // namespace detail

// The columns of one table.
class Fields {
 public:
  using Ptr = std::shared_ptr<field>;

  // Stores a new field with the given values; the target name defaults to
  // the field name when empty.
  Ptr Add(bool selected, std::string field_name, std::string data_type, std::string target_type,
          std::string is_nullable, std::string default_value, bool has_default, std::string size,
          bool auto_increment, bool primary_key, bool unique, int16_t ordinal_position,
          std::string_view key, std::string target_name);
  // Stores a copy of `source` and returns the copy. Fills the source's own
  // TargetName from its FieldName first when it is empty. NotInTargetTable
  // is not copied.
  Ptr AddField(field& source, std::string_view key);
  // Throw CollectionError for a position outside 1..Count or a missing key.
  Ptr Item(int32_t position) const;
  Ptr Item(std::string_view key) const;
  int32_t Count() const { return list_.Count(); }
  void Remove(int32_t position) { list_.Erase(position); }
  void Remove(std::string_view key) { list_.Erase(key); }
  void ClearAll() { list_.Clear(); }

  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }

 private:
  detail::KeyedList<field> list_;
};

// One source table.
class Table {
 public:
  const std::string& DateTimeType() const { return date_time_type_; }
  void SetDateTimeType(std::string v) { date_time_type_ = std::move(v); }
  bool ConvertIndexes() const { return convert_indexes_; }
  void SetConvertIndexes(bool v) { convert_indexes_ = v; }
  int16_t nFields() const { return n_fields_; }
  void SetnFields(int16_t v) { n_fields_ = v; }
  // Creates an empty collection on first read when none is set.
  const std::shared_ptr<quillory::Fields>& Fields();
  // Shares the given collection (no copy).
  void SetFields(std::shared_ptr<quillory::Fields> v) { fields_ = std::move(v); }
  bool Converted() const { return converted_; }
  void SetConverted(bool v) { converted_ = v; }
  const std::string& AutoIncrementField() const { return auto_increment_field_; }
  void SetAutoIncrementField(std::string v) { auto_increment_field_ = std::move(v); }
  const std::string& IndexesString() const { return indexes_string_; }
  void SetIndexesString(std::string v) { indexes_string_ = std::move(v); }
  int32_t nRecords() const { return n_records_; }
  void SetnRecords(int32_t v) { n_records_ = v; }
  const std::string& TableType() const { return table_type_; }
  void SetTableType(std::string v) { table_type_ = std::move(v); }
  const std::string& TableName() const { return table_name_; }
  void SetTableName(std::string v) { table_name_ = std::move(v); }
  bool Selected() const { return selected_; }
  void SetSelected(bool v) { selected_ = v; }
  const std::string& TargetName() const { return target_name_; }
  void SetTargetName(std::string v) { target_name_ = std::move(v); }

  int16_t GetSelectedFieldsCount();
  // Moves the column data between the items so that item i holds the
  // column whose OrdinalPosition is i. Items keep their keys. Throws
  // CollectionError, before changing anything, for a position outside 0..n.
  void SortFieldsOrdinally();

 private:
  std::string date_time_type_ = "DATETIME";
  bool convert_indexes_ = true;
  int16_t n_fields_ = 0;
  std::shared_ptr<quillory::Fields> fields_;
  bool converted_ = false;
  std::string auto_increment_field_;
  std::string indexes_string_;
  int32_t n_records_ = 0;
  std::string table_type_;
  std::string table_name_;
  bool selected_ = false;
  std::string target_name_;
};

// The tables of the source database.
class Tables {
 public:
  using Ptr = std::shared_ptr<Table>;

  Ptr Add(bool selected, std::string table_name, std::string target_name, std::string table_type,
          int32_t n_records, std::string indexes_string, std::string auto_increment_field,
          bool converted, std::shared_ptr<quillory::Fields> fields, std::string_view key);
  // Stores a new table that copies the source's names, counts and flags and
  // shares its Fields collection. DateTimeType, ConvertIndexes and nFields
  // keep their initial values. Throws CollectionError on a duplicate key.
  Ptr AddTable(Table& source, std::string_view key);
  // nullptr for a missing position or key; never throws.
  Ptr Item(int32_t position) const { return list_.Find(position); }
  Ptr Item(std::string_view key) const { return list_.Find(key); }
  int32_t Count() const { return list_.Count(); }
  void Remove(int32_t position) { list_.Erase(position); }
  void Remove(std::string_view key) { list_.Erase(key); }
  void ClearAll() { list_.Clear(); }

  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }

 private:
  detail::KeyedList<Table> list_;
};

}  // namespace quillory
