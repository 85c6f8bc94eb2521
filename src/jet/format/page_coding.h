#pragma once

// The RC4 coding of the pages of an encrypted database.

#include <cstddef>
#include <cstdint>

namespace quillory::jet {

// RC4 stream cipher (encoding and decoding are the same operation). The n
// bytes at data are coded in place; an empty key leaves them as they are.
void Rc4(const uint8_t* key, size_t key_len, uint8_t* data, size_t n);

// Encodes or decodes (the same operation) one page of a file whose header
// holds a database key: RC4 keyed with the key XOR the page number. Page 0
// and files with a zero key are stored plain.
void CodePage(uint32_t database_key, uint32_t page, uint8_t* data, size_t n);

}  // namespace quillory::jet
