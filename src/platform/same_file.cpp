/*
 * Decides whether two paths name one file by asking the file system first and, when that does not
 * say yes, comparing both paths with their links resolved by hand.
 */
#include "platform/same_file.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace quillory {

namespace fs = std::filesystem;

fs::path FollowedPath(const fs::path& path) {
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  if (ec) return {};
  std::vector<fs::path> rest(full.begin(), full.end());
  std::reverse(rest.begin(), rest.end());
  fs::path done = "/";
  for (int links = 0; !rest.empty();) {
    const fs::path part = rest.back();
    rest.pop_back();
    if (part.empty() || part == "/" || part == ".") continue;
    if (part == "..") {
      done = done.parent_path();
      continue;
    }
    const fs::path next = done / part;
    if (!fs::is_symlink(fs::symlink_status(next, ec))) {
      done = next;
      continue;
    }
    const fs::path target = fs::read_symlink(next, ec);
    if (ec || ++links > 40) return {};
    // Pushed last part first, so that the target's first part is on top and is walked before what
    // followed the link.
    for (auto it = target.end(); it != target.begin();) rest.push_back(*--it);
    if (target.is_absolute()) done = "/";
  }
  return done;
}

bool SameFile(const fs::path& a, const fs::path& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ec;
  // Hard links are recognised only here, since they share a file but not a path.
  if (fs::equivalent(a, b, ec)) return true;
  const fs::path placeA = FollowedPath(a);
  return !placeA.empty() && placeA == FollowedPath(b);
}

}  // namespace quillory
