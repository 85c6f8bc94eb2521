#pragma once

// Whether two paths name one file, also before the file is there.

#include <filesystem>

namespace quillory {

// Where a file at `path` is, or would be once created: the full path with
// ".", ".." and every symbolic link followed, also a link whose target is
// not there (yet). Empty when that cannot be told (a loop of links).
std::filesystem::path FollowedPath(const std::filesystem::path& path);

// The two paths name one file: the same file when both exist (hard and
// symbolic links included), else the same place once ".", ".." and links
// are followed.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quillory
