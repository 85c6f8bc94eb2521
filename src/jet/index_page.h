#pragma once

// Index pages (Jet 4; types 0x03 node, 0x04 leaf).
//
//   0 u8 type | 1 u8 01 | 2 u16 free space | 4 u32 owning TDEF page |
//   8 u32 0 | 12 u32 previous page | 16 u32 next page | 20 u32 tail page
//   (nodes) | 24 u16 shared prefix length | 26 u8 | 27 entry-end bitmap
//   (453 bytes) | 480 entries
//
// Bit i of the bitmap marks an entry ending i bytes after offset 480. After
// the first entry, entries omit the shared prefix. A leaf entry is the key
// followed by the row (3-byte big-endian page, 1-byte row); a node entry
// adds the big-endian child page.

#include <cstdint>
#include <string>
#include <vector>

#include "jet/file.h"
#include "jet/model.h"
#include "jet/status.h"

namespace quillory::jet {

inline constexpr uint32_t kIndexEntriesStart = 480;
inline constexpr uint32_t kIndexBitmapStart = 27;

struct IndexEntry {
  std::string key;
  RowRef row;
  uint32_t child = 0;  // node entries
};

struct IndexPage {
  uint8_t type = kPageIndexLeaf;
  uint32_t owner = 0;
  uint32_t prev = 0;
  uint32_t next = 0;
  uint32_t tail = 0;
  std::vector<IndexEntry> entries;
};

Status ParseIndexPage(const uint8_t* page, uint32_t page_size, IndexPage* out);

// Every leaf entry of an index in key order: down the leftmost path, then
// along the leaves. Jet 4 only.
Status ReadIndexEntries(Pager& pager, JetVersion v, const RealIndex& index, std::vector<IndexEntry>* out);

}  // namespace quillory::jet
