#include "mysql2access/task_runner.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <iostream>
#include <system_error>

#include "dbaccess/conversion_direction.h"
#include "dbaccess/log_file.h"
#include "mysql2access/conversion.h"
#include "mysql2access/module1.h"
#include "mysql2access/task_file.h"
#include "platform/app_paths.h"
#include "platform/file_text.h"
#include "platform/same_file.h"
#include "tasks/task_files.h"

namespace quillory {

namespace {

constexpr int kRunOk = 0;
constexpr int kRunFailed = 1;
constexpr int kRunBadCommandLine = 2;
constexpr int kRunOutdated = 3;

// The current date and time in the system's short date form and a long time.
std::string Now() {
  const QDateTime now = QDateTime::currentDateTime();
  const QLocale locale = QLocale::system();
  return (locale.toString(now.date(), QLocale::ShortFormat) + " " + now.time().toString("HH:mm:ss")).toStdString();
}

// Appends (or, with `replace`, writes) text to the log, readable by its
// owner only. Throws std::system_error when it cannot.
void WriteLog(const std::filesystem::path& path, const std::string& text, bool replace = false) {
  if (const int err = WriteOwnerOnlyLog(path, text, !replace); err != 0) {
    throw std::system_error(err, std::generic_category(), "cannot write the log " + path.string());
  }
}

// What the log gets also goes to standard error, so that cron mails it.
class TaskLog {
 public:
  explicit TaskLog(std::filesystem::path path) : path_(std::move(path)) {}
  // A message entry: the text (on one line, whatever the names in it
  // hold), then an empty line.
  void Message(const std::string& text) const { Write(EscapeControls(text) + "\r\n\r\n"); }
  // A failure: a message entry (it reaches standard error with the rest).
  void Failure(const std::string& text) const { Message(text); }
  void Start() const { Write("\r\ntask started  at              :" + Now() + "\r\n"); }
  void End() const { Write("task finished successfully  at:" + Now() + "\r\n\r\n"); }
  void RunHeader(const std::string& taskName) const {
    const std::string stars44(44, '*');
    Write(
             stars44 + "\r\nQuillory 3.0 , Scheduled Conversion Log,\r\n" + stars44 + "\r\nTask name              :" +
                 EscapeControls(taskName) + "\r\nConversion Type        : MySQL to Access\r\nSource MySQL database  : " +
                 EscapeControls(Module1::MySqlDatabase) + "\r\nTarget Access database : " +
                 EscapeControls(Module1::TargetDbPath) +
                 "\r\nConversion Time        : " + Now() + "\r\n" + std::string(18, '*') + "\r\n\r\n",
             true);
  }

 private:
  void Write(const std::string& text, bool replace = false) const {
    WriteLog(path_, text, replace);
    std::string plain;
    for (char c : text) {
      if (c != '\r') plain += c;
    }
    std::cerr << plain << std::flush;
  }

  std::filesystem::path path_;
};

// A failure before the log is known: standard error only.
void Refuse(const std::string& text) { std::cerr << "Quillory: " << EscapeControls(text) << '\n' << std::flush; }

// "v" and a version number ("v2", "V3", "v2.5"): the line 2 of a task
// file of another version, which gets the version message.
bool LooksLikeVersion(const std::string& line) {
  if (line.size() < 2 || line.size() > 16 || (line[0] != 'v' && line[0] != 'V')) return false;
  if (line[1] < '0' || line[1] > '9') return false;
  return std::all_of(line.begin() + 1, line.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

int Run(const std::string& argument, const std::filesystem::path& folder, const M2ATaskMessageFn& message) {
  ConversionDirection = 0;
  const std::filesystem::path path = TaskFilePath(folder, argument);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    if (message) message("command line is not correct ", 1, 3);
    return kRunBadCommandLine;
  }
  const MySQL2AccessTaskRead file = ReadMySQL2AccessTaskFile(path);
  if (file.Version != "v3" && !LooksLikeVersion(file.Version)) {
    // No task file of any version: damaged, or something else altogether.
    const std::string damaged = "The task file '" + path.string() + "' is damaged: ";
    if (!file.Version.empty()) {
      Refuse(damaged + "its line 2 is no version: '" + Utf8Prefix(file.Version, 40) + "'");
    } else if (file.ItemsRead || file.Error.empty()) {
      Refuse(damaged + "its version line (line 2) is empty");
    } else {
      Refuse(file.Error);  // too short to have one
    }
    return kRunFailed;
  }
  if (file.Version != "v3") {
    if (message) {
      message("The task ' " + argument + " 'cant be performed by this version of Quillory , you need to recreate this "
                  "task by Quillory 3.0 ",
              1, 3);
    }
    return kRunOutdated;
  }
  if (file.Task.LogFile.empty()) {
    Refuse(file.Error.empty() ? "the task file names no log file" : file.Error);
    return kRunFailed;
  }
  const MySQL2AccessTask& task = file.Task;
  // cron starts a run in the home folder: a path relative to wherever the
  // task was saved would name another file.
  if (const std::string problem = LogPathProblem(task.LogFile); !problem.empty()) {
    Refuse("The task file '" + path.string() + "' cannot be run: " + problem + ": '" + task.LogFile + "'");
    return kRunFailed;
  }
  if (SameFile(task.LogFile, task.TargetDbPath)) {
    // Log lines written into the Access file would damage it.
    Refuse("the task's log file " + task.LogFile + " is its Access database");
    return kRunFailed;
  }
  Module1::Reset();
  LoadTaskIntoModule1(task);
  Module1::TaskFileVersion = file.Version;
  const TaskLog log(task.LogFile);
  if (!std::filesystem::exists(task.LogFile, ec)) log.RunHeader(argument);
  log.Start();
  if (!file.Error.empty()) {
    log.Failure(file.Error);
    return kRunFailed;
  }
  if (!std::filesystem::path(task.TargetDbPath).is_absolute()) {
    log.Failure("The task file '" + path.string() +
                "' cannot be run: the Access database must be a full path, beginning with /: '" + task.TargetDbPath +
                "'");
    return kRunFailed;
  }
  // Nothing to convert is no reason to replace or touch the target.
  if (std::none_of(task.Tables.begin(), task.Tables.end(), [](const TableEntry& t) { return t.FieldCount > 0; })) {
    log.Failure("The task file '" + path.string() + "' lists no table with a column to convert: nothing was done");
    return kRunFailed;
  }

  bool append = task.Option == 1;
  if (append && !std::filesystem::exists(Module1::TargetDbPath, ec)) {
    append = false;
    log.Message("Cant append to the Access db : ' " + Module1::TargetDbPath + " ' ,database not exist");
    log.Message("Wizard created database : " + Module1::TargetDbPath);
  }

  MYSQL_CONNECTION& con = Module1::SourceConnectionRef();
  con.OpenConnection(Module1::MySqlHost, Module1::MySqlUser, Module1::MySqlPassword, Module1::MySqlDatabase,
                     Module1::MySqlPort, 0);
  if (con.State() != 0) {
    log.Failure("Conversion canceled, Reason : 'Connection failed With MySql  Database " + Module1::MySqlDatabase +
                "'" + (con.Error().Description().empty() ? "" : ": " + con.Error().Description()));
    Module1::SourceConnection.reset();
    return kRunFailed;
  }

  ConversionOptions options;
  options.TargetPath = Module1::TargetDbPath;
  // Appending opens the database with it; a new database that replaces a
  // password-protected file gets it.
  options.TargetPassword = Module1::TargetDbPassword;
  options.OverwriteAll = true;
  ConversionEvents events;
  events.Warning = [&](const std::string& text) { log.Message(text); };
  events.ConversionError = [&](const std::string& text) { log.Failure(text); };
  const ConversionResult result =
      append ? ConvertIntoExistingDatabase(options, events) : ConvertToNewDatabase(options, events);
  Module1::SourceConnection.reset();

  switch (result.Status) {
    case ConversionStatus::kDone:
      break;
    case ConversionStatus::kWrongPassword:
      log.Failure("Cant Connect to Access db " + Module1::TargetDbPath + ", invalid password");
      return kRunFailed;
    case ConversionStatus::kFileInUse:
      log.Failure("Could not use '" + Module1::TargetDbPath + "'; file already in use. ");
      return kRunFailed;
    case ConversionStatus::kCancelled:
    case ConversionStatus::kFailed:
      log.Failure(result.Message.empty() ? "The conversion stopped" : result.Message);
      return kRunFailed;
  }
  if (!result.Succeeded()) {
    log.Failure("Conversion finished with errors: " + std::to_string(result.TablesConverted) + " tables converted, " +
                std::to_string(result.TablesFailed) + " failed, " +
                std::to_string(static_cast<int64_t>(result.RowsRejected)) + " rows refused");
    return kRunFailed;
  }
  log.End();
  return kRunOk;
}

}  // namespace

int VornCmdConvert(const std::string& argument, const std::filesystem::path& folder, const M2ATaskMessageFn& message) {
  try {
    return Run(argument, folder, message);
  } catch (const std::exception& e) {
    std::cerr << "Quillory: the task stopped: " << EscapeControls(e.what()) << '\n' << std::flush;
    Module1::SourceConnection.reset();
    return kRunFailed;
  }
}

int VornCmdConvert(const std::string& argument, const M2ATaskMessageFn& message) {
  return VornCmdConvert(argument, AppFolder(), message);
}

void WriteTaskLogCreationHeader(const std::filesystem::path& logFile, const std::string& taskName,
                                const std::string& mysqlDatabase, const std::string& targetDbPath,
                                const std::vector<std::string>& convertedTables) {
  const std::string stars35(35, '*');
  std::string text = stars35 + "\r\nQuillory 3.0, " + EscapeControls(taskName) + "  log file\r\n" + stars35 +
                     "\r\nTask name              :" + EscapeControls(taskName) +
                     "\r\nConversion Type        : MySQL to Access\r\nTask Creation time     : " + Now() +
                     "\r\nSource MySQL database  : " + EscapeControls(mysqlDatabase) +
                     "\r\nTarget Access database : " + EscapeControls(targetDbPath) +
                     "\r\nselected tables to be converted:\r\n" + std::string(18, '*') + "\r\n";
  for (const std::string& t : convertedTables) text += EscapeControls(t) + "\r\n";
  text += "\r\n\r\n";
  WriteLog(logFile, text, true);
}

}  // namespace quillory
