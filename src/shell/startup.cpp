/*
 * Decides from the arguments whether the process shows windows or runs one task, and sets up Qt
 * for that case. StartProgram joins the words and stores them for the runners, then calls
 * RunInteractive for an empty text and RunTaskProcess otherwise. A task run always has an
 * offscreen platform to fall back on, and the platform Qt really chose then decides whether
 * messages may use dialogs. That choice must be made before RunTask, which can already report
 * problems.
 */
#include "shell/startup.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "shell/entry_points.h"
#include "shell/frm_main.h"
#include "shell/task_dispatch.h"
#include "ui/frm_about.h"
#include "ui/message.h"
#include "ui/program.h"

namespace quillory {

namespace {

bool HasValue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

QtMessageHandler g_previousHandler = nullptr;

// Drops debug, info and warning messages; critical and fatal ones still pass to the handler that
// was active before.
void QuietStartupHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg) return;
  if (g_previousHandler != nullptr) {
    g_previousHandler(type, context, text);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(text));
  }
}

int RunInteractive(int argc, char** argv) {
  // Checked before the application object exists, because Qt aborts the process when it can open
  // no platform. A platform named in QT_QPA_PLATFORM counts as well, since it may need no display.
  if (!HasValue("DISPLAY") && !HasValue("WAYLAND_DISPLAY") && !HasValue("QT_QPA_PLATFORM")) {
    std::fprintf(stderr,
                 "Quillory needs a display for its windows. To run a saved task without one, give the "
                 "task's name on the command line.\n");
    return kExitNoDisplay;
  }
  QuilloryApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillory"));
  QApplication::setWindowIcon(ProductPicture(64));
  // Makes closing the start window ask first; see frmMain::closeEvent.
  WizardFinished = false;
  frmMain form;
  form.show();
  return app.exec();
}

int RunTaskProcess(int argc, char** argv, const std::string& task) {
  const std::string platforms =
      TaskRunPlatforms(std::getenv("QT_QPA_PLATFORM"), HasValue("DISPLAY"), HasValue("WAYLAND_DISPLAY"));
  ::setenv("QT_QPA_PLATFORM", platforms.c_str(), 1);
  // A platform that cannot reach its display is expected here, and so is a
  // session without a runtime folder: the run goes on without them, so
  // Qt's warnings while it looks for a platform are noise in the
  // scheduler's mail.
  g_previousHandler = qInstallMessageHandler(QuietStartupHandler);
  QApplication app(argc, argv);
  // Quiet only while the platform is being chosen; warnings during the task itself are shown
  // again.
  qInstallMessageHandler(g_previousHandler);
  QApplication::setApplicationName(QStringLiteral("Quillory"));
  const bool display = !IsHeadlessPlatform(QGuiApplication::platformName());
  MyMessage::SetChannel(display ? MyMessage::Channel::DialogAndStderr : MyMessage::Channel::StderrOnly);
  return RunTask(task);
}

}  // namespace

bool QuilloryApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    MyMessage::ShowUncaughtFailure(&e);
  } catch (...) {
    MyMessage::ShowUncaughtFailure(nullptr);
  }
  // The event counts as not handled, and the event loop continues.
  return false;
}

std::string JoinArguments(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    // The blank depends on the position, not on the text, so an empty word still counts: "my", "",
    // "task" gives "my", two blanks, "task".
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

std::string TaskRunPlatforms(const char* current, bool x11, bool wayland) {
  if (current != nullptr && *current != '\0') {
    const QStringList names = QString::fromLocal8Bit(current).split(QLatin1Char(';'));
    // Options after a colon are cut off before the comparison. A list that already names a
    // headless platform is returned unchanged; "xcb" alone becomes "xcb;offscreen".
    for (const QString& name : names) {
      if (IsHeadlessPlatform(name.section(QLatin1Char(':'), 0, 0))) return current;
    }
    return std::string(current) + ";offscreen";
  }
  // Qt tries the names from left to right. With both displays set the list is
  // "wayland;xcb;offscreen", with neither just "offscreen".
  std::string list;
  if (wayland) list += "wayland;";
  if (x11) list += "xcb;";
  return list + "offscreen";
}

bool IsHeadlessPlatform(const QString& platformName) {
  return platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal");
}

int StartProgram(int argc, char** argv) {
  const std::string task = JoinArguments(argc, argv);
  SetCommandLine(task);
  // Qt sees the program's name only: the words of a task name are not
  // options for it.
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("quillory"), nullptr};
  if (task.empty()) return RunInteractive(qtArgc, qtArgv);
  return RunTaskProcess(qtArgc, qtArgv, task);
}

}  // namespace quillory
