/*
 * Keeps tables and their columns in ordered lists that can also be searched by key. Fields and
 * Tables build their items and hand them to KeyedList, which holds each keyed item twice, in the
 * ordered vector and in a map from folded key to item, and must change both together. Items are
 * shared pointers, so a change through one holder is seen by all. Table sorts its columns by
 * moving data between the items, not by moving the items.
 */
#include "dbaccess/table_model.h"

#include <QString>

#include <algorithm>

namespace quillory {

// Pure ASCII keys are lowered byte by byte without a trip through QString; other keys are read as
// UTF-8 and case folded by Qt. Orders and ORDERS both give orders.
std::string FoldKey(std::string_view key) {
  bool ascii = std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string folded(key);
    for (char& c : folded) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
  }
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())).toCaseFolded().toStdString();
}

namespace detail {

template <class T>
void KeyedList<T>::Append(Ptr item, std::string_view key) {
  // An empty key means no key, so such items never clash and can be reached only by position or by
  // iterating.
  std::string folded = key.empty() ? std::string() : FoldKey(key);
  if (!folded.empty()) {
    // Checked before either container changes, so a duplicate leaves the list as it was.
    if (by_key_.count(folded)) {
      throw CollectionError("This key is already associated with an element of this collection");
    }
    by_key_.emplace(folded, item);
  }
  items_.push_back(Entry{std::move(folded), std::move(item)});
}

template <class T>
typename KeyedList<T>::Ptr KeyedList<T>::Find(int32_t position) const {
  // Count() is the last valid position, since positions start at 1; the vector index is one less.
  if (position < 1 || position > Count()) return nullptr;
  return items_[static_cast<size_t>(position - 1)].item;
}

template <class T>
typename KeyedList<T>::Ptr KeyedList<T>::Find(std::string_view key) const {
  if (key.empty()) return nullptr;
  auto it = by_key_.find(FoldKey(key));
  return it == by_key_.end() ? nullptr : it->second;
}

template <class T>
void KeyedList<T>::Erase(int32_t position) {
  if (position < 1 || position > Count()) throw CollectionError("Invalid procedure call or argument");
  auto it = items_.begin() + (position - 1);
  // The map entry goes first, while the iterator still gives access to the folded key. Items after
  // the erased one move down by one position.
  if (!it->folded_key.empty()) by_key_.erase(it->folded_key);
  items_.erase(it);
}

template <class T>
void KeyedList<T>::Erase(std::string_view key) {
  std::string folded = FoldKey(key);
  auto found = by_key_.find(folded);
  if (key.empty() || found == by_key_.end()) throw CollectionError("Invalid procedure call or argument");
  by_key_.erase(found);
  // Folded keys are unique in the list and the map had this one, so the first match is the right
  // entry. The search is linear, unlike the map lookup.
  items_.erase(std::find_if(items_.begin(), items_.end(), [&](const Entry& e) { return e.folded_key == folded; }));
}

template <class T>
void KeyedList<T>::Clear() {
  // Last to first, like removing them one by one.
  while (!items_.empty()) items_.pop_back();
  // The map holds its own reference to each keyed item, so those items live until here, or longer
  // where a caller still holds one.
  by_key_.clear();
}

// The member templates are defined in this source file, so other files can link only against the
// instantiations made here. A further element type needs its own line.
template class KeyedList<field>;
template class KeyedList<Table>;

}  // namespace detail

// ---- Fields

Fields::Ptr Fields::Add(bool selected, std::string field_name, std::string data_type, std::string target_type,
                        std::string is_nullable, std::string default_value, bool has_default, std::string size,
                        bool auto_increment, bool primary_key, bool unique, int16_t ordinal_position,
                        std::string_view key, std::string target_name) {
  auto f = std::make_shared<field>();
  f->SetSelected(selected);
  f->SetFieldName(std::move(field_name));
  f->SetDataType(std::move(data_type));
  f->SetTargetType(std::move(target_type));
  f->SetIsNullable(std::move(is_nullable));
  f->SetDefaultValue(std::move(default_value));
  f->SetHasDefault(has_default);
  f->SetSize(std::move(size));
  f->SetAutoIncrement(auto_increment);
  f->SetPrimaryKey(primary_key);
  f->SetUnique(unique);
  f->SetOrdinalPosition(ordinal_position);
  // field_name was moved from above, so the default is read back from the new field.
  f->SetTargetName(target_name.empty() ? f->FieldName() : std::move(target_name));
  // Appending comes last: a duplicate key throws here and the new field is dropped without having
  // been stored.
  list_.Append(f, key);
  return f;
}

Fields::Ptr Fields::AddField(field& source, std::string_view key) {
  auto f = std::make_shared<field>();
  f->SetSelected(source.Selected());
  f->SetFieldName(source.FieldName());
  f->SetDataType(source.DataType());
  f->SetTargetType(source.TargetType());
  f->SetIsNullable(source.IsNullable());
  f->SetDefaultValue(source.DefaultValue());
  f->SetHasDefault(source.HasDefault());
  f->SetSize(source.Size());
  f->SetAutoIncrement(source.AutoIncrement());
  f->SetPrimaryKey(source.PrimaryKey());
  f->SetUnique(source.Unique());
  f->SetOrdinalPosition(source.OrdinalPosition());
  // This is why source is not const. It runs before the append, so the source keeps the filled-in
  // name even when the key turns out to be a duplicate.
  if (source.TargetName().empty()) source.SetTargetName(source.FieldName());
  f->SetTargetName(source.TargetName());
  list_.Append(f, key);
  return f;
}

Fields::Ptr Fields::Item(int32_t position) const {
  Ptr f = list_.Find(position);
  // Find reports a missing item as nullptr and this turns it into an exception; Tables::Item
  // passes the nullptr on instead.
  if (!f) throw CollectionError("Subscript out of range");
  return f;
}

Fields::Ptr Fields::Item(std::string_view key) const {
  Ptr f = list_.Find(key);
  if (!f) throw CollectionError("Item not found in this collection: " + std::string(key));
  return f;
}

// ---- Table

const std::shared_ptr<Fields>& Table::Fields() {
  // The namespace is spelled out because inside Table the plain name Fields means this method.
  if (!fields_) fields_ = std::make_shared<quillory::Fields>();
  return fields_;
}

int16_t Table::GetSelectedFieldsCount() {
  int16_t n = 0;
  // Fields() is never null, so a table with no columns set counts 0, and gains an empty collection
  // on the way.
  for (const auto& f : *Fields()) {
    if (f->Selected()) ++n;
  }
  return n;
}

namespace {

// The column data that the ordinal sort moves between items: everything
// but TargetType.
void CopyColumnData(const field& from, field& to) {
  to.SetAutoIncrement(from.AutoIncrement());
  to.SetDataType(from.DataType());
  to.SetDefaultValue(from.DefaultValue());
  to.SetFieldName(from.FieldName());
  to.SetHasDefault(from.HasDefault());
  to.SetIsNullable(from.IsNullable());
  to.SetNotInTargetTable(from.NotInTargetTable());
  to.SetOrdinalPosition(from.OrdinalPosition());
  to.SetPrimaryKey(from.PrimaryKey());
  to.SetSelected(from.Selected());
  to.SetSize(from.Size());
  to.SetUnique(from.Unique());
  to.SetTargetName(from.TargetName());
}

}  // namespace

void Table::SortFieldsOrdinally() {
  auto& cols = *Fields();
  const int32_t n = cols.Count();
  // One slot for each position from 0 to n, so that OrdinalPosition is the index. The detour is
  // needed because writing straight into the items would overwrite columns not yet read. With A,
  // B, C at positions 3, 1, 2, the slots 1 to 3 hold B, C, A, and the items then take them in that
  // order.
  std::vector<field> moved(static_cast<size_t>(n) + 1);
  for (int32_t i = 1; i <= n; ++i) {
    const auto& item = cols.Item(i);
    const int p = item->OrdinalPosition();
    // This pass writes only to the slots, so throwing here leaves the items untouched.
    if (p < 0 || p > n) {
      throw CollectionError("Subscript out of range: column " + item->FieldName() + " has position " +
                            std::to_string(p));
    }
    CopyColumnData(*item, moved[static_cast<size_t>(p)]);
  }
  // The item objects stay where they are and take new contents, so a pointer kept from before the
  // sort may now show another column. TargetType stays with the item.
  for (int32_t i = 1; i <= n; ++i) CopyColumnData(moved[static_cast<size_t>(i)], *cols.Item(i));
}

// ---- Tables

Tables::Ptr Tables::Add(bool selected, std::string table_name, std::string target_name, std::string table_type,
                        int32_t n_records, std::string indexes_string, std::string auto_increment_field,
                        bool converted, std::shared_ptr<quillory::Fields> fields, std::string_view key) {
  auto t = std::make_shared<Table>();
  t->SetSelected(selected);
  t->SetTableName(std::move(table_name));
  t->SetTargetName(std::move(target_name));
  t->SetTableType(std::move(table_type));
  t->SetnRecords(n_records);
  t->SetIndexesString(std::move(indexes_string));
  t->SetAutoIncrementField(std::move(auto_increment_field));
  t->SetConverted(converted);
  // A null collection is accepted here; Table::Fields() makes an empty one on first read.
  t->SetFields(std::move(fields));
  list_.Append(t, key);
  return t;
}

Tables::Ptr Tables::AddTable(Table& source, std::string_view key) {
  auto t = std::make_shared<Table>();
  t->SetSelected(source.Selected());
  t->SetTableName(source.TableName());
  t->SetTargetName(source.TargetName());
  t->SetTableType(source.TableType());
  t->SetnRecords(source.nRecords());
  t->SetIndexesString(source.IndexesString());
  t->SetAutoIncrementField(source.AutoIncrementField());
  t->SetConverted(source.Converted());
  // Reading through Fields() creates the source's collection if it has none, so both tables end up
  // with the same one: a column removed through either is gone from both.
  t->SetFields(source.Fields());
  list_.Append(t, key);
  return t;
}

}  // namespace quillory
