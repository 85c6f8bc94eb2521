/*
 * Expands a usage map into a list of page numbers. ReadUsageMap fetches the row that holds the
 * map, DecodeUsageMap tells the inline form from the one that refers to bitmap pages, and both
 * forms end in AddBits, which appends a number for each set bit.
 */
#include "jet/format/usage_map.h"

#include <string>

#include "jet/format/coding.h"
#include "jet/format/data_page.h"

namespace quillory::jet {

namespace {

// A set bit for a page the file does not have: the file was cut short or
// the map is damaged. Either way rows would go missing without a word.
Status AddBits(const uint8_t* bits, size_t n, uint64_t first, uint32_t page_count, std::vector<uint32_t>* pages) {
  for (size_t i = 0; i < n; ++i) {
    if (bits[i] == 0) continue;
    for (int b = 0; b < 8; ++b) {
      if (!(bits[i] & (1u << b))) continue;
      // The lowest bit comes first: with first = 100, bit 3 of byte 2 is page 100 + 16 + 3 = 119.
      // The sum is 64-bit so that a large first page can't wrap round and pass the test.
      uint64_t page = first + i * 8 + uint64_t(b);
      if (page >= page_count)
        return Status::Error(kErrFail, "Unrecognized database format: the file is damaged or cut short: a usage map "
                                       "names page " + std::to_string(page) + ", but the file has " +
                                       std::to_string(page_count) + " pages.");
      pages->push_back(uint32_t(page));
    }
  }
  return Status();
}

}  // namespace

Status DecodeUsageMap(Pager& pager, const uint8_t* row, size_t n, std::vector<uint32_t>* pages) {
  // After an error the list may hold part of the map, so it is of use only with a good Status.
  pages->clear();
  if (row == nullptr || n < 1) return Status::Error(kErrFail, "Unrecognized database format: an empty usage map.");
  if (row[0] == 0) {
    if (n < 5) return Status::Error(kErrFail, "Unrecognized database format: a short usage map.");
    return AddBits(row + 5, n - 5, Get32(row + 1), pager.page_count(), pages);
  }
  if (row[0] != 1) return Status::Error(kErrFail, "Unrecognized database format: an unknown usage-map type.");
  if (pager.page_size() <= 4) return Status::Error(kErrFail, "Unrecognized database format: impossible page size.");
  // With 4096-byte pages a bitmap covers 4092 * 8 = 32736 pages.
  const uint64_t per_page = uint64_t(pager.page_size() - 4) * 8;
  for (size_t j = 0; 1 + 4 * j + 4 <= n; ++j) {
    uint32_t map_page = Get32(row + 1 + 4 * j);
    // An absent entry still uses up its j, because the position sets the range: entry 2 starts at
    // page 65472 whether or not entry 1 is there.
    if (map_page == 0) continue;
    PageRef page;
    Status s = pager.Read(map_page, &page);
    if (!s.ok()) return s;
    if (page->size() < pager.page_size() || (*page)[0] != kPageUsageBitmap)
      return Status::Error(kErrFail, "Unrecognized database format: a usage-map page was expected.");
    s = AddBits(page->data() + 4, pager.page_size() - 4, j * per_page, pager.page_count(), pages);
    if (!s.ok()) return s;
  }
  return Status();
}

Status ReadUsageMap(Pager& pager, JetVersion v, RowRef ref, std::vector<uint32_t>* pages) {
  RowBytes row;
  Status s = ReadRow(pager, v, ref, &row);
  if (!s.ok()) return s;
  return DecodeUsageMap(pager, row.data, row.size, pages);
}

}  // namespace quillory::jet
