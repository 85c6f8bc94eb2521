#pragma once

// Reading a table's rows page by page: the pages come from the table's
// owned-pages usage map, each of which must be a data page of the table (any
// other page there is damage and an error); rows moved by an update are
// followed to their new place. Only one page's worth of state is held at a time, and values are
// decoded only when asked for.

#include <cstdint>
#include <vector>

#include "jet/format/data_page.h"
#include "jet/format/model.h"
#include "jet/format/pager.h"
#include "jet/format/row.h"
#include "jet/format/status.h"
#include "jet/format/variant.h"

namespace quillory::jet {

class TableScan {
 public:
  TableScan(Pager& pager, JetVersion v, uint16_t code_page, const TableDef& table)
      : pager_(pager), v_(v), code_page_(code_page), table_(table) {}

  // Goes back before the first row.
  Status Reset();
  // Moves to the next live row; *has_row false at the end.
  Status Next(bool* has_row);
  // The current row's value of the column at `index` in TableDef::columns.
  Status Value(size_t index, Variant* out);
  const std::vector<ColumnData>& columns() const { return cracked_; }
  RowRef current() const { return current_; }

  // Live rows returned since the last Reset, and whether Next has gone past
  // the last of them: together they tell the rows of a whole pass.
  uint64_t rows_read() const { return rows_read_; }
  bool at_end() const { return at_end_; }

  // Live rows, counted from the slot tables alone.
  Status CountRows(uint64_t* count);

 private:
  Status LoadPage();

  Pager& pager_;
  JetVersion v_;
  uint16_t code_page_;
  const TableDef& table_;
  bool started_ = false;
  bool at_end_ = false;
  uint64_t rows_read_ = 0;
  std::vector<uint32_t> pages_;
  size_t page_index_ = 0;
  PageRef page_;
  std::vector<RowSlot> slots_;
  size_t slot_ = 0;
  RowBytes overflow_;
  std::vector<ColumnData> cracked_;
  std::vector<uint32_t> offsets_;
  RowRef current_;
};

}  // namespace quillory::jet
