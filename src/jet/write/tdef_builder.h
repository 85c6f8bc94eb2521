#pragma once

// Writing table definitions (TDEF pages). The byte layout is drawn in
// model.h; a definition longer than one page continues on further TDEF
// pages whose bytes 8.. carry on where the previous page stopped.
//
//   single page:  free space = 4096 - tdef_len - 8, next = 0
//   continued:    first page free space 0, next = first continuation;
//                 continuation pages: 02 01 | u16 free | u32 next, then
//                 up to 4088 definition bytes; the last one's free space is
//                 4096 - (8 + bytes on it) - 8.

#include <cstdint>
#include <string>
#include <vector>

#include "jet/format/model.h"
#include "jet/format/status.h"

namespace quillory::jet {

// The whole definition as one contiguous buffer (offset 0 = first page
// byte 0; bytes 0-7 are filled by TableDefPages). Logical indexes are written
// sorted by name without regard to case, whatever their order in `t`.
// Errors for definitions that break Jet's limits.
Status EncodeTableDef(const TableDef& t, std::string* out);

// Number of pages a definition of `tdef_len` bytes takes.
uint32_t TableDefPageCount(size_t tdef_len);

// Cuts an encoded definition into page images for the given pages (as many
// as TableDefPageCount says; the first is the table's TDEF page).
Status TableDefPages(const std::string& encoded, const std::vector<uint32_t>& pages,
                     std::vector<std::string>* out);

// Fills in the storage layout of a new table whose columns carry only
// name, type, length (Text: bytes = 2 x characters; Binary: bytes), flags
// for autonumbers (and kColumnFixed for fixed-length text) and
// precision/scale: column numbers 0, 1, ...; fixed or variable storage by
// type; fixed offsets; variable indexes in column order; the table's column
// counts.
void AssignNewTableLayout(TableDef* t);

// True for the types stored in the fixed area of a row.
bool IsFixedType(ColumnType type);

}  // namespace quillory::jet
