#pragma once

#include <string>
#include <string_view>

namespace quillory {

// Hides a password kept in one of the program's text files (task files and
// saved connections) from a casual look. It is not encryption.
//
// The routine is its own inverse: ScramblePassword(ScramblePassword(x)) == x
// for every byte string x, so the same call scrambles when a file is written
// and unscrambles when it is read. The result has as many bytes as the input.
//
// Scrambled printable ASCII never holds CR, LF, a comma, a semicolon, a double
// quote or a blank, so it survives every line- and item-based file the
// program writes. Valid UTF-8 stays valid UTF-8 with the same characters'
// byte lengths. See scramble.cpp for the byte mapping.
std::string ScramblePassword(std::string_view text);

}  // namespace quillory
