/*
 * Locates rows inside a data page. ParseRowSlots checks the page and turns its offset table into
 * start and end positions; ReadRow fetches a page, parses it on each call and returns a view of
 * one row.
 */
#include "jet/format/data_page.h"

#include <string>

#include "jet/format/coding.h"

namespace quillory::jet {

// Rows fill the page from its end downwards, so a row ends where the previous one starts. In a
// 4096-byte page, offsets 4000 and 3900 give 4000 to 4096 and 3900 to 4000.
Status ParseRowSlots(const uint8_t* page, uint32_t page_size, JetVersion v, std::vector<RowSlot>* out) {
  out->clear();
  uint32_t count_at = DataPageSlotCountOffset(v);
  if (page == nullptr || page_size < count_at + 2 || page_size > 0x2000)
    return Status::Error(kErrFail, "Unrecognized database format: a data page of impossible size.");
  if (page[0] != kPageData) return Status::Error(kErrFail, "Unrecognized database format: a data page was expected.");
  uint32_t count = Get16(page + count_at);
  uint32_t table_end = count_at + 2 + 2 * count;
  if (table_end > page_size)
    return Status::Error(kErrFail, "Unrecognized database format: a data page holds an impossible row count.");
  uint32_t prev = page_size;
  out->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t raw = Get16(page + count_at + 2 + 2 * i);
    RowSlot s;
    s.deleted = (raw & kRowDeleted) != 0;
    s.overflow = (raw & kRowOverflow) != 0;
    uint32_t start = raw & 0x1FFF;
    uint32_t end = prev;
    if (start > end || start < table_end) {
      // A deleted slot may point anywhere; a live one must be sound.
      if (!s.deleted)
        return Status::Error(kErrFail, "Unrecognized database format: a row lies outside its data page.");
      // A deleted slot with a bad offset becomes empty, which leaves prev unchanged for the next
      // row.
      start = end;
    }
    s.start = uint16_t(start);
    s.end = uint16_t(end);
    out->push_back(s);
    prev = start;
  }
  return Status();
}

// Deleted and overflow rows are returned with success, so callers must look at the flags.
Status ReadRow(Pager& pager, JetVersion v, RowRef ref, RowBytes* out) {
  PageRef page;
  Status s = pager.Read(ref.page, &page);
  if (!s.ok()) return s;
  std::vector<RowSlot> slots;
  s = ParseRowSlots(page->data(), uint32_t(page->size()), v, &slots);
  if (!s.ok()) return s;
  if (ref.row >= slots.size())
    return Status::Error(kErrFail, "Unrecognized database format: a row pointer names a missing row (page " +
                                       std::to_string(ref.page) + ", row " + std::to_string(ref.row) + ").");
  const RowSlot& slot = slots[ref.row];
  out->data = page->data() + slot.start;
  out->size = slot.end - slot.start;
  out->deleted = slot.deleted;
  out->overflow = slot.overflow;
  // Hands over the reference that keeps out->data valid. It comes last because the lines above
  // still use page.
  out->page = std::move(page);
  return Status();
}

}  // namespace quillory::jet
