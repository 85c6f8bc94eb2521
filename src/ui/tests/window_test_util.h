#pragma once

// Helpers for tests that drive windows on the offscreen platform.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace quillory::test {

// Runs `action` on the next modal window that opens other than `except`
// (from inside its event loop). Gives up after about five seconds so that a
// missing window fails the test instead of hanging it; a window still open
// after the action is closed.
class ModalDriver : public QObject {
 public:
  explicit ModalDriver(std::function<void(QWidget*)> action, QWidget* except = nullptr)
      : action_(std::move(action)), except_(except) {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal != nullptr && modal != except_) {
        timer_.stop();
        fired_ = true;
        QPointer<QWidget> guard(modal);
        action_(modal);
        if (guard && guard->isVisible() && QApplication::activeModalWidget() == guard) guard->close();
      } else if (++ticks_ > 500) {
        timer_.stop();
      }
    });
    timer_.start();
  }
  bool fired() const { return fired_; }

 private:
  std::function<void(QWidget*)> action_;
  QPointer<QWidget> except_;
  QTimer timer_;
  int ticks_ = 0;
  bool fired_ = false;
};

// Clicks the button `name` of `window`; false when there is none.
inline bool ClickButton(QWidget* window, const char* name) {
  auto* button = window->findChild<QAbstractButton*>(QString::fromLatin1(name));
  if (button == nullptr || !button->isEnabled()) return false;
  button->click();
  return true;
}

// When QUILLORY_TEST_SHOTS names a folder, saves a picture of the window
// there as <class name>.png.
inline void SaveShot(QWidget* window) {
  const QByteArray folder = qgetenv("QUILLORY_TEST_SHOTS");
  if (folder.isEmpty()) return;
  QDir().mkpath(QString::fromLocal8Bit(folder));
  window->adjustSize();
  const QString name = QString::fromLatin1(window->metaObject()->className()).section(QStringLiteral("::"), -1);
  window->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name + QStringLiteral(".png")));
}

}  // namespace quillory::test
