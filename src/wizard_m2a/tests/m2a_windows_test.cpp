// The MySQL-to-Access wizard driven through its windows against the test
// server: connection, table and column selection, target, run, summary and
// report, with the Access files read back.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QRadioButton>
#include <QTabWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "jet/tests/test_files.h"
#include "jet/write/writer.h"
#include "mysql2access/module1.h"
#include "mysql2access/saved_connections.h"
#include "mysql2access/task_file.h"
#include "mysql2access/task_runner.h"
#include "platform/file_text.h"
#include "shell/entry_points.h"
#include "shell/frm_main.h"
#include "tasks/task_files.h"
#include "ui/desktop.h"
#include "ui/program.h"
#include "ui/task_registration.h"
#include "wizard_m2a/frm_vorn1.h"
#include "wizard_m2a/frm_vorn2.h"
#include "wizard_m2a/frm_vorn3.h"
#include "wizard_m2a/frm_vorn4.h"
#include "wizard_m2a/tests/vorn_test_env.h"
#include "wizard_m2a/vorn_wizard.h"

using namespace quillory;
using namespace quillory::test;

namespace {

// Gives the texts in list order, so that one comparison checks the content and the order of a list
// together.
QStringList Items(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// The match is exact, letter case included, and the first hit counts. Without a hit the result is
// -1, which callers have to check before using it as a row.
int FindItem(const QListWidget* list, const QString& text) {
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->text() == text) return i;
  }
  return -1;
}

// Reads the bytes as UTF-8, so names with accents compare correctly and a failed QCOMPARE prints
// them readably.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Where the other Access readers read `file` differently from ours (the
// comparison's exit status and output); empty when they all agree.
QString OtherReadersDisagree(const QString& file) {
  QProcess compare;
  // Error output is merged into the normal output, so the text returned on a failure also holds
  // what the script wrote to stderr.
  compare.setProcessChannelMode(QProcess::MergedChannels);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // In UTC, date values that the script formats do not depend on the time zone of the machine
  // running the test.
  env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
  compare.setProcessEnvironment(env);
  compare.start(QStringLiteral("node"), {QStringLiteral(QUILLORY_COMPARE_SCRIPT), QStringLiteral(QUILLORY_MDBDUMP), file});
  // The wait ends after two minutes. It also fails when the process could not be started, so a
  // machine without node gets this message too.
  if (!compare.waitForFinished(120000)) return QStringLiteral("the comparison did not finish");
  if (compare.exitCode() != 0) {
    return QStringLiteral("exit status %1: ").arg(compare.exitCode()) + QString::fromUtf8(compare.readAll());
  }
  return {};
}

}  // namespace

// Drives the four wizard windows by their widgets. The windows and Module1 are shared program
// state, so init and cleanup bring both back to the start around each test. A message box blocks
// the click that opened it; therefore its answers are handed to QUILLORY_WITH_MODALS or a
// ModalScript before that click, in the order in which the boxes will come. A test can leave a
// window open for cleanup to unload.
class VornWindowsTest : public QObject {
  Q_OBJECT

 private:
  TestServer server_;
  // Stays empty until initTestCase has reached the server, which cleanupTestCase uses to tell
  // whether there is a database to drop.
  std::string db_;
  // The work folder, which is also HOME during the tests, so the target file that frmVorn3
  // proposes lies here.
  QString tmp_;
  // The folder set as QUILLORY_HOME; the help file is placed in it.
  QString home_;
  // The exit statuses the program asked to end with. The handler set in init records them, and the
  // test process goes on.
  QList<int> ended_;
  // The addresses the program asked the desktop to open, recorded so that no browser starts.
  QList<QUrl> opened_;

  // Runs a statement on the test server (in the test's database unless
  // `inDb` is false).
  void Exec(const std::string& sql, bool inDb = true) {
    // Each call opens its own connection, so no session state passes from one statement to the
    // next. A failed QVERIFY2 in here leaves this helper alone; the test is marked as failed, but
    // its caller runs on.
    MYSQL_CONNECTION c;
    QVERIFY2(c.OpenConnection(server_.host, server_.user, server_.password, inDb ? db_ : "", server_.port) == 0,
             c.Error().Description().c_str());
    c.Execute(sql);
    QVERIFY2(c.Error().Number() == 0, (sql + ": " + c.Error().Description()).c_str());
  }

  // Returns the values as text, with NULL as "<null>", the same mark the rows read from Access
  // carry, so both sides can be compared cell by cell. If the connection fails the result is
  // empty, which shows up as a wrong row count in the caller.
  std::vector<std::vector<std::string>> MySqlRows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    MYSQL_CONNECTION c;
    if (c.OpenConnection(server_.host, server_.user, server_.password, db_, server_.port) != 0) return out;
    auto rs = c.Execute(sql);
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
      std::vector<std::string> row;
      for (int i = 0; i < rs->FieldCount(); ++i) {
        SqlValue v = rs->Fields(i).Value();
        row.push_back(v.IsNull() ? "<null>" : v.Text());
      }
      out.push_back(row);
    }
    return out;
  }

  // Removes a file of that name left by an earlier test and returns the path without creating
  // anything. A test can therefore use it for a target that must not exist yet.
  QString TmpFile(const QString& name) {
    const QString path = QDir(tmp_).filePath(name);
    QFile::remove(path);
    return path;
  }

  // frmVorn1 with the test server's account typed in.
  frmVorn1& TypeServer() {
    // Vorn1() hands out the window that ShowFrmVorn1 has just shown, so callers that hold an
    // earlier reference see the same boxes refilled.
    ShowFrmVorn1();
    frmVorn1& w = Vorn1();
    w.txtHost->setText(Q(server_.host));
    w.txtPort->setText(QString::number(server_.port));
    w.txtUser->setText(Q(server_.user));
    w.txtPW->setText(Q(server_.password));
    return w;
  }

  // Connects, picks the test database and goes on to frmVorn2.
  bool ToTables() {
    // Returns a bool instead of checking by itself, since a QVERIFY in a helper would not stop the
    // calling test. The callers wrap the call in QVERIFY.
    frmVorn1& w = TypeServer();
    w.cmdConnect->click();
    // The database list is enabled once the connection stands, so a disabled list means that
    // Connect failed.
    if (!w.listDb->isEnabled()) return false;
    w.listDb->setEditText(Q(db_));
    w.cmdNext->click();
    return Vorn2().isVisible();
  }

  // Moves the named tables to the selected list, in that order.
  void Select(const QStringList& tables) {
    // The row is looked up again for each table, because moving one shifts the rows of those
    // behind it. The order of the names matters: it becomes the order of the selected list and of
    // the run.
    frmVorn2& w = Vorn2();
    for (const QString& t : tables) {
      const int row = FindItem(w.lstAll, t);
      QVERIFY2(row >= 0, qPrintable(t));
      w.lstAll->setCurrentRow(row);
      w.cmdRightOne->click();
    }
  }

  // From the start to frmVorn3 with the tables selected.
  bool ToTarget(const QStringList& tables) {
    // The state after a successful call: the server is connected, the tables are chosen and
    // frmVorn3 shows its proposed target. No file has been written yet.
    if (!ToTables()) return false;
    Select(tables);
    Vorn2().cmdNext->click();
    return Vorn3().isVisible();
  }

 private slots:
  void initTestCase() {
    QVERIFY2(server_.FromEnvironment(), "QUILLORY_TEST_MYSQL_* are not set; run the tests through scripts/test.sh");
    const QString base = qEnvironmentVariable("QUILLORY_TEST_TMP", QDir::tempPath() + "/quillory-vorn-windows");
    tmp_ = QDir(base).filePath(QStringLiteral("work"));
    // Files from an earlier run of the tests would otherwise be taken for results of this one.
    QDir(tmp_).removeRecursively();
    QVERIFY(QDir().mkpath(tmp_));
    home_ = QDir(base).filePath(QStringLiteral("home"));
    QDir(home_).removeRecursively();
    QVERIFY(QDir().mkpath(home_));
    // Both variables are set before the first window is opened. QUILLORY_HOME leads to the
    // program's folder with the saved connections and the help file, and HOME to the folder
    // proposed for targets and reports.
    qputenv("QUILLORY_HOME", home_.toLocal8Bit());
    QFile help(QDir(home_).filePath(QString::fromLatin1(kHelpFileName)));
    QVERIFY(help.open(QIODevice::WriteOnly));
    help.write("<html></html>");
    help.close();
    qputenv("HOME", tmp_.toLocal8Bit());

    // The process number keeps two test runs on the same server apart. Numbers are used again in
    // time, so a database of that name is dropped first.
    db_ = "qvw_" + std::to_string(::getpid());
    // The connection must not name the database here, as it does not exist yet.
    Exec("DROP DATABASE IF EXISTS `" + db_ + "`", false);
    Exec("CREATE DATABASE `" + db_ + "` CHARACTER SET utf8mb4", false);
    Exec("CREATE TABLE customers (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(50) NOT NULL, "
         "balance DECIMAL(10,2), born DATE, note TEXT, secret VARCHAR(20), UNIQUE KEY uq_name (name))");
    // The rows hold the awkward values: a line break in a text, a leap day, a negative amount,
    // letters outside ASCII, the euro sign, which Latin-1 lacks, and a row with NULL wherever the
    // table allows it. The ids become 1, 2 and 3.
    Exec("INSERT INTO customers (name, balance, born, note, secret) VALUES "
         "('Ann', 12.50, '1980-02-29', 'first\\nline', 's1'), ('Bj\xC3\xB8rn', NULL, NULL, NULL, NULL), "
         "('Chlo\xC3\xA9 \xE2\x82\xAC', -3.75, '2001-12-31', 'x', 's3')");
    Exec("CREATE TABLE orders (id INT PRIMARY KEY, customer_id INT, placed DATETIME, qty SMALLINT, "
         "KEY k_customer (customer_id))");
    // Row 11 has no date and no quantity. Together with the three customers this makes the five
    // records that several tests count.
    Exec("INSERT INTO orders VALUES (10, 1, '2020-01-02 03:04:05', 7), (11, 3, NULL, NULL)");
    // Tables also found in the Access fixture jet4/indexTest.mdb.
    Exec("CREATE TABLE Table1 (id INT PRIMARY KEY, data VARCHAR(50))");
    // These texts tell rows that came from MySQL from the rows the fixture holds under the same
    // table name.
    Exec("INSERT INTO Table1 VALUES (100, 'from mysql'), (101, 'again')");
    Exec("CREATE TABLE Table2 (id INT PRIMARY KEY, data VARCHAR(50))");
    Exec("INSERT INTO Table2 VALUES (200, 'not wanted')");
    // Large enough that a run is still copying when Cancel comes.
    Exec("CREATE TABLE big (id INT PRIMARY KEY, payload VARCHAR(100))");
    Exec("INSERT INTO big VALUES (1, REPEAT('p', 60))");
    // Each pass copies the table onto itself with the ids moved up by the highest one, so the key
    // stays unique: 1, then 1 to 2, then 1 to 4. After 15 passes there are 32768 rows.
    for (int i = 0; i < 15; ++i) Exec("INSERT INTO big SELECT id + (SELECT MAX(id) FROM big), payload FROM big");
  }

  void cleanupTestCase() {
    // With an empty name initTestCase stopped before it made the database, and the statement would
    // have nothing to name.
    if (!db_.empty()) Exec("DROP DATABASE IF EXISTS `" + db_ + "`", false);
  }

  // Sets up what a test relies on: empty records of ends and opened addresses, messages shown as
  // windows so that a script can answer them, an empty Module1 and no remembered connections. A
  // saved connection left over would show the connections box that other tests expect to be
  // hidden.
  void init() {
    ended_.clear();
    opened_.clear();
    WizardFinished = false;
    MyMessage::SetChannel(MyMessage::Channel::Dialog);
    // Without this handler Finish would end the test process. It captures this test object, so
    // cleanup takes it out again.
    SetEndProgramHandler([this](int status) { ended_.append(status); });
    SetDesktopOpener([this](const QUrl& url) {
      opened_.append(url);
      return true;
    });
    Module1::Reset();
    QFile::remove(Q(SavedConnectionsFile().string()));
  }

  void cleanup() {
    // The windows are unloaded first, while the recording handlers are still in place, and the
    // handlers are taken out afterwards.
    QVERIFY(UnloadVornWizard());
    Module1::Reset();
    SetEndProgramHandler(nullptr);
    SetDesktopOpener(nullptr);
    // Windows may go only once the event loop runs, so the check is repeated for a while. A window
    // that still exists but is hidden is accepted.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                             [](QWidget* w) { return w->isVisible(); }));
  }

  // conn.zcx: five lines a record, every member back as written, owner only.
  void savedConnectionsRoundTrip() {
    const std::filesystem::path file = (tmp_ + "/conn.zcx").toStdString();
    // A record takes one line for each member, so line breaks inside a member have to be encoded.
    // The literal "%0A" and the lone percent sign check the opposite direction: text that merely
    // looks like an encoded character must come back unchanged.
    const std::vector<SavedConnection> records = {
        {"plain", "db.example.org", "root", "pw", "3306"},
        {"no password, no port", "localhost", "me", "", ""},
        {"line\nbreak", "h\r\nost", "50%0A off", "p%w\nd", "3307"},
        {"\xC3\xA9t\xC3\xA9", "::1", "u", "\xE2\x82\xAC uro", "1"},
    };
    std::string error;
    QVERIFY2(WriteSavedConnections(file, records, &error), error.c_str());
    struct stat st {};
    QCOMPARE(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. The records hold passwords,
    // hence owner only.
    QCOMPARE(st.st_mode & 0777, 0600u);
    const std::vector<SavedConnection> back = ReadSavedConnections(file);
    QCOMPARE(back.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      QCOMPARE(Q(back[i].Name), Q(records[i].Name));
      QCOMPARE(Q(back[i].Host), Q(records[i].Host));
      QCOMPARE(Q(back[i].User), Q(records[i].User));
      QCOMPARE(Q(back[i].Password), Q(records[i].Password));
      QCOMPARE(Q(back[i].Port), Q(records[i].Port));
    }
    // A file from elsewhere: a group of five empty lines is no record, and
    // the record after a record with an empty port keeps its place.
    jet::testing::WriteFileBytes(file.string(), "a\r\nh\r\nu\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nb\r\nh2\r\nu2\r\n\r\n9\r\n");
    // The lines have to be taken in groups of five. A reader that skipped empty lines one by one
    // would lose the empty password and port of the first record, and the 9 would no longer land
    // in the port of the second.
    const std::vector<SavedConnection> other = ReadSavedConnections(file);
    QCOMPARE(other.size(), size_t{2});
    QCOMPARE(Q(other[0].Name), QStringLiteral("a"));
    QCOMPARE(Q(other[0].Port), QString());
    QCOMPARE(Q(other[1].Name), QStringLiteral("b"));
    QCOMPARE(Q(other[1].Port), QStringLiteral("9"));
  }

  // A conn.zcx that is no file (a folder; a named pipe, whose opening
  // would wait for a writer for ever) or larger than any the program writes
  // is damaged: read as missing and never written over.
  void savedConnectionsThatAreNoFileAreDamaged() {
    const std::filesystem::path folder = TmpFile(QStringLiteral("folder.zcx")).toStdString();
    std::filesystem::create_directories(folder);
    const std::filesystem::path pipe = TmpFile(QStringLiteral("pipe.zcx")).toStdString();
    QCOMPARE(::mkfifo(pipe.c_str(), 0600), 0);
    // Records are added until the text has just passed the size limit. Its lines are short and
    // well formed, so size is the one thing wrong with it.
    const std::filesystem::path huge = TmpFile(QStringLiteral("huge.zcx")).toStdString();
    std::string text;
    while (text.size() <= kMaxSettingsFileBytes) text += "office\r\nhost\r\nuser\r\n\r\n3306\r\n";
    jet::testing::WriteFileBytes(huge.string(), text);
    // Should the pipe be opened after all, a writer that comes and goes
    // ends the wait, so that the test fails instead of hanging.
    std::atomic<bool> done{false};
    // Waits up to 100 times 50 ms, five seconds, for the checks below to finish, and steps in only
    // after that.
    std::thread unblock([&] {
      for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (done) return;
      // With O_NONBLOCK, opening a pipe for writing fails at once when nobody is reading it, so
      // this thread cannot hang itself.
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    });
    for (const std::filesystem::path& file : {folder, pipe, huge}) {
      QVERIFY_THROWS_EXCEPTION(DamagedFileError, ReadSavedConnections(file));
      // Adding has to read the existing records first, so it meets the same damage. It must throw
      // instead of starting a new file over the old one.
      QVERIFY_THROWS_EXCEPTION(DamagedFileError,
                               AddSavedConnection(file, SavedConnection{"n", "h", "u", "p", "1"}));
    }
    // Set before the join, so the thread ends after its current sleep of 50 ms and not after the
    // full five seconds.
    done = true;
    unblock.join();
    // The folder is still empty, the pipe still a pipe and the large file unchanged, so the
    // refused additions wrote nothing to them.
    QVERIFY(std::filesystem::is_directory(folder) && std::filesystem::is_empty(folder));
    QVERIFY(std::filesystem::is_fifo(pipe));
    QCOMPARE(jet::testing::ReadFileBytes(huge.string()), text);
  }

  // A damaged conn.zcx (a line longer than any the program writes) is read
  // as missing, with a message naming it, and the window opens.
  void damagedSavedConnectionsAreReadAsMissing() {
    // The third line is one byte over the limit for a line, while the record is otherwise
    // complete.
    const std::string text = "office\r\nhost\r\n" + std::string(kMaxTaskLineBytes + 1, 'u') + "\r\n\r\n3306\r\n";
    jet::testing::WriteFileBytes(SavedConnectionsFile().string(), text);
    QVERIFY_THROWS_EXCEPTION(DamagedFileError, ReadSavedConnections(SavedConnectionsFile()));
    QString seen;
    // The file is read while the window is being shown, so the message comes from within this call
    // and needs its answer ready.
    QUILLORY_WITH_MODALS({Answer("cmdOK", &seen)}, ShowFrmVorn1());
    QCOMPARE(seen, QStringLiteral("The file %1 is damaged (a line is longer than 1048576 characters); Quillory goes "
                                  "on as if it were missing.")
                       .arg(Q(SavedConnectionsFile().string())));
    QVERIFY(Vorn1().isVisible());
    // No record could be read, so there is nothing to choose from and the box stays hidden.
    QVERIFY(Vorn1().combconnections->isHidden());
  }

  // frmVorn1's checks and messages.
  void serverWindowChecks() {
    struct Case {
      const char* what;
      QString port;
      std::string password;
      bool connect;
      QString database;  // typed in listDb after connecting (null: left as is)
      const char* message;  // start of the expected message
    };
    const std::string pw = server_.password;
    // The cases follow the order in which a user can go wrong: Next without a connection, a bad
    // port, a refused login, then the database name. The port is limited to 1 to 65535, so 0 and
    // 65536 stand just outside both ends.
    const Case cases[] = {
        {"next before connect", QString::number(server_.port), pw, false, QString(),
         "Please Connect to MySQL Server first"},
        {"port not a number", QStringLiteral("33o6"), pw, true, QString(), "The port number must be a number"},
        {"port zero", QStringLiteral("0"), pw, true, QString(), "The port number must be a number"},
        {"port too large", QStringLiteral("65536"), pw, true, QString(), "The port number must be a number"},
        {"wrong password", QString::number(server_.port), pw + "-wrong", true, QString(), "Access denied"},
        {"database not chosen", QString::number(server_.port), pw, true, QString(),
         "Please select Mysql database or type its name"},
        {"database empty", QString::number(server_.port), pw, true, QStringLiteral(""),
         "Please select Mysql database or type its name"},
        {"database missing", QString::number(server_.port), pw, true, QStringLiteral("no_such_db_qvw"),
         "Unknown database"},
    };
    for (const Case& c : cases) {
      frmVorn1& w = TypeServer();
      w.txtPort->setText(c.port);
      w.txtPW->setText(Q(c.password));
      QString seen;
      if (c.connect) {
        // Whether the case gets as far as a connection follows from its message, as a missing or
        // unknown database is found out only after connecting.
        const bool connects = QString::fromLatin1(c.message).startsWith(QStringLiteral("Please select")) ||
                              QString::fromLatin1(c.message).startsWith(QStringLiteral("Unknown"));
        if (connects) {
          w.cmdConnect->click();
          QVERIFY2(w.listDb->isEnabled(), c.what);
          QVERIFY2(w.listDb->findText(Q(db_)) >= 0, c.what);
          QCOMPARE(w.listDb->currentText(), QString::fromLatin1(kSelectDbText));
          // QStringLiteral("") is empty but not null. The case "database empty" therefore clears
          // the box, while the null of "database not chosen" leaves the prompt text in it.
          if (!c.database.isNull()) w.listDb->setEditText(c.database);
          QUILLORY_WITH_MODALS({Answer("cmdOK", &seen)}, w.cmdNext->click());
        } else {
          QUILLORY_WITH_MODALS({Answer("cmdOK", &seen)}, w.cmdConnect->click());
          // After a refused Connect the list stays locked and the button can be pressed again.
          QVERIFY2(!w.listDb->isEnabled(), c.what);
          QVERIFY2(w.cmdConnect->isEnabled(), c.what);
        }
      } else {
        QUILLORY_WITH_MODALS({Answer("cmdOK", &seen)}, w.cmdNext->click());
      }
      // Only the start is compared, because the server adds details such as the account to its own
      // messages.
      QVERIFY2(seen.startsWith(QString::fromLatin1(c.message)), qPrintable(QString::fromLatin1(c.what) + ": " + seen));
      QVERIFY2(w.isVisible(), c.what);
      QVERIFY2(!Vorn2().isVisible(), c.what);
      // Each case begins with a new window, so a connection or typed text from the case before
      // cannot help it along.
      QVERIFY(UnloadVornWizard());
      Module1::Reset();
    }

    // A mistyped password, then the right one: the same window connects.
    frmVorn1& w = TypeServer();
    w.txtPW->setText(Q(pw + "-wrong"));
    // The window is kept after the failure, and the second Connect below must not be held up by
    // the first one's error.
    QUILLORY_WITH_MODALS({Answer("cmdOK")}, w.cmdConnect->click());
    w.txtPW->setText(Q(pw));
    w.cmdConnect->click();
    QVERIFY(w.listDb->isEnabled());
    QVERIFY(w.listDb->findText(Q(db_)) >= 0);
  }

  // Next stores the account the connection was made with, not the boxes as
  // edited after Connect: a task saved later must reach the same server.
  void nextStoresTheConnectedServer() {
    frmVorn1& w = TypeServer();
    // The blanks around the host are typed on purpose. The stored host is compared with the plain
    // name further down, so they have to be trimmed.
    w.txtHost->setText(QStringLiteral("  ") + Q(server_.host) + QStringLiteral(" "));
    w.cmdConnect->click();
    QVERIFY(w.listDb->isEnabled());
    // Connect has already gone through. Were Next to read the boxes again, these values would end
    // up in the task and its runs would fail to connect.
    w.txtHost->setText(QStringLiteral("elsewhere.invalid"));
    w.txtUser->setText(QStringLiteral("nobody"));
    w.txtPW->setText(QStringLiteral("not-the-password"));
    w.txtPort->setText(QStringLiteral("1"));
    w.listDb->setEditText(Q(db_));
    w.cmdNext->click();
    QVERIFY(Vorn2().isVisible());
    // Builds the task from what Next put into Module1, in the way a saved task gets its account.
    const MySQL2AccessTask task = TaskFromModule1("x.log", true);
    QCOMPARE(Q(task.MySqlHost), Q(server_.host));
    QCOMPARE(Q(task.MySqlUser), Q(server_.user));
    QCOMPARE(Q(task.MySqlPassword), Q(server_.password));
    QCOMPARE(task.MySqlPort, server_.port);
    QCOMPARE(Q(task.MySqlDatabase), Q(db_));
    // The stored account connects.
    MYSQL_CONNECTION c;
    QVERIFY2(c.OpenConnection(task.MySqlHost, task.MySqlUser, task.MySqlPassword, task.MySqlDatabase,
                              task.MySqlPort) == 0,
             c.Error().Description().c_str());
  }

  // Remembered connections through the window: saved on Next, listed and
  // picked again, updated under the same name, cleared.
  void rememberedConnections() {
    frmVorn1& w = TypeServer();
    QVERIFY(w.combconnections->isHidden());
    w.chkremember->setChecked(true);
    w.cmdConnect->click();
    w.listDb->setEditText(Q(db_));
    // The name question comes up from within Next because chkremember is ticked. The script checks
    // the proposed name, types another and saves.
    QUILLORY_WITH_MODALS({[](QWidget* d) {
                           auto* name = d->findChild<QLineEdit*>(QStringLiteral("txtConnectionName"));
                           QVERIFY(name != nullptr);
                           QCOMPARE(name->text(), QStringLiteral("Default"));
                           Shot(d);
                           name->setText(QStringLiteral("test server"));
                           d->findChild<QPushButton*>(QStringLiteral("cmdSave"))->click();
                         }},
                         w.cmdNext->click());
    QVERIFY(Vorn2().isVisible());
    Shot(&Vorn2());
    std::vector<SavedConnection> saved = ReadSavedConnections(SavedConnectionsFile());
    QCOMPARE(saved.size(), size_t{1});
    QCOMPARE(Q(saved[0].Name), QStringLiteral("test server"));
    // The password comes back as it was typed, after the trip through the file.
    QCOMPARE(Q(saved[0].Password), Q(server_.password));
    struct stat st {};
    QCOMPARE(::stat(SavedConnectionsFile().c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);

    // Back and Next again: not asked a second time.
    Vorn2().cmdBack->click();
    QVERIFY(w.isVisible());
    QVERIFY(w.combconnections->isVisible());
    QCOMPARE(w.combconnections->count(), 1);
    // No script is ready for this click, so a second name question would find no answer. The
    // window has to remember that this connection is saved.
    w.cmdNext->click();
    QVERIFY(Vorn2().isVisible());
    Vorn2().cmdBack->click();

    // Picking the remembered connection fills the boxes.
    w.cmddisconnect->click();
    w.txtHost->clear();
    w.txtPW->clear();
    w.txtPort->clear();
    w.combconnections->setCurrentIndex(0);
    // Qt sends activated for a choice made by the user and not for setCurrentIndex, so the signal
    // is emitted by hand to run the code that fills the boxes.
    emit w.combconnections->activated(0);
    QCOMPARE(w.txtHost->text(), Q(server_.host));
    QCOMPARE(w.txtPW->text(), Q(server_.password));
    QCOMPARE(w.txtPort->text(), QString::number(server_.port));
    Shot(&w, QStringLiteral("frmVorn1-connections"));

    // The same name again updates the record; another name adds one.
    w.cmdConnect->click();
    w.listDb->setEditText(Q(db_));
    // The name is changed after Connect, and the saved record has the changed name. A remembered
    // connection thus takes the text of the boxes, unlike Module1, which gets the account that
    // connected.
    w.txtUser->setText(QStringLiteral("someone"));
    QUILLORY_WITH_MODALS({[](QWidget* d) {
                           d->findChild<QLineEdit*>(QStringLiteral("txtConnectionName"))->setText("test server");
                           d->findChild<QPushButton*>(QStringLiteral("cmdSave"))->click();
                         }},
                         w.cmdNext->click());
    saved = ReadSavedConnections(SavedConnectionsFile());
    // The typed name equals that of the existing record, so that one is rewritten and the count
    // stays at one.
    QCOMPARE(saved.size(), size_t{1});
    QCOMPARE(Q(saved[0].User), QStringLiteral("someone"));
    Vorn2().cmdBack->click();
    // A name differing in letter case only is another connection.
    w.cmddisconnect->click();
    // The server's own user is put back, since the wizard has to connect again before it can go
    // on.
    w.txtUser->setText(Q(server_.user));
    w.cmdConnect->click();
    QVERIFY(w.listDb->isEnabled());
    w.listDb->setEditText(Q(db_));
    QUILLORY_WITH_MODALS({[](QWidget* d) {
                           d->findChild<QLineEdit*>(QStringLiteral("txtConnectionName"))->setText("Test Server");
                           d->findChild<QPushButton*>(QStringLiteral("cmdSave"))->click();
                         }},
                         w.cmdNext->click());
    saved = ReadSavedConnections(SavedConnectionsFile());
    QCOMPARE(saved.size(), size_t{2});
    // The new record goes behind the existing one, which keeps its place.
    QCOMPARE(Q(saved[1].Name), QStringLiteral("Test Server"));
    Vorn2().cmdBack->click();

    // Clearing asks first.
    QUILLORY_WITH_MODALS({Answer("cmdNo")}, w.Label1_Click());
    QVERIFY(std::filesystem::exists(SavedConnectionsFile()));
    QUILLORY_WITH_MODALS({Answer("cmdYes")}, w.Label1_Click());
    // Clearing removes the file itself instead of leaving an empty one.
    QVERIFY(!std::filesystem::exists(SavedConnectionsFile()));
    QCOMPARE(w.combconnections->count(), 0);
  }

  // frmVorn2 and frmVornAdvanced: moves, counters, column marks, options.
  void tableWindowChecks() {
    QVERIFY(ToTables());
    frmVorn2& w = Vorn2();
    const int total = w.lstAll->count();
    // The five tables made in initTestCase: customers, orders, Table1, Table2 and big.
    QCOMPARE(total, 5);
    QCOMPARE(w.lblTablesCount->text(), QStringLiteral("Available Tables = 5"));
    QString seen;
    QUILLORY_WITH_MODALS({Answer("cmdOK", &seen)}, w.cmdNext->click());
    QCOMPARE(seen, QStringLiteral("Select at least one table to convert."));
    QUILLORY_WITH_MODALS({Answer("cmdOK", &seen)}, w.cmdAdvanced->click());
    QCOMPARE(seen, QStringLiteral("Select at least one table to convert."));

    // A double click moves a table; the available list highlights the item
    // that took its place.
    const int row = FindItem(w.lstAll, QStringLiteral("customers"));
    // The item after the moved one takes its row. If the moved item was the last, the one before
    // it is expected instead.
    const QString follower = w.lstAll->item(row + 1 < total ? row + 1 : row - 1)->text();
    QListWidgetItem* item = w.lstAll->item(row);
    w.lstAll->setCurrentItem(item);
    emit w.lstAll->itemDoubleClicked(item);
    QCOMPARE(Items(w.lstSelected), QStringList{QStringLiteral("customers")});
    QCOMPARE(w.lstAll->currentItem()->text(), follower);
    QCOMPARE(w.lblSelectedTables->text(), QStringLiteral("Selected Tables = 1"));
    w.cmdRightAll->click();
    QCOMPARE(w.lstAll->count(), 0);
    w.cmdRightOne->click();  // nothing left to move
    QCOMPARE(w.lstSelected->count(), 5);
    // The label still says 5 although the available list is empty, so it gives the number of
    // tables in the database and not of those left to choose.
    QCOMPARE(w.lblTablesCount->text(), QStringLiteral("Available Tables = 5"));
    w.cmdLeftAll->click();
    QCOMPARE(w.lstSelected->count(), 0);
    QCOMPARE(w.lblSelectedTables->text(), QStringLiteral("Selected Tables = 0"));
    Select({QStringLiteral("customers"), QStringLiteral("orders")});

    // Advanced: a table left without columns keeps the dialog on it.
    QUILLORY_WITH_MODALS(
        (std::vector<ModalScript::Action>{
            [&](QWidget* d) {
              // The first action works on the dialog while it is open. Clicks in it bring up two
              // messages, and these are answered by the second and third action in that order.
              auto* dialog = qobject_cast<frmVornAdvanced*>(d);
              QVERIFY(dialog != nullptr);
              Shot(dialog);
              QCOMPARE(Items(dialog->lstSelectedTables), (QStringList{"customers", "orders"}));
              QCOMPARE(Items(dialog->lstSelectedFields),
                       (QStringList{"id", "name", "balance", "born", "note", "secret"}));
              dialog->cmdNoneFields->click();
              dialog->lstSelectedTables->setCurrentRow(1);  // answered by the next action
              // The change of row was refused, so the current row is back on the table whose six
              // columns are still shown.
              QCOMPARE(dialog->lstSelectedTables->currentRow(), 0);
              QCOMPARE(dialog->lstSelectedFields->count(), 6);
              dialog->cmdOK->click();  // still none: the message again, the dialog stays
              QVERIFY(dialog->isVisible());
              dialog->cmdAllFields->click();
              // Row 5 is the column secret, as the rows count from 0. The mark has to last through
              // the change to the other table and back to Module1 on OK.
              dialog->lstSelectedFields->item(5)->setCheckState(Qt::Unchecked);  // secret
              dialog->lstSelectedTables->setCurrentRow(1);
              QCOMPARE(Items(dialog->lstSelectedFields), (QStringList{"id", "customer_id", "placed", "qty"}));
              dialog->chknull2empty->setChecked(true);
              dialog->chkindexes->setChecked(true);
              dialog->cmdOK->click();
            },
            Answer("cmdOK", &seen), Answer("cmdOK")}),
        w.cmdAdvanced->click());
    QCOMPARE(seen, QStringLiteral("At least one Column should be selected"));
    QVERIFY(Module1::NullToEmpty);
    QVERIFY(!Module1::NullToZero);
    // Six columns less the unticked one.
    QCOMPARE(Module1::TableEntries[0].SelectedFieldCount, int16_t{5});
    QVERIFY(!Module1::TableEntries[0].Fields[5].Selected);

    // The marks survive Next; a move afterwards reads all columns again.
    w.cmdNext->click();
    QVERIFY(Vorn3().isVisible());
    QCOMPARE(Module1::TableCount, int16_t{2});
    // Three customers and two orders. The count is taken from the server when going on to the
    // target window.
    QCOMPARE(Module1::TotalRecords, 5.0);
    QVERIFY(!Module1::TableEntries[0].Fields[5].Selected);
    // The proposed target is the database's name with .mdb in the home folder, and Module1 has the
    // same path as the box.
    const QString proposed = QDir(tmp_).filePath(Q(db_) + ".mdb");
    QCOMPARE(Vorn3().Text1->text(), proposed);
    QCOMPARE(Q(Module1::TargetDbPath), proposed);
    Vorn3().cmdBack->click();
    QVERIFY(w.isVisible());
    // Takes orders out again. Changing the selection makes the wizard read the columns anew, which
    // ticks secret once more.
    w.lstSelected->setCurrentRow(1);
    w.cmdLeftOne->click();
    w.cmdNext->click();
    QCOMPARE(Module1::TableCount, int16_t{1});
    QVERIFY(Module1::TableEntries[0].Fields[5].Selected);
    // One table and the blank entry behind it, which TableCount leaves out.
    QCOMPARE(Module1::TableEntries.size(), size_t{2});

    // Advanced again shows those fresh marks, and the options as OK left
    // them; after Cancel the next one shows the options as designed.
    Vorn3().cmdBack->click();
    auto checked = [](QListWidget* list) {
      int n = 0;
      for (int i = 0; i < list->count(); ++i) n += list->item(i)->checkState() == Qt::Checked ? 1 : 0;
      return n;
    };
    QUILLORY_WITH_MODALS({[&](QWidget* d) {
                           auto* dialog = qobject_cast<frmVornAdvanced*>(d);
                           QVERIFY(dialog != nullptr);
                           QCOMPARE(Items(dialog->lstSelectedTables), QStringList{QStringLiteral("customers")});
                           QCOMPARE(checked(dialog->lstSelectedFields), 6);
                           QVERIFY(dialog->chknull2empty->isChecked());
                           // A change that Cancel must drop: the next dialog has to show all six
                           // columns ticked again.
                           dialog->lstSelectedFields->item(0)->setCheckState(Qt::Unchecked);
                           dialog->cmdCancel->click();
                         }},
                         w.cmdAdvanced->click());
    QUILLORY_WITH_MODALS({[&](QWidget* d) {
                           auto* dialog = qobject_cast<frmVornAdvanced*>(d);
                           QVERIFY(dialog != nullptr);
                           QVERIFY(!dialog->chknull2empty->isChecked());
                           QVERIFY(dialog->chkAutonumber->isChecked() && dialog->chkindexes->isChecked());
                           QCOMPARE(checked(dialog->lstSelectedFields), 6);
                           // Enter is OK.
                           QTest::keyClick(dialog, Qt::Key_Return);
                           // The dialog may close a moment after the key, so the event loop gets
                           // up to two seconds.
                           const bool closed = QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, 2000);
                           // If Enter did not close the dialog, it is closed here. Otherwise it
                           // would stay open and the test would hang instead of failing.
                           if (!closed) dialog->reject();
                           QVERIFY(closed);
                         }},
                         w.cmdAdvanced->click());
    QVERIFY(!Module1::NullToEmpty);  // OK read the options of the new dialog

    // No column left, the message, then Cancel: the table keeps the columns
    // it had, so the conversion never gets a table without columns.
    QUILLORY_WITH_MODALS((std::vector<ModalScript::Action>{[&](QWidget* d) {
                                                             auto* dialog = qobject_cast<frmVornAdvanced*>(d);
                                                             QVERIFY(dialog != nullptr);
                                                             dialog->cmdNoneFields->click();
                                                             // OK is refused with the message, yet the untick has
                                                             // been made in the dialog by now. Cancel afterwards
                                                             // has to bring back the marks from before it opened.
                                                             dialog->cmdOK->click();  // answered next
                                                             QVERIFY(dialog->isVisible());
                                                             dialog->cmdCancel->click();
                                                           },
                                                           Answer("cmdOK", &seen)}),
                         w.cmdAdvanced->click());
    QCOMPARE(seen, QStringLiteral("At least one Column should be selected"));
    const TableEntry& kept = Module1::TableEntries[0];
    QCOMPARE(kept.SelectedFieldCount, kept.FieldCount);
    // The range ends at FieldCount and not at the end of the list, so an entry behind the real
    // columns does not take part.
    QVERIFY(std::all_of(kept.Fields.begin(), kept.Fields.begin() + kept.FieldCount,
                        [](const FieldEntry& f) { return f.Selected; }));
  }

  // The summary's opening sentence says success only when no table failed
  // and the run met no error, for a new database and for appending; a
  // table the user chose to keep is no failure. Names stay on one line.
  void summarySaysWhetherTheRunHadErrors_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("failedTable");
    QTest::addColumn<bool>("errorText");
    QTest::addColumn<QString>("opening");
    // The rows combine a new file (mode 1) and appending (mode 2) with a failed table and an error
    // text. Either one alone is enough for the opening with errors.
    QTest::newRow("new, clean") << 1 << false << false << QStringLiteral("Quillory has successfully converted: ");
    QTest::newRow("new, a table failed") << 1 << true << true << QStringLiteral("Quillory has converted, with errors: ");
    QTest::newRow("new, an error") << 1 << false << true << QStringLiteral("Quillory has converted, with errors: ");
    QTest::newRow("append, one kept") << 2 << false << false << QStringLiteral(" Quillory has successfuly Appended: ");
    QTest::newRow("append, a table failed") << 2 << true << false << QStringLiteral("Quillory has appended, with errors: ");
    QTest::newRow("append, an error") << 2 << false << true << QStringLiteral("Quillory has appended, with errors: ");
  }
  void summarySaysWhetherTheRunHadErrors() {
    QFETCH(int, mode);
    QFETCH(bool, failedTable);
    QFETCH(bool, errorText);
    QFETCH(QString, opening);
    // The line break must come out in the summary as a backslash and an n, because the text there
    // is built of lines.
    Module1::MySqlDatabase = "shop\nline";
    Module1::TargetDbPath = "/data/shop.mdb";
    Module1::TargetMode = static_cast<int16_t>(mode);
    // Three tables and the blank entry at the end; TableCount below leaves the blank one out.
    Module1::TableEntries.assign(4, TableEntry{});
    const char* names[] = {"done", "kept", "broken\ntable"};
    for (int i = 0; i < 3; ++i) {
      Module1::TableEntries[i].Name = names[i];
      Module1::TableEntries[i].Selected = true;
    }
    Module1::TableEntries[0].Converted = true;
    // The third table is converted unless the row wants it to fail. It is therefore the last item
    // of one of the two lists, which the final check uses.
    Module1::TableEntries[2].Converted = !failedTable;
    Module1::TableCount = 3;
    frmVorn3& run = Vorn3();
    // The summary takes failures and errors from frmVorn3, so they can be filled in here without a
    // run.
    run.FailedTables.clear();
    run.ConversionErrors.clear();
    if (failedTable) run.FailedTables.push_back("broken\ntable");
    if (errorText) run.ConversionErrors.push_back("Table 'x': 1 rows were refused by Access");
    frmVorn4& summary = Vorn4();
    summary.Load(false);
    const QString text = summary.lblFinish->text();
    QVERIFY2(text.startsWith(opening + "shop\\nline\nTo: /data/shop.mdb\n"), qPrintable(text));
    // The table "kept" is neither converted nor among the failed ones, and that makes it skipped.
    QCOMPARE(Items(summary.lstSkipped), QStringList{QStringLiteral("kept")});
    QCOMPARE(Items(failedTable ? summary.lstFailed : summary.lstConverted).last(), QStringLiteral("broken\\ntable"));
  }

  // Return and Enter on the summary press the button that has the focus.
  void summaryReturnPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("opens");  // the modal window it opens, or none
    // Qt has two codes, Key_Return for the main key and Key_Enter for the one on the number pad,
    // and a dialog has to handle both.
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
      const QString k = key == Qt::Key_Return ? QStringLiteral("Return") : QStringLiteral("Enter");
      QTest::newRow(qPrintable("Finish, " + k)) << QStringLiteral("cmdFinish") << key << QString();
      QTest::newRow(qPrintable("Help, " + k)) << QStringLiteral("cmdHelp") << key << QString();
      QTest::newRow(qPrintable("Save Report, " + k)) << QStringLiteral("cmdSaveReport") << key << QStringLiteral("cdl2");
      QTest::newRow(qPrintable("Schedule, " + k)) << QStringLiteral("save") << key << QStringLiteral("frmvorntasks");
    }
  }
  void summaryReturnPressesTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QString, opens);
    Module1::MySqlDatabase = "shop";
    // An empty run is enough here: no tables, just the blank entry.
    Module1::TableEntries.assign(1, TableEntry{});
    Module1::TableCount = 0;
    frmVorn4& summary = Vorn4();
    summary.Load(false);
    summary.show();
    summary.activateWindow();
    // A widget gets the keyboard focus only in the active window, so the checks of focusWidget
    // would fail before that.
    QVERIFY(QTest::qWaitForWindowActive(&summary));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(summary.cmdFinish));
    auto* b = summary.findChild<QPushButton*>(button);
    QVERIFY(b != nullptr);
    b->setFocus();
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(b));
    if (opens.isEmpty()) {
      QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
      // Finish ends the program with status 0. Help opens one address and must not end it, as it
      // would if Return went to Finish regardless of the focus.
      if (button == QLatin1String("cmdFinish")) {
        QCOMPARE(ended_, QList<int>{0});
      } else {
        QCOMPARE(opened_.size(), 1);
        QVERIFY(ended_.isEmpty());
      }
    } else {
      QString opened;
      QUILLORY_WITH_MODALS((std::vector<ModalScript::Action>{[&](QWidget* w) {
                             opened = w->objectName();
                             // Rejecting closes the dialog, so the key press that opened it can
                             // return and the name noted can be compared.
                             if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
                           }}),
                           QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key)));
      QCOMPARE(opened, opens);
      QVERIFY(ended_.isEmpty());
    }
    summary.hide();
  }

  // Advanced: clicking another table (mouse press and release on the list,
  // as a user does) while the shown one has no column ticked says so and
  // keeps the highlight on the table whose columns are shown; so do the
  // arrow keys. Once a column is ticked, the click shows the other table.
  void advancedHighlightNamesTheShownTable() {
    QVERIFY(ToTables());
    frmVorn2& w = Vorn2();
    Select({QStringLiteral("customers"), QStringLiteral("orders")});
    const QStringList customers{"id", "name", "balance", "born", "note", "secret"};
    const QStringList orders{"id", "customer_id", "placed", "qty"};
    // Reads the highlighted items instead of the current row. The two can differ in a list, and a
    // highlight on one table above the columns of another is what this test looks for.
    auto highlighted = [](QListWidget* list) {
      QStringList out;
      for (QListWidgetItem* item : list->selectedItems()) out << item->text();
      return out;
    };
    // Sends the press and the release to the viewport, where a list takes its mouse events, and
    // then lets the event loop run. A highlight that is put right only after the click is settled
    // by the time of the check.
    auto click = [](QListWidget* list, int row) {
      const QPoint at = list->visualItemRect(list->item(row)).center();
      QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
      QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
      QCoreApplication::processEvents();
    };
    QString first, second;
    QUILLORY_WITH_MODALS(
        (std::vector<ModalScript::Action>{
            [&](QWidget* d) {
              auto* dialog = qobject_cast<frmVornAdvanced*>(d);
              QVERIFY(dialog != nullptr);
              QListWidget* tables = dialog->lstSelectedTables;
              QCOMPARE(highlighted(tables), QStringList{QStringLiteral("customers")});
              dialog->cmdNoneFields->click();
              click(tables, 1);  // the message: answered by the next action
              QCOMPARE(tables->currentRow(), 0);
              QCOMPARE(highlighted(tables), QStringList{QStringLiteral("customers")});
              QCOMPARE(Items(dialog->lstSelectedFields), customers);
              tables->setFocus();
              // The arrow key takes another way to a change of row, so it brings the message a
              // second time and uses up the last answer.
              QTest::keyClick(tables, Qt::Key_Down);  // the message again
              QCoreApplication::processEvents();
              QCOMPARE(tables->currentRow(), 0);
              QCOMPARE(highlighted(tables), QStringList{QStringLiteral("customers")});
              // One ticked column is enough to leave the table, so the click below goes through
              // without a message.
              dialog->lstSelectedFields->item(1)->setCheckState(Qt::Checked);
              click(tables, 1);
              QCOMPARE(tables->currentRow(), 1);
              QCOMPARE(highlighted(tables), QStringList{QStringLiteral("orders")});
              QCOMPARE(Items(dialog->lstSelectedFields), orders);
              dialog->cmdOK->click();
            },
            Answer("cmdOK", &first), Answer("cmdOK", &second)}),
        w.cmdAdvanced->click());
    QCOMPARE(first, QStringLiteral("At least one Column should be selected"));
    QCOMPARE(second, first);
    const TableEntry& kept = Module1::TableEntries[0];
    // Only the column name was ticked again after all were cleared, so one mark reaches Module1,
    // at index 1.
    QCOMPARE(kept.SelectedFieldCount, int16_t{1});
    QVERIFY(kept.Fields[1].Selected);
  }

  // Tab goes through the controls in the order they stand on the screen.
  void tabOrder() {
    QVERIFY(ToTables());
    // Walks once around the window's focus chain and collects the names of the controls that Tab
    // would reach. Controls that are disabled, hidden or without Tab focus are left out.
    const auto chain = [](QWidget* window) {
      QStringList names;
      QWidget* w = window;
      do {
        w = w->nextInFocusChain();
        // isVisibleTo asks whether the control would show if its window did, so the walk also
        // works for a wizard window that is hidden at the moment. The continue goes to the loop's
        // condition, so the walk still ends at the window.
        if (w == window || !(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(window) || !w->isEnabled()) {
          continue;
        }
        // A box's inner editor counts as the box.
        QWidget* named = w;
        while (named->objectName().isEmpty() && named->parentWidget() != window) named = named->parentWidget();
        // Several inner widgets of one box follow each other in the chain and give the same name,
        // which is noted once.
        if (names.isEmpty() || names.last() != named->objectName()) names << named->objectName();
      } while (w != window);
      return names;
    };
    // The wizard is connected at this point, so cmddisconnect and listDb are in the chain and
    // cmdConnect is not.
    QCOMPARE(chain(&Vorn1()), (QStringList{"txtUser", "txtHost", "txtPW", "txtPort", "chkremember", "cmddisconnect",
                                           "listDb", "cmdBack", "cmdNext", "cmdCancel", "cmdHelp"}));
    QCOMPARE(chain(&Vorn2()), (QStringList{"lstAll", "cmdRightOne", "cmdRightAll", "cmdLeftOne", "cmdLeftAll",
                                           "lstSelected", "cmdAdvanced", "cmdBack", "cmdNext", "cmdCancel", "cmdHelp"}));
  }

  // frmVorn3's checks before a run; none of them touches a file.
  void targetWindowChecks() {
    // The steps build on each other in one window: first the new file, then a file in use, then
    // append mode with its file and password checks, and at the end a run that goes through.
    QVERIFY(ToTarget({QStringLiteral("orders")}));
    frmVorn3& w = Vorn3();
    Shot(&w);
    QVERIFY(w.Text1->isEnabled() && w.Command1->isEnabled());
    QVERIFY(!w.Text2->isEnabled() && !w.BROWSE2->isEnabled() && !w.chkPassword->isEnabled());

    // A cancelled Browse leaves the path as it was.
    const QString before = w.Text1->text();
    QUILLORY_WITH_MODALS({ChooseFile(QString())}, w.Command1->click());
    QCOMPARE(w.Text1->text(), before);
    QCOMPARE(Q(Module1::TargetDbPath), before);

    // An existing file and the answer No: nothing happens to it.
    const QString existing = TmpFile("keep.mdb");
    QFile::copy(Q(jet::testing::FixturePath("jet4/indexTest.mdb")), existing);
    // The bytes from before, to show after each refusal that the file was not touched.
    const QByteArray original = FileBytes(existing);
    QUILLORY_WITH_MODALS({ChooseFile(existing)}, w.Command1->click());
    QCOMPARE(w.Text1->text(), existing);
    QString seen;
    QUILLORY_WITH_MODALS({Answer("cmdNo", &seen)}, w.cmdNext->click());
    QCOMPARE(seen, QStringLiteral("keep.mdb  already exists, do you want to overwrite it?"));
    QCOMPARE(FileBytes(existing), original);
    QVERIFY(w.isVisible());

    // A file another writer holds is not overwritten, nor one that another
    // program holds a shared lock on.
    {
      // A writer in this same process keeps the file open. The answer Yes is accepted first; the
      // refusal comes when the file is about to be replaced.
      std::unique_ptr<jet::DatabaseWriter> holder;
      QVERIFY(jet::DatabaseWriter::Open(existing.toStdString(), "", &holder).ok());
      QUILLORY_WITH_MODALS((std::vector<ModalScript::Action>{Answer("cmdYes"), Answer("cmdOK", &seen)}),
                           w.cmdNext->click());
      QCOMPARE(seen, QStringLiteral("Can't overwrite 'keep.mdb', File already in use by another application"));
      // Ends the hold without writing, so the comparison of the bytes below still stands.
      holder->Abort();
    }
    // Linux keeps locks of fcntl and of flock apart, and one kind does not see the other, so both
    // are tried. A POSIX lock does not conflict within its own process, so it has to be held
    // elsewhere.
    for (jet::testing::LockKind kind : {jet::testing::LockKind::kPosixShared, jet::testing::LockKind::kFlockShared}) {
      jet::testing::LockHeldElsewhere lock(existing.toStdString(), kind);
      QVERIFY(lock.held());
      QUILLORY_WITH_MODALS((std::vector<ModalScript::Action>{Answer("cmdYes"), Answer("cmdOK", &seen)}),
                           w.cmdNext->click());
      QCOMPARE(seen, QStringLiteral("Can't overwrite 'keep.mdb', File already in use by another application"));
      QVERIFY(w.isVisible());
    }
    QCOMPARE(FileBytes(existing), original);
    // After the refusals the window can be used again, and Next is not left disabled.
    QVERIFY(w.isVisible() && w.cmdNext->isEnabled());

    // Append mode: the box and the file must be there.
    w.Option2->click();
    QVERIFY(w.BROWSE2->isEnabled() && w.chkPassword->isEnabled() && !w.Command1->isEnabled());
    QUILLORY_WITH_MODALS({Answer("cmdOK", &seen)}, w.cmdNext->click());
    QCOMPARE(seen, QStringLiteral("Please select an Existing Access file"));
    const QString gone = TmpFile("gone.mdb");
    // The file exists while it is being chosen and is removed before Next, so the check has to
    // look at the moment of the run.
    QFile::copy(existing, gone);
    QUILLORY_WITH_MODALS({ChooseFile(gone)}, w.BROWSE2->click());
    QFile::remove(gone);
    QUILLORY_WITH_MODALS({Answer("cmdOK", &seen)}, w.cmdNext->click());
    QCOMPARE(seen, QStringLiteral("specified Access file not found "));

    // Unticking the password box clears the password.
    w.chkPassword->click();
    QVERIFY(w.txtPassword->isEnabled());
    w.txtPassword->setText(QStringLiteral("secret"));
    w.chkPassword->click();
    QVERIFY(!w.txtPassword->isEnabled());
    // An old password left in the disabled box could otherwise still go into the run.
    QVERIFY(w.txtPassword->text().isEmpty());

    // A wrong password: the message, the password box ready again, the file
    // as it was.
    std::string bytes = jet::testing::ReadFileBytes(existing.toStdString());
    // The password is set in the copied bytes, which gives a protected file with the tables of the
    // fixture.
    jet::testing::SetJet4Password(bytes, u"Right1");
    const QString locked = TmpFile("locked.mdb");
    jet::testing::WriteFileBytes(locked.toStdString(), bytes);
    QUILLORY_WITH_MODALS({ChooseFile(locked)}, w.BROWSE2->click());
    w.chkPassword->click();
    w.txtPassword->setText(QStringLiteral("Wrong1"));
    QUILLORY_WITH_MODALS({Answer("cmdOK", &seen)}, w.cmdNext->click());
    QCOMPARE(seen, QStringLiteral("Invalid Password "));
    QVERIFY(w.isVisible());
    QVERIFY(w.chkPassword->isChecked() && w.txtPassword->isEnabled() && w.cmdNext->isEnabled());
    QCOMPARE(FileBytes(locked), QByteArray::fromStdString(bytes));

    // The right one converts.
    w.txtPassword->setText(QStringLiteral("Right1"));
    // The same window goes on after the wrong password, with no need to choose the file again.
    w.cmdNext->click();
    QVERIFY(Vorn4().isVisible());
    QCOMPARE(Items(Vorn4().lstConverted), QStringList{QStringLiteral("orders")});
    // The file is read with its password, so appending has kept the protection usable.
    const AccessRows rows = ReadAccessRows(locked.toStdString(), "orders", "Right1");
    QVERIFY(rows.ok);
    QCOMPARE(rows.rows.size(), size_t{2});
  }

  // The run goes into the file the chosen mode's box shows, whatever the
  // other box or an earlier pass proposed: an existing file picked for
  // appending is never replaced by a switch back to a new file, and going
  // back to the tables does not move an append to the proposed file.
  void runUsesTheFileShown_data() {
    QTest::addColumn<bool>("append");
    QTest::newRow("new file after picking one to append to") << false;
    QTest::newRow("append after going back to the tables") << true;
  }

  void runUsesTheFileShown() {
    QFETCH(bool, append);
    const QString existing = TmpFile("shown-existing.mdb");
    QVERIFY(QFile::copy(Q(jet::testing::FixturePath("jet4/indexTest.mdb")), existing));
    // A copy takes over the permissions of its source, and the fixture may be read-only, so
    // writing is allowed explicitly.
    QFile(existing).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray before = FileBytes(existing);
    // The same path that frmVorn3 will propose for this database, which the check further down
    // confirms.
    const QString proposed = TmpFile(Q(db_) + ".mdb");
    // The proposed file exists too, so a run into it would be seen.
    QVERIFY(QFile::copy(existing, proposed));
    QFile(proposed).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray proposedBefore = FileBytes(proposed);

    QVERIFY(ToTarget({QStringLiteral("orders")}));
    frmVorn3& w = Vorn3();
    QCOMPARE(w.Text1->text(), proposed);
    w.Option2->click();
    QUILLORY_WITH_MODALS({ChooseFile(existing)}, w.BROWSE2->click());
    QCOMPARE(w.Text2->text(), existing);
    if (append) {
      // Going back and forth makes the window propose a target anew. The chosen mode and its file
      // have to stay as they were.
      w.cmdBack->click();
      Vorn2().cmdNext->click();
      QVERIFY(w.isVisible());
      QVERIFY(w.Option2->isChecked());
      QCOMPARE(w.Text2->text(), existing);
      w.cmdNext->click();
    } else {
      // The file picked for appending stays in its disabled box. The run must take the proposed
      // one, and the question names that one.
      w.Option1->click();
      QString seen;
      QUILLORY_WITH_MODALS({Answer("cmdYes", &seen)}, w.cmdNext->click());
      QCOMPARE(seen, Q(db_) + ".mdb  already exists, do you want to overwrite it?");
    }
    frmVorn4& summary = Vorn4();
    QVERIFY(summary.isVisible());
    QCOMPARE(Items(summary.lstConverted), QStringList{QStringLiteral("orders")});
    const QString used = append ? existing : proposed;
    QCOMPARE(Q(Module1::TargetDbPath), used);
    QVERIFY(summary.lblFinish->text().contains("\nTo: " + used + "\n"));
    // The file that was not shown for the chosen mode still has the bytes from before the run.
    QCOMPARE(FileBytes(append ? proposed : existing), append ? proposedBefore : before);
    QCOMPARE(ReadAccessRows(used.toStdString(), "orders").rows.size(), size_t{2});
    summary.hide();
  }

  // The whole wizard from the start window into a new file, with the report.
  void wholeRunIntoNewFile() {
    frmMain main;
    // The start window opens the wizard through this entry, so it is set before the click. It is
    // cleared at the end of the test.
    EntryPoints().ShowFrmVorn1 = ShowFrmVorn1;
    main.show();
    main.optVorn->click();
    main.cmdNext->click();
    QVERIFY(Vorn1().isVisible());
    QVERIFY(!main.isVisible());
    Shot(&Vorn1());
    QVERIFY(ToTables());
    frmVorn2& tables = Vorn2();
    Select({QStringLiteral("customers"), QStringLiteral("orders")});
    QUILLORY_WITH_MODALS({[](QWidget* d) {
                           auto* dialog = qobject_cast<frmVornAdvanced*>(d);
                           QVERIFY(dialog != nullptr);
                           dialog->lstSelectedFields->item(5)->setCheckState(Qt::Unchecked);  // secret
                           // NULL in number columns becomes 0. The comparison with MySQL below has
                           // to allow for that.
                           dialog->chknull2zero->setChecked(true);
                           dialog->tabOptions->setCurrentIndex(1);
                           Shot(dialog, QStringLiteral("frmVornAdvanced-General"));
                           dialog->cmdOK->click();
                         }},
                         tables.cmdAdvanced->click());
    tables.cmdNext->click();
    frmVorn3& target = Vorn3();
    QVERIFY(target.isVisible());
    const QString file = TmpFile("whole.mdb");
    QUILLORY_WITH_MODALS({ChooseFile(file)}, target.Command1->click());
    QCOMPARE(target.Text1->text(), file);
    target.cmdNext->click();
    frmVorn4& summary = Vorn4();
    QVERIFY(summary.isVisible());
    QVERIFY(!target.isVisible());
    Shot(&summary);
    QCOMPARE(Items(summary.lstConverted), (QStringList{"customers", "orders"}));
    QCOMPARE(summary.lstSkipped->count(), 0);
    QVERIFY(summary.lblFinish->text().startsWith("Quillory has successfully converted: " + Q(db_) + "\nTo: " + file));
    // Three customers and two orders make the five records.
    QVERIFY(summary.lblFinish->text().contains("Converted Tables: 2         Converted Records: 5"));
    QCOMPARE(summary.lblConverted->text(), QStringLiteral("Converted Tables:2"));

    // What Access holds equals MySQL: our reader, then mdbtools and mdb-reader.
    const AccessRows customers = ReadAccessRows(file.toStdString(), "customers");
    QVERIFY(customers.ok);
    // The column secret is missing, as it was unticked in the dialog.
    QCOMPARE(customers.columns, (std::vector<std::string>{"id", "name", "balance", "born", "note"}));
    // IFNULL on balance repeats in SQL what the option did in the run. The name, date and note
    // columns are read as they are.
    const auto mysql = MySqlRows("SELECT id, name, IFNULL(balance, 0), born, note FROM customers ORDER BY id");
    QCOMPARE(customers.rows.size(), mysql.size());
    for (size_t i = 0; i < mysql.size(); ++i) {
      QCOMPARE(Q(customers.rows[i][0]), Q(mysql[i][0]));
      QCOMPARE(Q(customers.rows[i][1]), Q(mysql[i][1]));
      // Compared as numbers, because the same amount may be written as 12.50 on one side and 12.5
      // on the other.
      QCOMPARE(Q(customers.rows[i][2]).toDouble(), Q(mysql[i][2]).toDouble());  // null became 0
      // Dates are written differently by the two sides, so only whether there is one is compared
      // here.
      QCOMPARE(customers.rows[i][3] == "<null>", mysql[i][3] == "<null>");
      // The null note of the second row must still be null, since the option changes numbers
      // alone.
      QCOMPARE(Q(customers.rows[i][4]), Q(mysql[i][4]));
    }
    const AccessRows orders = ReadAccessRows(file.toStdString(), "orders");
    QVERIFY(orders.ok);
    QCOMPARE(orders.rows.size(), size_t{2});
    QCOMPARE(Q(orders.rows[1][3]), QStringLiteral("0"));  // null qty became 0
    const QString disagreement = OtherReadersDisagree(file);
    QVERIFY2(disagreement.isEmpty(), qPrintable(disagreement));

    // The report: a cancelled dialog writes nothing; then saved. The dialog
    // opens in the home folder, then in the folder last used.
    const QString report = TmpFile("report.log");
    QString opensIn;
    // Wraps an answer so that the folder the file dialog opened in is noted before the answer
    // closes it. The answer is captured by value because the inner function is called after this
    // one has returned.
    const auto noting = [&opensIn](ModalScript::Action choose) -> ModalScript::Action {
      return [&opensIn, choose](QWidget* w) {
        if (auto* d = qobject_cast<QFileDialog*>(w)) opensIn = d->directory().absolutePath();
        choose(w);
      };
    };
    // Forgets the folder used by an earlier test; without one the dialog opens in the home folder.
    RememberUsedFolder(QString());
    QUILLORY_WITH_MODALS({noting(ChooseFile(QString()))}, summary.cmdSaveReport->click());
    QVERIFY(!QFile::exists(report));
    QCOMPARE(opensIn, QDir::homePath());
    QUILLORY_WITH_MODALS({ChooseFile(report)}, summary.cmdSaveReport->click());
    QUILLORY_WITH_MODALS({noting(ChooseFile(QString()))}, summary.cmdSaveReport->click());
    QCOMPARE(opensIn, QFileInfo(report).absolutePath());
    const QString text = QString::fromUtf8(FileBytes(report));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.value(0), QString(35, QLatin1Char('*')));
    QCOMPARE(lines.value(1), QStringLiteral("Quillory 3.0, Conversion Report"));
    QCOMPARE(lines.value(3), QStringLiteral("Conversion Type        : MySQL to Access"));
    QCOMPARE(lines.value(4), QStringLiteral("Conversion Mode        : Convert both structure and data"));
    QCOMPARE(lines.value(6), "Source MySQL database  : " + Q(db_));
    QCOMPARE(lines.value(7), "Target Access database : " + file);
    QCOMPARE(lines.value(9), QStringLiteral("Total Converted Records: 5  record(s)"));
    QCOMPARE(lines.mid(10, 5), (QStringList{"", "Converted Tables:", QString(18, '*'), "customers", "orders"}));
    // The comparison runs to the end of the report, so it also shows that a run without failures
    // has no sections for failed tables or errors.
    QCOMPARE(lines.mid(15), (QStringList{"", "Skipped Tables:", QString(18, '*'), " None ", "", ""}));

    // A report that cannot be written says so.
    QString seen;
    QUILLORY_WITH_MODALS((std::vector<ModalScript::Action>{ChooseFile(tmp_ + "/no/such/folder/r.log"),
                                                           Answer("cmdOK", &seen)}),
                         summary.cmdSaveReport->click());
    QVERIFY2(seen.startsWith(QStringLiteral("The report could not be saved")), qPrintable(seen));

    // Schedule opens the schedule dialog; Finish ends the program.
    QString window;
    QUILLORY_WITH_MODALS((std::vector<ModalScript::Action>{[&window](QWidget* w) {
                           // The schedule dialog is left by its own Cancel, so no task stays
                           // behind.
                           window = w->objectName();
                           w->findChild<QPushButton*>(QStringLiteral("cmdCancel"))->click();
                         }}),
                         summary.save->click());
    QCOMPARE(window, QStringLiteral("frmvorntasks"));
    summary.cmdFinish->click();
    QCOMPARE(ended_, QList<int>{0});
    summary.hide();
    EntryPoints().ShowFrmVorn1 = nullptr;
  }

  // Definitions only into a new file over an old one, with a table that is
  // gone by the time the run reads it: that table is listed as failed,
  // never as converted or skipped.
  void definitionOnlyRunWithAFailedTable() {
    // The table exists while the wizard lists it and reads its columns, and is dropped once the
    // target window is open. The first reader to miss it is the run.
    Exec("CREATE TABLE doomed (id INT PRIMARY KEY)");
    QVERIFY(ToTarget({QStringLiteral("orders"), QStringLiteral("doomed")}));
    Exec("DROP TABLE doomed");
    frmVorn3& w = Vorn3();
    // Converts the definitions alone, which the report's mode line confirms below.
    w.Check1->click();
    // Over an older file, which a new database with a failed table does not
    // replace: the run says so, and the older file stays as it was.
    const QString older = TmpFile("older.mdb");
    QVERIFY(QFile::copy(Q(jet::testing::FixturePath("jet4/indexTest.mdb")), older));
    const QByteArray before = FileBytes(older);
    QUILLORY_WITH_MODALS({ChooseFile(older)}, w.Command1->click());
    QString refused;
    // Yes to the overwriting, then OK to the refusal. The new database is complete only if no
    // table failed, and that is known at the end of the run.
    QUILLORY_WITH_MODALS((std::vector<ModalScript::Action>{Answer("cmdYes"), Answer("cmdOK", &refused)}),
                         w.cmdNext->click());
    QVERIFY2(refused.startsWith("The database '" + older + "' was not replaced, as the new one is not complete: "
                                "1 table failed (first: Table 'doomed': its definition cannot be read"),
             qPrintable(refused));
    QCOMPARE(FileBytes(older), before);
    QVERIFY(w.isVisible());

    // Into a new file: written with what could be converted.
    const QString file = TmpFile("definitions.mdb");
    QUILLORY_WITH_MODALS({ChooseFile(file)}, w.Command1->click());
    // The file does not exist, so there is no question, and with no older file to lose the
    // incomplete database is kept.
    w.cmdNext->click();
    frmVorn4& summary = Vorn4();
    QVERIFY(summary.isVisible());
    Shot(&summary, QStringLiteral("frmVorn4-failed"));
    QCOMPARE(Items(summary.lstConverted), QStringList{QStringLiteral("orders")});
    QCOMPARE(Items(summary.lstFailed), QStringList{QStringLiteral("doomed")});
    QCOMPARE(summary.lstSkipped->count(), 0);
    QVERIFY(summary.lstFailed->isVisible());
    QVERIFY2(summary.lblFinish->text().startsWith("Quillory has converted, with errors: " + Q(db_) + "\nTo: " + file),
             qPrintable(summary.lblFinish->text()));
    // The definition of orders was written without its two rows, hence one table and no records.
    QVERIFY(summary.lblFinish->text().contains("Converted Tables: 1         Converted Records: 0"));
    QCOMPARE(AccessTableNames(file.toStdString()), std::vector<std::string>{"orders"});
    const AccessRows orders = ReadAccessRows(file.toStdString(), "orders");
    QVERIFY(orders.ok);
    QCOMPARE(orders.rows.size(), size_t{0});

    const QString report = TmpFile("definitions.log");
    QUILLORY_WITH_MODALS({ChooseFile(report)}, summary.cmdSaveReport->click());
    const QStringList lines = QString::fromUtf8(FileBytes(report)).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.value(4), QStringLiteral("Conversion Mode        : Convert table definition only"));
    QCOMPARE(lines.mid(10, 10), (QStringList{"", "Converted Tables:", QString(18, '*'), "orders", "", "Skipped Tables:",
                                             QString(18, '*'), " None ", "", "Failed Tables:"}));
    // The heading of the failed tables is at index 19 and its line of stars at 20, so the first
    // name follows at 21.
    QCOMPARE(lines.value(21), QStringLiteral("doomed"));
    QVERIFY(lines.indexOf(QStringLiteral("Errors:")) > 21);
    summary.hide();
  }

  // Into a copy of a real Access file: one existing table overwritten, one
  // kept, the others of the file untouched.
  void runIntoExistingFile() {
    const QString file = TmpFile("existing.mdb");
    QVERIFY(QFile::copy(Q(jet::testing::FixturePath("jet4/indexTest.mdb")), file));
    QFile(file).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Table3 is not part of the run and Table2 will be skipped, so both must read the same
    // afterwards.
    const AccessRows table3Before = ReadAccessRows(file.toStdString(), "Table3");
    const AccessRows table2Before = ReadAccessRows(file.toStdString(), "Table2");
    QVERIFY(table3Before.ok && table2Before.ok);

    QVERIFY(ToTarget({QStringLiteral("Table1"), QStringLiteral("Table2"), QStringLiteral("orders")}));
    frmVorn3& w = Vorn3();
    w.Option2->click();
    QUILLORY_WITH_MODALS({ChooseFile(file)}, w.BROWSE2->click());
    QString first, second;
    // The questions come in the order of the selected tables. The file has no table orders, so two
    // answers are enough for three tables.
    QUILLORY_WITH_MODALS(
        (std::vector<ModalScript::Action>{Answer("cmdOverwrite", &first), Answer("cmdSkip", &second)}),
        w.cmdNext->click());
    QCOMPARE(first, QStringLiteral("Table 'Table1' already exists."));
    QCOMPARE(second, QStringLiteral("Table 'Table2' already exists."));
    frmVorn4& summary = Vorn4();
    QVERIFY(summary.isVisible());
    QCOMPARE(Items(summary.lstConverted), (QStringList{"Table1", "orders"}));
    QCOMPARE(Items(summary.lstSkipped), QStringList{QStringLiteral("Table2")});
    QVERIFY(summary.lblFinish->text().startsWith(" Quillory has successfuly Appended: " + Q(db_)));
    // Table1 and orders bring two records each; the skipped Table2 does not count.
    QVERIFY(summary.lblFinish->text().contains("Converted Tables: 2         Converted Records: 4"));

    const AccessRows table1 = ReadAccessRows(file.toStdString(), "Table1");
    QVERIFY(table1.ok);
    QCOMPARE(table1.columns, (std::vector<std::string>{"id", "data"}));
    // Only the rows from MySQL are there, so overwriting replaced the old table and did not add to
    // it.
    QCOMPARE(table1.rows, (std::vector<std::vector<std::string>>{{"100", "from mysql"}, {"101", "again"}}));
    QCOMPARE(ReadAccessRows(file.toStdString(), "Table2").rows, table2Before.rows);
    QCOMPARE(ReadAccessRows(file.toStdString(), "Table3").rows, table3Before.rows);
    QCOMPARE(ReadAccessRows(file.toStdString(), "orders").rows.size(), size_t{2});
    const QString disagreement = OtherReadersDisagree(file);
    QVERIFY2(disagreement.isEmpty(), qPrintable(disagreement));

    // The report lists the kept table as skipped.
    const QString report = TmpFile("existing.log");
    QUILLORY_WITH_MODALS({ChooseFile(report)}, summary.cmdSaveReport->click());
    const QStringList lines = QString::fromUtf8(FileBytes(report)).split(QStringLiteral("\r\n"));
    const int skipped = static_cast<int>(lines.indexOf(QStringLiteral("Skipped Tables:")));
    QVERIFY(skipped > 0);
    // The converted names and a blank line stand directly before the heading, and the skipped
    // names begin two lines after it, behind the stars.
    QCOMPARE(lines.mid(skipped - 3, 3), (QStringList{"Table1", "orders", ""}));
    QCOMPARE(lines.value(skipped + 2), QStringLiteral("Table2"));
    summary.hide();
  }

  // Appending into a database with a password, then saving the run as a
  // task (as the schedule dialog's OK writes it): the task carries the
  // password the wizard used, and its runs open the database.
  void taskOfAPasswordRunOpensTheDatabase() {
    const QString file = TmpFile("locked.mdb");
    std::string bytes = jet::testing::ReadFileBytes(jet::testing::FixturePath("jet4/indexTest.mdb"));
    // The semicolon and the comma would cut the password short wherever it is joined into a list
    // or a connection string without quoting.
    jet::testing::SetJet4Password(bytes, u"s3cret;,");
    jet::testing::WriteFileBytes(file.toStdString(), bytes);

    QVERIFY(ToTarget({QStringLiteral("orders")}));
    frmVorn3& w = Vorn3();
    w.Option2->click();
    QUILLORY_WITH_MODALS({ChooseFile(file)}, w.BROWSE2->click());
    w.chkPassword->click();
    w.txtPassword->setText(QStringLiteral("s3cret;,"));
    w.cmdNext->click();
    frmVorn4& summary = Vorn4();
    QVERIFY(summary.isVisible());
    QCOMPARE(Items(summary.lstConverted), QStringList{QStringLiteral("orders")});

    const std::filesystem::path folder = tmp_.toStdString();
    const std::string log = (folder / "locked-task.txt").string();
    // The task is built from Module1 after the run, so the password has to be there still.
    WriteMySQL2AccessTaskFile(folder / "locked-task.kvt", TaskFromModule1(log, true));
    const MySQL2AccessTaskRead read = ReadMySQL2AccessTaskFile(folder / "locked-task.kvt");
    QCOMPARE(read.Task.TargetDbPassword, std::string("s3cret;,"));
    // The password can be read back through the reader, but it must not stand in the file as
    // readable text.
    QVERIFY(jet::testing::ReadFileBytes((folder / "locked-task.kvt").string()).find("s3cret") == std::string::npos);
    summary.hide();
    // A third row, so that the task's own run can be told from the wizard's. Finding three rows
    // and not five afterwards shows that the task replaced the table's rows.
    Exec("INSERT INTO orders VALUES (12, 2, NULL, 1)");
    QCOMPARE(VornCmdConvert("locked-task", folder, nullptr), 0);
    QCOMPARE(ReadAccessRows(file.toStdString(), "orders", "s3cret;,").rows.size(), size_t{3});
    // Other tests count two orders, so the extra row is taken out again.
    Exec("DELETE FROM orders WHERE id = 12");
  }

  // Cancel while a large table is copied: the existing file stays byte for
  // byte as it was, and the summary says the run was cancelled.
  // Appending to the file, or replacing it with a new database.
  void cancelLeavesExistingFileAsItWas_data() {
    QTest::addColumn<bool>("append");
    QTest::newRow("append") << true;
    QTest::newRow("replace") << false;
  }

  void cancelLeavesExistingFileAsItWas() {
    QFETCH(bool, append);
    const QString file = TmpFile("cancel.mdb");
    QVERIFY(QFile::copy(Q(jet::testing::FixturePath("jet4/indexTest.mdb")), file));
    QFile(file).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray before = FileBytes(file);

    QVERIFY(ToTarget({QStringLiteral("orders"), QStringLiteral("big")}));
    frmVorn3& w = Vorn3();
    std::unique_ptr<ModalScript> overwrite;
    if (append) {
      w.Option2->click();
      QUILLORY_WITH_MODALS({ChooseFile(file)}, w.BROWSE2->click());
    } else {
      QUILLORY_WITH_MODALS({ChooseFile(file)}, w.Command1->click());
      // The question about overwriting comes from the click on Next, which takes until the run is
      // over. This script therefore has to live longer than one statement.
      overwrite = std::make_unique<ModalScript>(std::vector<ModalScript::Action>{Answer("cmdYes")});
    }

    // Once rows are being copied: Cancel, and Yes to the question.
    bool sawRunning = false;
    bool browseLocked = true;
    QTimer watch;
    watch.setInterval(2);
    QString question;
    std::unique_ptr<ModalScript> answers;
    // The click on Next does not return while the run lasts, so the test acts from a timer that
    // fires as the run handles events. The table orders has two rows, so 100 records mean that big
    // is being copied.
    connect(&watch, &QTimer::timeout, this, [&] {
      if (!w.Running() || w.nConvertedRecords < 100) return;
      // Stopped before anything else, because the question opened below runs its own event loop,
      // in which the timer would fire again.
      watch.stop();
      sawRunning = true;
      browseLocked = !w.BROWSE2->isEnabled() && !w.Command1->isEnabled() && !w.cmdNext->isEnabled() &&
                     w.prog->isVisible();
      // Choosing the other mode during the run must not unlock its Browse button.
      w.Option1->click();
      browseLocked = browseLocked && !w.Command1->isEnabled();
      Shot(&w, QStringLiteral("frmVorn3-running"));
      // The answer is set up before the click, since the question blocks that click.
      answers = std::make_unique<ModalScript>(std::vector<ModalScript::Action>{Answer("cmdYes", &question)});
      w.cmdCancel->click();
    });
    watch.start();
    w.cmdNext->click();
    QVERIFY(sawRunning);
    QVERIFY(browseLocked);
    QVERIFY(answers && answers->Done());
    QVERIFY(!overwrite || overwrite->Done());
    QVERIFY(question.startsWith(QStringLiteral("Do you really want to stop conversion?")));
    QVERIFY(!w.Running());
    QCOMPARE(FileBytes(file), before);
    // The run works on files of its own beside the target, and cancelling has to remove them as
    // well.
    QVERIFY(jet::testing::Leftovers(tmp_.toStdString()).empty());
    frmVorn4& summary = Vorn4();
    QVERIFY(summary.isVisible());
    QCOMPARE(summary.lblFinish->text(), QStringLiteral("Conversion Canceled!"));
    // The table orders had been copied by then, but it is not listed, as the run as a whole was
    // dropped.
    QCOMPARE(summary.lstConverted->count(), 0);

    const QString report = TmpFile("cancel.log");
    QUILLORY_WITH_MODALS({ChooseFile(report)}, summary.cmdSaveReport->click());
    const QStringList lines = QString::fromUtf8(FileBytes(report)).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.value(3), QStringLiteral("WARNING!! Conversion Process Corrupted By User."));
    QCOMPARE(lines.value(4), QString(35, QLatin1Char('*')));
    // The warning and its line of stars push the rest down by two, so the total is at index 11
    // instead of 9.
    QCOMPARE(lines.value(11), QStringLiteral("Total Converted Records: 0  record(s)"));

    // Closing the summary by its frame ends the program as Finish does.
    summary.close();
    QCOMPARE(ended_, QList<int>{0});
    summary.hide();
  }

  // Cancel and the frame before a run: asked first; the summary comes only
  // on Yes.
  void cancelBeforeRun() {
    QVERIFY(ToTarget({QStringLiteral("orders")}));
    frmVorn3& w = Vorn3();
    // Closing by the frame asks the same question as the button. With No the window stays and no
    // summary appears.
    QUILLORY_WITH_MODALS({Answer("cmdNo")}, w.close());
    QVERIFY(w.isVisible());
    QUILLORY_WITH_MODALS({Answer("cmdYes")}, w.cmdCancel->click());
    QVERIFY(!w.isVisible());
    QVERIFY(Vorn4().isVisible());
    QCOMPARE(Vorn4().lblFinish->text(), QStringLiteral("Conversion Canceled!"));
    // The table was not converted and did not fail, so it counts as skipped.
    QCOMPARE(Items(Vorn4().lstSkipped), QStringList{QStringLiteral("orders")});
    Vorn4().hide();

    // The exit question of the other windows; F1 opens the help file.
    QVERIFY(UnloadVornWizard());
    // A second pass through the wizard begins within this test, so the flag gets the value that
    // init gives it.
    WizardFinished = false;
    frmVorn1& first = TypeServer();
    QUILLORY_WITH_MODALS({Answer("cmdNo")}, first.close());
    QVERIFY(ended_.isEmpty());
    QUILLORY_WITH_MODALS({Answer("cmdYes")}, first.cmdCancel->click());
    // The No before left no entry, so the single 0 comes from the Yes.
    QCOMPARE(ended_, QList<int>{0});
    // The handler only recorded the end, so the window still exists and its Help button can be
    // pressed.
    first.cmdHelp->click();
    QCOMPARE(opened_.size(), 1);
    QCOMPARE(opened_[0], QUrl::fromLocalFile(QDir(home_).filePath(QString::fromLatin1(kHelpFileName))));
    first.hide();
  }
};

QTEST_MAIN(VornWindowsTest)
#include "m2a_windows_test.moc"
