#pragma once

// Table definition pages (type 0x02). The layout of a Jet 4 definition is
// drawn in model.h. Jet 3 differs in sizes:
//
//   header: 8 u32 length | 12 u32 rows | 16 u32 autonumber | 20 u8 type |
//           21 u16 max columns | 23 u16 variable slots | 25 u16 columns |
//           27 u32 logical indexes | 31 u32 real indexes | 35 owned map |
//           39 free map | 43 real-index statistics, 8 bytes each
//   column: 18 bytes: 0 type | 1 u16 number | 3 u16 variable index |
//           5 u16 number2 | 9 u16 sort order | 11 u16 code page or
//           precision, scale | 13 flags | 14 u16 fixed offset | 16 u16 length
//   names:  u8 length + code-page bytes
//   real index: 39 bytes (no magic, no +42 field, no trailing zeros)
//   logical index: 20 bytes (no magic, no trailing zeros)

#include <cstdint>
#include <string>

#include "jet/format/model.h"
#include "jet/format/pager.h"
#include "jet/format/status.h"

namespace quillory::jet {

// Reads the definition starting at `tdef_page`, following continuation pages.
Status ReadTableDef(Pager& pager, JetVersion v, uint16_t code_page, uint32_t tdef_page, TableDef* out);

// Parses a definition already gathered into one buffer (first page whole,
// then bytes 8.. of every continuation page).
Status ParseTableDef(const uint8_t* buf, size_t n, JetVersion v, uint16_t code_page, TableDef* out);

}  // namespace quillory::jet
