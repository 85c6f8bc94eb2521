#pragma once

// Usage maps: sets of page numbers stored as rows.
//
//   type 0 (inline):    u8 00 | u32 first page | bitmap (bit i = page first+i)
//   type 1 (reference): u8 01 | u32 bitmap page numbers (0 = absent); bitmap
//                       page j (type 0x05, bitmap from byte 4) covers pages
//                       j * (page_size - 4) * 8 onwards

#include <cstdint>
#include <vector>

#include "jet/format/model.h"
#include "jet/format/pager.h"
#include "jet/format/status.h"

namespace quillory::jet {

// Pages of the map in ascending order. A page beyond the end of the file is
// damage (kErrFail): the file was cut short or the map is broken.
Status ReadUsageMap(Pager& pager, JetVersion v, RowRef ref, std::vector<uint32_t>* pages);

// The same for a map row already in hand.
Status DecodeUsageMap(Pager& pager, const uint8_t* row, size_t n, std::vector<uint32_t>* pages);

}  // namespace quillory::jet
