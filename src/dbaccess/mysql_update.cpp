/*
 * Keeps row edits in insertion order and finds them by linear search or by 1-based number.
 * MYSQL_UPDATE's Add, Remove and Item share Find, whose end iterator means absent.
 */
#include "dbaccess/mysql_update.h"

#include <algorithm>
#include <stdexcept>

#include "dbaccess/internal/name_compare.h"

namespace quillory {

// The returned reference lasts only until the next Add or removal, because the vector may move its
// elements.
MYSQL_UPDATE_FIELD& MYSQL_UPDATE_FIELDS::Add(std::string name, Variant value) {
  std::erase_if(fields_, [&](const MYSQL_UPDATE_FIELD& f) { return EqualsNoCase(f.Name(), name); });
  return fields_.emplace_back(std::move(name), std::move(value));
}

MYSQL_UPDATE_FIELD* MYSQL_UPDATE_FIELDS::Item(std::string_view name) {
  for (auto& f : fields_) {
    if (EqualsNoCase(f.Name(), name)) return &f;
  }
  return nullptr;
}

MYSQL_UPDATE_FIELD* MYSQL_UPDATE_FIELDS::Item(int32_t number) {
  if (number < 1 || number > Count()) return nullptr;
  return &fields_[static_cast<size_t>(number - 1)];
}

void MYSQL_UPDATE_FIELDS::RemoveUnwritten() {
  std::erase_if(fields_, [](const MYSQL_UPDATE_FIELD& f) { return !f.Updated(); });
}

std::vector<MYSQL_UPDATE::Entry>::iterator MYSQL_UPDATE::Find(int32_t lIndexKey, bool bIsRowNum) {
  if (bIsRowNum) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.row == lIndexKey; });
  }
  // With 3 entries, number 3 gives index 2, while 0 and 4 give end.
  if (lIndexKey < 1 || lIndexKey > Count()) return entries_.end();
  return entries_.begin() + (lIndexKey - 1);
}

MYSQL_UPDATE_FIELDS& MYSQL_UPDATE::Add(int32_t lRow) {
  if (lRow != 0) {
    auto it = Find(lRow, true);
    if (it != entries_.end()) return *it->fields;
  }
  Entry e;
  // For row 0 the key stays unset, so no search by row matches the entry, not even one for 0.
  if (lRow != 0) e.row = lRow;
  // Holding the fields on the heap keeps the returned reference valid when entries_ grows.
  e.fields = std::make_unique<MYSQL_UPDATE_FIELDS>();
  return *entries_.emplace_back(std::move(e)).fields;
}

void MYSQL_UPDATE::Remove(int32_t lIndexKey, bool bIsRowNum) {
  auto it = Find(lIndexKey, bIsRowNum);
  if (it == entries_.end()) throw std::out_of_range("no pending row entry for this key");
  entries_.erase(it);
}

MYSQL_UPDATE_FIELDS* MYSQL_UPDATE::Item(int32_t lIndexKey, bool bIsRowNum) {
  auto it = Find(lIndexKey, bIsRowNum);
  return it == entries_.end() ? nullptr : it->fields.get();
}

}  // namespace quillory
