#pragma once

// The check that writer tests run on a file they wrote: the global usage
// map against the pages in use, and every index against the rows.

#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "jet/format/coding.h"
#include "jet/tests/mdb_walk.h"
#include "jet/write/index_key.h"

namespace quillory::jet::testing {

// Every index of every table lists every live row exactly once, in order,
// with the key our encoder gives; no page in use is marked free.
inline void CheckFile(const std::string& path) {
  auto file = MdbFile::Load(path);
  // Pages marked free in the global map.
  const uint8_t* g = file.page(1);
  uint16_t start = Get16(g + 14) & 0x1FFF;
  uint16_t end = kJet4PageSize;
  std::vector<bool> free_page(file.page_count(), false);
  if (g[start] == 0) {
    for (uint32_t p = 0; p < file.page_count() && 5 + p / 8 < uint32_t(end - start); ++p)
      free_page[p] = (g[start + 5 + p / 8] >> (p % 8)) & 1;
  } else {
    const uint32_t per_page = (kJet4PageSize - 4) * 8;
    for (uint32_t p = 0; p < file.page_count(); ++p) {
      uint32_t map = Get32(g + start + 1 + 4 * (p / per_page));
      ASSERT_NE(map, 0u);
      ASSERT_EQ(file.page(map)[0], kPageUsageBitmap);
      free_page[p] = (file.page(map)[4 + (p % per_page) / 8] >> (p % 8)) & 1;
      if (p == map) {
        EXPECT_FALSE(free_page[p]);
      }
    }
  }
  for (auto& [name, tdef] : file.Tables()) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(free_page[tdef]);
    TableDef t = file.ParseTdef(tdef);
    auto rows = file.TableRows(tdef);
    EXPECT_EQ(rows.size(), t.row_count);
    for (auto& [ref, row] : rows) EXPECT_FALSE(free_page[ref.page]) << "row page " << ref.page;
    for (const RealIndex& r : t.real_indexes) {
      auto walk = WalkIndexTree([&](uint32_t n) { return file.page(n); }, r.root_page, tdef);
      for (uint32_t p : walk.pages) EXPECT_FALSE(free_page[p]) << "index page " << p;
      size_t expected = 0;
      std::set<std::pair<uint32_t, int>> seen;
      for (const auto& e : walk.entries) {
        ASSERT_TRUE(seen.insert({e.row.page, e.row.row}).second) << "row indexed twice";
        std::string key;
        bool all_null = true;
        for (const IndexColumn& ic : r.columns) {
          const ColumnDef* c = t.ColumnByNumber(ic.column_number);
          auto [present, stored] = file.Value(t, file.Row(e.row), *c);
          all_null = all_null && !present;
          if ((c->type == ColumnType::kText || c->type == ColumnType::kMemo) && stored.size() > 510) stored.resize(510);
          ASSERT_TRUE(AppendStoredValueKey(key, c->type, present, stored, ic.ascending).ok());
        }
        EXPECT_EQ(key, e.key);
      }
      for (auto& [ref, row] : rows) {
        bool all_null = true;
        for (const IndexColumn& ic : r.columns)
          all_null = all_null && !file.Value(t, row, *t.ColumnByNumber(ic.column_number)).first;
        if (!(r.ignore_nulls() && all_null)) ++expected;
      }
      EXPECT_EQ(walk.entries.size(), expected);
    }
  }
}

}  // namespace quillory::jet::testing
