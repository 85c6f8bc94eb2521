#pragma once

// Makes a large table out of a real one, for tests and benchmarks: the
// table's data pages are appended again and again to a copy of the file,
// and its owned-pages map becomes a reference map (type 1) over bitmap
// pages appended at the end. Rows are plain copies, so every copy of a page
// holds the same rows.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jet/format/coding.h"
#include "jet/format/data_page.h"
#include "jet/format/database.h"
#include "jet/format/usage_map.h"

namespace quillory::jet::testing {

// Returns the new file, or an empty string on failure. *rows gets the row
// count of the grown table (at least min_rows).
inline std::string MakeBigTable(const std::string& original, const std::string& table, uint64_t min_rows,
                                uint64_t* rows) {
  std::unique_ptr<Database> db;
  if (!Database::OpenFile(NewMemoryFile(original), "", &db).ok()) return "";
  std::shared_ptr<const TableInfo> t;
  if (!db->GetTable(table, &t).ok()) return "";
  const uint32_t page_size = db->header().page_size;
  std::vector<uint32_t> pages;
  if (!ReadUsageMap(db->pager(), db->version(), t->def.owned_map, &pages).ok() || pages.empty()) return "";
  uint64_t per_copy = 0;
  if (!db->Scan(*t)->CountRows(&per_copy).ok() || per_copy == 0) return "";
  const uint64_t copies = (min_rows + per_copy - 1) / per_copy;
  *rows = copies * per_copy;

  std::string file = original;
  std::vector<uint32_t> all = pages;
  for (uint64_t c = 1; c < copies; ++c) {
    for (uint32_t p : pages) {
      all.push_back(uint32_t(file.size() / page_size));
      file.append(original, size_t(p) * page_size, page_size);
    }
  }
  // Bitmap pages covering every page of the table.
  const uint32_t per_bitmap = (page_size - 4) * 8;
  const uint32_t max_page = *std::max_element(all.begin(), all.end());
  const uint32_t bitmaps = max_page / per_bitmap + 1;
  std::vector<uint32_t> bitmap_pages;
  for (uint32_t j = 0; j < bitmaps; ++j) {
    bitmap_pages.push_back(uint32_t(file.size() / page_size));
    std::string page(page_size, '\0');
    page[0] = char(kPageUsageBitmap);
    page[1] = 1;
    for (uint32_t p : all)
      if (p / per_bitmap == j) page[4 + (p % per_bitmap) / 8] |= char(1 << (p % 8));
    file += page;
  }
  // The owned map's row becomes a reference map.
  RowBytes row;
  if (!ReadRow(db->pager(), db->version(), t->def.owned_map, &row).ok()) return "";
  if (row.size < 1 + 4 * bitmaps) return "";
  size_t at = size_t(t->def.owned_map.page) * page_size + size_t(row.data - row.page->data());
  auto* p = reinterpret_cast<uint8_t*>(file.data()) + at;
  std::memset(p, 0, row.size);
  p[0] = 1;
  for (uint32_t j = 0; j < bitmaps; ++j) Put32(p + 1 + 4 * j, bitmap_pages[j]);
  return file;
}

}  // namespace quillory::jet::testing
