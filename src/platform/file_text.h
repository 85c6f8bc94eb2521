#pragma once

// Small text files the program writes: task files, settings, logs.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillory {

struct FileWriteOptions {
  // Readable by the owner only (0600), also when the file existed before;
  // otherwise a new file gets 0644 and an existing one keeps its mode.
  bool ownerOnly = true;
  // Adds to the end of the file instead of replacing what it holds.
  bool append = false;
};

// Writes `text` into the file at `path`, creating it when it is missing.
// Throws std::system_error with the cause when it cannot.
void WriteFileText(const std::filesystem::path& path, std::string_view text, FileWriteOptions options = {});

}  // namespace quillory
