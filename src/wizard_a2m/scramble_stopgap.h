#pragma once
// TEMPORARY: stands in for the shell's password scrambling until that
// branch is merged; delete this file and include the shell's header then.

#include <string>
#include <string_view>

namespace quillory {
std::string ScramblePassword(std::string_view text);
}  // namespace quillory
