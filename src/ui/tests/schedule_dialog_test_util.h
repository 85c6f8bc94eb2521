#pragma once

// Helpers for the tests of the two schedule dialogs: pressing a button that
// opens a modal window (the schedule editor, a message, a file dialog) and
// what the dialogs leave behind (crontab lines, files and their modes).

#include <QAbstractButton>
#include <QString>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>

#include "platform/scheduler.h"
#include "platform/tests/crontab_guard.h"
#include "ui/message.h"
#include "ui/tests/window_test_util.h"

namespace quillory::test {

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The permission bits of a file.
inline unsigned Mode(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// What one press led to: the modal window that opened (its class) and, for
// a message, its text.
struct Seen {
  QString window;
  QString text;
};

// Presses `button` and answers the modal window it opens with the button
// `answer`, after `before` has looked at (or filled in) the window.
inline Seen Press(QAbstractButton* button, const char* answer = "cmdOK", std::function<void(QWidget*)> before = {}) {
  Seen seen;
  ModalDriver driver([&](QWidget* modal) {
    seen.window = QString::fromLatin1(modal->metaObject()->className());
    if (auto* m = qobject_cast<frmMessage*>(modal)) seen.text = m->lblMessage->text();
    if (before) before(modal);
    ClickButton(modal, answer);
  });
  button->click();
  return seen;
}

// The scheduled tasks this test run made (named by TestTaskName).
inline std::vector<std::string> OurTasks() {
  std::vector<std::string> names;
  for (const auto& n : TaskScheduler().TaskNames()) {
    if (n.rfind(TestTaskName(""), 0) == 0) names.push_back(n);
  }
  return names;
}

// Removes the scheduled tasks this test run made.
inline void RemoveOurTasks() {
  for (const auto& n : OurTasks()) TaskScheduler().RemoveTask(n);
}

// Where a schedule dialog test runs: the user's crontab kept (CrontabGuard),
// the program's folder a scratch folder (home()), tasks starting
// /opt/quillory/quillory, a cron daemon taken to run, messages shown as
// dialogs that the test answers.
// Make it once per test program, check problem() first.
class ScheduleTestScene {
 public:
  ScheduleTestScene() {
    if (!crontab_.problem().empty()) return;
    home_ = ScratchFolder("home");
    qputenv("QUILLORY_HOME", QByteArray::fromStdString(home_.string()));
    SetScheduledProgram("/opt/quillory/quillory");
    MyMessage::SetChannel(MyMessage::Channel::Dialog);
    // Whether this machine runs cron is no concern of most tests.
    SetCronDaemonCheck([] { return true; });
  }
  ~ScheduleTestScene() {
    SetScheduledProgram({});
    SetCronDaemonCheck({});
  }
  ScheduleTestScene(const ScheduleTestScene&) = delete;
  ScheduleTestScene& operator=(const ScheduleTestScene&) = delete;

  // Why the crontab cannot be used; empty when it can.
  const std::string& problem() const { return crontab_.problem(); }
  const std::filesystem::path& home() const { return home_; }

 private:
  CrontabGuard crontab_;
  std::filesystem::path home_;
};

}  // namespace quillory::test
