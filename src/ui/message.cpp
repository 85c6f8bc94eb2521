/*
 * Shows the program's modal messages and turns the pressed button into a result code. The current
 * channel and the presence of a QApplication decide whether a text goes to standard error, to a
 * dialog or to both. For a dialog, the text's widest line is measured in twips, the layout is
 * computed from that width and the button set, and the matching buttons, made hidden by the
 * constructor, are placed and shown. A click stores the button's keyword and ends the modal loop;
 * the keyword is then looked up in a table of results.
 */
#include "ui/message.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <iostream>

namespace quillory {

namespace {

// The name becomes the widget's object name, by which Prepare finds the button again; the keyword
// is what a click leaves in strResult.
struct ButtonSpec {
  const char* name;
  const char* caption;
  const char* keyword;
  double width;
};

// The dialog as designed, in twips.
constexpr double kDesignedInnerWidth = 6195;
constexpr double kDesignedInnerHeight = 990;
constexpr double kFrameWidth = 90;  // outer width minus inner width
constexpr double kLabelLeft = 960;
constexpr double kLabelTop = 120;
constexpr double kLabelWidth = 5085;
constexpr double kLabelHeight = 270;
constexpr double kButtonTop = 600;
constexpr double kButtonHeight = 375;
constexpr double kButtonWidth = 1230;
constexpr double kOverwriteAllWidth = 1420;
// The step between buttons in ComputeMessageGeometry. ButtonsOfSet writes the gaps into its
// formulas as plain numbers, so a change here has to be made there too.
constexpr double kButtonGap = 200;
constexpr double kIconLeft = 120;
constexpr double kIconTop = 120;
constexpr double kIconSize = 480;
constexpr int kFontPixels = 12;

// Message texts wider than this (plus the margin) get the two-line label,
// wider than kLongText the three-line one.
constexpr double kTextMargin = 810;
constexpr double kMediumText = 7500;
constexpr double kLongText = 13000;

// Shared by the whole process and read afresh by every ShowMessage call, so a change takes effect
// with the next message.
MyMessage::Channel g_channel = MyMessage::Channel::Dialog;

constexpr ButtonSpec kYes{"cmdYes", "Yes", "yes", kButtonWidth};
constexpr ButtonSpec kNo{"cmdNo", "No", "no", kButtonWidth};
constexpr ButtonSpec kOk{"cmdOK", "OK", "ok", kButtonWidth};
constexpr ButtonSpec kCancel{"cmdCancel", "Cancel", "cancel", kButtonWidth};
constexpr ButtonSpec kSkip{"cmdSkip", "Skip", "skip", kButtonWidth};
constexpr ButtonSpec kSkipAll{"cmdSkipAll", "Skip all", "skipall", kButtonWidth};
constexpr ButtonSpec kOverwrite{"cmdOverwrite", "Overwrite", "overwrite", kButtonWidth};
constexpr ButtonSpec kOverwriteAll{"cmdOverwriteAll", "OverwriteAll", "overwriteall", kOverwriteAllWidth};

struct ResultKeyword {
  const char* keyword;
  int result;
};

// Each keyword here must equal the one in the ButtonSpec above; a button whose keyword is not
// listed would come back as MsgResultNone.
constexpr ResultKeyword kResults[] = {
    {"yes", MyMessage::MsgResultYes},          {"no", MyMessage::MsgResultNo},
    {"cancel", MyMessage::MsgResultCancel},    {"ok", MyMessage::MsgResultOk},
    {"skip", MyMessage::MsgResultSkip},        {"overwrite", MyMessage::MsgResultOverwrite},
    {"skipall", MyMessage::MsgResultSkipAll},  {"overwriteall", MyMessage::MsgResultOverwriteAll},
};

// Buttons of a set, left to right, and the left edge of the first one for
// an inner width `sw`. The row of sets 4 and 5 is not quite centred; that
// offset is how the dialog has always looked.
std::vector<ButtonSpec> ButtonsOfSet(int set, double sw, double* firstLeft) {
  switch (set) {
    case MyMessage::MsgButtonsOk:
      *firstLeft = (sw - kButtonWidth) / 2;
      return {kOk};
    case MyMessage::MsgButtonsOkCancel:
      *firstLeft = (sw - 2 * kButtonWidth - 200) / 2;
      return {kOk, kCancel};
    case MyMessage::MsgButtonsYesNo:
      *firstLeft = (sw - 2 * kButtonWidth - 200) / 2;
      return {kYes, kNo};
    case MyMessage::MsgButtonsYesNoCancel:
      *firstLeft = (sw - 3 * kButtonWidth - 300) / 2;
      return {kYes, kNo, kCancel};
    case MyMessage::MsgButtonsSkipOverwrite:
      *firstLeft = (sw - 5 * kOverwriteAllWidth - 100) / 2;
      // The formula reckons with five buttons of the widest kind. For an inner width of 7410 the
      // row starts at (7410 - 7100 - 100) / 2 = 105 and Cancel ends at 7245, so it still fits.
      return {kSkip, kSkipAll, kOverwrite, kOverwriteAll, kCancel};
    default:
      *firstLeft = 0;
      return {};
  }
}

// Smallest outer width that holds the row of a button set.
double MinimumWidth(int set) {
  // Consulted only for one-line messages; the wrapped layouts have a fixed outer width of 7500. An
  // unknown set gives 0, which puts no lower limit on the width.
  switch (set) {
    case MyMessage::MsgButtonsOk:
      return kButtonWidth + 1500;
    case MyMessage::MsgButtonsOkCancel:
    case MyMessage::MsgButtonsYesNo:
      return 2 * kButtonWidth + 1700;
    case MyMessage::MsgButtonsYesNoCancel:
    case MyMessage::MsgButtonsSkipOverwrite:
      return 5 * kButtonWidth + 1900;
    default:
      return 0;
  }
}

QStringList SplitLines(const QString& text) {
  // The pair "\r\n" must come first among the alternatives: otherwise a Windows line end would
  // count as two breaks and add an empty line.
  static const QRegularExpression kLineBreak(QStringLiteral("\r\n|\r|\n"));
  return text.split(kLineBreak);
}

}  // namespace

// Halves are rounded away from zero: 157.5 twips are 10.5 pixels and become 11.
int TwipsToPixels(double twips) { return static_cast<int>(std::lround(twips / kTwipsPerPixel)); }

// Works on numbers alone, without any widget. Example: a text 3000 wide with Yes and No gives w =
// 3810, below the minimum of 4160, so the outer width is 4210 and the inner 4120. The buttons then
// start at (4120 - 2460 - 200) / 2 = 730 and at 730 + 1230 + 200 = 2160.
MessageGeometry ComputeMessageGeometry(double textWidth, int buttons) {
  MessageGeometry g{};
  g.outerWidth = kDesignedInnerWidth + kFrameWidth;
  g.innerHeight = kDesignedInnerHeight;
  g.labelLeft = kLabelLeft;
  g.labelTop = kLabelTop;
  g.labelWidth = kLabelWidth;
  g.labelHeight = kLabelHeight;
  g.labelWraps = true;
  g.buttonTop = kButtonTop;

  const double minimum = MinimumWidth(buttons);
  const double w = textWidth + kTextMargin;
  // As w includes the margin of 810, three lines begin above a text width of 12190 and two lines
  // above 6690. Height and button top grow with the label: here the buttons end at 1100 + 375 =
  // 1475 within an inner height of 1540.
  if (w > kLongText) {
    g.labelHeight = 800;
    g.labelWidth = 6200;
    g.outerWidth = 7500;
    g.innerHeight += 550;
    g.buttonTop += 500;
  } else if (w > kMediumText) {
    g.labelHeight = 600;
    g.labelWidth = 6200;
    g.outerWidth = 7500;
    g.innerHeight += 220;
    g.buttonTop += 220;
  } else {
    // Without the minimum, the inner width is the text width plus 810 and the label starts at
    // 677.5, clear of the icon, which ends at 600.
    g.outerWidth = w < minimum ? minimum + 50 : textWidth + 900;
    g.labelWidth = textWidth;
    g.labelLeft = (g.outerWidth - 645 - textWidth) / 2 + 550;
    g.labelTop = (g.innerHeight - g.labelHeight - 405) / 2;
    g.labelWraps = false;
  }
  // Buttons are placed in the client area, so their row is centred on the inner width, which must
  // be set before the loop below.
  g.innerWidth = g.outerWidth - kFrameWidth;

  double left = 0;
  for (const ButtonSpec& b : ButtonsOfSet(buttons, g.innerWidth, &left)) {
    g.buttons.push_back(MessageButtonPlace{QString::fromLatin1(b.name), left, g.buttonTop, b.width});
    left += b.width + kButtonGap;
  }
  return g;
}

// Creates every button and picture once, with the designed size; the dialog is ready to be shown
// only after Prepare has chosen among them.
frmMessage::frmMessage(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmMessage"));
  setWindowTitle(QStringLiteral("Quillory"));
  // CustomizeWindowHint drops the default title bar hints, so just the title and the close button
  // are asked for.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  QFont f = font();
  // A size in pixels keeps the text in step with the layout, which is converted at a fixed 15
  // twips to the pixel.
  f.setPixelSize(kFontPixels);
  setFont(f);

  auto makeLabel = [this](const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(QString::fromLatin1(name));
    return l;
  };
  lblMessage = makeLabel("lblMessage");
  lblMessage->setTextFormat(Qt::PlainText);
  lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Never shown: its font is the one MeasureText measures with.
  lblTemp = makeLabel("lblTemp");
  lblTemp->setTextFormat(Qt::PlainText);
  lblTemp->hide();

  const int iconPixels = TwipsToPixels(kIconSize);
  // The three pictures stay hidden and serve as a store of pixmaps; Prepare copies one of them
  // into the visible img.
  auto makePicture = [&](const char* name, QStyle::StandardPixmap which) {
    QLabel* l = makeLabel(name);
    l->setPixmap(style()->standardIcon(which, nullptr, this).pixmap(iconPixels, iconPixels));
    l->hide();
    return l;
  };
  imgQuestion = makePicture("imgQuestion", QStyle::SP_MessageBoxQuestion);
  imgExclamation = makePicture("imgExclamation", QStyle::SP_MessageBoxWarning);
  imgInformation = makePicture("imgInformation", QStyle::SP_MessageBoxInformation);
  img = makeLabel("img");
  img->setPixmap(imgExclamation->pixmap());
  Place(img, kIconLeft, kIconTop, kIconSize, kIconSize);

  cmdYes = AddButton(kYes.name, kYes.caption, kYes.keyword, kYes.width);
  cmdNo = AddButton(kNo.name, kNo.caption, kNo.keyword, kNo.width);
  cmdOK = AddButton(kOk.name, kOk.caption, kOk.keyword, kOk.width);
  cmdCancel = AddButton(kCancel.name, kCancel.caption, kCancel.keyword, kCancel.width);
  cmdSkip = AddButton(kSkip.name, kSkip.caption, kSkip.keyword, kSkip.width);
  cmdSkipAll = AddButton(kSkipAll.name, kSkipAll.caption, kSkipAll.keyword, kSkipAll.width);
  cmdOverwrite = AddButton(kOverwrite.name, kOverwrite.caption, kOverwrite.keyword, kOverwrite.width);
  cmdOverwriteAll = AddButton(kOverwriteAll.name, kOverwriteAll.caption, kOverwriteAll.keyword, kOverwriteAll.width);

  Place(lblMessage, kLabelLeft, kLabelTop, kLabelWidth, kLabelHeight);
  setFixedSize(TwipsToPixels(kDesignedInnerWidth), TwipsToPixels(kDesignedInnerHeight));
}

QPushButton* frmMessage::AddButton(const char* name, const char* caption, const char* keyword, double width) {
  auto* b = new QPushButton(QString::fromLatin1(caption), this);
  b->setObjectName(QString::fromLatin1(name));
  b->hide();
  Place(b, 0, kButtonTop, width, kButtonHeight);
  const QString key = QString::fromLatin1(keyword);
  // The keyword is stored before accept() ends exec(), so Result() can read it afterwards. Closing
  // by the frame or with Escape does not come through here and leaves strResult empty, even when
  // the set has a Cancel button.
  connect(b, &QPushButton::clicked, this, [this, key] {
    strResult = key;
    accept();
  });
  return b;
}

void frmMessage::Place(QWidget* w, double left, double top, double width, double height) {
  w->setGeometry(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width), TwipsToPixels(height));
}

double frmMessage::MeasureText(const QString& text) const {
  const QFontMetricsF metrics(lblTemp->font());
  double widest = 0;
  for (const QString& line : SplitLines(text)) widest = std::max(widest, metrics.horizontalAdvance(line));
  // Rounded up to a whole pixel before the conversion, so the one-line label is not narrower than
  // its text: 200.3 pixels become 201, or 3015 twips, which convert back to exactly 201.
  return std::ceil(widest) * kTwipsPerPixel;
}

// Resets everything an earlier call may have left: the result, the visible buttons and the icon.
// It also fixes the dialog's size, which CentreOver reads.
void frmMessage::Prepare(const QString& text, int buttons, int icon) {
  strResult.clear();
  const QString shown = SplitLines(text).join(QLatin1Char('\n'));
  lblMessage->setText(shown);
  lblTemp->setText(shown);
  const double textWidth = MeasureText(text);
  lblTemp->resize(TwipsToPixels(textWidth), lblTemp->height());

  const MessageGeometry g = ComputeMessageGeometry(textWidth, buttons);
  setFixedSize(TwipsToPixels(g.innerWidth), TwipsToPixels(g.innerHeight));
  Place(lblMessage, g.labelLeft, g.labelTop, g.labelWidth, g.labelHeight);
  lblMessage->setWordWrap(g.labelWraps);
  // A text too long for the label is cut at its lower edge; the whole text
  // stays readable as the label's tool tip.
  lblMessage->setToolTip(g.labelWraps ? shown : QString());

  for (QPushButton* b : {cmdYes, cmdNo, cmdOK, cmdCancel, cmdSkip, cmdSkipAll, cmdOverwrite, cmdOverwriteAll}) {
    b->hide();
    b->move(b->x(), TwipsToPixels(g.buttonTop));
  }
  QPushButton* first = nullptr;
  for (const MessageButtonPlace& p : g.buttons) {
    // The names come from the same constants the constructor used, so the lookup finds its button.
    // A new ButtonSpec in a set also needs its AddButton call, as the pointer is used unchecked.
    auto* b = findChild<QPushButton*>(p.name);
    Place(b, p.left, p.top, p.width, kButtonHeight);
    b->show();
    if (first == nullptr) first = b;
  }
  // The leftmost button gets the focus, so Enter presses OK, Yes or Skip, depending on the set.
  if (first != nullptr) first->setFocus();

  switch (icon) {
    case MyMessage::MsgIconQuestion:
      img->setPixmap(imgQuestion->pixmap());
      break;
    case MyMessage::MsgIconInformation:
      img->setPixmap(imgInformation->pixmap());
      break;
    default:
      img->setPixmap(imgExclamation->pixmap());
      break;
  }
}

int frmMessage::Result() const {
  for (const ResultKeyword& r : kResults) {
    if (strResult == QLatin1String(r.keyword)) return r.result;
  }
  // Reached when no button was pressed, as the empty strResult matches no keyword.
  return MyMessage::MsgResultNone;
}

QWidget* frmMessage::Owner() {
  // Another message dialog is never taken as owner, and the window type rules out popups, tool
  // tips and the like.
  auto usable = [](QWidget* w) {
    return w != nullptr && w->isWindow() && w->isVisible() && !w->isMinimized() &&
           qobject_cast<frmMessage*>(w) == nullptr &&
           (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog);
  };
  if (QWidget* modal = QApplication::activeModalWidget(); usable(modal)) return modal;
  if (QWidget* active = QApplication::activeWindow(); usable(active)) return active;
  // Between two windows (one just closed, the next not yet activated by
  // the window manager) no window is active: the one in front is taken,
  // a modal one first.
  QWidget* shown = nullptr;
  QWidget* modal = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!usable(w)) continue;
    // Later entries replace earlier ones, so the last usable window in Qt's list wins, and
    // likewise the last modal one.
    shown = w;
    if (w->isModal()) modal = w;
  }
  return modal != nullptr ? modal : shown;
}

void frmMessage::CentreOver(QWidget* owner) {
  QScreen* screen = owner != nullptr ? owner->screen() : nullptr;
  if (screen == nullptr) screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
  const QRect over = owner != nullptr ? owner->frameGeometry() : area;
  // move() places the frame, which the dialog gets only when shown: the
  // owner's frame is the best guess of its size.
  QSize frame = size();
  // Adds the owner's borders and title bar: if its frame is 16 wider and 39 higher than its client
  // area, a dialog of 400 x 100 is reckoned as 416 x 139.
  if (owner != nullptr) frame += owner->frameGeometry().size() - owner->geometry().size();
  QRect mine(QPoint(0, 0), frame);
  mine.moveCenter(over.center());
  if (area.isValid()) {
    // QRect::right() is the last pixel inside, hence the + 1: on an area from 0 to 1919 a frame
    // 400 wide starts at 1520 at most. The outer max comes last, so a dialog larger than the area
    // keeps its top left corner, and with it the title, in view.
    mine.moveLeft(std::max(area.left(), std::min(mine.left(), area.right() + 1 - mine.width())));
    mine.moveTop(std::max(area.top(), std::min(mine.top(), area.bottom() + 1 - mine.height())));
  }
  move(mine.topLeft());
  // The window manager keeps a dialog with a transient parent over it (and
  // may place it itself); no QObject parent, so that the owner closing
  // cannot delete the dialog while it runs.
  if (owner != nullptr && owner->window()->windowHandle() != nullptr) {
    // Forces the native window into being; before the first show windowHandle() would otherwise be
    // null and the transient parent would not be set.
    winId();
    if (QWindow* handle = windowHandle()) handle->setTransientParent(owner->window()->windowHandle());
  }
}

namespace MyMessage {

void SetChannel(Channel channel) { g_channel = channel; }

Channel CurrentChannel() { return g_channel; }

void ShowUncaughtFailure(const std::exception* failure) {
  const std::string text = "Quillory met an unexpected failure: " +
                           std::string(failure != nullptr ? failure->what() : "it gives no description");
  // The other channels echo every message to standard error themselves.
  if (g_channel == Channel::Dialog) std::cerr << text << '\n' << std::flush;
  ShowMessage(text, MsgButtonsOk, MsgIconExclamation);
}

int ShowMessage(const QString& text, int buttons, int icon) {
  // Widgets need a QApplication. With none, or with a mere QCoreApplication, the text goes to
  // standard error whatever the channel, and the caller gets MsgResultNone, so a question must not
  // take that for a yes.
  const bool widgets = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  if (g_channel != Channel::Dialog || !widgets) {
    std::cerr << text.toStdString() << '\n' << std::flush;
  }
  if (g_channel == Channel::StderrOnly || !widgets) return MsgResultNone;

  frmMessage dialog;
  dialog.Prepare(text, buttons, icon);
  // The owner is looked up before the dialog is shown, while the window the user was working in
  // can still be the active one.
  dialog.CentreOver(frmMessage::Owner());
  dialog.exec();
  return dialog.Result();
}

int ShowMessage(const std::string& text, int buttons, int icon) {
  return ShowMessage(QString::fromStdString(text), buttons, icon);
}

int ShowMessage(const char* text, int buttons, int icon) {
  return ShowMessage(QString::fromUtf8(text), buttons, icon);
}

}  // namespace MyMessage

}  // namespace quillory
