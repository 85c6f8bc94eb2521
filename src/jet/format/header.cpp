/*
 * Decodes page 0 into a DatabaseHeader and compares passwords against it. ParseHeader checks the
 * plain bytes first, since the version found there decides the page size, the length of the masked
 * block and where the later fields lie. It then unmasks a copy and reads the fields from that.
 */
#include "jet/format/header.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "jet/format/coding.h"
#include "jet/format/file.h"
#include "jet/format/page_coding.h"
#include "jet/format/text.h"

namespace quillory::jet {

namespace {
const uint8_t kHeaderKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
const char kMagic[] = "Standard Jet DB";
}  // namespace

Status ToggleHeaderMask(uint8_t* page0, size_t n, JetVersion version) {
  const size_t masked = version == JetVersion::kJet3 ? 126 : 128;
  if (page0 == nullptr || n < 0x18 + masked)
    return Status::Error(kErrFail, "Unrecognized database format: the header is too short.");
  // RC4 XORs the bytes with a key stream, so a second call restores the first input.
  Rc4(kHeaderKey, 4, page0 + 0x18, masked);
  return Status();
}

Status ParseHeader(const uint8_t* data, size_t n, DatabaseHeader* out) {
  // The 16 bytes compared are the 15 characters of the magic and its terminating zero.
  if (data == nullptr || n < 0x100 || Get32(data) != 0x100 || std::memcmp(data + 4, kMagic, 16) != 0)
    return Status::Error(kErrFail, "Unrecognized database format: not a Jet database.");
  uint8_t version = data[0x14];
  if (version > 1)
    return Status::Error(kErrFail, "Unrecognized database format: the file was made by a later Access version.");
  // A copy, because unmasking works in place and the caller's bytes are const.
  std::vector<uint8_t> buf(data, data + 0x100);
  DatabaseHeader h;
  h.version = version == 0 ? JetVersion::kJet3 : JetVersion::kJet4;
  h.page_size = version == 0 ? kJet3PageSize : kJet4PageSize;
  if (Status s = ToggleHeaderMask(buf.data(), buf.size(), h.version); !s.ok()) return s;
  const uint8_t* p = buf.data();
  h.code_page = Get16(p + 0x3C);
  h.database_key = Get32(p + 0x3E);
  if (h.version == JetVersion::kJet3) {
    h.sort_lcid = Get16(p + 0x3A);
    h.sort_version = 0;
    size_t len = 0;
    while (len < 20 && p[0x42 + len] != 0) ++len;
    h.password = CodePageToUtf8(p + 0x42, len, h.code_page);
  } else {
    h.sort_lcid = Get16(p + 0x6E);
    h.sort_version = p[0x71];
    h.creation_date = GetDouble(p + 0x72);
    uint8_t mask[4] = {0, 0, 0, 0};
    // The mask is the whole part of the date, 36526 for 36526.5. Converting a value outside the
    // int32 range would be undefined, so such a date leaves the mask at zero.
    if (std::isfinite(h.creation_date) && std::fabs(h.creation_date) < 2147483647.0)
      Put32(mask, uint32_t(int32_t(h.creation_date)));
    uint8_t pw[40];
    for (int i = 0; i < 40; ++i) pw[i] = p[0x42 + i] ^ mask[i % 4];
    // The text ends at the first 16-bit unit that is zero. Testing both bytes matters, as "A" is
    // stored as 41 00.
    size_t len = 0;
    while (len + 1 < 40 && (pw[len] | pw[len + 1]) != 0) len += 2;
    h.password = Utf16LeToUtf8(pw, len);
  }
  *out = h;
  return Status();
}

bool PasswordMatches(const DatabaseHeader& header, const std::string& supplied) {
  if (header.password.empty()) return true;
  return header.password == supplied;
}

}  // namespace quillory::jet
