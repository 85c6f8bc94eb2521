// The Access-to-MySQL wizard driven through its windows, against the test
// server and real Access files.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QtTest>
#include <memory>

#include "access2mysql/engine.h"
#include "dbaccess/access_connection.h"
#include "dbaccess/mysql_target.h"
#include "jet/tests/test_files.h"
#include "jet/write/writer.h"
#include "shell/entry_points.h"
#include "shell/frm_main.h"
#include "tasks/task_files.h"
#include "ui/desktop.h"
#include "ui/message.h"
#include "ui/program.h"
#include "ui/task_registration.h"
#include "wizard_a2m/frm1.h"
#include "wizard_a2m/frm2.h"
#include "wizard_a2m/frm3.h"
#include "wizard_a2m/frm3a.h"
#include "wizard_a2m/frm4.h"
#include "wizard_a2m/frm5.h"
#include "wizard_a2m/frm_advanced.h"
#include "wizard_a2m/tests/wizard_test_env.h"
#include "wizard_a2m/wizard.h"
#include "wizard_a2m/wizard_files.h"

using namespace quillory;
using quillory::test::Modals;
using quillory::test::Shot;

namespace {

// The rows in table Big. runWindowCancelDuringTheRun needs a run that is still going when its
// Cancel click arrives and then demands fewer converted rows than this, so a much smaller number
// could let the run finish first and fail that test.
constexpr int kBigRows = 80000;

// The file is opened without text mode, so "\r\n" reaches the comparisons unchanged. A file that
// cannot be opened gives "<missing>" instead of an empty string, which keeps an absent file apart
// from an empty one in a failed comparison.
QString ReadAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
  return QString::fromUtf8(f.readAll());
}

// The texts come in display order, so comparing the result checks the order of the list as well as
// what is in it.
QStringList Items(QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// Types text into a box as a user does (the box's edit signals fire).
void Type(QLineEdit* box, const QString& text) {
  // Selecting everything first makes the typed keys replace the old text. Empty text needs the
  // Delete key of its own, since typing an empty string sends no key and would leave the old text
  // standing.
  box->setFocus();
  box->selectAll();
  if (text.isEmpty()) {
    QTest::keyClick(box, Qt::Key_Delete);
  } else {
    QTest::keyClicks(box, text);
  }
}

// Joins the stem, the process id and a counter, so the third call in process 4711 with "heap"
// gives "heap_4711_3". The process id keeps test processes that share a server apart, and the
// counter keeps the rows of a data-driven test apart.
std::string UniqueName(const char* stem) {
  static int n = 0;
  return std::string(stem) + "_" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

}  // namespace

// Drives the wizard through its real windows and compares the screen, the engine behind
// AccessToMySQLEngine, the files in home_ and the server's contents. ToFrm2, ToFrm3A and ToFrm4
// build on one another to bring a test to the window it is about. Answers to dialogs are queued in
// Modals before the click that opens them, because that click returns only once the dialog is
// closed. Windows and engine are global, so init and cleanup must put them back around every test
// and every data row.
class WizardWindowsTest : public QObject {
  Q_OBJECT

 private:
  QString home_;
  QString scratch_;
  // Root of the fixtures, from QUILLORY_FIXTURES. Copy looks in its "jet4" subfolder.
  QString fixtures_;
  QString big_;  // a generated database with one large table
  test::Server server_;
  // The exit statuses given to the end-program handler that init installs. An empty list shows
  // that the wizard did not ask to end the program.
  QList<int> ended_;
  // The addresses given to the desktop opener that init installs, in order. helpEverywhere counts
  // on one entry for each request for help.
  QList<QUrl> opened_;
  std::vector<std::string> databases_;  // dropped after each test

  // A scratch copy of a fixture, writable by its owner.
  QString Copy(const QString& name) {
    const QString to = QDir(scratch_).filePath(name);
    // QFile::copy refuses to overwrite, so a copy left by an earlier test has to go first. This
    // also gives each test an unchanged file, even after sourceWindowProtectedFile has patched its
    // own.
    QFile::remove(to);
    if (!QFile::copy(QDir(fixtures_).filePath(QStringLiteral("jet4/") + name), to)) return {};
    // QFile::copy carries the permissions of the source over. Without this line a read-only
    // fixture would give a read-only copy, which sourceWindowProtectedFile could not open for
    // writing.
    QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return to;
  }

  // The name is noted before anything is created, so cleanup drops the database even when the test
  // stops halfway. A name that was never used does no harm, as DropDatabase says IF EXISTS.
  std::string NewDatabaseName(const char* stem) {
    databases_.push_back(UniqueName(stem));
    return databases_.back();
  }

  // Replaces what frm3 proposed on opening with the test server's data. Tests that want a wrong or
  // different value change the single box after this call.
  void FillServer(frm3& f) {
    f.txtUser->setText(server_.user);
    f.txtPassword->setText(server_.password);
    f.txtHost->setText(server_.host);
    f.txtPort->setText(QString::number(server_.port));
  }

  // Through the source window with `file`: on the table window.
  bool ToFrm2(const QString& file) {
    // The path is set from code because the box is disabled for typing. False means that Next did
    // not lead to the table window; LoadedFrm2 can be null then, hence the test before isVisible.
    ShowFrm1();
    frm1& f1 = Frm1();
    f1.txtPath->setText(file);
    f1.cmdNext->click();
    return LoadedFrm2() && LoadedFrm2()->isVisible();
  }

  // On to the target database window with the named tables selected.
  bool ToFrm3A(const QString& file, const QStringList& tables) {
    if (!ToFrm2(file)) return false;
    frm2& f2 = Frm2();
    // Each table is looked up by its text again, since moving one out of lstAll shifts the rows of
    // those after it. An unknown name ends the helper with false.
    for (const QString& t : tables) {
      const auto found = f2.lstAll->findItems(t, Qt::MatchExactly);
      if (found.isEmpty()) return false;
      // cmdRightOne moves the highlighted item, so the item found has to be made current before
      // the click.
      f2.lstAll->setCurrentItem(found.first());
      f2.cmdRightOne->click();
    }
    f2.cmdNext->click();
    frm3& f3 = Frm3();
    if (!f3.isVisible()) return false;
    FillServer(f3);
    f3.cmdNext->click();
    return Frm3A().isVisible();
  }

  // The start window's Next with this direction chosen, as the program
  // wires it.
  void StartTheWizard() {
    // The entry points are global. They are copied here and put back after the click, so that the
    // replaced ShowFrm1 does not stay in force for later tests. The start window is local and goes
    // away on return, while the wizard's windows live on.
    const auto entries = EntryPoints();
    EntryPoints().ShowFrm1 = [] { return ShowFrm1(); };
    frmMain start;
    start.show();
    start.cmdNext->click();
    EntryPoints() = entries;
    QVERIFY(!start.isVisible());
  }

  // On to the run window, converting into a new database.
  bool ToFrm4(const QString& file, const QStringList& tables, const std::string& db) {
    // The database need not exist yet: Next on frm3A creates it. Pass a name from NewDatabaseName,
    // or cleanup will not know that it has to be dropped.
    if (!ToFrm3A(file, tables)) return false;
    frm3A& f = Frm3A();
    f.txtDatabaseName->setText(QString::fromStdString(db));
    f.cmdNext->click();
    return Frm4().isVisible();
  }

 private slots:
  // Runs once, before the first test. It empties the two work folders, points the program's home
  // into one of them, checks the environment and writes big.mdb. A failed check here keeps the
  // tests from running at all.
  void initTestCase() {
    const QString tmp = qEnvironmentVariable("QUILLORY_TEST_TMP", QDir::tempPath() + "/a2m_wizard_windows_test");
    home_ = QDir(tmp).filePath(QStringLiteral("home"));
    scratch_ = QDir(tmp).filePath(QStringLiteral("scratch"));
    // Files of an earlier run would change results, for example a remembered path. Both folders
    // lie below the test's own temporary folder and are made anew right after.
    QDir(home_).removeRecursively();
    QDir(scratch_).removeRecursively();
    QVERIFY(QDir().mkpath(home_));
    QVERIFY(QDir().mkpath(scratch_));
    // Has to be set before the first window opens, because the windows read Settings.conf and
    // Connections.conf from this folder. It also keeps the tests away from the settings of the
    // user who runs them.
    qputenv("QUILLORY_HOME", home_.toLocal8Bit());
    fixtures_ = qEnvironmentVariable("QUILLORY_FIXTURES");
    QVERIFY2(!fixtures_.isEmpty(), "QUILLORY_FIXTURES is not set (CTest sets it)");
    QVERIFY2(server_.FromEnvironment(), "QUILLORY_TEST_MYSQL_* are not set; run through scripts/test.sh");

    // One table of many rows, made with our own writer.
    big_ = QDir(scratch_).filePath(QStringLiteral("big.mdb"));
    QFile::remove(big_);
    std::unique_ptr<jet::DatabaseWriter> w;
    QVERIFY(jet::DatabaseWriter::Create(big_.toStdString(), {}, &w).ok());
    QVERIFY(w->Execute("CREATE TABLE [Big] ([id] LONG, [txt] TEXT(40), CONSTRAINT pk PRIMARY KEY ([id]))").ok());
    // The ids run from 1 to kBigRows without a gap or a repeat, as the primary key demands. The
    // longest text, "row number 80000", has 16 characters and fits into TEXT(40).
    for (int32_t i = 1; i <= kBigRows; ++i) {
      QVERIFY(w->InsertRow("Big", {jet::Variant(i), jet::Variant("row number " + std::to_string(i))}).ok());
    }
    // Small is created after Big, and runWindowCancelDuringTheRun relies on that order. Its MEMO
    // column is what runWindowTableTypeConflict needs: MySQL's HEAP tables cannot hold long text
    // columns.
    QVERIFY(w->Execute("CREATE TABLE [Small] ([id] LONG, [name] TEXT(20), [note] MEMO)").ok());
    QVERIFY(w->InsertRow("Small", {jet::Variant(int32_t{1}), jet::Variant("one"), jet::Variant("a note")}).ok());
    // The file has to be closed before the wizard opens it; later tests read big_ itself and not a
    // copy.
    QVERIFY(w->Close().ok());
  }

  // Runs before every test and every data row. It puts the globals of the wizard back to their
  // starting values, so no test depends on the one before it.
  void init() {
    ended_.clear();
    opened_.clear();
    WizardFinished = false;
    ConversionDirection = 1;
    // Messages have to appear as dialogs, since Modals reads their texts from the window and
    // presses their buttons.
    MyMessage::SetChannel(MyMessage::Channel::Dialog);
    // Ending the program is only noted here, so the test process goes on and can check the status
    // afterwards.
    SetEndProgramHandler([this](int status) { ended_.append(status); });
    // Returning true tells the caller that the address was opened, although it is only noted and
    // no viewer starts.
    SetDesktopOpener([this](const QUrl& url) {
      opened_.append(url);
      return true;
    });
    // With both files gone the source window starts without a path and the server window without
    // saved connections. A test that wants them writes them before it opens the window.
    QFile::remove(QDir(home_).filePath(QStringLiteral("Settings.conf")));
    QFile::remove(QDir(home_).filePath(QStringLiteral("Connections.conf")));
  }

  // Runs after every test, also a failed one. The windows go first, then the databases, then the
  // handlers, so nothing still on screen works with a database that has been dropped.
  void cleanup() {
    UnloadAccessToMySQLWizard();
    // Windows released through deleteLater are destroyed only when this event is delivered.
    // Without the call they would still count as top-level widgets in the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window was left behind");
    for (const auto& db : databases_) server_.DropDatabase(db);
    databases_.clear();
    // Both handlers hold a pointer to this object and are taken out again, so that nothing is
    // recorded between two tests.
    SetEndProgramHandler(nullptr);
    SetDesktopOpener(nullptr);
    WizardFinished = false;
  }

  // --- a whole run ------------------------------------------------------

  void wholeWizardRun() {
    // One pass from the start window to Finish, with each window's result checked before the next
    // one is used. The later checks build on the earlier steps: the renamed table, the column left
    // out and the new database all show up again in the report and on the server.
    const QString source = Copy(QStringLiteral("indexTest.mdb"));
    const std::string db = NewDatabaseName("wizard_run");
    const QString report = QDir(scratch_).filePath(QStringLiteral("run report.log"));
    QFile::remove(report);
    Modals modals;

    // This is the wiring of StartTheWizard written out, but with the start window kept for the
    // whole test. The entry points go back to NotBuiltEntryPoints instead of a saved copy.
    frmMain main;
    EntryPoints().ShowFrm1 = [] { return ShowFrm1(); };
    main.show();
    main.cmdNext->click();
    EntryPoints() = NotBuiltEntryPoints();
    QVERIFY(!main.isVisible());
    frm1& f1 = Frm1();
    QVERIFY(f1.isVisible());
    QCOMPARE(f1.windowTitle(), QStringLiteral("Quillory 3.0 (Access => MySQL)"));

    // 1. The source, picked in the file dialog.
    modals.Then([&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      QVERIFY(d != nullptr);
      QCOMPARE(d->objectName(), QStringLiteral("cdl"));
      QVERIFY(d->nameFilters().join(' ').contains(QStringLiteral("*.mdb *.MDB")));
      Modals::Pick(d, source);
    });
    // The click opens the file dialog and waits in its event loop, where the queued action runs.
    // When it returns, the path has already been taken over.
    f1.cmdSelectDB->click();
    QCOMPARE(f1.txtPath->text(), source);
    QVERIFY(f1.chkPassword->isEnabled());
    Shot(&f1);
    f1.cmdNext->click();

    // 2. Tables 1 and 3, Table1 without its column "data", Table3 as "third".
    frm2& f2 = Frm2();
    QVERIFY(f2.isVisible());
    QVERIFY(!f1.isVisible());
    QCOMPARE(Items(f2.lstAll), (QStringList{"Table1", "Table2", "Table3"}));
    QCOMPARE(f2.lblTablesCount->text(), QStringLiteral("Available Tables = 3 "));
    f2.lstAll->setCurrentRow(0);
    f2.cmdRightOne->click();
    // Table1 has left the list, which now holds Table2 in row 0 and Table3 in row 1. Row 1
    // therefore picks Table3 and leaves Table2 behind.
    f2.lstAll->setCurrentRow(1);
    f2.cmdRightOne->click();
    QCOMPARE(Items(f2.lstSelected), (QStringList{"Table1", "Table3"}));
    QCOMPARE(f2.lblSelectedTables->text(), QStringLiteral("Selected Tables = 2 "));
    Shot(&f2);
    modals.Then([](QWidget* w) {
      auto* a = qobject_cast<frmAdvanced*>(w);
      QVERIFY(a != nullptr);
      Shot(a);
      QCOMPARE(Items(a->lstSelectedTables), (QStringList{"Table1", "Table3"}));
      auto data = a->lstSelectedFields->findItems(QStringLiteral("data"), Qt::MatchExactly);
      QCOMPARE(data.size(), 1);
      data.first()->setCheckState(Qt::Unchecked);
      a->tabOptions->setCurrentIndex(1);
      // The box lists the selected tables only, so index 1 is Table3 although it is the third
      // table of the source.
      a->cmbTables->setCurrentIndex(1);
      Type(a->txtTableName, QStringLiteral("third"));
      a->tabOptions->setCurrentIndex(2);
      a->chkNullToEmpty->click();
      a->cmdOK->click();
    });
    f2.cmdAdvanced->click();
    QCOMPARE(modals.Pending(), 0);
    // From here on the model is checked and no longer the screen: OK in the advanced window must
    // have carried the unticked column, the new name and the NULL option over to the engine.
    auto engine = AccessToMySQLEngine;
    QVERIFY(engine);
    QVERIFY(!engine->Tables()->Item("Table1")->Fields()->Item("data")->Selected());
    QCOMPARE(engine->Tables()->Item("Table3")->TargetName(), std::string("third"));
    QVERIFY(engine->ConvertNullToEmpty());
    f2.cmdNext->click();

    // 3. The server, remembered as "test server".
    frm3& f3 = Frm3();
    QVERIFY(f3.isVisible());
    FillServer(f3);
    f3.chkRememberConnection->click();
    Shot(&f3);
    modals.Then([](QWidget* w) {
      auto* d = qobject_cast<frmSaveConnection*>(w);
      QVERIFY(d != nullptr);
      Shot(d);
      Type(d->txtConnectionName, QStringLiteral("test server"));
      d->cmdSave->click();
    });
    f3.cmdNext->click();
    QCOMPARE(modals.Pending(), 0);
    const QString connections = QDir(home_).filePath(QStringLiteral("Connections.conf"));
    QVERIFY(ReadAll(connections).startsWith(QStringLiteral("\"test server;") + server_.user + ";"));
    // The saved line has room for a password, so the file must be readable and writable by its
    // owner alone. Masking with 0777 drops the file type bits and leaves the permissions, which
    // have to be exactly 0600.
    struct stat st {};
    QCOMPARE(::stat(connections.toLocal8Bit().constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);

    // 4. A new database; its proposed name is the source's.
    frm3A& f3a = Frm3A();
    QVERIFY(f3a.isVisible());
    QCOMPARE(f3a.txtDatabaseName->text(), QStringLiteral("indexTest"));
    f3a.txtDatabaseName->setText(QString::fromStdString(db));
    Shot(&f3a);
    f3a.cmdNext->click();
    // The database is made by Next on this window and not by the run, so it exists before Convert
    // is pressed. targetWindowNewDatabaseTwice covers going back after this point.
    QVERIFY(server_.DatabaseExists(db));

    // 5. The run.
    frm4& f4 = Frm4();
    QVERIFY(f4.isVisible());
    QCOMPARE(f4.lblSourceDB->text(), QStringLiteral("indexTest"));
    QCOMPARE(f4.lblTargetDB->text(), QString::fromStdString(db));
    QCOMPARE(f4.lblConversionMode->text(), QStringLiteral("Synchronize"));
    QCOMPARE(f4.lblConversionType->text(), QStringLiteral("Convert both structure and data"));
    QCOMPARE(f4.lblTablesCount->text(), QStringLiteral("2"));
    f4.cmbTableType->setCurrentText(QStringLiteral("InnoDB"));
    Shot(&f4);
    // The whole run happens inside this click. When it returns, the run window has given way to
    // the summary and the bar stands at its maximum.
    f4.cmdConvert->click();
    QCOMPARE(modals.said, QStringList{});
    // The box shows "InnoDB" while the engine keeps it in capitals. The summary and the report
    // print the engine's spelling.
    QCOMPARE(engine->TableType(), std::string("INNODB"));
    QVERIFY(!f4.isVisible());
    QCOMPARE(f4.prog->value(), f4.prog->maximum());

    // 6. The summary and the report.
    frm5& f5 = Frm5();
    QVERIFY(f5.isVisible());
    Shot(&f5);
    QCOMPARE(Items(f5.lstConverted), (QStringList{"Table1", "Table3"}));
    QCOMPARE(f5.lblConverted->text(), QStringLiteral("Converted Tables: (2)"));
    // The 8 records are the 4 rows of Table1 and the 4 rows of Table3, both counted on the server
    // further down. The elapsed time is taken from the window, since it differs from run to run.
    QCOMPARE(f5.lblFinish->text(), QStringLiteral("Quillory has successfully converted: \n") + source + "\nTo: " +
                                       QString::fromStdString(db) +
                                       "\n Converted Tables: 2\n Converted Records: 8\nElapsed Time(hh:mm:ss): " +
                                       f5.strElapsedTime + "\nTarget Table Type     : INNODB");
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(f5.strElapsedTime).hasMatch());
    // The report's dialog opens in the home folder, and the next dialog of
    // a report or a log in the folder chosen.
    RememberUsedFolder(QString());
    QString opensIn;
    modals.Then([&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      QVERIFY(d != nullptr);
      QCOMPARE(d->objectName(), QStringLiteral("cdl2"));
      QCOMPARE(d->windowTitle(), QStringLiteral("Quillory Report"));
      opensIn = d->directory().absolutePath();
      Modals::Pick(d, report);
    });
    f5.cmdSaveReport->click();
    // The remembered folder was cleared before the dialog opened, so it had to fall back to the
    // home folder. Saving then makes the report's folder the remembered one.
    QCOMPARE(opensIn, QDir::homePath());
    QCOMPARE(LastUsedFolder(), QFileInfo(report).absolutePath());
    const QStringList lines = ReadAll(report).split(QStringLiteral("\r\n"));
    const QString stars35(35, '*');
    // Five lines of heading, the date line and the twelve lines compared below make 18. The last
    // two are empty because the text ends with two line ends, and split returns an empty string
    // after the final one.
    QCOMPARE(lines.size(), 18);
    QCOMPARE(lines.mid(0, 5), (QStringList{stars35, "Quillory 3.0, Conversion Report", stars35,
                                          "Conversion Type        : Access to MySQL",
                                          "Conversion Mode        : Synchronize - Convert both structure and data"}));
    // The date depends on the clock, so only its label is compared. The label takes 25 characters,
    // and a length above 30 shows that at least six more follow it.
    QVERIFY(lines[5].startsWith(QStringLiteral("Date Converted         : ")));
    QVERIFY(lines[5].size() > 30);
    QCOMPARE(lines.mid(6),
             (QStringList{"Source Access database : " + source,
                          "Target MySQL database  : " + QString::fromStdString(db),
                          "Target Table(s) Type   : INNODB", "Elapsed Time           : " + f5.strElapsedTime,
                          "Total Converted Records: 8  record(s)", "", "Converted Tables:", QString(18, '*'),
                          "Table1", "Table3", "", ""}));

    // In MySQL: the two tables, their rows, Table1 without "data".
    QCOMPARE(server_.Scalar("SELECT COUNT(*) FROM `" + db + "`.`Table1`"), std::string("4"));
    // The table is found under its target name "third". Scalar would return a text starting with
    // "<error>" if it did not exist, so this checks the renaming as well as the rows.
    QCOMPARE(server_.Scalar("SELECT COUNT(*) FROM `" + db + "`.`third`"), std::string("4"));
    QCOMPARE(server_.Scalar("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + db +
                            "' AND TABLE_NAME = 'Table1' AND COLUMN_NAME = 'data'"),
             std::string("0"));
    QCOMPARE(server_.Scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + db + "'"),
             std::string("2"));
    // The whole file is compared: one quoted line with the path that was used, ended by "\r\n",
    // and nothing else.
    QCOMPARE(ReadAll(QDir(home_).filePath(QStringLiteral("Settings.conf"))),
             QStringLiteral("\"LastAccessDB;") + source + "\"\r\n");

    // 7. Finish ends the program and the wizard.
    f5.cmdFinish->click();
    // The list must hold exactly one status, so a Finish that ended the program twice would fail
    // here too.
    QCOMPARE(ended_, QList<int>{kExitOk});
    QVERIFY(WizardFinished);
    QVERIFY(!AccessToMySQLEngine);
    // Finish releases the windows through a deferred delete. Delivering it now lets the next check
    // see that frm5 is really gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!LoadedFrm5());
  }

  // --- source window ----------------------------------------------------

  void sourceWindowStart_data() {
    // A null byte array stands for "write no file", which differs from an empty file. The other
    // rows give the exact bytes of Settings.conf.
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("path");
    QTest::newRow("no settings file") << QByteArray() << QString();
    QTest::newRow("last path") << QByteArray("\"LastAccessDB;/data/shop.mdb\"\r\n") << "/data/shop.mdb";
    QTest::newRow("LF line end") << QByteArray("\"LastAccessDB;/data/shop.mdb\"\n") << "/data/shop.mdb";
    // The path itself contains the separator and the quote sign. Only the first ";" splits the
    // line and only the last quote ends it, so everything between them comes back unchanged.
    QTest::newRow("path with ; and quote") << QByteArray("\"LastAccessDB;/a;b/\"c\".mdb\"\r\n") << "/a;b/\"c\".mdb";
    QTest::newRow("path with a comma") << QByteArray("\"LastAccessDB;/a,b/c.mdb\"\r\n") << "/a,b/c.mdb";
  }

  void sourceWindowStart() {
    QFETCH(QByteArray, settings);
    QFETCH(QString, path);
    if (!settings.isNull()) {
      QFile f(QDir(home_).filePath(QStringLiteral("Settings.conf")));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(settings);
    }
    // The file has to be written before this call, because the window takes the last path over
    // when it opens.
    ShowFrm1();
    frm1& f = Frm1();
    QCOMPARE(f.txtPath->text(), path);
    // The path box is for display, and the path comes from the file dialog. The password tick box
    // is offered only once there is a path, and the password box only once that is ticked.
    QVERIFY(!f.txtPath->isEnabled());
    QCOMPARE(f.chkPassword->isEnabled(), !path.isEmpty());
    QVERIFY(!f.txtPassword->isEnabled());
    QCOMPARE(f.chkPassword->text(), QStringLiteral("Use Password    "));
  }

  // A damaged Settings.conf or Connections.conf (a line longer than any the
  // program writes) is read as missing, with a message naming it, and the
  // windows open: from the start window's Next on.
  void damagedSettingsFilesAreReadAsMissing() {
    // One byte above the longest line that is accepted. Connections.conf gets a good "Office" line
    // in front of the long one, to show that a single bad line discards the whole file.
    const std::string longLine(kMaxTaskLineBytes + 1, 'x');
    const QString settings = QDir(home_).filePath(QStringLiteral("Settings.conf"));
    const QString connections = QDir(home_).filePath(QStringLiteral("Connections.conf"));
    for (const auto& [file, text] : {std::pair{settings, "\"LastAccessDB;/data/" + longLine + ".mdb\"\r\n"},
                                     std::pair{connections, "\"Office;ann;;db;3307\"\r\n\"" + longLine + "\"\r\n"}}) {
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(text.data(), static_cast<qint64>(text.size()));
    }
    const auto damaged = [](const QString& file) {
      return QStringLiteral("The file %1 is damaged (a line is longer than 1048576 characters); Quillory goes on "
                            "as if it were missing.")
          .arg(file);
    };
    Modals modals;
    StartTheWizard();
    // Only Settings.conf is reported here. Connections.conf is read when the server window opens,
    // so its message comes later and is expected as the second one.
    QCOMPARE(modals.said, QStringList{damaged(settings)});
    QVERIFY(Frm1().isVisible());
    QVERIFY(Frm1().txtPath->text().isEmpty());

    Frm1().txtPath->setText(Copy(QStringLiteral("indexTest.mdb")));
    Frm1().cmdNext->click();
    Frm2().cmdRightAll->click();
    Frm2().cmdNext->click();
    QVERIFY(Frm3().isVisible());
    QCOMPARE(modals.said, (QStringList{damaged(settings), damaged(connections)}));
    // Not even the good "Office" line is offered. The window falls back to its default user, as it
    // does without a file.
    QCOMPARE(Frm3().cmbConnections->count(), 0);
    QCOMPARE(Frm3().txtUser->text(), QStringLiteral("root"));
  }

  // A Settings.conf that is a folder and a Connections.conf that is a named
  // pipe are no files of ours either: each is said once, and the windows
  // open (the pipe kept them waiting for a writer, the folder's read
  // failure escaped the window).
  void settingsFilesThatAreNoFilesAreReadAsMissing() {
    const QString settings = QDir(home_).filePath(QStringLiteral("Settings.conf"));
    const QString connections = QDir(home_).filePath(QStringLiteral("Connections.conf"));
    // The destructor clears both paths even when a failed check leaves the test early. The
    // QFile::remove in init could not do it for the folder, and every later test would then find a
    // damaged Settings.conf.
    struct Removed {
      QString folder, pipe;
      ~Removed() {
        QDir(folder).removeRecursively();
        QFile::remove(pipe);
      }
    } removed{settings, connections};
    QVERIFY(QDir().mkpath(settings));
    QCOMPARE(::mkfifo(connections.toLocal8Bit().constData(), 0600), 0);
    // Builds the expected message from the path and the reason; the rest of the text is the same
    // for both files.
    const auto damaged = [](const QString& file, const char* why) {
      return QStringLiteral("The file %1 is damaged (%2); Quillory goes on as if it were missing.")
          .arg(file, QString::fromLatin1(why));
    };
    Modals modals;
    StartTheWizard();
    QCOMPARE(modals.said, QStringList{damaged(settings, "it is a folder")});
    QVERIFY(Frm1().isVisible());
    Frm1().txtPath->setText(Copy(QStringLiteral("indexTest.mdb")));
    // Next wants to store the path in Settings.conf, which is a folder. The failure is reported,
    // but the wizard moves on to the table window all the same.
    Frm1().cmdNext->click();
    QCOMPARE(modals.said.size(), 2);
    QVERIFY2(modals.said[1].startsWith("The database path could not be remembered: cannot write " + settings),
             qPrintable(modals.said[1]));
    Frm2().cmdRightAll->click();
    Frm2().cmdNext->click();
    QVERIFY(Frm3().isVisible());
    QCOMPARE(modals.said.size(), 3);
    QCOMPARE(modals.said[2], damaged(connections, "it is a named pipe or a device, not a file"));
    QCOMPARE(Frm3().cmbConnections->count(), 0);
    // The failed write must not have replaced the folder with a file.
    QVERIFY(QFileInfo(settings).isDir());
  }

  void sourceWindowNextFails_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("no file chosen") << QString();
    QTest::newRow("missing file") << QStringLiteral("/nonexistent/shop.mdb");
    QTest::newRow("not an Access file") << QStringLiteral("/etc/hostname");
  }

  // Each row must give exactly one message with the connection's own error text, and the wizard
  // must stay on the source window.
  void sourceWindowNextFails() {
    QFETCH(QString, file);
    Modals modals;
    ShowFrm1();
    frm1& f = Frm1();
    f.txtPath->setText(file);
    f.cmdNext->click();
    QCOMPARE(modals.said.size(), 1);
    QCOMPARE(modals.said[0].toStdString(), WizardAccessCon().LastError());
    QVERIFY(!modals.said[0].isEmpty());
    QVERIFY(f.isVisible());
    // The table window may not have been created at all, so null counts as "not shown" just as a
    // hidden window does.
    QVERIFY(!LoadedFrm2() || !LoadedFrm2()->isVisible());
  }

  // The row "typed, then unticked" enters the right password and still has to fail, because
  // unticking the box withdraws it.
  void sourceWindowProtectedFile_data() {
    QTest::addColumn<bool>("usePassword");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("moves");
    QTest::newRow("no password") << false << "" << false;
    QTest::newRow("wrong password") << true << "pw;2" << false;
    QTest::newRow("typed, then unticked") << false << "pw;1" << false;
    QTest::newRow("right password") << true << "pw;1" << true;
  }

  void sourceWindowProtectedFile() {
    QFETCH(bool, usePassword);
    QFETCH(QString, password);
    QFETCH(bool, moves);
    // A copy of a fixture with a database password.
    const QString file = Copy(QStringLiteral("indexTest.mdb"));
    // The fixture has no password, so one is put into the bytes of the scratch copy. The file is
    // then written back in place and closed before the wizard opens it.
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    std::string bytes = f.readAll().toStdString();
    jet::testing::SetJet4Password(bytes, u"pw;1");
    // Reading left the position at the end of the file. Without going back, the patched bytes
    // would be appended and the unprotected ones would stay in front.
    QVERIFY(f.seek(0));
    QCOMPARE(f.write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
    f.close();

    Modals modals;
    ShowFrm1();
    frm1& f1 = Frm1();
    f1.txtPath->setText(file);
    // The tick box is normally enabled by choosing a file. Setting the path from code skips that
    // step, so it is enabled by hand here; a click on a disabled box would do nothing.
    f1.chkPassword->setEnabled(true);
    f1.chkPassword->click();
    Type(f1.txtPassword, password);
    // This second click unticks the box again after the password has been typed.
    if (!usePassword) f1.chkPassword->click();
    f1.cmdNext->click();
    QCOMPARE(LoadedFrm2() && LoadedFrm2()->isVisible(), moves);
    if (moves) {
      QVERIFY(modals.said.isEmpty());
      QCOMPARE(Items(Frm2().lstAll), (QStringList{"Table1", "Table2", "Table3"}));
    } else {
      QCOMPARE(modals.said.size(), 1);
      QCOMPARE(modals.said[0].toStdString(), WizardAccessCon().LastError());
      QVERIFY(f1.isVisible());
    }
  }

  void sourceWindowPasswordBox() {
    const QString source = Copy(QStringLiteral("indexTest.mdb"));
    ShowFrm1();
    frm1& f = Frm1();
    f.txtPath->setText(source);
    f.chkPassword->setEnabled(true);
    f.show();
    // Keyboard focus exists only in the active window. Without waiting for it, focusWidget could
    // still return null in the checks that follow.
    QVERIFY(QTest::qWaitForWindowActive(&f));
    f.chkPassword->click();
    QVERIFY(f.txtPassword->isEnabled());
    QCOMPARE(QApplication::focusWidget(), f.txtPassword);
    QTest::keyClicks(f.txtPassword, QStringLiteral("secret"));
    // Return in the password box moves the focus on to Next and does not press it, so the table
    // window is not opened yet.
    QTest::keyClick(f.txtPassword, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), f.cmdNext);
    // Unticked, the password is gone and is not handed to the connection.
    f.chkPassword->click();
    QVERIFY(!f.txtPassword->isEnabled());
    QCOMPARE(f.txtPassword->text(), QString());
    f.cmdNext->click();
    QVERIFY(Frm2().isVisible());
    // The connection must have been opened without the "secret" typed before, and not merely have
    // a cleared box on screen.
    QCOMPARE(WizardAccessCon().Password(), std::string());
  }

  void sourceWindowSettingsNotWritable() {
    const QString source = Copy(QStringLiteral("indexTest.mdb"));
    // The program's folder lies under a plain file: nothing can be written there.
    const QString blocker = QDir(scratch_).filePath(QStringLiteral("plain-file"));
    // Opening for writing creates the file; it is closed again when the temporary object goes
    // away.
    QFile(blocker).open(QIODevice::WriteOnly);
    // No folder can be made below a plain file, whoever runs the test. Taking away write
    // permission instead would have no effect for root.
    qputenv("QUILLORY_HOME", (blocker + "/home").toLocal8Bit());
    Modals modals;
    const bool moved = ToFrm2(source);
    // The variable is restored before the first check. A failing check returns at once and would
    // leave the following tests with the unusable folder.
    qputenv("QUILLORY_HOME", home_.toLocal8Bit());
    QVERIFY(moved);
    QCOMPARE(modals.said.size(), 1);
    QVERIFY(modals.said[0].startsWith(QStringLiteral("The database path could not be remembered: ")));
  }

  void sourceWindowEmptyDatabase() {
    const QString empty = Copy(QStringLiteral("empty-adox.mdb"));
    Modals modals;
    // An empty database is reported but is no error: the table window opens with an empty list.
    QVERIFY(ToFrm2(empty));
    QCOMPARE(modals.said, QStringList{"The Database is empty "});
    QCOMPARE(Frm2().lstAll->count(), 0);
  }

  // --- table window -----------------------------------------------------

  void tableWindowMoves() {
    QVERIFY(ToFrm2(Copy(QStringLiteral("indexTest.mdb"))));
    frm2& f = Frm2();
    // The first table is highlighted when the window opens, so the move button works without a
    // click into the list.
    QCOMPARE(f.lstAll->currentRow(), 0);
    // The middle item: the highlight stays on the item that takes its place.
    f.lstAll->setCurrentRow(1);
    f.cmdRightOne->click();
    QCOMPARE(Items(f.lstAll), (QStringList{"Table1", "Table3"}));
    QCOMPARE(f.lstAll->currentItem()->text(), QStringLiteral("Table3"));
    QCOMPARE(f.lstSelected->currentItem()->text(), QStringLiteral("Table2"));
    // The last item: the new last one is highlighted.
    f.cmdRightOne->click();
    QCOMPARE(f.lstAll->currentItem()->text(), QStringLiteral("Table1"));
    // Double click moves as the buttons do.
    f.lstSelected->setCurrentRow(0);
    // The signal is sent directly, which spares the test a mouse position. The selected list holds
    // Table2 and Table3 at this point; row 0 goes back and Table3 remains.
    emit f.lstSelected->itemDoubleClicked(f.lstSelected->item(0));
    QCOMPARE(Items(f.lstSelected), (QStringList{"Table3"}));
    f.cmdRightAll->click();
    QCOMPARE(f.lstAll->count(), 0);
    QCOMPARE(f.lblTablesCount->text(), QStringLiteral("Available Tables = 0 "));
    QCOMPARE(f.lblSelectedTables->text(), QStringLiteral("Selected Tables = 3 "));
    f.cmdLeftAll->click();
    QCOMPARE(f.lstAll->count(), 3);
    QCOMPARE(f.lblSelectedTables->text(), QStringLiteral("Selected Tables = 0 "));
  }

  void tableWindowTabOrder() {
    QVERIFY(ToFrm2(Copy(QStringLiteral("indexTest.mdb"))));
    frm2& f = Frm2();
    // Tab goes from the available list through the move buttons to the
    // selected list, as the window is laid out.
    const QList<QWidget*> expected{f.lstAll,      f.cmdRightOne, f.cmdRightAll, f.cmdLeftOne,
                                   f.cmdLeftAll,  f.lstSelected, f.cmdAdvanced, f.cmdBack,
                                   f.cmdNext,     f.cmdCancel,   f.cmdHelp};
    QList<QWidget*> walked;
    // The focus chain is a ring that also runs through widgets of no interest here, so only the
    // expected ones are noted. lstAll is one of them and is passed on each round, so the loop ends
    // even if another is missing; repeats then make the comparison fail.
    for (QWidget* w = f.lstAll; walked.size() < expected.size(); w = w->nextInFocusChain()) {
      if (expected.contains(w)) walked << w;
    }
    QCOMPARE(walked, expected);
  }

  // Each row presses one button, either with no table selected or with all three. The model column
  // names a state that is set in the engine directly before the press.
  void tableWindowChecks_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("select");
    QTest::addColumn<QString>("model");  // what the model holds besides
    QTest::addColumn<QString>("message");
    QTest::newRow("next, none selected") << "cmdNext" << false << "" << "Select at least one table to convert.";
    QTest::newRow("advanced, none selected") << "cmdAdvanced" << false << ""
                                             << "Please select at least one table to convert";
    QTest::newRow("next, a table without columns")
        << "cmdNext" << true << "no columns"
        << "Table 'Table2' Has no selected fields to convert. You must select at least 1 field for each selected "
           "table";
    // The target name is "table2" while the other table keeps "Table2". The refusal shows that
    // names differing only in case count as the same.
    QTest::newRow("next, two tables under one name")
        << "cmdNext" << true << "one name"
        << "Tables 'Table2' and 'Table3' have the same target name 'table2'. Give each table a target name of its "
           "own.";
  }

  void tableWindowChecks() {
    QFETCH(QString, button);
    QFETCH(bool, select);
    QFETCH(QString, model);
    QFETCH(QString, message);
    QVERIFY(ToFrm2(Copy(QStringLiteral("indexTest.mdb"))));
    frm2& f = Frm2();
    if (select) f.cmdRightAll->click();
    // The engine is changed directly because the advanced window would not let these states
    // through: its OK refuses them, as advancedOkChecks shows. The check made by Next is therefore
    // tested by itself.
    auto tables = AccessToMySQLEngine->Tables();
    if (model == QLatin1String("no columns")) {
      for (const auto& field : *tables->Item("Table2")->Fields()) field->SetSelected(false);
    } else if (model == QLatin1String("one name")) {
      tables->Item("Table3")->SetTargetName("table2");
    }
    Modals modals;
    f.findChild<QPushButton*>(button)->click();
    QCOMPARE(modals.said, QStringList{message});
    QVERIFY(f.isVisible());
    // A refused Next must leave the button usable, or the user could not try again after putting
    // the selection right.
    QVERIFY(f.cmdNext->isEnabled());
  }

  void tableWindowSelectionFollowsTheLists() {
    QVERIFY(ToFrm3A(Copy(QStringLiteral("indexTest.mdb")), {"Table1", "Table2"}));
    auto tables = AccessToMySQLEngine->Tables();
    // The selection on screen reaches the engine when Next is pressed on frm2. Table3 was left in
    // the available list and must not be marked.
    QVERIFY(tables->Item("Table1")->Selected());
    QVERIFY(tables->Item("Table2")->Selected());
    QVERIFY(!tables->Item("Table3")->Selected());
    // Back twice; Next on frm3 is enabled again by frm3A's Back and frm2's by frm3's.
    Frm3A().cmdBack->click();
    QVERIFY(Frm3().isVisible());
    QVERIFY(Frm3().cmdNext->isEnabled());
    Frm3().cmdBack->click();
    frm2& f2 = Frm2();
    QVERIFY(f2.isVisible());
    QVERIFY(f2.cmdNext->isEnabled());
    f2.lstSelected->setCurrentRow(0);
    // Row 0 is Table1, which goes back to the available list. The next click on Next has to clear
    // its mark in the engine as well as keep the one of Table2.
    f2.cmdLeftOne->click();
    f2.cmdNext->click();
    QVERIFY(!tables->Item("Table1")->Selected());
    QVERIFY(tables->Item("Table2")->Selected());
    // The run window counts the selection as it is now.
    Frm3().cmdNext->click();
    frm3A& f3a = Frm3A();
    const std::string db = NewDatabaseName("selection");
    f3a.txtDatabaseName->setText(QString::fromStdString(db));
    f3a.cmdNext->click();
    QCOMPARE(Frm4().lblTablesCount->text(), QStringLiteral("1"));
  }

  // --- advanced options -------------------------------------------------

  void advancedCancelKeepsTheModel() {
    // The dialog gets a change on each kind of option and is then cancelled. The checks at the end
    // compare the engine with the values it had before.
    QVERIFY(ToFrm2(Copy(QStringLiteral("indexTest.mdb"))));
    frm2& f2 = Frm2();
    f2.cmdRightAll->click();
    Modals modals;
    modals.Then([](QWidget* w) {
      auto* a = qobject_cast<frmAdvanced*>(w);
      QVERIFY(a != nullptr);
      a->cmdNoneFields->click();
      a->cmbTables->setCurrentIndex(0);
      Type(a->txtTableName, QStringLiteral("renamed"));
      a->chkConvertIndexes->click();
      a->chkColumnNameCase->click();
      a->chkNullToZero->click();
      a->cmdCancel->click();
    });
    f2.cmdAdvanced->click();
    QCOMPARE(modals.Pending(), 0);
    auto t1 = AccessToMySQLEngine->Tables()->Item("Table1");
    QCOMPARE(t1->GetSelectedFieldsCount(), t1->Fields()->Count());
    QCOMPARE(t1->TargetName(), std::string("Table1"));
    QVERIFY(t1->ConvertIndexes());
    // The value -1 means that no change of case was chosen; 0 and above are the entries of the
    // list in the advanced window.
    QCOMPARE(AccessToMySQLEngine->ColumnNameCasing(), int16_t{-1});
    QVERIFY(!AccessToMySQLEngine->ConvertNullToZero());
  }

  void advancedOkChecks_data() {
    // The edit is a small script, split at ":". "none:1" unticks all columns of the table in row
    // 1, "name:2:" empties the target name of table 2, and "spaces:x y:x_y" ticks the replacement
    // of blanks and renames tables 1 and 2.
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("tab");
    QTest::newRow("no columns") << "none:1"
                                << "Table 'Table2' Has no selected fields to convert. You must select at least 1 "
                                   "field for each selected table"
                                << 0;
    QTest::newRow("empty target name") << "name:2:"
                                       << "Table 'Table3' has no target name. Type the name the table gets in MySQL."
                                       << 1;
    QTest::newRow("blank target name") << "name:0:   "
                                       << "Table 'Table1' has no target name. Type the name the table gets in MySQL."
                                       << 1;
    QTest::newRow("same target name") << "name:2:TABLE1"
                                      << "Tables 'Table1' and 'Table3' have the same target name 'TABLE1'. Give each "
                                         "table a target name of its own."
                                      << 1;
    // The two names differ as typed. With blanks replaced, "x y" becomes "x_y" and meets the other
    // one, so the comparison has to use the names after the replacement.
    QTest::newRow("same name once blanks are replaced")
        << "spaces:x y:x_y"
        << "Tables 'Table2' and 'Table3' have the same target name 'x_y'. Give each table a target name of its own."
        << 1;
  }

  void advancedOkChecks() {
    QFETCH(QString, edit);
    QFETCH(QString, message);
    QFETCH(int, tab);
    QVERIFY(ToFrm2(Copy(QStringLiteral("indexTest.mdb"))));
    frm2& f2 = Frm2();
    f2.cmdRightAll->click();
    Modals modals;
    const QStringList parts = edit.split(':');
    modals.Then([&](QWidget* w) {
      auto* a = qobject_cast<frmAdvanced*>(w);
      QVERIFY(a != nullptr);
      // This option is valid and serves as a marker. If a refused OK had already copied part of
      // the window into the engine, the check after the dialog would find it set.
      a->chkNullToZero->click();
      if (parts[0] == QLatin1String("none")) {
        a->lstSelectedTables->setCurrentRow(parts[1].toInt());
        a->cmdNoneFields->click();
      } else if (parts[0] == QLatin1String("spaces")) {
        a->chkReplaceSpace->click();
        a->cmbTables->setCurrentIndex(1);
        Type(a->txtTableName, parts[1]);
        a->cmbTables->setCurrentIndex(2);
        Type(a->txtTableName, parts[2]);
      } else {
        a->cmbTables->setCurrentIndex(parts[1].toInt());
        Type(a->txtTableName, parts[2]);
      }
      // The last tab is brought to the front before OK. The expected tabs are 0 and 1, so the
      // window must have switched by itself.
      a->tabOptions->setCurrentIndex(2);
      a->cmdOK->click();
      // Refused: the window stays, on the tab of the fault.
      QVERIFY(a->isVisible());
      QCOMPARE(a->tabOptions->currentIndex(), tab);
      // The refused window is still open and has to be closed, so that the click on cmdAdvanced
      // can return.
      a->cmdCancel->click();
    });
    f2.cmdAdvanced->click();
    QCOMPARE(modals.said, QStringList{message});
    // Nothing of the refused OK reached the engine.
    QVERIFY(!AccessToMySQLEngine->ConvertNullToZero());
    QCOMPARE(AccessToMySQLEngine->Tables()->Item("Table3")->TargetName(), std::string("Table3"));
  }

  void advancedOptionsOpenAsTheyStand_data() {
    // The first five columns after the row's name describe the symbol and case options, with
    // casing -1 for "leave it unticked". The garbage column is the set of characters the engine
    // must hold after both openings.
    QTest::addColumn<bool>("symbols");
    QTest::addColumn<bool>("spaces");
    QTest::addColumn<int>("casing");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("garbage");
    QTest::addColumn<bool>("nullToEmpty");
    QTest::addColumn<bool>("nullToZero");
    QTest::newRow("nothing") << false << false << -1 << false << "" << false << false;
    QTest::newRow("spaces only") << false << true << 0 << true << " " << true << false;
    QTest::newRow("symbols only") << true << false << 1 << true << "<>:|\"*\\'/" << false << true;
    // Both options feed one string in the engine: the symbols come first and the blank is added at
    // the end. Opening the window again has to split that string back into its two tick boxes.
    QTest::newRow("symbols and spaces") << true << true << 2 << true << "<>:|\"*\\'/ " << true << true;
  }

  void advancedOptionsOpenAsTheyStand() {
    QFETCH(bool, symbols);
    QFETCH(bool, spaces);
    QFETCH(int, casing);
    QFETCH(bool, replace);
    QFETCH(QString, garbage);
    QFETCH(bool, nullToEmpty);
    QFETCH(bool, nullToZero);
    QVERIFY(ToFrm2(Copy(QStringLiteral("indexTest.mdb"))));
    frm2& f2 = Frm2();
    f2.cmdRightOne->click();
    Modals modals;
    modals.Then([&](QWidget* w) {
      auto* a = qobject_cast<frmAdvanced*>(w);
      QVERIFY(a != nullptr);
      if (symbols) a->chkConvertSymbols->click();
      if (spaces) a->chkReplaceSpace->click();
      Type(a->txtReplace, QStringLiteral("-"));
      if (casing >= 0) {
        a->chkColumnNameCase->click();
        a->cmbColumnNameCase->setCurrentIndex(casing);
      }
      if (nullToEmpty) a->chkNullToEmpty->click();
      if (nullToZero) a->chkNullToZero->click();
      a->cmdOK->click();
    });
    // The second opening shows what the first one set, and OK keeps it.
    modals.Then([&](QWidget* w) {
      auto* a = qobject_cast<frmAdvanced*>(w);
      QVERIFY(a != nullptr);
      QCOMPARE(a->chkConvertSymbols->isChecked(), symbols);
      QCOMPARE(a->txtSymbols->isEnabled(), symbols);
      QCOMPARE(a->chkReplaceSpace->isChecked(), spaces);
      QCOMPARE(a->chkColumnNameCase->isChecked(), casing >= 0);
      if (casing >= 0) QCOMPARE(a->cmbColumnNameCase->currentIndex(), casing);
      if (replace) QCOMPARE(a->txtReplace->text(), QStringLiteral("-"));
      QCOMPARE(a->chkNullToEmpty->isChecked(), nullToEmpty);
      QCOMPARE(a->chkNullToZero->isChecked(), nullToZero);
      a->cmdOK->click();
    });
    // Two actions are queued, and each of the two clicks uses one up: the first sets the options,
    // the second checks them and presses OK again. The engine is compared only after that, so an
    // OK that loses something on the second pass is noticed.
    f2.cmdAdvanced->click();
    f2.cmdAdvanced->click();
    QCOMPARE(modals.Pending(), 0);
    const Access2MySQL& e = *AccessToMySQLEngine;
    QCOMPARE(e.ReplaceSymbols(), replace);
    QCOMPARE(QString::fromStdString(e.GarbageSymbols()), garbage);
    // The "-" typed for the replacement counts only if symbols or blanks are replaced. In the row
    // "nothing" it is not kept and the string is empty.
    QCOMPARE(e.SymbolReplaceString(), std::string(replace ? "-" : ""));
    QCOMPARE(e.ColumnNameCasing(), int16_t(casing));
    QCOMPARE(e.ConvertNullToEmpty(), nullToEmpty);
    QCOMPARE(e.ConvertNullToZero(), nullToZero);
  }

  // --- server window ----------------------------------------------------

  void serverWindowChecks_data() {
    // "keep" leaves the port that FillServer set, and a "*" is replaced by that port. An empty
    // password or host also keeps the server's own value. A row that fails with an empty message
    // expects the server's refusal instead of a fixed text.
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("moves");
    QTest::addColumn<QString>("message");
    const QString portText = QStringLiteral("The port number must be a number from 1 to 65535.");
    QTest::newRow("empty port") << "" << "" << "" << false << portText;
    QTest::newRow("port 0") << "0" << "" << "" << false << portText;
    QTest::newRow("port 65536") << "65536" << "" << "" << false << portText;
    QTest::newRow("port with letters") << "3306x" << "" << "" << false << portText;
    QTest::newRow("wrong password") << "keep" << "wrong password" << "" << false << "";
    // MySQL clients by custom take "localhost" as the local socket and ignore the port. This row
    // asks for the connection to succeed with the host and port as given.
    QTest::newRow("localhost and a port: TCP") << "keep" << "" << "localhost" << true << "";
    QTest::newRow("blanks around the port") << " * " << "" << "" << true << "";
  }

  void serverWindowChecks() {
    QFETCH(QString, port);
    QFETCH(QString, password);
    QFETCH(QString, host);
    QFETCH(bool, moves);
    QFETCH(QString, message);
    QVERIFY(ToFrm2(Copy(QStringLiteral("indexTest.mdb"))));
    Frm2().cmdRightAll->click();
    Frm2().cmdNext->click();
    frm3& f = Frm3();
    FillServer(f);
    // With server port 3307, " * " becomes " 3307 ", which must be accepted; an entry such as
    // "3306x" is used as it stands and refused.
    if (port != QLatin1String("keep")) f.txtPort->setText(QString(port).replace('*', QString::number(server_.port)));
    if (!password.isEmpty()) f.txtPassword->setText(password);
    if (!host.isEmpty()) f.txtHost->setText(host);
    Modals modals;
    f.cmdNext->click();
    QCOMPARE(Frm3A().isVisible(), moves);
    QCOMPARE(f.isVisible(), !moves);
    if (moves) {
      QVERIFY(modals.said.isEmpty());
    } else if (!message.isEmpty()) {
      QCOMPARE(modals.said, QStringList{message});
    } else {
      // The wording of this message comes from the server, so only the part "Access denied" is
      // looked for.
      QCOMPARE(modals.said.size(), 1);
      QVERIFY(modals.said[0].contains(QStringLiteral("Access denied")));
    }
  }

  void serverWindowSavedConnections() {
    // Two saved lines, one with a ";" in its password.
    WriteSavedConnectionLines(
        ConnectionsFilePath(),
        {SavedConnectionLine({"Office", "ann", "a;b\"c", "db.example.org", "3307"}),
         SavedConnectionLine({"Test", server_.user.toStdString(), server_.password.toStdString(),
                              server_.host.toStdString(), std::to_string(server_.port)})});
    QVERIFY(ToFrm2(Copy(QStringLiteral("indexTest.mdb"))));
    Frm2().cmdRightAll->click();
    Frm2().cmdNext->click();
    frm3& f = Frm3();
    // Both lines are offered and the first one fills the boxes on opening. Its password comes back
    // with the ";" and the quote in it, so the line was split correctly.
    QCOMPARE(f.cmbConnections->count(), 2);
    QCOMPARE(f.txtUser->text(), QStringLiteral("ann"));
    QCOMPARE(f.txtPassword->text(), QStringLiteral("a;b\"c"));
    QCOMPARE(f.txtPort->text(), QStringLiteral("3307"));
    f.cmbConnections->setCurrentIndex(1);
    // Qt sends activated only for a choice made by the user, not for setCurrentIndex. It is sent
    // by hand so that the window loads the second connection.
    emit f.cmbConnections->activated(1);
    QCOMPARE(f.txtHost->text(), server_.host);
    f.chkRememberConnection->setChecked(true);

    // One round of saving: the name typed, the answer to the overwrite question and whether the
    // name is stored. The connection saved is the test server's each time, as its data stay in the
    // boxes.
    struct Save {
      QString name;
      QString answer;  // to the overwrite question; empty: none asked
      bool saved;
    };
    // A name that differs only in case asks first; only Yes overwrites.
    const Save saves[] = {{"office", "cmdNo", false},
                          {"OFFICE", "close", false},
                          {"Office", "cmdYes", true},
                          {"Second", "", true},
                          {"Third", "", true}};
    for (const Save& s : saves) {
      // A fresh object for each round, so that the counts of messages and pending actions start at
      // zero.
      Modals modals;
      // The save dialog takes this action and the overwrite question takes the one queued below.
      // The question opens inside the click on cmdSave, so when that returns it has been answered
      // and the dialog is either gone or still open after a refusal.
      modals.Then([&](QWidget* w) {
        auto* d = qobject_cast<frmSaveConnection*>(w);
        QVERIFY(d != nullptr);
        Type(d->txtConnectionName, s.name);
        d->cmdSave->click();
        if (!s.saved) {
          QVERIFY(d->isVisible());
          d->cmdCancel->click();
        }
      });
      if (s.answer == QLatin1String("close")) {
        modals.Close();
      } else if (!s.answer.isEmpty()) {
        modals.Press(qPrintable(s.answer));
      }
      f.cmdNext->click();
      // The wizard moves on even if saving was cancelled, because the connection itself was good.
      // Back then returns to frm3 for the next round.
      QVERIFY(Frm3A().isVisible());
      QCOMPARE(modals.Pending(), 0);
      Frm3A().cmdBack->click();
      QCOMPARE(modals.said.size(), s.answer.isEmpty() ? 0 : 1);
    }
    const auto lines = ReadSavedConnectionLines(ConnectionsFilePath());
    // Two lines to begin with plus "Second" and "Third" make four. The confirmed "Office" replaced
    // its own line and added none.
    QCOMPARE(lines.size(), size_t{4});
    QStringList names;
    for (const auto& l : lines) names << QString::fromStdString(ParseSavedConnectionLine(l).Name);
    QCOMPARE(names, (QStringList{"Office", "Test", "Second", "Third"}));
    QCOMPARE(ParseSavedConnectionLine(lines[0]).Host, server_.host.toStdString());
    QCOMPARE(ParseSavedConnectionLine(lines[0]).Password, server_.password.toStdString());
    QCOMPARE(f.cmbConnections->count(), 4);

    // Clearing leaves the default line, in the file and on screen.
    {
      Modals modals;
      modals.Press("cmdYes");
      f.lblClearConnections_Click();
      QCOMPARE(modals.said, QStringList{"Are you sure you want to clear saved connections? This will delete all "
                                        "saved connection data"});
    }
    // The file is not deleted: it holds just the default connection, and the list on screen and
    // the lines kept by the window must agree with it.
    QCOMPARE(ReadAll(QString::fromStdString(ConnectionsFilePath().string())),
             QStringLiteral("\"Default;root;;localhost;3306\"\r\n"));
    QCOMPARE(f.cmbConnections->count(), 1);
    QCOMPARE(f.SavedConnectionLines.size(), size_t{1});
    Shot(&f);
  }

  // --- target database window --------------------------------------------

  void targetWindowChecks_data() {
    // "existing" chooses between typing a new name and naming a database already on the server.
    // The message is a part of the text to look for, since an unknown database is reported in the
    // server's words.
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("new, empty name") << false << "" << "Please type the name of the new database.";
    QTest::newRow("new, blank name") << false << "  " << "Please type the name of the new database.";
    // The prompt shown in the box is ordinary text there. If it is left untouched it must be
    // treated as "nothing chosen" and not be sent to the server as a name.
    QTest::newRow("existing, prompt untouched") << true << QString::fromLatin1(kSelectDatabasePrompt)
                                                << "Please select a database from the list or type it.";
    QTest::newRow("existing, missing database") << true << "no_such_database_here" << "Unknown database";
  }

  void targetWindowChecks() {
    QFETCH(bool, existing);
    QFETCH(QString, name);
    QFETCH(QString, message);
    QVERIFY(ToFrm3A(Copy(QStringLiteral("indexTest.mdb")), {"Table1"}));
    frm3A& f = Frm3A();
    if (existing) {
      f.optappend->click();
      QVERIFY(f.cmbDatabases->isEnabled());
      QVERIFY(!f.txtDatabaseName->isEnabled());
      f.cmbDatabases->setEditText(name);
    } else {
      f.txtDatabaseName->setText(name);
    }
    Modals modals;
    f.cmdNext->click();
    QCOMPARE(modals.said.size(), 1);
    QVERIFY2(modals.said[0].contains(message), qPrintable(modals.said[0]));
    QVERIFY(f.isVisible());
  }

  void targetWindowNewDatabaseTwice() {
    QVERIFY(ToFrm3A(Copy(QStringLiteral("indexTest.mdb")), {"Table1"}));
    frm3A& f = Frm3A();
    // The name holds a backtick and a blank. The backtick is MySQL's own quote sign for names and
    // has to be doubled inside them, so a name put together without quoting would fail here.
    const std::string db = NewDatabaseName("we`ird name");
    f.txtDatabaseName->setText(QString::fromStdString(db));
    f.cmdNext->click();
    QVERIFY(server_.DatabaseExists(db));
    QVERIFY(Frm4().isVisible());
    // Back and on again uses the database made the first time.
    Frm4().cmdBack->click();
    Modals modals;
    f.cmdNext->click();
    QVERIFY(modals.said.isEmpty());
    QVERIFY(Frm4().isVisible());
    // Gone from the server meanwhile: made again instead of a dead end.
    server_.DropDatabase(db);
    Frm4().cmdBack->click();
    f.cmdNext->click();
    QVERIFY(modals.said.isEmpty());
    QVERIFY(Frm4().isVisible());
    QVERIFY(server_.DatabaseExists(db));
    // Leaving says that it stays.
    modals.Press("cmdNo");
    // The No queued above answers the question. The text must name the database the wizard made,
    // and the program must not be ended.
    Frm3A().cmdCancel_Click();
    QCOMPARE(modals.said, QStringList{QStringLiteral("Do you really want to exit!? The database \"%1\" that Quillory "
                                                     "created stays on the MySQL server. ")
                                          .arg(QString::fromStdString(db))});
    QVERIFY(ended_.isEmpty());
  }

  // What the wizard created is remembered with its server: after Back and a
  // connection that names another server, the same name is a database that
  // exists there, and Next says so instead of writing into it.
  void targetWindowNewDatabaseOnAnotherServer() {
    QVERIFY(ToFrm3A(Copy(QStringLiteral("indexTest.mdb")), {"Table1"}));
    const std::string db = NewDatabaseName("other server");
    Frm3A().txtDatabaseName->setText(QString::fromStdString(db));
    Frm3A().cmdNext->click();
    QVERIFY(Frm4().isVisible());
    Frm4().cmdBack->click();
    Frm3A().cmdBack->click();
    frm3& f3 = Frm3();
    QVERIFY(f3.isVisible());
    // The test server under another name stands for a second server.
    QCOMPARE(server_.host, QStringLiteral("127.0.0.1"));
    // Both names reach the same server, so the database from the first pass is really there. The
    // wizard goes by the host name it was given and must treat this as a server on which it has
    // created nothing.
    f3.txtHost->setText(QStringLiteral("localhost"));
    f3.cmdNext->click();
    QVERIFY(Frm3A().isVisible());
    Modals modals;
    Frm3A().cmdNext->click();
    QCOMPARE(modals.said, QStringList{QString::fromStdString("Database \"" + db + "\" already exists")});
    QVERIFY(!Frm4().isVisible());
    // Back on the first server it is the database made before.
    Frm3A().cmdBack->click();
    f3.txtHost->setText(server_.host);
    f3.cmdNext->click();
    Frm3A().cmdNext->click();
    // Still the one message from before: with the first host name back, the database counts as the
    // wizard's own and is used without an objection.
    QCOMPARE(modals.said.size(), 1);
    QVERIFY(Frm4().isVisible());
  }

  void targetWindowExistingDatabase_data() {
    // An empty answer means that no question may appear. tableKept tells whether the table `keep`,
    // made beforehand, must survive, and modeLabel is the text expected in the run window.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("moves");
    QTest::addColumn<bool>("tableKept");
    QTest::addColumn<QString>("modeLabel");
    QTest::newRow("overwrite database, no") << "db" << "cmdNo" << false << true << "";
    QTest::newRow("overwrite database, yes") << "db" << "cmdYes" << true << false << "Overwrite Target MySQL DB";
    QTest::newRow("overwrite tables") << "tables" << "" << true << true << "Overwrite Target Tables If Exists";
    QTest::newRow("synchronize") << "sync" << "" << true << true << "Synchronize";
  }

  void targetWindowExistingDatabase() {
    QFETCH(QString, mode);
    QFETCH(QString, answer);
    QFETCH(bool, moves);
    QFETCH(bool, tableKept);
    QFETCH(QString, modeLabel);
    const std::string db = NewDatabaseName("existing");
    // Made before the wizard reaches frm3A, where the database has to be found in the list right
    // away.
    server_.Exec("CREATE DATABASE `" + db + "`");
    // This table serves as a marker. It disappears only if the whole database is dropped and made
    // again.
    server_.Exec("CREATE TABLE `" + db + "`.`keep` (id INT)");
    QVERIFY(ToFrm3A(Copy(QStringLiteral("indexTest.mdb")), {"Table1"}));
    frm3A& f = Frm3A();
    QVERIFY(f.cmbDatabases->findText(QString::fromStdString(db)) >= 0);
    f.optappend->click();
    f.cmbDatabases->setCurrentText(QString::fromStdString(db));
    // Choosing to overwrite starts with overwriting tables, so the mode "tables" needs no further
    // click; "db" has to choose the whole database as well.
    if (mode != QLatin1String("sync")) {
      f.optOverwrite->click();
      QVERIFY(f.optOverwriteDB->isEnabled());
      if (mode == QLatin1String("db")) f.optOverwriteDB->click();
    }
    Modals modals;
    if (!answer.isEmpty()) modals.Press(qPrintable(answer));
    f.cmdNext->click();
    QCOMPARE(modals.said.size(), answer.isEmpty() ? 0 : 1);
    QCOMPARE(Frm4().isVisible(), moves);
    // The marker also survives "overwrite tables", since that mode concerns the converted tables
    // only and Table1 is the one selected. Only a confirmed overwriting of the database removes
    // it.
    QCOMPARE(server_.Scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + db +
                            "' AND TABLE_NAME = 'keep'"),
             std::string(tableKept ? "1" : "0"));
    QVERIFY(server_.DatabaseExists(db));
    if (moves) {
      QCOMPARE(Frm4().lblConversionMode->text(), modeLabel);
      // Every way of using an existing database sets this, also the one that drops it and makes it
      // again.
      QVERIFY(AccessToMySQLEngine->AppendToDB());
    }
  }

  // The server's own databases are listed, but none is dropped, and those
  // that cannot hold tables get none replaced.
  void targetWindowServerDatabases() {
    QVERIFY(ToFrm3A(Copy(QStringLiteral("indexTest.mdb")), {"Table1"}));
    frm3A& f = Frm3A();
    f.optappend->click();
    struct Case {
      const char* db;
      bool overwriteDb;
    };
    // "mysql" and "sys" are tried with the whole database to be dropped, the two schema databases
    // with their tables to be replaced. Each attempt has to end in one refusal, with the window
    // still open and the database still there.
    for (const Case& c : {Case{"mysql", true}, Case{"sys", true}, Case{"information_schema", false},
                          Case{"performance_schema", false}}) {
      const QString db = QString::fromLatin1(c.db);
      QVERIFY2(f.cmbDatabases->findText(db) >= 0, c.db);
      f.cmbDatabases->setCurrentText(db);
      f.optOverwrite->click();
      (c.overwriteDb ? f.optOverwriteDB : f.optOverwriteTables)->click();
      Modals modals;  // a question would be closed, which is No
      f.cmdNext->click();
      // The single message must be the refusal. A question asked first would add a second text and
      // fail this check.
      QCOMPARE(modals.said.size(), 1);
      QVERIFY2(modals.said[0].startsWith(QStringLiteral("\"%1\" is a database of the MySQL server itself").arg(db)),
               qPrintable(modals.said[0]));
      QVERIFY(f.isVisible());
      QVERIFY(!Frm4().isVisible());
      QVERIFY(server_.DatabaseExists(c.db));
    }
  }

  // --- run window ---------------------------------------------------------

  void runWindowSummaryFollowsBack() {
    // The summary has to follow changes made after going back. The first visit shows the default
    // type, the second one the choice "structure only", and the run must then act on it.
    const std::string db = NewDatabaseName("summary");
    QVERIFY(ToFrm4(Copy(QStringLiteral("indexTest.mdb")), {"Table1"}, db));
    frm4& f = Frm4();
    QCOMPARE(f.lblConversionType->text(), QStringLiteral("Convert both structure and data"));
    f.cmdBack->click();
    frm3A& f3a = Frm3A();
    f3a.chkDefinitionOnly->click();
    f3a.cmdNext->click();
    QVERIFY(f.isVisible());
    QCOMPARE(f.lblConversionType->text(), QStringLiteral("Convert table structure only"));
    // Structure only: the bar moves by tables.
    f.cmdConvert->click();
    QCOMPARE(f.prog->value(), f.prog->maximum());
    // The "0" proves two things: the table was created, as Scalar would otherwise return an error
    // text, and no row was copied into it.
    QCOMPARE(server_.Scalar("SELECT COUNT(*) FROM `" + db + "`.`Table1`"), std::string("0"));
    QCOMPARE(Items(Frm5().lstConverted), QStringList{"Table1"});
  }

  void runWindowTableTypeConflict_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("runs");
    // Closing the question has to count as No. In both cases the run window stays with Convert
    // enabled, so another table type can be chosen.
    QTest::newRow("no") << "cmdNo" << false;
    QTest::newRow("closed") << "close" << false;
    QTest::newRow("yes") << "cmdYes" << true;
  }

  void runWindowTableTypeConflict() {
    QFETCH(QString, answer);
    QFETCH(bool, runs);
    const std::string db = NewDatabaseName("heap");
    // Small has a MEMO column, which becomes a long text column that HEAP cannot store. That makes
    // the engine ask whether to go on without the table.
    QVERIFY(ToFrm4(big_, {"Small"}, db));
    frm4& f = Frm4();
    f.cmbTableType->setCurrentText(QStringLiteral("HEAP"));
    Modals modals;
    if (answer == QLatin1String("close")) {
      modals.Close();
    } else {
      modals.Press(qPrintable(answer));
    }
    f.cmdConvert->click();
    QVERIFY(!modals.said.isEmpty());
    QVERIFY(modals.said[0].endsWith(
        QStringLiteral(" Do you want to continue conversion excluding this/these table(s)")));
    QCOMPARE(f.isVisible(), !runs);
    QCOMPARE(f.cmdConvert->isEnabled(), !runs);
    // The only table selected was the one left out, so the run ends with an empty list of
    // converted tables.
    if (runs) QCOMPARE(Items(Frm5().lstConverted), QStringList{});
  }

  void runWindowCancelBeforeTheRun() {
    const std::string db = NewDatabaseName("cancel_before");
    QVERIFY(ToFrm4(Copy(QStringLiteral("indexTest.mdb")), {"Table1"}, db));
    Modals modals;
    // The first answer is No and must change nothing. The Yes queued afterwards is for closing the
    // window by its frame.
    modals.Press("cmdNo");
    Frm4().cmdCancel->click();
    QVERIFY(Frm4().isVisible());
    modals.Press("cmdYes");
    // close returns false because the window turns the close event down and goes on to the summary
    // through its own path.
    QVERIFY(!Frm4().close());  // closing by the frame asks the same
    QCOMPARE(modals.said.size(), 2);
    QCOMPARE(modals.said[1], QStringLiteral("Do you really want to stop conversion?, if you do you won't be able "
                                            "to undo changes made to the destination database."));
    frm5& f5 = Frm5();
    QVERIFY(f5.isVisible());
    QVERIFY2(f5.lblFinish->text().startsWith(QStringLiteral("Conversion Canceled!\nQuillory was cancelled before "
                                                            "converting: \n")),
             qPrintable(f5.lblFinish->text()));
    QCOMPARE(f5.lblConverted->text(), QStringLiteral("Converted Tables: (0)"));
    QCOMPARE(f5.strElapsedTime, QStringLiteral("00:00:00"));
    const QStringList lines = f5.ReportText().split(QStringLiteral("\r\n"));
    QCOMPARE(lines[3], QStringLiteral("WARNING!! Conversion Process Corrupted By User."));
    QCOMPARE(lines[4], QString(35, '*'));
    // With no table converted the report ends right after the line of stars. Counted from the end,
    // the lines are the blank one, the title, the stars and the empty string after the last line
    // end.
    QCOMPARE(lines.mid(lines.size() - 4), (QStringList{"", "Converted Tables:", QString(18, '*'), ""}));
    // Closing the finish window finishes.
    QVERIFY(f5.close());
    // Closing the window by its frame must end the program once, with the same status as the
    // Finish button.
    QCOMPARE(ended_, QList<int>{kExitOk});
  }

  void runWindowCancelDuringTheRun() {
    // Cancels a run while rows are being copied. The click on Convert blocks until the run is
    // over, so a timer that fires during the run watches the engine and presses Cancel from there.
    const std::string db = NewDatabaseName("cancel_during");
    QVERIFY(ToFrm4(big_, {"Small", "Big"}, db));
    frm4& f = Frm4();
    auto engine = AccessToMySQLEngine;
    Modals modals;
    modals.Press("cmdYes");
    bool clicked = false;
    int maxProgress = 0;
    QTimer watch;
    watch.setInterval(1);
    connect(&watch, &QTimer::timeout, this, [&] {
      maxProgress = std::max(maxProgress, f.prog->value());
      // Waits until more than one record is counted, so the stop falls into the copying and not
      // before it. The flag is set first and keeps the timer from pressing Cancel again.
      if (!clicked && engine->ConvertedRecords() > 1) {
        clicked = true;
        QVERIFY(f.isVisible());
        QVERIFY(!f.cmdConvert->isEnabled());
        QVERIFY(!f.cmdBack->isEnabled());
        // Cancel opens a question with an event loop of its own. Posting the click lets this
        // handler return first, so the watch timer can go on firing while the question is open.
        QTimer::singleShot(0, &f, [&f] { f.cmdCancel->click(); });
      }
    });
    watch.start();
    f.cmdConvert->click();
    watch.stop();
    // If this fails, the run ended before the timer saw it copying, and the checks below would say
    // nothing about cancelling.
    QVERIFY(clicked);
    QCOMPARE(modals.said.size(), 1);
    QVERIFY(engine->StopRequested());
    QVERIFY(engine->ConversionCanceled());
    QVERIFY(maxProgress <= f.prog->maximum());

    // What the summary says is what the server holds.
    frm5& f5 = Frm5();
    QVERIFY(f5.isVisible());
    // Three figures have to agree: the engine's count, the rows on the server and, further down,
    // the number in the summary and the report. Rows sent but not stored, or stored but not
    // counted, would show up here.
    const int32_t converted = engine->ConvertedRecords();
    const std::string inBig = server_.Scalar("SELECT COUNT(*) FROM `" + db + "`.`Big`");
    QCOMPARE(std::to_string(converted), inBig);
    QVERIFY(converted > 0 && converted < kBigRows);
    // Big comes first in the source; Small, after it, is never started.
    QCOMPARE(Items(f5.lstConverted), QStringList{});
    // A table that was copied in part does not count as converted, so neither table appears in the
    // list although rows of Big are on the server.
    QVERIFY(!engine->Tables()->Item("Big")->Converted());
    QCOMPARE(server_.Scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + db +
                            "' AND TABLE_NAME = 'Small'"),
             std::string("0"));
    QVERIFY(f5.lblFinish->text().startsWith(QStringLiteral("Conversion Canceled!\nQuillory was stopped while "
                                                           "converting: \n")));
    QVERIFY(f5.lblFinish->text().contains(QStringLiteral(" Converted Records: %1\n").arg(converted)));
    // The run's time is measured up to the stop.
    QVERIFY(engine->ConversionStartTime() && engine->ConversionEndTime());
    QVERIFY(*engine->ConversionEndTime() >= *engine->ConversionStartTime());
    // The expected text is worked out from the engine's two times, cut to whole seconds, so the
    // comparison does not depend on how long the run took.
    QCOMPARE(f5.strElapsedTime,
             ElapsedText(std::chrono::duration_cast<std::chrono::seconds>(*engine->ConversionEndTime() -
                                                                          *engine->ConversionStartTime())));
    QVERIFY(f5.ReportText().contains(QStringLiteral("\r\nTotal Converted Records: %1  record(s)\r\n").arg(converted)));
    QVERIFY(f5.ReportText().contains(QStringLiteral("WARNING!! Conversion Process Corrupted By User.")));
    Shot(&f5);
  }

  void runWindowErrorsAreShownAndSummarised() {
    // Synchronising into a table whose column cannot take the source's text:
    // every row is refused, the run goes on and says so.
    const std::string db = NewDatabaseName("errors");
    server_.Exec("CREATE DATABASE `" + db + "`");
    // The column `name` has the source's name but the type INT, so the text "one" cannot be stored
    // in it. Small has a single row, which gives a single message and zero converted records.
    server_.Exec("CREATE TABLE `" + db + "`.`Small` (id INT, name INT NOT NULL) ENGINE=InnoDB");
    QVERIFY(ToFrm3A(big_, {"Small"}));
    frm3A& f3a = Frm3A();
    f3a.optappend->click();
    f3a.cmbDatabases->setCurrentText(QString::fromStdString(db));
    f3a.cmdNext->click();
    QVERIFY(Frm4().isVisible());
    Modals modals;
    Frm4().cmdConvert->click();
    QCOMPARE(modals.said.size(), 1);
    QVERIFY2(modals.said[0].contains(QStringLiteral("of table 'Small' could not be inserted")),
             qPrintable(modals.said[0]));
    frm5& f5 = Frm5();
    QVERIFY(f5.isVisible());
    QVERIFY(f5.lblFinish->text().startsWith(QStringLiteral("Quillory has appended, with errors: \n")));
    QVERIFY(f5.lblFinish->text().contains(QStringLiteral(" Converted Records: 0\n")));
  }

  // --- finish window ------------------------------------------------------

  void elapsedText_data() {
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << "00:00:00";
    QTest::newRow("a minute and a second") << 61 << "00:01:01";
    // Hours are not folded into days: 25 * 3600 seconds give "25:00:00" and not "01:00:00".
    QTest::newRow("25 hours") << 25 * 3600 << "25:00:00";
    // This is 363599 seconds, one second short of 101 hours. The hours take a third digit while
    // minutes and seconds keep two.
    QTest::newRow("100 hours and change") << 100 * 3600 + 59 * 60 + 59 << "100:59:59";
    // An end before the start is shown as zero time, without a minus sign.
    QTest::newRow("negative") << -5 << "00:00:00";
  }

  void elapsedText() {
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(ElapsedText(std::chrono::seconds(seconds)), text);
  }

  void finishWindowSaveReport_data() {
    QTest::addColumn<QString>("target");  // "cancel", "unwritable" or a file name
    QTest::newRow("save dialog cancelled") << "cancel";
    QTest::newRow("folder cannot be written") << "unwritable";
    QTest::newRow("saved twice into one file") << "twice.log";
  }

  void finishWindowSaveReport() {
    QFETCH(QString, target);
    const std::string db = NewDatabaseName("report");
    QVERIFY(ToFrm4(Copy(QStringLiteral("indexTest.mdb")), {"Table2"}, db));
    // A run of more than a day.
    Frm4().cmdConvert->click();
    frm5& f5 = Frm5();
    auto engine = AccessToMySQLEngine;
    // The start is moved to 25 hours and 3 seconds before the end, which stands for a long run
    // without waiting for one. LoadSummary then has to be called, as the window worked its texts
    // out from the old times.
    engine->SetConversionStartTime(*engine->ConversionEndTime() - std::chrono::hours(25) - std::chrono::seconds(3));
    f5.LoadSummary();
    QCOMPARE(f5.strElapsedTime, QStringLiteral("25:00:03"));
    QVERIFY(f5.lblFinish->text().contains(QStringLiteral("Elapsed Time(hh:mm:ss): 25:00:03")));

    Modals modals;
    const QString dir = QDir(scratch_).filePath(QStringLiteral("reports"));
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    if (target == QLatin1String("cancel")) {
      modals.Then([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
      f5.cmdSaveReport->click();
      QVERIFY(QDir(dir).entryList(QDir::Files).isEmpty());
      QVERIFY(modals.said.isEmpty());
    } else if (target == QLatin1String("unwritable")) {
      // A folder that is a plain file.
      const QString blocker = QDir(dir).filePath(QStringLiteral("plain-file"));
      // An empty plain file takes the place of a folder, so a path below it can never be written,
      // whatever rights the test has.
      QFile(blocker).open(QIODevice::WriteOnly);
      modals.PickFile(blocker + QStringLiteral("/r.log"));
      f5.cmdSaveReport->click();
      QCOMPARE(modals.said.size(), 1);
      QVERIFY(modals.said[0].startsWith(QStringLiteral("The report could not be saved to \"")));
    } else {
      const QString file = QDir(dir).filePath(target);
      modals.PickFile(file);
      f5.cmdSaveReport->click();
      const QString first = ReadAll(file);
      QVERIFY(first.contains(QStringLiteral("\r\nElapsed Time           : 25:00:03\r\n")));
      QVERIFY(first.endsWith(QStringLiteral("Table2\r\n\r\n")));
      // Again: the dialog asks before it replaces the file.
      modals.PickFile(file);
      // Accepting the chosen name opens the question about replacing the file while the action
      // that picked it is still running. This second action answers that inner window.
      modals.Then([](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box != nullptr);
        box->button(QMessageBox::Yes)->click();
      });
      f5.cmdSaveReport->click();
      QCOMPARE(modals.Pending(), 0);
      // The report has the same length after the second save, so the file was replaced and not
      // added to.
      QCOMPARE(ReadAll(file).size(), first.size());
    }
    // Schedule Conversion opens the schedule dialog.
    modals.Press("cmdCancel");
    f5.cmdSave->click();
    // The last modal window met must be the schedule dialog, which the queued press of its Cancel
    // button closes again.
    QCOMPARE(modals.windows.constLast(), QStringLiteral("frmDunmarTasks"));
  }

  void helpEverywhere() {
    // The guide is an empty file in the program's home folder. Its contents do not matter, since
    // the opener installed by init only notes the address.
    QFile guide(QDir(home_).filePath(QString::fromLatin1(kHelpFileName)));
    QVERIFY(guide.open(QIODevice::WriteOnly));
    guide.close();
    const std::string db = NewDatabaseName("help");
    QVERIFY(ToFrm4(Copy(QStringLiteral("indexTest.mdb")), {"Table1"}, db));
    // The earlier windows are hidden by now, but click works on a hidden button as long as it is
    // enabled, so each window's Help can be tried from here.
    for (QWidget* w : std::initializer_list<QWidget*>{&Frm1(), &Frm2(), &Frm3(), &Frm3A(), &Frm4()}) {
      w->findChild<QPushButton*>(QStringLiteral("cmdHelp"))->click();
    }
    // The F1 key goes through the keyboard, so this window must be shown and active before the key
    // is sent.
    Frm4().show();
    QVERIFY(QTest::qWaitForWindowActive(&Frm4()));
    QTest::keyClick(&Frm4(), Qt::Key_F1);
    // Five Help buttons and one F1 make six requests, and each must have opened the same address.
    QCOMPARE(opened_, QList<QUrl>(6, HelpFileUrl()));
    // init removes just the two settings files, so the guide has to be cleared away here or it
    // would still lie in home_ for later tests.
    guide.remove();
  }
};

// Supplies main with a QApplication and runs the private slots in the order they are declared,
// with init and cleanup around each. The generated moc file has to be included below because the
// class with Q_OBJECT is defined in this source file.
QTEST_MAIN(WizardWindowsTest)
#include "wizard_windows_test.moc"
