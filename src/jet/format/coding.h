/*
 * Converts between integers or floating-point values and their stored bytes, lowest byte first.
 * Values are put together byte by byte, so the result depends on neither the byte order of the
 * machine nor the alignment of the pointer. The wider and floating-point forms are built on the
 * 32-bit and 64-bit ones. No function checks bounds: the caller must make sure that enough bytes
 * are there.
 */
#pragma once

// Little-endian reads and writes of the fixed-size values that the .mdb file
// format stores. Every on-disk structure of the jet layer goes through these.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace quillory::jet {

inline uint8_t Get8(const uint8_t* p) { return p[0]; }
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get24(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16); }
// Each byte is widened before shifting, since a top byte of 0x80 or more shifted by 24 would not
// fit a signed int.
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }
// Copies the bit pattern without converting the number.
inline float GetFloat(const uint8_t* p) { return std::bit_cast<float>(Get32(p)); }
inline double GetDouble(const uint8_t* p) { return std::bit_cast<double>(Get64(p)); }

inline void Put8(uint8_t* p, uint8_t v) { p[0] = v; }
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
// The top byte of v is dropped: 0x01020304 is stored as 04 03 02.
inline void Put24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}
inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void Put64(uint8_t* p, uint64_t v) {
  Put32(p, uint32_t(v));
  Put32(p + 4, uint32_t(v >> 32));
}
inline void PutFloat(uint8_t* p, float v) { Put32(p, std::bit_cast<uint32_t>(v)); }
inline void PutDouble(uint8_t* p, double v) { Put64(p, std::bit_cast<uint64_t>(v)); }

// Appending forms, for builders that grow a byte string.
inline void Append8(std::string& s, uint8_t v) { s.push_back(char(v)); }
// Goes through Put16 so that the byte order is defined in one place.
inline void Append16(std::string& s, uint16_t v) {
  uint8_t b[2];
  Put16(b, v);
  s.append(reinterpret_cast<const char*>(b), 2);
}
inline void Append24(std::string& s, uint32_t v) {
  uint8_t b[3];
  Put24(b, v);
  s.append(reinterpret_cast<const char*>(b), 3);
}
inline void Append32(std::string& s, uint32_t v) {
  uint8_t b[4];
  Put32(b, v);
  s.append(reinterpret_cast<const char*>(b), 4);
}
inline void Append64(std::string& s, uint64_t v) {
  uint8_t b[8];
  Put64(b, v);
  s.append(reinterpret_cast<const char*>(b), 8);
}

}  // namespace quillory::jet
