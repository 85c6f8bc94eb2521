#pragma once

// Helpers for tests that use the real Access files and a scratch folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "jet/coding.h"
#include "jet/header.h"

#include "jet/variant.h"

namespace quillory::jet {
// Readable values in test failures.
inline void PrintTo(const Variant& v, std::ostream* os) {
  if (v.null()) *os << "Null";
  else if (v.empty()) *os << "Empty";
  else *os << "kind " << int(v.kind()) << " \"" << v.ToText() << "\"";
}
}  // namespace quillory::jet

namespace quillory::jet::testing {

inline std::string FixturePath(const std::string& name) {
  const char* dir = std::getenv("QUILLORY_FIXTURES");
  return std::string(dir ? dir : "../shared/fixtures") + "/" + name;
}

inline std::string TmpPath(const std::string& name) {
  const char* dir = std::getenv("QUILLORY_TEST_TMP");
  std::filesystem::path p = dir ? dir : std::filesystem::temp_directory_path() / "quillory-jet-test";
  std::filesystem::create_directories(p);
  return (p / name).string();
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A scratch copy of a fixture (fixtures themselves stay untouched).
inline std::string CopyFixture(const std::string& name, const std::string& copy_name) {
  std::string to = TmpPath(copy_name);
  WriteFileBytes(to, ReadFileBytes(FixturePath(name)));
  return to;
}

// Stores a password in a copy of a Jet 4 file's header: UTF-16LE, padded
// to 40 bytes, XOR-masked with the creation date truncated to an integer,
// under the header's RC4 layer.
inline void SetJet4Password(std::string& file, const std::u16string& password) {
  auto* p = reinterpret_cast<uint8_t*>(file.data());
  ToggleHeaderMask(p, JetVersion::kJet4);
  double created = GetDouble(p + 0x72);
  uint8_t mask[4];
  Put32(mask, uint32_t(int32_t(created)));
  uint8_t field[40] = {};
  for (size_t i = 0; i < password.size() && i < 20; ++i) Put16(field + 2 * i, uint16_t(password[i]));
  for (int i = 0; i < 40; ++i) p[0x42 + i] = field[i] ^ mask[i % 4];
  ToggleHeaderMask(p, JetVersion::kJet4);
}

// The same for a Jet 3 file: up to 20 single-byte characters, no date mask.
inline void SetJet3Password(std::string& file, const std::string& password) {
  auto* p = reinterpret_cast<uint8_t*>(file.data());
  ToggleHeaderMask(p, JetVersion::kJet3);
  for (size_t i = 0; i < 20; ++i) p[0x42 + i] = i < password.size() ? uint8_t(password[i]) : 0;
  ToggleHeaderMask(p, JetVersion::kJet3);
}

}  // namespace quillory::jet::testing
