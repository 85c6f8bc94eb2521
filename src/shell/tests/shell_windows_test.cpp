/*
 * Drives the message dialog, the start window and the about window with simulated clicks and keys,
 * and runs the built program as a child process to check its exit status and standard error.
 * Before a test, init() replaces the desktop, the program's end and both wizard openers with
 * lambdas that record into members, which the test then compares; cleanup() undoes this. A modal
 * dialog blocks its caller, so a ModalDriver is set up before the call that opens one, and its
 * callback inspects and closes the dialog.
 */
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>

#include "dbaccess/conversion_direction.h"
#include "platform/app_paths.h"
#include "shell/entry_points.h"
#include "shell/frm_main.h"
#include "shell/startup.h"
#include "ui/desktop.h"
#include "ui/frm_about.h"
#include "ui/message.h"
#include "ui/program.h"
#include "ui/tests/window_test_util.h"

using namespace quillory;

namespace {

using test::ModalDriver;

// QVERIFY2 returns from the function it stands in, so a failed check leaves Click without pressing
// anything, and the caller carries on.
void Click(QWidget* dialog, const char* name) {
  auto* button = dialog->findChild<QAbstractButton*>(QString::fromLatin1(name));
  QVERIFY2(button != nullptr, name);
  QVERIFY2(button->isVisibleTo(dialog), name);
  button->click();
}

// Object names of the visible buttons from left to right. They are sorted by position because
// findChildren follows the order of the object tree, not the screen.
QStringList VisibleButtons(QWidget* dialog) {
  QList<QPushButton*> shown;
  for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
    if (b->isVisibleTo(dialog)) shown.append(b);
  }
  std::sort(shown.begin(), shown.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
  QStringList names;
  for (QPushButton* b : shown) names << b->objectName();
  return names;
}

// A text whose widest line measures at least `twips` in the dialog's font.
QString TextOfWidth(double twips) {
  // Measures with a real message window, so the width is in the same font and unit the dialog
  // uses. Whole words are added until the width is reached, so the text can wrap at blanks and may
  // run a little over.
  frmMessage probe;
  QString text = QStringLiteral("The table could not be converted");
  while (probe.MeasureText(text) < twips) text += QStringLiteral(" and more words");
  return text;
}

}  // namespace

// QtTest calls the private slots by name: initTestCase once, init and cleanup around every test or
// data row, and a slot ending in _data to fill the table of its namesake.
class ShellWindowsTest : public QObject {
  Q_OBJECT

 private:
  // The program's folder during the tests; help and task files are written here.
  QString home_;
  // Addresses passed to the desktop, in order; a failed opening is recorded too.
  QList<QUrl> opened_;
  // Exit statuses passed to EndProgram, which does not end anything here.
  QList<int> ended_;
  QStringList shownWindows_;
  // What both recording wizard openers return; false plays a window that could not be shown.
  bool showResult_ = true;
  bool openResult_ = true;  // whether the desktop "could start" a program

 private slots:
  void initTestCase() {
    const QByteArray tmp = qgetenv("QUILLORY_TEST_TMP");
    // With QUILLORY_TEST_TMP unset and a temporary folder of /tmp, this gives
    // /tmp/quillory-shell-windows/home.
    home_ = QDir(tmp.isEmpty() ? QDir::tempPath() + "/quillory-shell-windows" : QString::fromLocal8Bit(tmp))
                .filePath(QStringLiteral("home"));
    // Files left by an earlier run, such as a help file, would change the results.
    QDir(home_).removeRecursively();
    QVERIFY(QDir().mkpath(home_));
    // Child processes get the same folder through their own environment in taskRunNeedsNoDisplay.
    qputenv("QUILLORY_HOME", home_.toLocal8Bit());
  }

  void init() {
    opened_.clear();
    ended_.clear();
    shownWindows_.clear();
    showResult_ = true;
    openResult_ = true;
    // A global that one test sets to true; left that way, closing the start window would no longer
    // ask.
    WizardFinished = false;
    // Undoes the switch to standard error made by messageWithoutDisplayWritesToStandardError.
    MyMessage::SetChannel(MyMessage::Channel::Dialog);
    SetDesktopOpener([this](const QUrl& url) {
      opened_.append(url);
      // False makes the caller behave as if no program could be started, which leads to the
      // messages with the address or path.
      return openResult_;
    });
    // Only records, so the window under test is still there to be checked after the user answers
    // Yes.
    SetEndProgramHandler([this](int status) { ended_.append(status); });
    EntryPoints().ShowFrm1 = [this] {
      shownWindows_ << QStringLiteral("frm1");
      return showResult_;
    };
    EntryPoints().ShowFrmVorn1 = [this] {
      shownWindows_ << QStringLiteral("frmVorn1");
      return showResult_;
    };
  }

  void cleanup() {
    // Objects released with deleteLater exist until this event is delivered; without it they could
    // still be counted as windows in the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window was left behind");
    SetDesktopOpener(nullptr);
    SetEndProgramHandler(nullptr);
    // Drops the lambdas that hold a pointer to this test object.
    EntryPoints() = NotBuiltEntryPoints();
    WizardFinished = false;
  }

  // --- message dialog ---------------------------------------------------

  void messageButtons_data() {
    // Every row below must supply its values in the order and with the types of these columns.
    QTest::addColumn<int>("set");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("result");
    // The names are listed in the order expected on screen, because VisibleButtons sorts from left
    // to right.
    const QStringList ok{"cmdOK"}, okCancel{"cmdOK", "cmdCancel"}, yesNo{"cmdYes", "cmdNo"},
        yesNoCancel{"cmdYes", "cmdNo", "cmdCancel"},
        skip{"cmdSkip", "cmdSkipAll", "cmdOverwrite", "cmdOverwriteAll", "cmdCancel"};
    const QStringList skipCaptions{"Skip", "Skip all", "Overwrite", "OverwriteAll", "Cancel"};
    QTest::newRow("ok") << 1 << ok << QStringList{"OK"} << "cmdOK" << MyMessage::MsgResultOk;
    QTest::newRow("ok cancel: ok") << 2 << okCancel << QStringList{"OK", "Cancel"} << "cmdOK"
                                   << MyMessage::MsgResultOk;
    QTest::newRow("ok cancel: cancel") << 2 << okCancel << QStringList{"OK", "Cancel"} << "cmdCancel"
                                       << MyMessage::MsgResultCancel;
    QTest::newRow("yes no: yes") << 3 << yesNo << QStringList{"Yes", "No"} << "cmdYes" << MyMessage::MsgResultYes;
    QTest::newRow("yes no: no") << 3 << yesNo << QStringList{"Yes", "No"} << "cmdNo" << MyMessage::MsgResultNo;
    // One row for each button of the set, named after the button it presses, so that each button's
    // result is checked.
    for (const auto& [press, result] : {std::pair{"cmdYes", MyMessage::MsgResultYes},
                                        std::pair{"cmdNo", MyMessage::MsgResultNo},
                                        std::pair{"cmdCancel", MyMessage::MsgResultCancel}}) {
      QTest::addRow("yes no cancel: %s", press)
          << 4 << yesNoCancel << QStringList{"Yes", "No", "Cancel"} << press << result;
    }
    for (const auto& [press, result] : {std::pair{"cmdSkip", MyMessage::MsgResultSkip},
                                        std::pair{"cmdSkipAll", MyMessage::MsgResultSkipAll},
                                        std::pair{"cmdOverwrite", MyMessage::MsgResultOverwrite},
                                        std::pair{"cmdOverwriteAll", MyMessage::MsgResultOverwriteAll},
                                        std::pair{"cmdCancel", MyMessage::MsgResultCancel}}) {
      QTest::addRow("skip overwrite: %s", press) << 5 << skip << skipCaptions << press << result;
    }
  }

  void messageButtons() {
    QFETCH(int, set);
    QFETCH(QStringList, buttons);
    QFETCH(QStringList, captions);
    QFETCH(QString, press);
    QFETCH(int, result);
    const QString text = QStringLiteral("Table Orders exists. ");
    // Set up before ShowMessage, which returns only when the dialog is closed.
    ModalDriver driver([&](QWidget* dialog) {
      QCOMPARE(dialog->objectName(), QStringLiteral("frmMessage"));
      QCOMPARE(dialog->windowTitle(), QStringLiteral("Quillory"));
      QCOMPARE(dialog->findChild<QLabel*>("lblMessage")->text(), text);
      QCOMPARE(VisibleButtons(dialog), buttons);
      QStringList shownCaptions;
      int right = 0;
      // The running right edge starts at 0 and moves to the end of each button, so the next one
      // must begin at or beyond it.
      for (const QString& name : buttons) {
        auto* b = dialog->findChild<QPushButton*>(name);
        shownCaptions << b->text();
        QVERIFY2(b->x() >= right, qPrintable(name));  // left to right, no overlap
        right = b->x() + b->width();
      }
      QCOMPARE(shownCaptions, captions);
      // After the loop this is the right edge of the last button, so the whole row must fit in the
      // dialog.
      QVERIFY(right <= dialog->width());
      Click(dialog, qPrintable(press));
    });
    QCOMPARE(MyMessage::ShowMessage(text, set, MyMessage::MsgIconExclamation), result);
    // The checks above sit in a callback. Without this line they would go unnoticed if the
    // callback never ran.
    QVERIFY(driver.fired());
  }

  void messageSizes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("labelHeight");
    QTest::addColumn<int>("buttonTop");
    QTest::addColumn<bool>("wraps");
    // Sizes in pixels: the twips of the layout divided by 15.
    QTest::newRow("short: exit question") << QStringLiteral("Do you really want to exit!? ") << 3 << 275 << 66
                                          << 18 << 40 << false;
    QTest::newRow("short: ok") << QStringLiteral("Done. ") << 1 << 179 << 66 << 18 << 40 << false;
    QTest::newRow("short: skip overwrite") << QStringLiteral("Table exists. ") << 5 << 534 << 66 << 18 << 40
                                           << false;
    // 7000 twips are about 467 pixels and need two lines; 13000 are about 867 and need three. The
    // last row's 60000 are 4000 pixels, yet its label and height stay those of the three-line
    // case.
    QTest::newRow("medium") << TextOfWidth(7000) << 3 << 494 << 81 << 40 << 55 << true;
    QTest::newRow("long") << TextOfWidth(13000) << 1 << 494 << 103 << 53 << 73 << true;
    QTest::newRow("long, cut at the label's edge") << TextOfWidth(60000) << 5 << 494 << 103 << 53 << 73 << true;
  }

  void messageSizes() {
    QFETCH(QString, text);
    QFETCH(int, set);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, labelHeight);
    QFETCH(int, buttonTop);
    QFETCH(bool, wraps);
    ModalDriver driver([&](QWidget* dialog) {
      QCOMPARE(dialog->width(), width);
      QCOMPARE(dialog->height(), height);
      // Equal minimum and maximum sizes mean the user cannot resize the dialog.
      QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
      auto* label = dialog->findChild<QLabel*>("lblMessage");
      QCOMPARE(label->height(), labelHeight);
      QCOMPARE(label->wordWrap(), wraps);
      // QRect::right() is the last pixel inside the rectangle, so a label that ends exactly at the
      // dialog's edge still passes.
      QVERIFY(label->geometry().right() < dialog->width());
      QVERIFY(label->geometry().bottom() < buttonTop);
      if (!wraps) {
        // The one line fits in the label.
        QVERIFY(QFontMetricsF(label->font()).horizontalAdvance(text) <= label->width());
        QVERIFY(QFontMetricsF(label->font()).height() <= label->height());
      } else {
        // The two-line and the three-line label hold that many whole lines.
        const int lines = labelHeight == 40 ? 2 : 3;
        // A height of 40 has to hold two lines of at most 20 pixels; a height of 53 has to hold
        // three of at most about 17.6.
        QVERIFY(label->height() >= lines * QFontMetricsF(label->font()).lineSpacing());
      }
      const QStringList buttons = VisibleButtons(dialog);
      QVERIFY(!buttons.isEmpty());
      for (const QString& name : buttons) {
        auto* b = dialog->findChild<QPushButton*>(name);
        QCOMPARE(b->y(), buttonTop);
        QVERIFY(b->geometry().bottom() < dialog->height());
        QVERIFY(b->geometry().right() < dialog->width());
      }
      // Any button will do to close the dialog, since the result only has to differ from
      // MsgResultNone.
      Click(dialog, qPrintable(buttons.first()));
    });
    QVERIFY(MyMessage::ShowMessage(text, set, MyMessage::MsgIconInformation) != MyMessage::MsgResultNone);
    QVERIFY(driver.fired());
  }

  void messageIcons_data() {
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("picture");
    QTest::newRow("question") << 1 << "imgQuestion";
    QTest::newRow("exclamation") << 2 << "imgExclamation";
    QTest::newRow("information") << 3 << "imgInformation";
    // Numbers outside 1 to 3 fall back to the exclamation picture.
    QTest::newRow("zero") << 0 << "imgExclamation";
    QTest::newRow("out of range") << 7 << "imgExclamation";
  }

  void messageIcons() {
    QFETCH(int, icon);
    QFETCH(QString, picture);
    ModalDriver driver([&](QWidget* dialog) {
      // Compares the pixels of the picture shown with the three candidates held by the dialog.
      const QImage shown = dialog->findChild<QLabel*>("img")->pixmap().toImage();
      QVERIFY(!shown.isNull());
      for (const char* name : {"imgQuestion", "imgExclamation", "imgInformation"}) {
        const QImage candidate = dialog->findChild<QLabel*>(name)->pixmap().toImage();
        // Checks both ways: the expected picture must match and the other two must not. This also
        // fails if two candidates look alike.
        QCOMPARE(shown == candidate, picture == QLatin1String(name));
      }
      Click(dialog, "cmdOK");
    });
    QCOMPARE(MyMessage::ShowMessage("Look here ", MyMessage::MsgButtonsOk, icon), MyMessage::MsgResultOk);
    QVERIFY(driver.fired());
  }

  void messageClosedWithoutButtonReturnsZero() {
    {
      // Answered with Yes first, so a result carried over from this dialog would show up in the
      // ones that follow.
      ModalDriver driver([](QWidget* dialog) { Click(dialog, "cmdYes"); });
      QCOMPARE(MyMessage::ShowMessage("First? ", 3, 1), MyMessage::MsgResultYes);
    }
    {
      ModalDriver driver([](QWidget* dialog) { dialog->close(); });
      QCOMPARE(MyMessage::ShowMessage("Second? ", 3, 1), MyMessage::MsgResultNone);
      QVERIFY(driver.fired());
    }
    {
      // Escape counts as closing without an answer, not as No.
      ModalDriver driver([](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
      QCOMPARE(MyMessage::ShowMessage("Third? ", 3, 1), MyMessage::MsgResultNone);
      QVERIFY(driver.fired());
    }
    {
      // No button set: only the frame closes it.
      ModalDriver driver([](QWidget* dialog) {
        QVERIFY(VisibleButtons(dialog).isEmpty());
        dialog->close();
      });
      QCOMPARE(MyMessage::ShowMessage("Nothing to press ", 0, 2), MyMessage::MsgResultNone);
      QVERIFY(driver.fired());
    }
  }

  // A message is centred over the window that opened it (a dialog over
  // that window included) and belongs to it, also when no window is active;
  // over the screen when there is none; always on the screen.
  void messagePlacedOverTheWindowThatOpenedIt() {
    // The screen without the areas reserved for panels or docks.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Seen {
      QRect frame;
      QWindow* owner = nullptr;
    };
    auto show = [](QWidget* modalFor = nullptr) {
      Seen seen;
      ModalDriver driver(
          [&seen](QWidget* dialog) {
            // Position and owner are copied while the dialog is open; after ShowMessage returns
            // there is nothing left to ask.
            seen.frame = dialog->frameGeometry();
            seen.owner = dialog->windowHandle() != nullptr ? dialog->windowHandle()->transientParent() : nullptr;
            Click(dialog, "cmdOK");
          },
          modalFor);
      MyMessage::ShowMessage("The task was saved.", MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
      return seen;
    };
    // Allows for rounding when centring: offsets of 2 and 2 pixels add up to 4 and pass, 3 and 2
    // do not.
    auto near = [](QPoint a, QPoint b) { return (a - b).manhattanLength() <= 4; };

    // No window at all: the screen's middle.
    Seen seen = show();
    QVERIFY(near(seen.frame.center(), area.center()));

    struct Case {
      const char* what;
      QRect window;
      bool activate;
    };
    // The last window begins 200 pixels before the right edge but is 300 wide, so it reaches off
    // the screen.
    const Case cases[] = {
        {"active window", QRect(area.left() + 40, area.top() + 60, 700, 500), true},
        {"no active window", QRect(area.left() + 30, area.top() + 20, 500, 400), false},
        {"window at the lower right", QRect(area.right() - 200, area.bottom() - 90, 300, 200), true},
    };
    for (const Case& c : cases) {
      // Created anew for each case and destroyed at the end of the round, so no earlier window can
      // become the owner.
      QWidget window;
      window.setWindowTitle(QString::fromLatin1(c.what));
      window.setGeometry(c.window);
      window.show();
      QVERIFY(QTest::qWaitForWindowActive(&window));
      if (!c.activate) {
        // As between two windows: the active one has gone, the window
        // manager has not activated the next yet.
        QWidget gone;
        gone.show();
        QVERIFY(QTest::qWaitForWindowActive(&gone));
        gone.hide();
        QTRY_VERIFY(QApplication::activeWindow() != &gone);
      }
      // Confirms that the case was really set up before the message is opened.
      QCOMPARE(QApplication::activeWindow() == &window, c.activate);
      seen = show();
      QVERIFY2(area.contains(seen.frame), c.what);
      // The window must own the message even when it is not the active one.
      QCOMPARE(seen.owner, window.windowHandle());
      // Exact centring can only be asked for when the window lies wholly on the screen. For one
      // that sticks out, the message must merely stay inside the area, as checked above.
      if (area.contains(window.frameGeometry())) {
        QVERIFY2(near(seen.frame.center(), window.frameGeometry().center()), c.what);
      }
    }

    // From a modal dialog over the window: over the dialog, which owns it.
    QWidget window;
    window.setGeometry(area.left() + 10, area.top() + 10, 800, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QDialog dialog(&window);
    dialog.setGeometry(area.left() + 400, area.top() + 300, 300, 200);
    dialog.setModal(true);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The driver is told about the dialog that is already modal, so that it can wait for the
    // message on top of it.
    seen = show(&dialog);
    QVERIFY(near(seen.frame.center(), dialog.frameGeometry().center()));
    QCOMPARE(seen.owner, dialog.windowHandle());
  }

  void messageWithoutDisplayWritesToStandardError() {
    MyMessage::SetChannel(MyMessage::Channel::StderrOnly);
    // No dialog is expected. If one appeared, this would close it, so that the test fails instead
    // of hanging.
    ModalDriver driver([](QWidget* dialog) { dialog->close(); });
    // Without a dialog nobody presses a button, so the result is MsgResultNone even though an OK
    // button was requested.
    QCOMPARE(MyMessage::ShowMessage("command line is not correct ", 1, 3), MyMessage::MsgResultNone);
    // Runs the event loop for a moment, so that a dialog opened late would still be caught.
    QTest::qWait(50);
    QVERIFY(!driver.fired());
  }

  // --- start window -----------------------------------------------------

  void mainWindowControls() {
    frmMain form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Quillory 3.0"));
    // The constructor registers the window; showing it is not needed for that.
    QCOMPARE(MainForm(), &form);
    struct Control {
      const char* name;
      const char* text;
    };
    const Control controls[] = {
        {"optDunmar", "Access to MySQL"}, {"optVorn", "MySQL to Access"}, {"cmdBack", "<< Back "},
        {"cmdNext", "Next >>"},           {"cmdExit", "Cancel"},          {"cmdHelp", "Help"},
    };
    for (const Control& c : controls) {
      auto* b = form.findChild<QAbstractButton*>(c.name);
      // The second argument names the control in the failure message, since the loop has one line
      // for six controls.
      QVERIFY2(b != nullptr, c.name);
      QCOMPARE(b->text(), QString::fromLatin1(c.text));
      QVERIFY(b->isEnabled());
    }
    QCOMPARE(form.findChild<QLabel*>("Label1")->text(), QStringLiteral("What do you want to convert?"));
    QStringList label2;
    // Both explanations share one object name. They come back in the order of their creation,
    // which is the order compared here.
    for (QLabel* l : form.findChildren<QLabel*>("Label2")) label2 << l->text();
    QCOMPARE(label2, (QStringList{"I have an Access database and I want to export its data to MySQL",
                                  "I have a MySQL database and I want to export its data to Access."}));
    auto* label3 = form.findChild<QLabel*>("Label3");
    QCOMPARE(label3->text(), QStringLiteral("About this program"));
    QCOMPARE(label3->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(form.findChild<QWidget*>("Picture1") != nullptr);
    QVERIFY(form.findChild<QWidget*>("Shape2") != nullptr);
    QVERIFY(form.optDunmar->isChecked());
    QVERIFY(!form.optVorn->isChecked());

    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The fixed-size layout takes effect once the window is shown.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QCOMPARE(QApplication::focusWidget(), form.optDunmar);  // first in tab order
  }

  void mainNextOpensTheChosenWizard_data() {
    QTest::addColumn<bool>("vorn");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("window");
    QTest::newRow("access to mysql") << false << true << "frm1";
    QTest::newRow("mysql to access") << true << true << "frmVorn1";
    // The opener is called and answers false, so the start window has to stay visible.
    QTest::newRow("window could not open") << true << false << "frmVorn1";
  }

  void mainNextOpensTheChosenWizard() {
    QFETCH(bool, vorn);
    QFETCH(bool, opens);
    QFETCH(QString, window);
    showResult_ = opens;
    frmMain form;
    form.show();
    if (vorn) form.optVorn->click();
    // Neither 0 nor 1, so a handler that did not set the direction would be noticed.
    ConversionDirection = 7;
    form.cmdNext->click();
    QCOMPARE(shownWindows_, QStringList{window});
    // 0 stands for MySQL to Access and 1 for Access to MySQL.
    QCOMPARE(ConversionDirection, int16_t(vorn ? 0 : 1));
    QCOMPARE(form.isVisible(), !opens);
    QCOMPARE(form.optVorn->isChecked(), vorn);  // kept for Back
  }

  // The start window stays, and says why, when the wizard is missing or its
  // window fails while it is made (an exception).
  void mainNextWhenTheWizardCannotOpen_data() {
    QTest::addColumn<bool>("throws");
    QTest::addColumn<QString>("message");
    QTest::newRow("wizard missing") << false << QString::fromLatin1(kNotBuiltText);
    // The exception's text follows the fixed beginning of the message.
    QTest::newRow("window fails") << true << "Quillory met an unexpected failure: a line is too long";
  }
  void mainNextWhenTheWizardCannotOpen() {
    QFETCH(bool, throws);
    QFETCH(QString, message);
    EntryPoints() = NotBuiltEntryPoints();
    // Replacing this one entry is enough, because Access to MySQL is the option checked at the
    // start.
    if (throws) EntryPoints().ShowFrm1 = []() -> bool { throw std::length_error("a line is too long"); };
    frmMain form;
    form.show();
    QString said;
    ModalDriver driver([&](QWidget* dialog) {
      said = dialog->findChild<QLabel*>("lblMessage")->text();
      Click(dialog, "cmdOK");
    });
    // click() runs the handler directly, so the message has been opened and answered by the time
    // it returns.
    form.cmdNext->click();
    QVERIFY(driver.fired());
    QCOMPARE(said, message);
    QVERIFY(form.isVisible());
  }

  // A failure that escapes a window's handler reaches the user through the
  // application, and the program goes on.
  void aFailureOutOfAHandlerIsShown_data() {
    QTest::addColumn<bool>("standard");
    QTest::addColumn<QString>("message");
    QTest::newRow("std::exception") << true << "Quillory met an unexpected failure: cannot read Connections.conf";
    QTest::newRow("anything else") << false << "Quillory met an unexpected failure: it gives no description";
  }
  void aFailureOutOfAHandlerIsShown() {
    QFETCH(bool, standard);
    QFETCH(QString, message);
    // The exceptions are caught in QuilloryApplication::notify. Under a plain QApplication they
    // would not be turned into messages.
    QVERIFY(dynamic_cast<QuilloryApplication*>(QCoreApplication::instance()) != nullptr);
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Fails"), &window);
    int pressed = 0;
    connect(button, &QPushButton::clicked, &window, [&] {
      ++pressed;
      if (standard) throw std::runtime_error("cannot read Connections.conf");
      // An int is not a std::exception, so this takes the catch-all branch, which has no
      // description to show.
      throw 42;
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The second round shows that the first failure left the window and the application working.
    for (int round = 1; round <= 2; ++round) {
      QString said;
      ModalDriver driver([&](QWidget* dialog) {
        said = dialog->findChild<QLabel*>("lblMessage")->text();
        Click(dialog, "cmdOK");
      });
      // Sent as mouse events through the application, whose notify catches the exception. Calling
      // button->click() would let it escape straight into the test.
      QTest::mouseClick(button, Qt::LeftButton);
      QTRY_VERIFY(driver.fired());
      QCOMPARE(said, message);
      QCOMPARE(pressed, round);  // the window still answers
    }
  }

  void mainCancelAsksFirst_data() {
    QTest::addColumn<bool>("byFrame");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("ends");
    QTest::newRow("cancel, yes") << false << "cmdYes" << true;
    QTest::newRow("cancel, no") << false << "cmdNo" << false;
    QTest::newRow("frame, yes") << true << "cmdYes" << true;
    QTest::newRow("frame, no") << true << "cmdNo" << false;
    // Closing the question without choosing must count as No.
    QTest::newRow("frame, dialog closed") << true << "" << false;
  }

  void mainCancelAsksFirst() {
    QFETCH(bool, byFrame);
    QFETCH(QString, answer);
    QFETCH(bool, ends);
    frmMain form;
    form.show();
    ModalDriver driver([&](QWidget* dialog) {
      QCOMPARE(dialog->findChild<QLabel*>("lblMessage")->text(), QStringLiteral("Do you really want to exit!? "));
      QCOMPARE(VisibleButtons(dialog), (QStringList{"cmdYes", "cmdNo"}));
      QCOMPARE(dialog->findChild<QLabel*>("img")->pixmap().toImage(),
               dialog->findChild<QLabel*>("imgQuestion")->pixmap().toImage());
      // An empty answer stands for closing the question by its frame.
      if (answer.isEmpty()) {
        dialog->close();
      } else {
        Click(dialog, qPrintable(answer));
      }
    });
    if (byFrame) {
      // close() reports false with either answer, because closeEvent refuses the event and leaves
      // the ending to EndProgram.
      QVERIFY(!form.close());
    } else {
      form.cmdExit->click();
    }
    QVERIFY(driver.fired());
    // Yes ends the program exactly once with kExitOk; any other answer does not end it.
    QCOMPARE(ended_, ends ? QList<int>{kExitOk} : QList<int>{});
    // Holds after Yes as well, since the recording handler does not end anything.
    QVERIFY(form.isVisible());
  }

  void mainClosesQuietlyOnceFinished() {
    WizardFinished = true;
    frmMain form;
    form.show();
    // Here only to close an unexpected question, which would otherwise block the test.
    ModalDriver driver([](QWidget* dialog) { dialog->close(); });
    QVERIFY(form.close());
    QTest::qWait(50);
    QVERIFY(!driver.fired());
    QVERIFY(ended_.isEmpty());
  }

  void mainHelpOpensTheHelpFile() {
    frmMain form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QString path = QDir(home_).filePath(QString::fromLatin1(kHelpFileName));
    {
      // The inner scope closes the file, so its content is on disk before Help looks for it.
      QFile guide(path);
      QVERIFY(guide.open(QIODevice::WriteOnly));
      guide.write("<html></html>");
    }
    const QUrl help = QUrl::fromLocalFile(path);
    form.cmdHelp->click();
    // F1 is tried from two different controls because the shortcut belongs to the window, not to
    // the focused control.
    QTest::keyClick(form.optVorn, Qt::Key_F1);
    QTest::keyClick(form.cmdNext, Qt::Key_F1);
    // A neighbouring key that must do nothing: the list below has three entries, one for the
    // button and two for F1.
    QTest::keyClick(form.optDunmar, Qt::Key_F2);
    QCOMPARE(opened_, (QList<QUrl>{help, help, help}));
    QVERIFY(shownWindows_.isEmpty());
  }

  // No program to show the guide, or no guide: a message says where it is.
  void mainHelpSaysWhereTheGuideIs() {
    frmMain form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QString inHome = QDir(home_).filePath(QString::fromLatin1(kHelpFileName));
    const QString besideProgram = QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kHelpFileName));
    // The second half needs the guide to be missing, so a copy beside the program has to go first.
    QFile::remove(besideProgram);
    {
      QFile guide(inHome);
      QVERIFY(guide.open(QIODevice::WriteOnly));
      guide.write("<html></html>");
    }
    // The guide exists for the first press, but no program can be started to show it.
    openResult_ = false;
    QStringList said;
    auto note = [&](QWidget* dialog) {
      said << dialog->findChild<QLabel*>("lblMessage")->text();
      Click(dialog, "cmdOK");
    };
    {
      ModalDriver driver(note);
      form.cmdHelp->click();
      QVERIFY(driver.fired());
    }
    // From here on there is no guide at all, which calls for the other message.
    QVERIFY(QFile::remove(inHome));
    {
      ModalDriver driver(note);
      form.cmdHelp->click();
      QVERIFY(driver.fired());
    }
    QCOMPARE(said, (QStringList{
                       "No program could be started to show the help. Open " + inHome + " with a web browser. ",
                       "The help file is missing. It belongs at " + besideProgram + " ",
                   }));
    // One entry for two presses: without a guide the desktop is not asked at all.
    QCOMPARE(opened_, QList<QUrl>{QUrl::fromLocalFile(inHome)});
  }

  void mainEnterOnAnOptionMovesToNext() {
    frmMain form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    for (QRadioButton* option : {form.optDunmar, form.optVorn}) {
      // Key_Return is the main key and Key_Enter the one on the number pad; both have to work.
      for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Needed in every round, because the key pressed before moved the focus to Next.
        option->setFocus();
        QTest::keyClick(option, key);
        QCOMPARE(QApplication::focusWidget(), form.cmdNext);
      }
    }
    // With Next disabled the focus must stay where it is.
    form.cmdNext->setEnabled(false);
    form.optVorn->setFocus();
    QTest::keyClick(form.optVorn, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), form.optVorn);
    // Enter only moves the focus; it must not press Next and open a wizard.
    QVERIFY(shownWindows_.isEmpty());
    QVERIFY(form.isVisible());
  }

  void mainBackDoesNothing() {
    frmMain form;
    form.show();
    // The start window connects no handler to Back, so a click changes nothing.
    form.cmdBack->click();
    QVERIFY(form.isVisible());
    QVERIFY(shownWindows_.isEmpty());
    QVERIFY(ended_.isEmpty());
  }

  // --- about window -----------------------------------------------------

  void aboutWindowFromTheStartWindow() {
    frmMain form;
    form.show();
    QStringList captions;
    ModalDriver driver([&](QWidget* dialog) {
      QCOMPARE(dialog->objectName(), QStringLiteral("frmAbout"));
      QCOMPARE(dialog->windowTitle(), QStringLiteral("About Quillory 3.0"));
      // Read in the order of the expected list further down, not in the order on screen.
      for (const char* name : {"Label2", "Label1", "Label4", "Label5", "Label6", "Label3"}) {
        captions << dialog->findChild<QLabel*>(name)->text();
      }
      QVERIFY(dialog->findChild<QLabel*>("Image1") != nullptr);
      QVERIFY(dialog->findChild<QWidget*>("Line1") != nullptr);
      for (const char* name : {"Label4", "Label5", "Label6"}) {
        auto* link = dialog->findChild<QLabel*>(name);
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(link, Qt::LeftButton);
      }
      QVERIFY(dialog->isVisible());  // the links leave it open
      // This label closes the dialog, which ends exec() and lets the click on the start window
      // return.
      QTest::mouseClick(dialog->findChild<QLabel*>("Label3"), Qt::LeftButton);
    });
    QTest::mouseClick(form.Label3, Qt::LeftButton);
    QVERIFY(driver.fired());
    QCOMPARE(captions, (QStringList{"Version 3.0", "Professional Edition", "Quillory Software Homepage",
                                    "Quillory Homepage", "Quillory Support", "Close this window"}));
    // One address for each link, in the order in which the loop clicked them.
    QCOMPARE(opened_, (QList<QUrl>{QUrl(kMakerHomepageUrl), QUrl(kProductHomepageUrl), QUrl(kProductSupportUrl)}));
    QVERIFY(form.isVisible());
  }

  // Without a browser, a link's message gives its address.
  void aboutLinkWithoutABrowser() {
    openResult_ = false;
    frmAbout about;
    // Shown without exec(), so the test keeps control and the driver meets the message rather than
    // this window.
    about.show();
    QVERIFY(QTest::qWaitForWindowActive(&about));
    QString said;
    ModalDriver driver([&](QWidget* dialog) {
      said = dialog->findChild<QLabel*>("lblMessage")->text();
      Click(dialog, "cmdOK");
    });
    QTest::mouseClick(about.findChild<QLabel*>("Label6"), Qt::LeftButton);
    QVERIFY(driver.fired());
    QCOMPARE(said, "No web browser could be started. The address is " + QUrl(kProductSupportUrl).toString() + " ");
    QVERIFY(about.isVisible());
  }

  // --- the program started with a task name -----------------------------

  void taskRunNeedsNoDisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stderrText");
    // Two lines are expected: the message's own text, which ends in a blank, and then the reason
    // written by RunTask.
    const auto wrong = [this](const QString& name) {
      return "command line is not correct \nQuillory: there is no task file " + home_ + "/" + name + ".kvt\n";
    };
    const QString outdated = QStringLiteral(
        "The task ' my task 'cant be performed by this version of Quillory , you need to recreate this task by "
        "Quillory 3.0 \n");
    QTest::newRow("missing task file") << QStringList{"nosuch"} << "" << kExitBadCommandLine << wrong("nosuch");
    // DISPLAY is set but leads nowhere, so the platform list is "xcb;offscreen" and the run must
    // fall back without a word from Qt.
    QTest::newRow("missing, display unreachable") << QStringList{"nosuch"} << ":65533" << kExitBadCommandLine
                                                  << wrong("nosuch");
    // The two words are joined to "my task", so this row and the next one reach the same file.
    QTest::newRow("name in two words") << QStringList{"my", "task"} << "" << kExitOutdatedTaskFile << outdated;
    QTest::newRow("name with a blank") << QStringList{"my task"} << "" << kExitOutdatedTaskFile << outdated;
    // The empty word leaves two blanks in the name, and no task file of that name exists.
    QTest::newRow("words are not joined twice") << QStringList{"my", "", "task"} << "" << kExitBadCommandLine
                                                << wrong("my  task");
    // Nothing is given to run and no display variable is set, so the program stops before it
    // creates a Qt application.
    QTest::newRow("no task, no display") << QStringList{} << "" << kExitNoDisplay
                                         << "Quillory needs a display for its windows. To run a saved task "
                                            "without one, give the task's name on the command line.\n";
    // The Access-to-MySQL runner gets the whole name and fails on the
    // truncated task file, before it knows where to log.
    QTest::newRow("qt option words are part of the name")
        << QStringList{"-platform", "xcb"} << "" << kExitTaskFailed
        << "The task file " + home_ + "/-platform xcb.kvt cannot be used: Input past end of file\n";
  }

  void taskRunNeedsNoDisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);
    QFETCH(int, status);
    QFETCH(QString, stderrText);
    {
      // The scope closes both files before the child process reads them.
      QFile task(QDir(home_).filePath(QStringLiteral("my task.kvt")));
      QVERIFY(task.open(QIODevice::WriteOnly));
      // "True" selects the MySQL-to-Access runner, which then refuses the file as outdated.
      task.write("True\r\nv2\r\n");
      QFile option(QDir(home_).filePath(QStringLiteral("-platform xcb.kvt")));
      QVERIFY(option.open(QIODevice::WriteOnly));
      // The first item is not "True", so the Access-to-MySQL runner gets this file.
      option.write("version=3.0\r\n");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed so that the child does not inherit the display or platform under which this test
    // itself runs.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"}) {
      env.remove(QString::fromLatin1(name));
    }
    if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QUILLORY_HOME"), home_);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUILLORY_EXE), arguments);
    QVERIFY(process.waitForStarted());
    // A run that opened a window would wait for a user; after two minutes it is killed and
    // reported.
    if (!process.waitForFinished(120000)) {
      process.kill();
      process.waitForFinished();
      QFAIL("the task run waited for something");
    }
    // Checked before the exit code, which has no meaning after a crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // The whole output is compared, so a stray warning from Qt fails the test too.
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), stderrText);
    QCOMPARE(process.exitCode(), status);
    QVERIFY(process.readAllStandardOutput().isEmpty());
  }
};

// The windows run under the program's own application, which shows what
// escapes a handler.
int main(int argc, char** argv) {
  QuilloryApplication app(argc, argv);
  // At 96 dots per inch, 1440 twips make 96 pixels. That is the 15 twips per pixel on which the
  // expected sizes rest.
  app.setAttribute(Qt::AA_Use96Dpi, true);
  ShellWindowsTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "shell_windows_test.moc"
