#pragma once

// Rows of a table.
//
//   Jet 4:  u16 column count C | fixed area | variable data | [padding] |
//           u16 EOD | u16 offset of variable slot V-1 ... slot 0 | u16 V |
//           null mask, ceil(C / 8) bytes (bit set = value present)
//   Jet 3:  u8 C | fixed area | variable data | u8 EOD | u8 offsets V-1 ..
//           0 | jump table | u8 V | null mask. Offsets are taken modulo 256;
//           the jump table (one byte per 256 bytes of row, last possibly a
//           dummy) names the slot from which each further 256 is added.
//
// The variable table is absent when the table has no variable slots.
// Booleans live in the null mask alone.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jet/format/model.h"
#include "jet/format/pager.h"
#include "jet/format/status.h"
#include "jet/format/variant.h"

namespace quillory::jet {

// Where one column's value lies in a row.
struct ColumnData {
  bool null = true;
  bool bool_value = false;  // Boolean columns
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Splits a row into its columns, in the order of TableDef::columns.
// `scratch` (optional) is reused for the variable offsets between calls.
Status CrackRow(const TableDef& table, JetVersion v, const uint8_t* row, size_t n, std::vector<ColumnData>* out,
                std::vector<uint32_t>* scratch = nullptr);

// Turns one column's bytes into a value, reading long values through the
// pager. Text comes out as UTF-8 (Jet 3 text through `code_page`).
Status DecodeValue(Pager& pager, JetVersion v, uint16_t code_page, const ColumnDef& column, const ColumnData& data,
                   Variant* out);

// Stored size of a fixed-length type (0 for types that take their length
// from the column).
size_t FixedTypeSize(ColumnType type);

}  // namespace quillory::jet
