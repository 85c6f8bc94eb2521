/*
 * Walks the pages of a table's owned-pages map and hands out one live row per Next call. Reset
 * gathers the page numbers into pages_; Next loads a page when page_ is empty, steps slot_ through
 * its slot table and leaves the row, split into columns, in cracked_, from which Value decodes.
 * The first Next calls Reset by itself. CountRows keeps its own page list and slots, so a pass
 * under way stays where it was.
 */
#include "jet/format/table_scan.h"

#include <string>

#include "jet/format/coding.h"
#include "jet/format/usage_map.h"

namespace quillory::jet {

namespace {

// Every page of a table's owned-pages map is one of its data pages; anything
// else there is damage, and skipping it would lose the rows in silence.
Status CheckOwnedPage(const std::vector<uint8_t>& page, uint32_t page_no, uint32_t tdef_page) {
  if (page.size() < 8 || page[0] != kPageData)
    return Status::Error(kErrFail, "Unrecognized database format: the file is damaged: page " +
                                       std::to_string(page_no) + " of the table at page " + std::to_string(tdef_page) +
                                       " is not a data page.");
  // Bytes 4 to 7 of a data page hold the page number of the owning table's definition; the size
  // test above makes them readable.
  if (Get32(page.data() + 4) != tdef_page)
    return Status::Error(kErrFail, "Unrecognized database format: the file is damaged: page " +
                                       std::to_string(page_no) + " of the table at page " + std::to_string(tdef_page) +
                                       " belongs to another table.");
  return Status();
}

}  // namespace

Status TableScan::Reset() {
  started_ = true;
  at_end_ = false;
  rows_read_ = 0;
  page_index_ = 0;
  page_.reset();
  slots_.clear();
  slot_ = 0;
  cracked_.clear();
  return ReadUsageMap(pager_, v_, table_.owned_map, &pages_);
}

// Loads pages_[page_index_], which must be a data page of this table.
Status TableScan::LoadPage() {
  slots_.clear();
  slot_ = 0;
  Status s = pager_.Read(pages_[page_index_], &page_);
  if (!s.ok()) return s;
  s = CheckOwnedPage(*page_, pages_[page_index_], table_.tdef_page);
  if (!s.ok()) return s;
  return ParseRowSlots(page_->data(), uint32_t(page_->size()), v_, &slots_);
}

Status TableScan::Next(bool* has_row) {
  *has_row = false;
  if (!started_) {
    Status s = Reset();
    if (!s.ok()) return s;
  }
  for (;;) {
    // An empty page_ means pages_[page_index_] is still to be loaded. At the end it stays empty,
    // so further calls report the end again.
    if (!page_) {
      if (page_index_ >= pages_.size()) {
        at_end_ = true;
        return Status();
      }
      Status s = LoadPage();
      if (!s.ok()) return s;
    }
    while (slot_ < slots_.size()) {
      const RowSlot& slot = slots_[slot_++];
      if (slot.deleted) continue;
      const uint8_t* data = page_->data() + slot.start;
      size_t size = slot.end - slot.start;
      // slot_ has already moved on, hence the - 1. current_ keeps the slot where the scan met the
      // row, even when its bytes are then found elsewhere.
      current_ = RowRef{pages_[page_index_], uint8_t(slot_ - 1)};
      if (slot.overflow) {
        // Follow the moved row; a few hops at most, all on the table's own
        // pages (a pointer to another table's page would show its row here).
        RowRef target;
        int hops = 0;
        do {
          // The pointer fills the first 4 bytes of the row. Eight hops pass and the ninth is an
          // error, which also ends a chain that loops.
          if (size < 4 || ++hops > 8)
            return Status::Error(kErrFail, "Unrecognized database format: damaged overflow row.");
          target = RowRef::FromLe(Get32(data));
          Status s = ReadRow(pager_, v_, target, &overflow_);
          if (!s.ok()) return s;
          s = CheckOwnedPage(*overflow_.page, target.page, table_.tdef_page);
          if (!s.ok()) return s;
          data = overflow_.data;
          size = overflow_.size;
        } while (overflow_.overflow && !overflow_.deleted);
      }
      Status s = CrackRow(table_, v_, data, size, &cracked_, &offsets_);
      if (!s.ok()) return s;
      ++rows_read_;
      *has_row = true;
      return Status();
    }
    // Dropping the page makes the next turn load the following one, so pages without live rows are
    // passed over.
    page_.reset();
    ++page_index_;
  }
}

Status TableScan::Value(size_t index, Variant* out) {
  // cracked_ is empty after Reset until Next finds a row. It runs parallel to table_.columns, so
  // one index picks from both.
  if (index >= cracked_.size()) return Status::Error(kErrFail, "No current row.");
  return DecodeValue(pager_, v_, code_page_, table_.columns[index], cracked_[index], out);
}

Status TableScan::CountRows(uint64_t* count) {
  *count = 0;
  std::vector<uint32_t> pages;
  Status s = ReadUsageMap(pager_, v_, table_.owned_map, &pages);
  if (!s.ok()) return s;
  std::vector<RowSlot> slots;
  for (uint32_t page_no : pages) {
    PageRef page;
    s = pager_.Read(page_no, &page);
    if (!s.ok()) return s;
    s = CheckOwnedPage(*page, page_no, table_.tdef_page);
    if (!s.ok()) return s;
    s = ParseRowSlots(page->data(), uint32_t(page->size()), v_, &slots);
    if (!s.ok()) return s;
    // Next skips on the same flag, so the count equals the rows of a full pass. Pointers to moved
    // rows are not followed here.
    for (const RowSlot& slot : slots)
      if (!slot.deleted) ++*count;
  }
  return Status();
}

}  // namespace quillory::jet
