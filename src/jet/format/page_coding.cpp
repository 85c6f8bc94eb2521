/*
 * Codes page bytes in place with RC4. CodePage derives a four-byte key for each page and passes it
 * to Rc4, whose state lives in locals, so pages can be coded in any order.
 */
#include "jet/format/page_coding.h"

#include <utility>

#include "jet/format/coding.h"

namespace quillory::jet {

void Rc4(const uint8_t* key, size_t key_len, uint8_t* data, size_t n) {
  if (key == nullptr || key_len == 0 || data == nullptr) return;  // no key: nothing to code
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = uint8_t(j + s[i] + key[i % key_len]);
    std::swap(s[i], s[j]);
  }
  uint8_t a = 0, b = 0;
  for (size_t k = 0; k < n; ++k) {
    a = uint8_t(a + 1);
    b = uint8_t(b + s[a]);
    std::swap(s[a], s[b]);
    data[k] ^= s[uint8_t(s[a] + s[b])];
  }
}

void CodePage(uint32_t database_key, uint32_t page, uint8_t* data, size_t n) {
  if (database_key == 0 || page == 0) return;
  uint8_t key[4];
  // Mixing in the page number gives each page its own key stream.
  Put32(key, database_key ^ page);
  Rc4(key, 4, data, n);
}

}  // namespace quillory::jet
