/*
 * Runs one saved task from start to finish and turns the result into a process exit status. A run
 * reads and checks the task file, opens the source database, applies the options and the table and
 * column choices, and only then connects to the server, creates the database if needed and
 * converts. Progress comes back through callbacks on the engine and both connections, which write
 * to the log and count errors. Two members reset at the start of a run, the error count and the
 * log-failure flag, can turn a finished conversion into a failed status.
 */
#include "access2mysql/task_runner.h"

#include <QDateTime>
#include <QLocale>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "access2mysql/engine.h"
#include "access2mysql/statements.h"
#include "access2mysql/task_file.h"
#include "dbaccess/access_connection.h"
#include "dbaccess/conversion_direction.h"
#include "dbaccess/mysql_target.h"
#include "dbaccess/sql_text.h"
#include "platform/app_paths.h"
#include "tasks/task_files.h"

namespace quillory {

namespace {

// The current date and time in the system's short date form and a long time.
std::string Now() {
  // Read once, so that the date and the time belong to the same moment even when the call falls at
  // midnight.
  const QDateTime now = QDateTime::currentDateTime();
  const QLocale locale = QLocale::system();
  return (locale.toString(now.date(), QLocale::ShortFormat) + " " + now.time().toString("HH:mm:ss")).toStdString();
}

const std::string kStars(44, '*');

}  // namespace

Access2MySQLTaskRunner::Access2MySQLTaskRunner() = default;
Access2MySQLTaskRunner::~Access2MySQLTaskRunner() {
  // The engine holds bare pointers to connections this object owns, so a global reference left
  // behind would keep an engine whose connections are gone. The comparison leaves an engine set by
  // someone else in place.
  if (AccessToMySQLEngine == a2mCmdConv) AccessToMySQLEngine.reset();
}

// Needs a2mCmdConv to be set, which is why Fail makes an engine when there is none.
void Access2MySQLTaskRunner::Log(const std::string& text) {
  // Everything the log gets goes to standard error as well: the scheduler
  // mails it, and it is all there is when the log cannot be written.
  std::string plain = text;
  // Erasing one character drops the CR and keeps the LF: "a\r\nb" is found at 1, becomes "a\nb",
  // and the search goes on from 1.
  for (size_t at = plain.find("\r\n"); at != std::string::npos; at = plain.find("\r\n", at)) plain.erase(at, 1);
  std::cerr << plain << '\n' << std::flush;
  // LogInfo comes first in the condition, so writing is tried again for each text even after a
  // failure; the flag only keeps the notice from being repeated within a run.
  if (!a2mCmdConv->LogInfo(text, true) && !logFailed_) {
    logFailed_ = true;
    std::cerr << "Quillory: cannot write the task log " << a2mCmdConv->LogFilePath() << ": "
              << a2mCmdConv->LogError() << '\n'
              << std::flush;
  }
}

// Logs the reason and gives back the failed status, so that callers can end a run with "return
// Fail(...)". It may be called before CreateObjects, as the engine made here is enough for Log.
int Access2MySQLTaskRunner::Fail(const std::string& description) {
  if (!a2mCmdConv) a2mCmdConv = std::make_shared<Access2MySQL>();
  Log(description.empty() ? "An error occurred while processing task file" : description);
  return kTaskRunFailed;
}

// Ownership of the connections stays with this object; the engine gets bare pointers. The
// callbacks capture this, so the runner must stay alive and in place while they can be called.
void Access2MySQLTaskRunner::CreateObjects() {
  if (a2mCmdConv) return;
  a2mCmdConv = std::make_shared<Access2MySQL>();
  cmdAccessCon = std::make_unique<AccessConnection>();
  a2mCmdConv->SetAccessCon(cmdAccessCon.get());
  cmdMySQLcon = std::make_unique<MySQLConnection>();
  a2mCmdConv->SetMySQLCon(cmdMySQLcon.get());

  cmdAccessCon->onConnected = [this] { Log("Successfully connected to source access DB"); };
  // Run returns without logging when Connect fails, so this handler is what puts the reason in the
  // log.
  cmdAccessCon->onConnectionError = [this](const std::string& message) {
    Log("ERROR: Can't connect to source access DB, " + message);
    Log("Conversion aborted at: " + Now());
  };
  cmdMySQLcon->Connected = [this] { Log("Successfully connected to MySQL"); };
  cmdMySQLcon->ConnectionError = [this](const std::string& message) {
    Log("ERROR: Can't connect to MySQL, " + message);
    Log("Conversion aborted at: " + Now());
  };
  a2mCmdConv->ConversionStarted = [this] { Log("Conversion Started at: " + Now()); };
  a2mCmdConv->TableConverted = [this](const std::string& table) { Log(table + " Table Converted, " + Now()); };
  a2mCmdConv->ConversionError = [this](const std::string& message) {
    // A run that reaches its end with even one such error still exits with kTaskRunFailed.
    ++conversionErrors_;
    Log("Error: " + message);
  };
  a2mCmdConv->ConversionFinished = [this] { Log("Conversion Finished at: " + Now()); };
  a2mCmdConv->Note = [this](const std::string& text) { Log(text); };
}

int Access2MySQLTaskRunner::DunCmdConvert(const std::string& argument, const std::filesystem::path& folder,
                                         const TaskMessageFn& message) {
  conversionErrors_ = 0;
  logFailed_ = false;
  const int status = Run(argument, folder, message);
  // Only a success is downgraded by an unwritable log; a more telling status such as
  // kTaskRunOutdated is kept.
  return status == kTaskRunOk && logFailed_ ? kTaskRunFailed : status;
}

int Access2MySQLTaskRunner::Run(const std::string& argument, const std::filesystem::path& folder,
                                const TaskMessageFn& message) {
  try {
    ConversionDirection = 1;
    const std::filesystem::path path = TaskFilePath(folder, argument);
    std::error_code ec;
    // With the error code overload a missing or unreadable path gives false instead of throwing,
    // and so ends as a bad command line.
    if (!std::filesystem::is_regular_file(path, ec)) {
      if (message) message("Command line is not correct ", 1, 3);
      return kTaskRunBadCommandLine;
    }
    // Until the log path is known, failures go to standard error only.
    const std::string inFile = "The task file " + path.string() + " cannot be used: ";
    Access2MySQLTaskRead file;
    try {
      file = ReadAccess2MySQLTaskFile(path);
    } catch (const std::length_error& e) {
      return Fail(inFile + e.what());
    }
    if (!file.ItemsRead) return Fail(inFile + file.Error);
    // Tested before file.Error, so a task of an older version with a malformed table line is
    // reported as outdated, not as broken. "version=3.0" passes; "version=2.0" has no 3 and is
    // refused.
    if (file.Version.find("version") == std::string::npos || file.Version.find('3') == std::string::npos) {
      if (message) {
        message("Can't process task \"" + argument +
                    "\", This task was created using an earlier version of Quillory, Please recreate this task "
                    "using the current version.",
                1, 2);
      }
      return kTaskRunOutdated;
    }
    if (!file.Error.empty()) return Fail(inFile + file.Error);
    const Access2MySQLTask& task = file.Task;
    {
      std::error_code ec;
      // Compares the files themselves, not the spelling of the paths, so a link to the database is
      // caught too. It has to come before SetLogFilePath, or log lines would be written into the
      // source database. A log that does not exist yet passes.
      if (!task.LogFile.empty() && std::filesystem::equivalent(task.LogFile, task.DBPath, ec)) {
        return Fail(inFile + "its log file " + task.LogFile + " is its Access database");
      }
    }

    CreateObjects();
    Access2MySQL& engine = *a2mCmdConv;
    engine.SetLogFilePath(task.LogFile);
    cmdAccessCon->DBPath(task.DBPath);
    cmdAccessCon->Password(task.DBPassword);
    cmdMySQLcon->SetDbName(task.DbName);
    cmdMySQLcon->SetHost(task.Host);
    cmdMySQLcon->SetPassword(task.Password);
    cmdMySQLcon->SetPort(task.Port);
    cmdMySQLcon->SetUsername(task.Username);

    Log("\r\n\r\n" + kStars + "\r\nQuillory 3.0, Scheduled Conversion Log \r\n" + kStars +
        "\r\nTask name             :" + argument + "\r\nConversion Type       : Access to MySQL \r\n" +
        "Source Access database: " + cmdAccessCon->DBPath() + "\r\nTarget MySQL database : " +
        cmdMySQLcon->DbName() + "\r\nConversion Time       : " + Now() + "\r\n" + kStars + "\r\n\r\n");

    // A named pipe or a device would make the reader wait for ever.
    if (struct stat st {}; ::stat(task.DBPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      Log("ERROR: Can't connect to source access DB, " + task.DBPath + " is not a file");
      Log("Conversion aborted at: " + Now());
      return kTaskRunFailed;
    }
    if (!cmdAccessCon->Connect()) return kTaskRunFailed;

    engine.Tables()->ClearAll();
    engine.ReadTables();

    // Held back until the log is set up, so that a bad option is reported in the task's own log.
    if (!file.OptionError.empty()) return Fail(file.OptionError);
    engine.SetReplaceSymbols(task.ReplaceSymbols);
    engine.SetGarbageSymbols(task.GarbageSymbols);
    engine.SetSymbolReplaceString(task.SymbolReplaceString);
    engine.SetAppendToDB(task.AppendToDB);
    engine.SetOverwriteAccessDB(task.OverwriteAccessDB);
    engine.SetOverwriteTables(task.OverwriteTables);
    engine.SetDefinitionOnly(task.DefinitionOnly);
    engine.SetTableType(task.TableType);
    engine.SetColumnNameCasing(task.ColumnNameCasing);
    engine.SetConvertNullToEmpty(task.ConvertNullToEmpty);
    engine.SetConvertNullToZero(task.ConvertNullToZero);
    // A task file written by hand may name one of the server's own databases.
    if (const std::string refused = engine.CheckTargetDatabase(task.DbName); !refused.empty()) {
      Log("Error: " + refused);
      Log("Conversion aborted at: " + Now());
      return kTaskRunFailed;
    }

    std::vector<std::string> names;
    for (const auto& slot : task.ConvertedTables) names.push_back(slot.TableName);
    names.emplace_back();
    engine.LoadTablesData(names, true, false);

    for (const auto& slot : task.ConvertedTables) {
      auto table = engine.Tables()->Item(slot.TableName);
      // One missing table ends the whole run, at a point where this run has not yet connected to
      // the server.
      if (!table) return Fail("The table '" + slot.TableName + "' of the task is not in the source database");
      table->SetTargetName(slot.TargetName);
      table->SetDateTimeType(slot.DateTimeType);
      table->SetConvertIndexes(slot.ConvertIndexes);
    }
    // Without the separator the column selection stays as LoadTablesData left it.
    if (file.FieldsFound) {
      if (!file.FieldsError.empty()) return Fail(file.FieldsError);
      for (const auto& slot : task.ConvertedTables) {
        // Needs no null check: the loop above has already returned if a table was missing.
        auto table = engine.Tables()->Item(slot.TableName);
        for (const auto& name : slot.FieldNames) {
          try {
            table->Fields()->Item(name)->SetSelected(true);
          } catch (const CollectionError&) {
            return Fail("The column '" + name + "' of the table '" + slot.TableName +
                        "' of the task is not in the source database");
          }
        }
      }
    }

    if (!cmdMySQLcon->Connect(task.Port, task.Host, task.Username, task.Password)) return kTaskRunFailed;

    std::string create = "Create Database if not exists " + QuoteIdentifier(task.DbName);
    // Added only for servers that know utf8mb4, since others would reject the statement. An
    // existing database keeps its own character set.
    if (a2m::ParseServerVersion(cmdMySQLcon->ServerVersion()).HasUtf8mb4()) create += " CHARACTER SET utf8mb4";
    cmdMySQLcon->MysqlCnn->Execute(create);
    // UseDatabase is tried only when the CREATE went through, and the reason below is taken from
    // whichever of the two failed.
    if (cmdMySQLcon->MySQLerr->Number() != 0 || !engine.UseDatabase()) {
      const std::string why =
          cmdMySQLcon->MySQLerr->Number() != 0 ? cmdMySQLcon->MySQLerr->Description() : engine.LastError();
      Log("Error: the database '" + task.DbName + "' cannot be created or used: " + why);
      Log("Conversion aborted at: " + Now());
      return kTaskRunFailed;
    }

    // Conflicts do not stop the run; it goes on after the conflicting tables are excluded.
    if (engine.CheckTableType() != "OK") engine.ExcludeConflictedTables();
    AccessToMySQLEngine = a2mCmdConv;
    engine.Convert();
    // The log tells what went wrong; the exit status tells cron that something did.
    return conversionErrors_ == 0 ? kTaskRunOk : kTaskRunFailed;
  } catch (const std::exception& e) {
    // Also reached by exceptions thrown before the log path is known.
    return Fail(e.what());
  }
}

int DunCmdConvert(const std::string& argument, const TaskMessageFn& message) {
  // The engine and connections live until the program ends.
  static Access2MySQLTaskRunner* runner = new Access2MySQLTaskRunner();
  return runner->DunCmdConvert(argument, AppFolder(), message);
}

}  // namespace quillory
