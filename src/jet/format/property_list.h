#pragma once

// Property blobs (MSysObjects.LvProp).
//
//   "MR2\0" (Jet 4) or "KKD\0" (Jet 3), then chunks:
//     u32 chunk length (with these 6 bytes) | u16 type | body
//     type 0x80: property names, each u16 byte length + name
//     type 0 (the object) / 1 (one column): u32 block length | u16 name
//       length | name (empty for the object), then entries:
//       u16 entry length | u8 DDL flag | u8 data type | u16 name index |
//       u16 value length | value
//
// Names and text values are UTF-16LE in Jet 4 and code-page text in Jet 3.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jet/format/model.h"
#include "jet/format/status.h"
#include "jet/format/variant.h"

namespace quillory::jet {

struct Property {
  std::string name;
  uint8_t type = 0;  // a ColumnType code
  bool ddl = false;
  Variant value;
};

struct PropertyGroup {
  std::string column;  // empty for the object itself
  std::vector<Property> properties;
};

struct PropertySet {
  std::vector<PropertyGroup> groups;
  // Case-insensitive lookup; column "" is the object itself.
  const Property* Find(const std::string& column, const std::string& name) const;
};

Status ParsePropertyBlob(const uint8_t* p, size_t n, JetVersion v, uint16_t code_page, PropertySet* out);

// The Jet 4 blob of a property set: names in order of first use, then one
// chunk per group. Values: Boolean (one byte, 00/01), Byte, Integer, Long,
// Text and Memo (UTF-16LE). Errors (kErrFail): other value types.
Status EncodePropertyBlob(const PropertySet& set, std::string* out);

// Compares names as Jet does: without regard to letter case.
bool NamesEqual(const std::string& a, const std::string& b);
std::string FoldCase(const std::string& s);

}  // namespace quillory::jet
