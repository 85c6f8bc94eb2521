#pragma once

// Index pages (types 0x03 node, 0x04 leaf).
//
//   Jet 4: 0 u8 type | 1 u8 01 | 2 u16 free space | 4 u32 owning TDEF page |
//          8 u32 0 | 12 u32 previous page | 16 u32 next page | 20 u32 tail
//          page (nodes) | 24 u16 shared prefix length | 26 u8 level |
//          27 entry-end bitmap (453 bytes) | 480 entries
//   Jet 3: the same without the u32 at 8 and the level byte: previous page
//          at 8, next 12, tail 16, prefix 20, bitmap 22, entries from 248.
//
// Bit i of the bitmap marks an entry ending i bytes after offset 480. After
// the first entry, entries omit the shared prefix. A leaf entry is the key
// followed by the row (3-byte big-endian page, 1-byte row); a node entry
// adds the big-endian child page.

#include <cstdint>
#include <string>
#include <vector>

#include "jet/format/model.h"
#include "jet/format/pager.h"
#include "jet/format/status.h"

namespace quillory::jet {

struct IndexPageLayout {
  uint32_t prev, next, tail, prefix, bitmap, entries;
};
inline constexpr IndexPageLayout kJet4IndexLayout{12, 16, 20, 24, 27, 480};
inline constexpr IndexPageLayout kJet3IndexLayout{8, 12, 16, 20, 22, 248};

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

// page holds page_size bytes; a buffer too short for the layout is refused.
Status ParseIndexPage(const uint8_t* page, uint32_t page_size, JetVersion v, IndexPage* out);

// Every leaf entry of an index in key order: down the leftmost path, then
// along the leaves.
Status ReadIndexEntries(Pager& pager, JetVersion v, const RealIndex& index, std::vector<IndexEntry>* out);

}  // namespace quillory::jet
