#pragma once

#include <QApplication>
#include <QString>
#include <string>

namespace quillory {

// The application of an interactive run. A failure (an exception) that
// escapes a window's handler reaches the user here, through
// MyMessage::ShowUncaughtFailure, and the program goes on.
class QuilloryApplication : public QApplication {
 public:
  QuilloryApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

// The command-line argument: every word after the executable's name, joined
// by single blanks, otherwise unchanged.
std::string JoinArguments(int argc, char** argv);

// The platform list (QT_QPA_PLATFORM) for a task run: the platforms a
// display could come from, then "offscreen", so a task started without a
// window system (cron) still runs. `current` is the variable's present value
// (may be null); `x11` and `wayland` say whether DISPLAY and WAYLAND_DISPLAY
// are set.
std::string TaskRunPlatforms(const char* current, bool x11, bool wayland);

// True for the platforms that have no screen anyone looks at.
bool IsHeadlessPlatform(const QString& platformName);

// The whole program: with an argument, runs that task and returns its exit
// status; without one, shows the start window and runs the wizards.
int StartProgram(int argc, char** argv);

}  // namespace quillory
