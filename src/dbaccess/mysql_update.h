#pragma once

// Pending row edits of a MYSQL_RS: one value per column (MYSQL_UPDATE_FIELD),
// the values of one row (MYSQL_UPDATE_FIELDS, keyed by column name without
// regard to letter case) and a list of rows (MYSQL_UPDATE, each entry keyed
// by "R" and its row position, or unkeyed).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbaccess/sql_value.h"

namespace quillory {

class MYSQL_UPDATE_FIELD {
 public:
  MYSQL_UPDATE_FIELD() = default;
  MYSQL_UPDATE_FIELD(std::string name, Variant value) : name_(std::move(name)), value_(std::move(value)) {}

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const Variant& Value() const { return value_; }
  void SetValue(Variant value) { value_ = std::move(value); }
  // True once the value has been written to the server.
  bool Updated() const { return updated_; }
  void SetUpdated(bool updated) { updated_ = updated; }

 private:
  std::string name_;
  Variant value_;
  bool updated_ = false;
};

class MYSQL_UPDATE_FIELDS {
 public:
  // Adds a value not yet written; an earlier value of the same column is
  // removed first, so the new one comes last.
  MYSQL_UPDATE_FIELD& Add(std::string name, Variant value);
  MYSQL_UPDATE_FIELD* Item(std::string_view name);
  MYSQL_UPDATE_FIELD* Item(int32_t number);  // 1-based
  // Removes the fields whose value has not been written yet.
  void RemoveUnwritten();
  int32_t Count() const { return static_cast<int32_t>(fields_.size()); }

  auto begin() { return fields_.begin(); }
  auto end() { return fields_.end(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<MYSQL_UPDATE_FIELD> fields_;
};

class MYSQL_UPDATE {
 public:
  // lRow 0 appends an unkeyed entry; otherwise the entry keyed "R<lRow>",
  // created when absent.
  MYSQL_UPDATE_FIELDS& Add(int32_t lRow);
  // By key "R<lIndexKey>" when bIsRowNum, else by 1-based number. Removing
  // an absent entry throws std::out_of_range.
  void Remove(int32_t lIndexKey, bool bIsRowNum);
  MYSQL_UPDATE_FIELDS* Item(int32_t lIndexKey, bool bIsRowNum);
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }

 private:
  struct Entry {
    std::optional<int32_t> row;
    std::unique_ptr<MYSQL_UPDATE_FIELDS> fields;
  };
  std::vector<Entry>::iterator Find(int32_t lIndexKey, bool bIsRowNum);
  std::vector<Entry> entries_;
};

}  // namespace quillory
