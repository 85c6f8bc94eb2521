#pragma once

// Data pages (type 0x01): table rows, long-value rows ("LVAL" pages) and
// usage-map rows.
//
//   Jet 4: 0 u8 01 | 1 u8 01 | 2 u16 free space | 4 u32 owner (TDEF page or
//          "LVAL") | 8 u32 0 | 12 u16 slot count | 14 u16 slot offsets...
//   Jet 3: the same without the u32 at 8: slot count at 8, offsets from 10.
//
// Rows grow from the end of the page; slot k ends where slot k-1 begins (slot
// 0 at the page end). An offset's low 13 bits are the row start; 0x8000
// marks a deleted row, 0x4000 a row moved elsewhere (its first 4 bytes are an
// LE row ref to the new place).

#include <cstdint>
#include <vector>

#include "jet/format/model.h"
#include "jet/format/pager.h"
#include "jet/format/status.h"

namespace quillory::jet {

inline constexpr uint16_t kRowDeleted = 0x8000;
inline constexpr uint16_t kRowOverflow = 0x4000;

struct RowSlot {
  uint16_t start = 0;
  uint16_t end = 0;  // one past the last byte
  bool deleted = false;
  bool overflow = false;
};

inline uint32_t DataPageSlotCountOffset(JetVersion v) { return v == JetVersion::kJet3 ? 8 : 12; }

// The slots of a data page (page_size bytes at page), checked against the
// page bounds.
Status ParseRowSlots(const uint8_t* page, uint32_t page_size, JetVersion v, std::vector<RowSlot>* out);

// The bytes of one row (deleted or not); `page` keeps them alive.
struct RowBytes {
  PageRef page;
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool deleted = false;
  bool overflow = false;
};
Status ReadRow(Pager& pager, JetVersion v, RowRef ref, RowBytes* out);

}  // namespace quillory::jet
