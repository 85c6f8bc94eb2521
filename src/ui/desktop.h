#pragma once

#include <QLabel>
#include <QUrl>
#include <functional>

namespace quillory {

// Asks the desktop to open a file or web address with its default handler;
// false when no handler could be started.
bool OpenWithDesktop(const QUrl& url);

// Replaces what OpenWithDesktop does (tests record the addresses instead of
// starting a browser). An empty handler restores the desktop.
void SetDesktopOpener(std::function<bool(const QUrl&)> opener);

// The name of the user guide, an HTML file shipped beside the executable.
inline constexpr const char* kHelpFileName = "quillory-help.html";

// The user guide: in the program's folder when it is there, else beside
// the executable.
QString HelpFilePath();
QUrl HelpFileUrl();

// What every Help button and F1 do: open the user guide. When it is missing,
// or nothing can open it, a message says where it is (or should be).
void OpenHelp();

// Opens a web address (the About window's links); when no browser can be
// started, a message gives the address.
void OpenWebAddress(const QUrl& url);

// A label that acts as a link: hand pointer, underlined, clicked() on a
// left-button release over it.
class LinkLabel : public QLabel {
  Q_OBJECT
 public:
  LinkLabel(const QString& text, QWidget* parent);

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace quillory
