#pragma once

#include <QDialog>
#include <QString>
#include <exception>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace quillory {

namespace MyMessage {

// Button sets.
inline constexpr int MsgButtonsOk = 1;
inline constexpr int MsgButtonsOkCancel = 2;
inline constexpr int MsgButtonsYesNo = 3;
inline constexpr int MsgButtonsYesNoCancel = 4;
inline constexpr int MsgButtonsSkipOverwrite = 5;

// Icons; any other value shows the exclamation picture.
inline constexpr int MsgIconQuestion = 1;
inline constexpr int MsgIconExclamation = 2;
inline constexpr int MsgIconInformation = 3;

// Results.
inline constexpr int MsgResultNone = 0;
inline constexpr int MsgResultYes = 1;
inline constexpr int MsgResultNo = 2;
inline constexpr int MsgResultCancel = 3;
inline constexpr int MsgResultOk = 4;
inline constexpr int MsgResultSkip = 5;
inline constexpr int MsgResultOverwrite = 6;
inline constexpr int MsgResultSkipAll = 7;
inline constexpr int MsgResultOverwriteAll = 8;

// Shows `text` modally with a button set and an icon and returns the code of
// the pressed button, or MsgResultNone when the dialog was closed without one.
int ShowMessage(const QString& text, int buttons, int icon);
int ShowMessage(const std::string& text, int buttons, int icon);  // UTF-8
int ShowMessage(const char* text, int buttons, int icon);         // UTF-8

// How ShowMessage reaches the user. A task run started by a scheduler has no
// one watching a screen: it echoes every message to standard error, and
// without a display it shows no dialog at all (the call then returns
// MsgResultNone at once).
enum class Channel { Dialog, DialogAndStderr, StderrOnly };
void SetChannel(Channel channel);
Channel CurrentChannel();

// The one place where a failure that no handler caught reaches the user
// (an exception out of a window's handler or construction): its
// description, or that it has none, in a message, also on standard error.
// The program goes on.
void ShowUncaughtFailure(const std::exception* failure);

}  // namespace MyMessage

// Sizes of the message dialog, all in twips (15 twips to a pixel).
inline constexpr int kTwipsPerPixel = 15;

struct MessageButtonPlace {
  QString name;  // object name of the button, e.g. "cmdYes"
  double left;
  double top;
  double width;
};

struct MessageGeometry {
  double outerWidth;   // the dialog with its frame
  double innerWidth;   // the client area
  double innerHeight;  // the client area
  double labelLeft;
  double labelTop;
  double labelWidth;
  double labelHeight;
  bool labelWraps;     // false while the text fits on one line
  double buttonTop;
  std::vector<MessageButtonPlace> buttons;  // the visible ones, left to right
};

// The dialog's layout for a message whose widest line is `textWidth` twips
// wide, with the given button set.
MessageGeometry ComputeMessageGeometry(double textWidth, int buttons);

// Twips to whole pixels, rounded to the nearest.
int TwipsToPixels(double twips);

// The one message dialog of the program. ShowMessage creates a fresh one for
// every call.
class frmMessage : public QDialog {
  Q_OBJECT
 public:
  explicit frmMessage(QWidget* parent = nullptr);

  // Lays the dialog out for `text`, the button set and the icon.
  void Prepare(const QString& text, int buttons, int icon);
  // Width of the widest line of `text` in the dialog's font, in twips.
  double MeasureText(const QString& text) const;
  int Result() const;
  // Centres the dialog over `owner` (its frame included), or over the
  // screen when there is none, keeping it on that screen; the window
  // manager is told that the dialog belongs to `owner`. Call after Prepare.
  void CentreOver(QWidget* owner);
  // The window a message belongs to: the modal window in front, else the
  // active window, else the visible window shown last; null when none.
  static QWidget* Owner();

  QString strResult;  // keyword of the pressed button; empty if none

  QLabel* lblMessage;
  QLabel* lblTemp;
  QLabel* img;
  QLabel* imgQuestion;
  QLabel* imgExclamation;
  QLabel* imgInformation;
  QPushButton* cmdYes;
  QPushButton* cmdNo;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QPushButton* cmdSkip;
  QPushButton* cmdSkipAll;
  QPushButton* cmdOverwrite;
  QPushButton* cmdOverwriteAll;

 private:
  QPushButton* AddButton(const char* name, const char* caption, const char* keyword, double width);
  void Place(QWidget* w, double left, double top, double width, double height);
};

}  // namespace quillory
