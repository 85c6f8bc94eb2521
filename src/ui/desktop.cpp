/*
 * Passes addresses and the help file to the desktop, and tells the user in a message when nothing
 * could be started. OpenHelp and OpenWebAddress both go through OpenWithDesktop, so a handler set
 * with SetDesktopOpener catches them all. That handler is shared by the whole process and stays
 * until it is replaced.
 */
#include "ui/desktop.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMouseEvent>
#include <utility>

#include "platform/app_paths.h"
#include "ui/message.h"

namespace quillory {

namespace {

// Returned by reference, so that SetDesktopOpener can assign to it.
std::function<bool(const QUrl&)>& Opener() {
  static std::function<bool(const QUrl&)> opener;
  return opener;
}

QString FolderFile(const std::filesystem::path& folder) {
  return QString::fromStdString((folder / kHelpFileName).string());
}

}  // namespace

bool OpenWithDesktop(const QUrl& url) {
  if (Opener()) return Opener()(url);
  return QDesktopServices::openUrl(url);
}

void SetDesktopOpener(std::function<bool(const QUrl&)> opener) { Opener() = std::move(opener); }

QString HelpFilePath() {
  const QString inAppFolder = FolderFile(AppFolder());
  if (QFileInfo(inAppFolder).isFile()) return inAppFolder;
  // Returned without a test that it exists; OpenHelp tests the path and names it in its message.
  return FolderFile(ExecutableFolder());
}

QUrl HelpFileUrl() { return QUrl::fromLocalFile(HelpFilePath()); }

void OpenHelp() {
  const QString path = HelpFilePath();
  if (!QFileInfo(path).isFile()) {
    MyMessage::ShowMessage(QStringLiteral("The help file is missing. It belongs at %1 ").arg(path),
                           MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
    return;
  }
  if (!OpenWithDesktop(QUrl::fromLocalFile(path))) {
    MyMessage::ShowMessage(
        QStringLiteral("No program could be started to show the help. Open %1 with a web browser. ").arg(path),
        MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
  }
}

void OpenWebAddress(const QUrl& url) {
  if (!OpenWithDesktop(url)) {
    MyMessage::ShowMessage(
        QStringLiteral("No web browser could be started. The address is %1 ").arg(url.toString()),
        MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
  }
}

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // Plain text gets no link look from Qt, so underline and colour are set by hand below.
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
  // Qt sends the release to the label that was pressed, even when the pointer has left it; the
  // rect() test lets the user drag away to cancel.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
  QLabel::mouseReleaseEvent(event);
}

}  // namespace quillory
