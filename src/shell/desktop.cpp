/*
 * Opens links and the help file through the desktop, and provides a label that acts as a link.
 * Both go through OpenWithDesktop, where an installed opener replaces the call to Qt.
 */
#include "shell/desktop.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <utility>

#include "platform/app_paths.h"

namespace quillory {

namespace {

std::function<void(const QUrl&)>& Opener() {
  static std::function<void(const QUrl&)> opener;
  return opener;
}

}  // namespace

void OpenWithDesktop(const QUrl& url) {
  if (Opener()) {
    Opener()(url);
    return;
  }
  QDesktopServices::openUrl(url);
}

void SetDesktopOpener(std::function<void(const QUrl&)> opener) { Opener() = std::move(opener); }

QUrl HelpFileUrl() {
  return QUrl::fromLocalFile(QString::fromStdString((AppFolder() / "help.chm").string()));
}

void OpenHelp() { OpenWithDesktop(HelpFileUrl()); }

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // Markup in the text is shown as typed, not interpreted.
  setTextFormat(Qt::PlainText);
  setCursor(Qt::PointingHandCursor);
  QFont f = font();
  f.setUnderline(true);
  setFont(f);
  QPalette p = palette();
  p.setColor(QPalette::WindowText, p.color(QPalette::Link));
  setPalette(p);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the label that was pressed, even when the pointer has moved off it;
  // letting go outside cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
  QLabel::mouseReleaseEvent(event);
}

}  // namespace quillory
