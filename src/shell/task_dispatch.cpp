#include "shell/task_dispatch.h"

#include <exception>
#include <fstream>
#include <iostream>
#include <system_error>

#include "platform/app_paths.h"
#include "shell/app_state.h"
#include "shell/message.h"

namespace quillory {

bool ReadTaskLine(std::istream& in, std::string* line) {
  line->clear();
  if (!std::getline(in, *line)) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}


std::filesystem::path TaskFilePath(const std::filesystem::path& folder, const std::string& taskName) {
  // Concatenated, not joined: a name that starts with "/" still stays inside
  // the folder.
  return std::filesystem::path(folder.string() + "/" + taskName + ".kvt");
}

std::filesystem::path TaskFilePath(const std::string& taskName) { return TaskFilePath(AppFolder(), taskName); }

std::string ReadFirstTaskItem(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string item;
  if (!in || !ReadTaskLine(in, &item)) return std::string();
  // A file saved by an editor that marks UTF-8.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (item.starts_with(kByteOrderMark)) item.erase(0, kByteOrderMark.size());
  // A quoted item: the text up to the next double quote.
  if (!item.empty() && item.front() == '"') {
    const std::size_t close = item.find('"', 1);
    item = item.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return item;
}

int RunTask(const std::string& taskName) {
  const std::filesystem::path file = TaskFilePath(taskName);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    MyMessage::ShowMessage("command line is not correct ", MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
    return kExitBadCommandLine;
  }
  const bool toAccess = ReadFirstTaskItem(file) == "True";
  const std::function<int()>& runner = toAccess ? EntryPoints().VornCmdConvert : EntryPoints().DunCmdConvert;
  try {
    if (!runner) return NotBuiltEntryPoints().DunCmdConvert();
    return runner();
  } catch (const std::exception& e) {
    std::cerr << "Quillory: the task stopped: " << e.what() << '\n' << std::flush;
  } catch (...) {
    std::cerr << "Quillory: the task stopped on an unexpected error\n" << std::flush;
  }
  return kExitTaskFailed;
}

}  // namespace quillory
