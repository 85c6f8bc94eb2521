/*
 * Builds the About window in its constructor and draws the product picture in code, so no image
 * file is needed. Three of the link labels open web pages through OpenWebAddress, and the fourth
 * closes the window. The widgets are children of the dialog, which deletes them.
 */
#include "ui/frm_about.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/desktop.h"

namespace quillory {

QPixmap ProductPicture(int size) {
  QPixmap pixmap(size, size);
  // A new pixmap has undefined content, and the corners outside the rounded square are never
  // painted.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(0, 0, size, size);
  fill.setColorAt(0, QColor(0x2a, 0x6f, 0xb5));
  fill.setColorAt(1, QColor(0x1b, 0x3f, 0x73));
  p.setBrush(fill);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
  QFont f = p.font();
  f.setBold(true);
  // Corners and letter scale with the size: at 64 pixels the letter is 42 pixels high and the
  // corner radius about 10.7.
  f.setPixelSize(size * 2 / 3);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("Q"));
  return pixmap;
}

frmAbout::frmAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmAbout"));
  setWindowTitle(QStringLiteral("About Quillory 3.0"));
  // CustomizeWindowHint switches off the default window decorations, so the title and the close
  // button have to be asked for by name.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(ProductPicture(64));

  auto* title = new QLabel(QStringLiteral("Quillory"), this);
  QFont big = title->font();
  big.setBold(true);
  // Relative to the widget's own font, so the title follows the desktop's setting: 10 points
  // become 16.
  big.setPointSizeF(big.pointSizeF() * 1.6);
  title->setFont(big);

  Label2 = new QLabel(QStringLiteral("Version 3.0"), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label1 = new QLabel(QStringLiteral("Professional Edition"), this);
  Label1->setObjectName(QStringLiteral("Label1"));

  Line1 = new QFrame(this);
  Line1->setObjectName(QStringLiteral("Line1"));
  Line1->setFrameShape(QFrame::HLine);
  Line1->setFrameShadow(QFrame::Sunken);

  // The object name repeats the member's name, which lets findChild() reach the label by it.
  auto makeLink = [this](const char* name, const QString& caption) {
    auto* l = new LinkLabel(caption, this);
    l->setObjectName(QString::fromLatin1(name));
    return l;
  };
  Label4 = makeLink("Label4", QString::fromUtf8(kMakerName) + QStringLiteral(" Homepage"));
  Label5 = makeLink("Label5", QStringLiteral("Quillory Homepage"));
  Label6 = makeLink("Label6", QStringLiteral("Quillory Support"));
  Label3 = makeLink("Label3", QStringLiteral("Close this window"));

  // The inner function runs at a click, long after the constructor has ended. It keeps only the
  // pointer, so the address must be a string that lasts as long as the program, as the constants
  // in the header do.
  auto openLater = [](const char* url) { return [url] { OpenWebAddress(QUrl(QString::fromLatin1(url))); }; };
  connect(Label4, &LinkLabel::clicked, this, openLater(kMakerHomepageUrl));
  connect(Label5, &LinkLabel::clicked, this, openLater(kProductHomepageUrl));
  connect(Label6, &LinkLabel::clicked, this, openLater(kProductSupportUrl));
  connect(Label3, &LinkLabel::clicked, this, &QDialog::accept);

  auto* heading = new QVBoxLayout;
  heading->addWidget(title);
  heading->addWidget(Label2);
  heading->addWidget(Label1);
  heading->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(Image1, 0, Qt::AlignTop);
  top->addSpacing(12);
  top->addLayout(heading, 1);

  auto* links = new QVBoxLayout;
  links->addWidget(Label4);
  links->addWidget(Label5);
  links->addWidget(Label6);

  auto* closeRow = new QHBoxLayout;
  closeRow->addStretch();
  closeRow->addWidget(Label3);

  // Giving the dialog as parent installs this layout in it; the layouts added below then belong to
  // this one.
  auto* main = new QVBoxLayout(this);
  // Holds the window at the size its content asks for, so a larger font makes it larger and the
  // user cannot resize it.
  main->setSizeConstraint(QLayout::SetFixedSize);
  main->addLayout(top);
  main->addWidget(Line1);
  main->addLayout(links);
  main->addSpacing(8);
  main->addLayout(closeRow);
}

}  // namespace quillory
