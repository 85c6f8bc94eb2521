/*
 * Carries the settings of an Access-to-MySQL conversion to and from a text file of CRLF lines.
 * Saving copies the engine's state into a task, builds the whole text in memory and writes it in
 * one go. The layout goes by position: 22 fixed lines ending in the table count, one line per
 * table, a separator line, then one line of field names per table in the same order. The reader
 * depends on those positions, so a change to the order in the writer needs the same change in the
 * reader.
 */
#include "access2mysql/task_file.h"

#include "access2mysql/engine.h"
#include "dbaccess/access_connection.h"
#include "dbaccess/mysql_target.h"
#include "platform/file_text.h"
#include "tasks/scramble.h"
#include "tasks/task_files.h"

#include <charconv>
#include <fstream>

namespace quillory {

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kFieldsSeparator = "__FIELDS";

// Strips spaces and tabs only. The number parsing below needs it because std::from_chars does not
// skip leading blanks. The result points into the caller's text, which must outlive it.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Keeps empty pieces: "a;;b" gives "a", "" and "b", and an empty text gives one empty piece. The
// result therefore has at least one element, which the table line parsing relies on when it takes
// pieces[0].
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(s.substr(start));
      return pieces;
    }
    pieces.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
}

std::string Join(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

const char* BoolText(bool b) { return b ? "True" : "False"; }

// The task file's lines, as the start-up dispatch reads them.
class LineReader {
 public:
  // Binary mode hands the line ends to ReadTaskLine as they stand in the file, without translation
  // by the platform.
  explicit LineReader(const std::filesystem::path& path) : in_(path, std::ios::binary) {}
  bool IsOpen() const { return in_.is_open(); }
  std::optional<std::string> Next() {
    std::string line;
    if (!ReadTaskLine(in_, &line)) return std::nullopt;
    return line;
  }

 private:
  std::ifstream in_;
};

}  // namespace

namespace {

// A name in a table or field line: the separator and the line ends as
// percent codes, and "%" itself. A table line whose fifth item is
// kCodedNames says that the names of that line and of its field line are
// coded; the names of an older file, whose lines have four items, read as
// they stand ("%3B" of such a name stays "%3B").
bool NameNeedsCode(char c) { return c == ';' || c == '%' || c == '\r' || c == '\n'; }
std::string EncodeName(std::string_view name) { return PercentEncode(name, NameNeedsCode); }
constexpr std::string_view kCodedNames = "%";

// Splits before decoding, since a decoded name may itself hold a semicolon: "a%3Bb;c" gives "a;b"
// and "c", not three names.
std::vector<std::string> SplitNames(std::string_view line, bool coded) {
  std::vector<std::string> names = Split(line, ';');
  if (coded) {
    for (std::string& n : names) n = PercentDecode(n, NameNeedsCode);
  }
  return names;
}

}  // namespace

// Takes a snapshot of the engine's settings. A missing connection leaves its part of the task at
// the defaults, and MySQLToAccess is not set here. Only tables marked as converted and fields
// marked as selected are taken over.
Access2MySQLTask TaskFromEngine(Access2MySQL& engine, const std::string& log_file) {
  Access2MySQLTask t;
  t.LogFile = log_file;
  if (const AccessConnection* a = engine.AccessCon()) {
    t.DBPath = a->DBPath();
    t.DBPassword = a->Password();
  }
  if (const MySQLConnection* m = engine.MySQLCon()) {
    t.Host = m->Host();
    t.Username = m->Username();
    t.Password = m->Password();
    t.Port = m->Port();
    t.DbName = m->DbName();
  }
  t.DefinitionOnly = engine.DefinitionOnly();
  t.ReplaceSymbols = engine.ReplaceSymbols();
  t.SymbolReplaceString = engine.SymbolReplaceString();
  t.GarbageSymbols = engine.GarbageSymbols();
  t.OverwriteAccessDB = engine.OverwriteAccessDB();
  t.OverwriteTables = engine.OverwriteTables();
  t.AppendToDB = engine.AppendToDB();
  t.TableType = engine.TableType();
  t.ColumnNameCasing = engine.ColumnNameCasing();
  t.ConvertNullToEmpty = engine.ConvertNullToEmpty();
  t.ConvertNullToZero = engine.ConvertNullToZero();
  // The table count written is the number of table lines, which a second
  // run of the same engine would otherwise make differ.
  for (const auto& table : *engine.Tables()) {
    if (!table->Converted()) continue;
    TaskTable line{table->TableName(), table->TargetName(), table->DateTimeType(), table->ConvertIndexes(), {}};
    for (const auto& f : *table->Fields()) {
      if (f->Selected()) line.FieldNames.push_back(f->FieldName());
    }
    t.ConvertedTables.push_back(std::move(line));
  }
  return t;
}

void save_to_file(const std::filesystem::path& path, const std::string& log_file) {
  // Checked before anything is written, so a call without an engine leaves an existing file at
  // this path alone.
  if (!AccessToMySQLEngine) throw std::logic_error("No conversion to save as a task");
  WriteAccess2MySQLTaskFile(path, TaskFromEngine(*AccessToMySQLEngine, log_file));
}

// Table and field names are not among the values checked for line breaks, because EncodeName turns
// their line ends into percent codes. The check comes first, ahead of building or writing any
// text.
void WriteAccess2MySQLTaskFile(const std::filesystem::path& path, const Access2MySQLTask& task) {
  // These values are lines of their own: a line break inside one would
  // shift every later line when the file is read.
  RefuseLineBreaks(path, {{"log file name", &task.LogFile},
                          {"Access database name", &task.DBPath},
                          {"MySQL host name", &task.Host},
                          {"MySQL user name", &task.Username},
                          {"MySQL database name", &task.DbName},
                          {"replacement of symbols", &task.SymbolReplaceString},
                          {"symbols to replace", &task.GarbageSymbols},
                          {"table type", &task.TableType}});
  std::string text;
  auto line = [&](std::string_view s) {
    text += s;
    text += kCrLf;
  };
  auto option = [&](std::string_view key, std::string_view value) {
    text += key;
    text += '=';
    line(value);
  };
  line("version=3.0");
  line(BoolText(task.MySQLToAccess));
  line(task.LogFile);
  line(task.DBPath);
  // Scrambled first, then encoded as a line; the reader undoes this in reverse, decoding first and
  // then calling the same ScramblePassword again.
  line(EncodePasswordLine(ScramblePassword(task.DBPassword)));
  line(task.Host);
  line(task.Username);
  line(EncodePasswordLine(ScramblePassword(task.Password)));
  // The port is written with a blank in front, 3306 as " 3306", so the reader's number parsing has
  // to accept that.
  line(" " + std::to_string(task.Port));
  line(task.DbName);
  option("DefinitionOnly", BoolText(task.DefinitionOnly));
  option("ReplaceSymbols", BoolText(task.ReplaceSymbols));
  option("SymbolReplaceString", task.SymbolReplaceString);
  option("GarbageSymbols", task.GarbageSymbols);
  option("OverwriteAccessDB", BoolText(task.OverwriteAccessDB));
  option("OverwriteTables", BoolText(task.OverwriteTables));
  option("AppendToDB", BoolText(task.AppendToDB));
  option("TableType", task.TableType);
  option("ColumnNameCasing", std::to_string(task.ColumnNameCasing));
  option("ConvertNullToEmpty", BoolText(task.ConvertNullToEmpty));
  option("ConvertNullToZero", BoolText(task.ConvertNullToZero));
  line(std::to_string(task.ConvertedTables.size()));
  for (const auto& t : task.ConvertedTables) {
    line(EncodeName(t.TableName) + ";" + EncodeName(t.TargetName) + ";" + EncodeName(t.DateTimeType) + ";" +
         BoolText(t.ConvertIndexes) + ";" + std::string(kCodedNames));
  }
  line(kFieldsSeparator);
  for (const auto& t : task.ConvertedTables) {
    std::vector<std::string> names;
    for (const auto& f : t.FieldNames) names.push_back(EncodeName(f));
    // A table without fields still gets its line, an empty one; leaving it out would give every
    // later table the fields of its neighbour.
    line(Join(names, ';'));
  }

  // The file holds passwords.
  WriteFileText(path, text);
}

// Failures are reported in the result in three grades. Error ends the read at once; OptionError
// notes a bad option while reading goes on; FieldsError means the field lines ran out. Whatever
// was read up to then stays in the result, so callers have to look at the flags and error texts
// before using the task.
Access2MySQLTaskRead ReadAccess2MySQLTaskFile(const std::filesystem::path& path) {
  Access2MySQLTaskRead r;
  LineReader in(path);
  if (!in.IsOpen()) {
    r.Error = "Cannot open the task file " + path.string();
    return r;
  }
  r.Opened = true;
  std::vector<std::string> items;
  while (items.size() < 22) {
    auto l = in.Next();
    if (!l) break;
    items.push_back(std::move(*l));
  }
  // Set before the length check, so the version is known even for a file that is cut short.
  if (!items.empty()) r.Version = items[0];
  if (items.size() < 22) {
    r.Error = "Input past end of file";
    return r;
  }
  r.ItemsRead = true;

  Access2MySQLTask& t = r.Task;
  t.MySQLToAccess = ParseTaskBool(items[1]).value_or(false);
  t.LogFile = items[2];
  t.DBPath = items[3];
  t.DBPassword = ScramblePassword(DecodePasswordLine(items[4]));
  t.Host = items[5];
  t.Username = items[6];
  t.Password = ScramblePassword(DecodePasswordLine(items[7]));
  t.Port = static_cast<int32_t>(LeadingNumber(items[8]));
  t.DbName = items[9];

  // Lines 11 to 21: "key=value"; the value is everything after the first "=".
  auto value = [&](int line_number) -> std::string {
    const std::string& item = items[static_cast<size_t>(line_number - 1)];
    size_t eq = item.find('=');
    return eq == std::string::npos ? std::string() : item.substr(eq + 1);
  };
  auto flag = [&](int line_number) {
    auto b = ParseTaskBool(value(line_number));
    // Only the first mismatch is kept; the option itself falls back to false and the remaining
    // lines are still read.
    if (!b && r.OptionError.empty()) {
      r.OptionError = "Type mismatch in line " + std::to_string(line_number) + " of the task file";
    }
    return b.value_or(false);
  };
  t.DefinitionOnly = flag(11);
  t.ReplaceSymbols = flag(12);
  t.SymbolReplaceString = value(13);
  t.GarbageSymbols = value(14);
  t.OverwriteAccessDB = flag(15);
  t.OverwriteTables = flag(16);
  t.AppendToDB = flag(17);
  t.TableType = value(18);
  {
    // Kept in a named string because the trimmed view below points into it.
    const std::string casing_text = value(19);
    std::string_view c = TrimBlanks(casing_text);
    int casing = 0;
    auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), casing);
    // The whole text must be a number that fits 16 bits: "2x", an empty value and 40000 are all
    // refused, and the casing then keeps its default.
    if (ec != std::errc() || end != c.data() + c.size() || casing < INT16_MIN || casing > INT16_MAX) {
      if (r.OptionError.empty()) r.OptionError = "Type mismatch in line 19 of the task file";
    } else {
      t.ColumnNameCasing = static_cast<int16_t>(casing);
    }
  }
  t.ConvertNullToEmpty = flag(20);
  t.ConvertNullToZero = flag(21);

  std::string_view count_text = TrimBlanks(items[21]);
  long long n = -1;
  auto [end, ec] = std::from_chars(count_text.data(), count_text.data() + count_text.size(), n);
  // The range is checked before the resize below, so a damaged count cannot ask for a huge number
  // of tables.
  if (ec != std::errc() || end != count_text.data() + count_text.size() || n < 0 || n > 100000) {
    r.Error = "Type mismatch: the table count of the task file is not a number";
    return r;
  }

  t.ConvertedTables.resize(static_cast<size_t>(n));
  // Remembered per table, because the field lines come later and carry no mark of their own.
  std::vector<bool> coded(t.ConvertedTables.size(), false);
  for (size_t i = 0; i < t.ConvertedTables.size(); ++i) {
    TaskTable& slot = t.ConvertedTables[i];
    auto l = in.Next();
    if (!l) {
      r.Error = "Input past end of file";
      return r;
    }
    // An empty line still uses up its slot, so the tables after it keep their places and their
    // field lines.
    if (l->empty()) {
      slot.TableName.clear();
      continue;
    }
    const std::vector<std::string> items = Split(*l, ';');
    // Tested on the raw pieces, as the mark decides whether decoding happens at all.
    // "Orders;orders;datetime;True;%" has five pieces and is coded; without the last one the names
    // are taken literally.
    coded[i] = items.size() > 4 && items[4] == kCodedNames;
    auto pieces = SplitNames(*l, coded[i]);
    slot.TableName = pieces[0];
    slot.TargetName = pieces.size() > 1 ? pieces[1] : std::string();
    slot.DateTimeType = pieces.size() > 2 ? pieces[2] : std::string();
    slot.ConvertIndexes = pieces.size() > 3 ? ParseTaskBool(pieces[3]).value_or(false) : false;
  }

  for (;;) {
    auto l = in.Next();
    // Lines before the separator are skipped. When the file ends without one, the result has
    // FieldsFound false and no error text, while the tables read so far are kept.
    if (!l) return r;
    if (*l == kFieldsSeparator) break;
  }
  r.FieldsFound = true;
  for (size_t i = 0; i < t.ConvertedTables.size(); ++i) {
    auto l = in.Next();
    if (!l) {
      r.FieldsError = "Input past end of file";
      return r;
    }
    // An empty line is left out because Split would turn it into one field with an empty name.
    if (!l->empty()) t.ConvertedTables[i].FieldNames = SplitNames(*l, coded[i]);
  }
  return r;
}

}  // namespace quillory
