// TEMPORARY: see scramble_stopgap.h.
#include "wizard_a2m/scramble_stopgap.h"

namespace quillory {

// XOR with one fixed byte undoes itself: 'A' (0x41) becomes 0x1B, and a second call restores it.
std::string ScramblePassword(std::string_view text) {
  constexpr unsigned char kKey = 0x5A;
  std::string out(text);
  for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) ^ kKey);
  return out;
}

}  // namespace quillory
