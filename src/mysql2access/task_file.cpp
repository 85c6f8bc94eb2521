/*
 * Converts a MySQL-to-Access task between three forms: the text file, a MySQL2AccessTask, and the
 * wizard's global Module1 state. Saving goes from TaskFromModule1 to WriteMySQL2AccessTaskFile,
 * and a scheduled run goes from ReadMySQL2AccessTaskFile to LoadTaskIntoModule1. The file is
 * positional: 17 fixed lines, then one line per table, so the writer's order of lines and the
 * reader's item indexes must change together. TaskColumnListLine and ParseTaskColumnListLine are
 * the matching pair for the table lines. The writer throws on bad input, while the reader reports
 * damage in its result and still returns what it could read.
 */
#include "mysql2access/task_file.h"

#include <charconv>
#include <fstream>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "platform/file_text.h"
#include "tasks/scramble.h"
#include "tasks/task_files.h"

namespace quillory {

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kVersion = "v3";

const char* BoolText(bool b) { return b ? "True" : "False"; }

// These are the delimiters of a table line plus the line breaks that would split it. '%' belongs
// here because it starts an escape: left plain, a name holding "%2C" would read back with a comma.
bool Special(char c) { return c == '%' || c == '(' || c == ')' || c == ',' || c == '[' || c == ']' || c == '\r' || c == '\n'; }

std::string EncodeName(std::string_view name) { return PercentEncode(name, Special); }

// A whole number of the type's range, blanks around it allowed.
template <typename T>
std::optional<T> Number(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  T v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end pointer check refuses trailing text such as "33x", and the error code refuses values
  // outside T, such as 40000 for int16_t.
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}
std::optional<int16_t> Number16(std::string_view text) { return Number<int16_t>(text); }
std::optional<int32_t> Number32(std::string_view text) { return Number<int32_t>(text); }

}  // namespace

std::string TaskColumnListLine(const TableEntry& table) {
  std::string line = EncodeName(table.Name) + "(";
  bool first = true;
  // Fields may hold an empty entry after the counted ones, so FieldCount ends the loop and the
  // size only guards against a count that is too large.
  for (int j = 0; j < table.FieldCount && j < static_cast<int>(table.Fields.size()); ++j) {
    const FieldEntry& f = table.Fields[j];
    if (!f.Selected) continue;
    if (!first) line += ",";
    first = false;
    line += '[';
    // The name is encoded before the outer brackets go on; encoding the finished text would escape
    // those too.
    line += EncodeName(f.ColumnName());
    line += ']';
  }
  // With no column selected the result is "orders()", which parses back to a table without fields.
  return line + ")";
}

bool ParseTaskColumnListLine(std::string_view line, TableEntry* table) {
  // The first "(" ends the table name, since the writer encodes any that is part of the name.
  // Without one the call fails and *table is left untouched.
  const size_t open = line.find('(');
  if (open == std::string_view::npos) return false;
  *table = TableEntry{};
  table->Name = DecodePasswordLine(line.substr(0, open));
  table->Selected = true;
  std::string_view cols = line.substr(open + 1);
  const size_t close = cols.rfind(')');
  if (close != std::string_view::npos) cols = cols.substr(0, close);
  while (!cols.empty() && cols.front() == ' ') cols.remove_prefix(1);
  while (!cols.empty() && cols.back() == ' ') cols.remove_suffix(1);
  // Without this test "orders()" would yield one field with an empty name.
  if (!cols.empty()) {
    size_t start = 0;
    for (;;) {
      // Splitting comes before decoding, so an encoded comma inside a name does not separate
      // columns. For "[id],[total]" the comma is at 4, the first piece is "[id]" and the next
      // search starts at 5.
      size_t comma = cols.find(',', start);
      std::string_view piece = cols.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      // Blanks between the names (a hand edit leaves them after a comma)
      // belong to no name: a blank inside the brackets stays.
      while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
      while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
      FieldEntry f;
      // The surrounding brackets stay in Name, the form "[id]" that Module1's own field entries
      // use.
      f.Name = DecodePasswordLine(piece);
      f.Selected = true;
      table->Fields.push_back(std::move(f));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  // FieldCount is an int16_t, so the size is checked before the cast. On this failure *table has
  // already been overwritten.
  if (table->Fields.size() > static_cast<size_t>(INT16_MAX)) return false;
  table->FieldCount = table->SelectedFieldCount = static_cast<int16_t>(table->Fields.size());
  // The extra empty entry is not counted: two columns give FieldCount 2 and three entries in
  // Fields.
  table->Fields.emplace_back();
  return true;
}

void WriteMySQL2AccessTaskFile(const std::filesystem::path& path, const MySQL2AccessTask& task) {
  // These items are lines of their own: a line break inside one would shift
  // every later item when the file is read.
  const std::pair<const char*, const std::string*> plain[] = {{"log file", &task.LogFile},
                                                              {"Access database", &task.TargetDbPath},
                                                              {"MySQL host", &task.MySqlHost},
                                                              {"MySQL user", &task.MySqlUser},
                                                              {"MySQL database", &task.MySqlDatabase}};
  // Checked before any text is built, so a refused task leaves an existing file as it was.
  for (const auto& [what, value] : plain) {
    if (value->find_first_of("\r\n") != std::string::npos) {
      throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                              "cannot write " + path.string() + ": the " + what + " name holds a line break");
    }
  }
  std::string text;
  auto line = [&](std::string_view s) {
    text += s;
    text += kCrLf;
  };
  line("True");
  line(kVersion);
  line(task.LogFile);
  line(task.Option == 1 ? "1" : "0");
  line(task.TargetDbPath);
  // Scrambled first, then encoded as a line; the reader decodes first and then applies
  // ScramblePassword again, which must therefore undo itself.
  line(EncodePasswordLine(ScramblePassword(task.TargetDbPassword)));
  line(task.MySqlHost);
  line(task.MySqlUser);
  line(EncodePasswordLine(ScramblePassword(task.MySqlPassword)));
  line(std::to_string(task.MySqlPort));
  line(task.MySqlDatabase);
  int tables = 0;
  // Counts just the tables that the loop below writes. The reader compares this number with the
  // lines it finds, so both must skip nameless entries alike.
  for (const TableEntry& t : task.Tables) tables += t.Name.empty() ? 0 : 1;
  line(std::to_string(tables));
  line(BoolText(task.NullToZero));
  line(BoolText(task.NullToEmpty));
  line(BoolText(task.SpareOption));
  line(BoolText(task.ConvertIndexes));
  line(BoolText(task.ConvertAutoIncrement));
  for (const TableEntry& t : task.Tables) {
    if (!t.Name.empty()) line(TaskColumnListLine(t));
  }

  // The file holds passwords.
  WriteFileText(path, text);
}

MySQL2AccessTask TaskFromModule1(const std::string& logFile, bool append) {
  MySQL2AccessTask t;
  t.LogFile = logFile;
  t.Option = append ? 1 : 0;
  t.TargetDbPath = Module1::TargetDbPath;
  t.TargetDbPassword = Module1::TargetDbPassword;
  t.MySqlHost = Module1::MySqlHost;
  t.MySqlUser = Module1::MySqlUser;
  t.MySqlPassword = Module1::MySqlPassword;
  t.MySqlPort = Module1::MySqlPort;
  t.MySqlDatabase = Module1::MySqlDatabase;
  t.NullToZero = Module1::NullToZero;
  t.NullToEmpty = Module1::NullToEmpty;
  t.SpareOption = Module1::SpareOption;
  t.ConvertIndexes = Module1::ConvertIndexes;
  t.ConvertAutoIncrement = Module1::ConvertAutoIncrement;
  // TableCount leaves out the empty entry that LoadTaskIntoModule1 puts after the tables.
  for (int i = 0; i < Module1::TableCount && i < static_cast<int>(Module1::TableEntries.size()); ++i) {
    t.Tables.push_back(Module1::TableEntries[i]);
  }
  return t;
}

// LogFile and Option have no place in Module1, so the caller has to take them from the task
// itself.
void LoadTaskIntoModule1(const MySQL2AccessTask& task) {
  Module1::MySqlHost = task.MySqlHost;
  Module1::MySqlUser = task.MySqlUser;
  Module1::MySqlPassword = task.MySqlPassword;
  Module1::MySqlPort = task.MySqlPort;
  Module1::MySqlDatabase = task.MySqlDatabase;
  Module1::TargetDbPath = task.TargetDbPath;
  Module1::TargetDbFileName = std::filesystem::path(task.TargetDbPath).filename().string();
  Module1::TargetDbPassword = task.TargetDbPassword;
  Module1::NullToZero = task.NullToZero;
  Module1::NullToEmpty = task.NullToEmpty;
  Module1::SpareOption = task.SpareOption;
  Module1::ConvertIndexes = task.ConvertIndexes;
  Module1::ConvertAutoIncrement = task.ConvertAutoIncrement;
  Module1::TableEntries = task.Tables;
  // The count is taken from the task, not from TableEntries, so the empty entry added next stays
  // outside it.
  Module1::TableCount = static_cast<int16_t>(task.Tables.size());
  Module1::TableEntries.emplace_back();
}

MySQL2AccessTaskRead ReadMySQL2AccessTaskFile(const std::filesystem::path& path) {
  MySQL2AccessTaskRead r;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    r.Error = "The task file '" + path.string() + "' cannot be read";
    return r;
  }
  r.Opened = true;
  std::vector<std::string> items;
  std::string line;
  while (items.size() < 17 && ReadTaskLine(in, &line)) items.push_back(line);
  // Version and log file are filled in before the length check, so that even for a short file the
  // runner can recognise another version or write the error to the task's log.
  if (items.size() >= 2) r.Version = items[1];
  if (items.size() >= 3) r.Task.LogFile = items[2];
  if (items.size() < 17) {
    r.Error = "The task file '" + path.string() + "' is damaged: it ends after " + std::to_string(items.size()) + " lines";
    return r;
  }
  r.ItemsRead = true;
  MySQL2AccessTask& t = r.Task;
  // Keeps the first problem found; reading goes on after it, so a filled Error does not mean the
  // rest of Task is empty.
  auto fail = [&](std::string text) {
    if (r.Error.empty()) r.Error = "The task file '" + path.string() + "' is damaged: " + std::move(text);
  };
  if (items[3] == "1" || items[3] == "0") {
    t.Option = items[3] == "1" ? 1 : 0;
  } else {
    fail("line 4 is neither 1 nor 0: '" + items[3] + "'");
  }
  t.TargetDbPath = items[4];
  t.TargetDbPassword = ScramblePassword(DecodePasswordLine(items[5]));
  t.MySqlHost = items[6];
  t.MySqlUser = items[7];
  t.MySqlPassword = ScramblePassword(DecodePasswordLine(items[8]));
  // Parsed as 32 bits because ports above 32767 do not fit an int16_t. "70000" parses but fails
  // the range, and the port keeps its default of 3306.
  if (auto port = Number32(items[9]); port && *port >= 0 && *port <= 65535) {
    t.MySqlPort = *port;
  } else {
    fail("the port is not a number from 0 to 65535: '" + items[9] + "'");
  }
  t.MySqlDatabase = items[10];
  std::optional<int16_t> count = Number16(items[11]);
  if (!count || *count < 0) fail("the table count is not a number from 0 to 32767: '" + items[11] + "'");
  bool* flags[] = {&t.NullToZero, &t.NullToEmpty, &t.SpareOption, &t.ConvertIndexes, &t.ConvertAutoIncrement};
  for (int k = 0; k < 5; ++k) {
    std::optional<bool> b = ParseTaskBool(items[12 + k]);
    if (!b) fail("line " + std::to_string(13 + k) + " is neither True nor False: '" + items[12 + k] + "'");
    *flags[k] = b.value_or(false);
  }
  // Seventeen lines are already consumed, so the first table line is reported as 18. Blank lines
  // are skipped but still counted, which keeps the numbers in messages true to the file.
  int number = 17;
  std::unordered_map<std::string, int> listed;  // table name: its line
  while (ReadTaskLine(in, &line)) {
    ++number;
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    TableEntry table;
    if (!ParseTaskColumnListLine(line, &table)) {
      fail("line " + std::to_string(number) + " is not a table line: '" + EscapeControls(line) + "'");
      continue;
    }
    // The writer lists each table once.
    if (auto [it, added] = listed.try_emplace(table.Name, number); !added) {
      fail("the table '" + EscapeControls(table.Name) + "' is listed twice, on lines " + std::to_string(it->second) +
           " and " + std::to_string(number));
      continue;
    }
    t.Tables.push_back(std::move(table));
  }
  // The writer counts the tables it lists: a count that disagrees is a
  // damaged digit or line, and which of the two is right cannot be told.
  if (count && static_cast<size_t>(*count) != t.Tables.size()) {
    fail("it counts " + std::to_string(*count) + " tables but lists " + std::to_string(t.Tables.size()));
  }
  return r;
}

}  // namespace quillory
