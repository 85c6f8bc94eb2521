#pragma once

#include <QLabel>
#include <QUrl>
#include <functional>

namespace quillory {

// Asks the desktop to open a file or web address with its default handler.
// The outcome is not examined.
void OpenWithDesktop(const QUrl& url);

// Replaces what OpenWithDesktop does (tests record the addresses instead of
// starting a browser). An empty handler restores the desktop.
void SetDesktopOpener(std::function<void(const QUrl&)> opener);

// The help file, help.chm in the program's folder.
QUrl HelpFileUrl();

// What every Help button and F1 do: open the help file.
void OpenHelp();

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
