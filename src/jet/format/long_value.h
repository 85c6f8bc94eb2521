#pragma once

// Long values (Memo, OLE). The row holds a 12-byte reference:
//
//   0 u32  length in the low 30 bits; top bits: 0x80000000 inline,
//          0x40000000 one LVAL row, 0 a chain of LVAL rows
//   4 u32  LE row ref of the (first) LVAL row; 0 when inline
//   8 u32  unused
//   12...  inline data
//
// Chain rows start with the LE row ref of the next piece (0 ends the chain).

#include <cstddef>
#include <cstdint>
#include <string>

#include "jet/format/model.h"
#include "jet/format/pager.h"
#include "jet/format/status.h"

namespace quillory::jet {

inline constexpr uint32_t kLongValueInline = 0x80000000u;
inline constexpr uint32_t kLongValueSingleRow = 0x40000000u;
inline constexpr uint32_t kLongValueLengthMask = 0x3FFFFFFFu;
inline constexpr size_t kLongValueHeader = 12;

Status ReadLongValue(Pager& pager, JetVersion v, const uint8_t* ref, size_t n, std::string* out);

}  // namespace quillory::jet
