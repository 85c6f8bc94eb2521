#pragma once

#include <filesystem>
#include <string_view>

namespace quillory {

// Writes `text` to the log at `path`: at its end with `append`, else in
// place of what it held. A new log is readable by its owner only, and an
// existing regular file is narrowed to that (a log may hold values of rows
// and names of the user's databases); devices and pipes keep their modes.
// Opening never waits for the reader of a named pipe. Returns 0, or the
// errno of the failure.
int WriteOwnerOnlyLog(const std::filesystem::path& path, std::string_view text, bool append);

}  // namespace quillory
