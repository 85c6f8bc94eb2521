#pragma once

// Text as Jet stores it: UTF-16LE (Jet 4), optionally in the compressed
// form that starts with FF FE, or single-byte text in the database's code
// page (Jet 3). Everything comes out as UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillory::jet {

std::string Utf16LeToUtf8(const uint8_t* p, size_t n);
// Invalid sequences become U+FFFD; check input from outside with IsValidUtf8.
std::u16string Utf8ToUtf16(const std::string& s);
// Well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s);
void AppendUtf8(std::string& out, uint32_t code_point);

// A Jet 4 text or memo value: the compressed form (FF FE, then single bytes
// that stand for U+0000-U+00FF, a 00 byte switching to and from UTF-16LE)
// or plain UTF-16LE.
std::string DecodeJet4Text(const uint8_t* p, size_t n);

// Single-byte text in a Windows code page (1252 is built in; others go
// through iconv, falling back to 1252).
std::string CodePageToUtf8(const uint8_t* p, size_t n, uint16_t code_page);

}  // namespace quillory::jet
