/*
 * Converts property blobs to and from a PropertySet, and looks properties up by column and name.
 * Parsing walks the chunks once, gathering names into a list that later value chunks refer to by
 * index. Encoding works the other way round: it builds the value chunks first, collecting names as
 * they occur, and then writes the name list in front of them. Name comparison on both lookup and
 * encoding goes through FoldCase.
 */
#include "jet/format/property_list.h"

#include <cstring>

#include "jet/format/coding.h"
#include "jet/format/text.h"

namespace quillory::jet {

// Works on UTF-8 bytes and changes only ASCII and Latin-1 capitals; other characters pass through
// unchanged. For example, C3 89 becomes C3 A9. The byte count stays the same, which NamesEqual
// relies on.
std::string FoldCase(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      out += char(c + 32);
    } else if (c == 0xC3 && i + 1 < s.size()) {
      // U+00C0-U+00DE (except U+00D7) fold to U+00E0-U+00FE.
      unsigned char d = s[i + 1];
      if (d >= 0x80 && d <= 0x9E && d != 0x97) d += 0x20;
      out += char(c);
      out += char(d);
      ++i;
    } else {
      out += char(c);
    }
  }
  return out;
}

bool NamesEqual(const std::string& a, const std::string& b) {
  return a.size() == b.size() && FoldCase(a) == FoldCase(b);
}

// When a matching group lacks the name, the search goes on, so several groups for one column act
// as one. The pointer returned refers into groups and is lost when that vector changes.
const Property* PropertySet::Find(const std::string& column, const std::string& name) const {
  for (const PropertyGroup& g : groups) {
    if (!NamesEqual(g.column, column)) continue;
    for (const Property& p : g.properties)
      if (NamesEqual(p.name, name)) return &p;
  }
  return nullptr;
}

namespace {

Status Damaged(const char* what) {
  return Status::Error(kErrFail, std::string("Unrecognized database format: damaged property list (") + what + ").");
}

std::string Text(const uint8_t* p, size_t n, JetVersion v, uint16_t code_page) {
  return v == JetVersion::kJet3 ? CodePageToUtf8(p, n, code_page) : DecodeJet4Text(p, n);
}

// A value too short for its type, or of a type not listed, leaves the switch and is returned as
// its raw bytes in a Binary.
Variant PropertyValue(uint8_t type, const uint8_t* p, size_t n, JetVersion v, uint16_t code_page) {
  switch (ColumnType(type)) {
    case ColumnType::kBoolean: return Variant(n > 0 && p[0] != 0);
    case ColumnType::kByte: if (n >= 1) return Variant(uint8_t(p[0])); break;
    case ColumnType::kInteger:
      // The four-byte test must come first, since such a value would also pass the two-byte one
      // and lose its upper half.
      if (n >= 4) return Variant(int32_t(Get32(p)));
      if (n >= 2) return Variant(int16_t(Get16(p)));
      break;
    case ColumnType::kLong: if (n >= 4) return Variant(int32_t(Get32(p))); break;
    case ColumnType::kCurrency: if (n >= 8) return Variant(Currency{int64_t(Get64(p))}); break;
    case ColumnType::kSingle: if (n >= 4) return Variant(GetFloat(p)); break;
    case ColumnType::kDouble: if (n >= 8) return Variant(GetDouble(p)); break;
    case ColumnType::kDateTime: if (n >= 8) return Variant(OleDate{GetDouble(p)}); break;
    case ColumnType::kText: case ColumnType::kMemo: return Variant(Text(p, n, v, code_page));
    case ColumnType::kGuid:
      if (n >= 16) {
        Guid g;
        // The first three GUID fields are stored with their bytes reversed: groups of 4, 2 and 2.
        // The last eight bytes keep their order.
        const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        for (int i = 0; i < 16; ++i) g.bytes[i] = p[order[i]];
        return Variant(g);
      }
      break;
    default: break;
  }
  return Variant(Binary{std::string(reinterpret_cast<const char*>(p), n)});
}

}  // namespace

Status ParsePropertyBlob(const uint8_t* p, size_t n, JetVersion v, uint16_t code_page, PropertySet* out) {
  out->groups.clear();
  // Either signature is accepted for either version; v alone decides how text is decoded.
  if (n < 4 || (std::memcmp(p, "MR2\0", 4) != 0 && std::memcmp(p, "KKD\0", 4) != 0)) return Damaged("signature");
  std::vector<std::string> names;
  size_t pos = 4;
  // Fewer than six bytes left cannot hold a chunk header and are ignored.
  while (pos + 6 <= n) {
    uint32_t len = Get32(p + pos);
    uint16_t type = Get16(p + pos + 4);
    // The length counts its own header, so the minimum of 6 also guarantees that the loop
    // advances.
    if (len < 6 || len > n - pos) return Damaged("chunk length");
    const uint8_t* body = p + pos + 6;
    size_t body_len = len - 6;
    if (type == 0x80) {
      size_t q = 0;
      while (q + 2 <= body_len) {
        uint16_t k = Get16(body + q);
        if (q + 2 + k > body_len) return Damaged("name list");
        names.push_back(Text(body + q + 2, k, v, code_page));
        q += 2 + k;
      }
    } else if (type == 0 || type == 1) {
      if (body_len < 6) return Damaged("value chunk");
      uint32_t block = Get32(body);
      uint16_t name_len = Get16(body + 4);
      // The block length covers its own six header bytes plus the name: a name of 4 bytes needs at
      // least 10. Entries start at the block's end, so extra bytes after the name are skipped.
      if (block < 6 || block > body_len || 6u + name_len > block) return Damaged("value chunk name");
      PropertyGroup group;
      group.column = Text(body + 6, name_len, v, code_page);
      size_t q = block;
      while (q + 8 <= body_len) {
        uint16_t entry_len = Get16(body + q);
        if (entry_len < 8 || q + entry_len > body_len) return Damaged("entry length");
        Property prop;
        prop.ddl = body[q + 2] != 0;
        prop.type = body[q + 3];
        uint16_t name_index = Get16(body + q + 4);
        uint16_t value_len = Get16(body + q + 6);
        // The value may be shorter than its entry allows; the step to the next entry uses the
        // entry length.
        if (8u + value_len > entry_len) return Damaged("value length");
        // An index outside the names read so far leaves the name empty instead of failing the
        // whole blob.
        if (name_index < names.size()) prop.name = names[name_index];
        prop.value = PropertyValue(prop.type, body + q + 8, value_len, v, code_page);
        group.properties.push_back(std::move(prop));
        q += entry_len;
      }
      out->groups.push_back(std::move(group));
    }
    // Chunks of other types are passed over by their length.
    pos += len;
  }
  return Status();
}

namespace {

void AppendUtf16(std::string& out, const std::string& utf8) {
  for (char16_t c : Utf8ToUtf16(utf8)) Append16(out, uint16_t(c));
}

void AppendChunk(std::string& out, uint16_t type, const std::string& body) {
  Append32(out, uint32_t(6 + body.size()));
  Append16(out, type);
  out += body;
}

}  // namespace

Status EncodePropertyBlob(const PropertySet& set, std::string* out) {
  std::vector<std::string> names;
  // Gives the index of a name, adding it on first use. Names that differ only in case share one
  // entry, which keeps the first spelling.
  auto name_index = [&](const std::string& name) {
    for (size_t i = 0; i < names.size(); ++i)
      if (NamesEqual(names[i], name)) return uint16_t(i);
    names.push_back(name);
    return uint16_t(names.size() - 1);
  };
  std::string chunks;
  for (const PropertyGroup& g : set.groups) {
    std::string body, name;
    AppendUtf16(name, g.column);
    Append32(body, uint32_t(6 + name.size()));
    Append16(body, uint16_t(name.size()));
    body += name;
    for (const Property& p : g.properties) {
      std::string value;
      switch (ColumnType(p.type)) {
        case ColumnType::kBoolean: value.push_back(p.value.AsBool() ? '\x01' : '\x00'); break;
        case ColumnType::kByte: value.push_back(char(uint8_t(p.value.AsInt64()))); break;
        case ColumnType::kInteger: Append16(value, uint16_t(p.value.AsInt64())); break;
        case ColumnType::kLong: Append32(value, uint32_t(p.value.AsInt64())); break;
        case ColumnType::kText:
        case ColumnType::kMemo: AppendUtf16(value, p.value.ToText()); break;
        default:
          // The output is not touched until all groups are encoded, so an error leaves it as it
          // was.
          return Status::Error(kErrFail, "Property '" + p.name + "' has a type that cannot be stored.");
      }
      // This limit keeps the entry length within 16 bits: 0xFFF0 plus the 8 header bytes is
      // 0xFFF8.
      if (value.size() > 0xFFF0) return Status::Error(kErrFail, "Property '" + p.name + "' is too long.");
      Append16(body, uint16_t(8 + value.size()));
      body.push_back(char(p.ddl ? 1 : 0));
      body.push_back(char(p.type));
      Append16(body, name_index(p.name));
      Append16(body, uint16_t(value.size()));
      body += value;
    }
    AppendChunk(chunks, g.column.empty() ? 0x0000 : 0x0001, body);
  }
  // The list can be built only now, when all names are known, yet it must precede the value chunks
  // because the parser resolves indexes as it reads.
  std::string list;
  for (const std::string& n : names) {
    std::string u;
    AppendUtf16(u, n);
    Append16(list, uint16_t(u.size()));
    list += u;
  }
  // The explicit length keeps the zero byte of the signature.
  out->assign("MR2\0", 4);
  AppendChunk(*out, 0x0080, list);
  *out += chunks;
  return {};
}

}  // namespace quillory::jet
