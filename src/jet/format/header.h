#pragma once

// Page 0: the database header.
//
//   0x00  00 01 00 00
//   0x04  "Standard Jet DB\0"
//   0x14  u8 version: 0 Jet 3, 1 Jet 4, 2 and up ACE (not opened here)
//   0x18  128 bytes (Jet 3: 126) RC4-masked with key C7 DA 39 6B:
//         0x3A u16 sort order (Jet 3)        0x3C u16 code page
//         0x3E u32 database key (page encryption, 0 = none)
//         0x42 password: Jet 4 40 bytes UTF-16LE, XOR-masked with the
//              creation date; Jet 3 20 bytes
//         0x6E u16 sort-order LCID, 0x71 u8 sort version (Jet 4)
//         0x72 f64 creation date (Jet 4)

#include <cstddef>
#include <cstdint>
#include <string>

#include "jet/format/model.h"
#include "jet/format/status.h"

namespace quillory::jet {

struct DatabaseHeader {
  JetVersion version = JetVersion::kJet4;
  uint32_t page_size = kJet4PageSize;
  uint16_t code_page = 1252;
  uint16_t sort_lcid = kGeneralSortLcid;
  uint8_t sort_version = 0;
  uint32_t database_key = 0;
  double creation_date = 0;
  std::string password;  // UTF-8; empty when the database has none
};

// Parses the first bytes of the file (at least 0x100 of them).
Status ParseHeader(const uint8_t* data, size_t n, DatabaseHeader* out);

// The masked header block decoded in place (and encoded again by the same
// call). page0 holds n bytes; a buffer too short for the block is refused
// and left as it was.
Status ToggleHeaderMask(uint8_t* page0, size_t n, JetVersion version);

// Compares a supplied password with the stored one (case-sensitive). An
// empty stored password accepts any supplied text, as Jet does.
bool PasswordMatches(const DatabaseHeader& header, const std::string& supplied);

}  // namespace quillory::jet
