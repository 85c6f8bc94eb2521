/*
 * Builds the start window and hands over to one of the two wizards. The constructor registers the
 * window as the one MainForm() returns, lays out the controls and connects them to the handlers.
 * Next stores the chosen direction, calls the matching entry point and hides the window only if
 * that reports success, so the window and its choice are still there for a later return. Cancel
 * and the frame's close button share one exit question, and the program ends through EndProgram
 * rather than by the window closing.
 */
#include "shell/frm_main.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "dbaccess/conversion_direction.h"
#include "shell/entry_points.h"
#include "ui/desktop.h"
#include "ui/frm_about.h"
#include "ui/message.h"
#include "ui/program.h"

namespace quillory {

namespace {

// Set by the constructor and cleared by the destructor; not owned here.
frmMain* g_mainForm = nullptr;

// Opening a wizard window must not take the start window down with it: a
// window that fails while it is made says why, and the start window stays.
bool ShowWindow(const std::function<bool()>& show) {
  try {
    // An empty entry counts as not shown; calling an empty std::function would throw instead.
    return show && show();
  } catch (const std::exception& e) {
    MyMessage::ShowUncaughtFailure(&e);
  } catch (...) {
    MyMessage::ShowUncaughtFailure(nullptr);
  }
  return false;
}

}  // namespace

frmMain* MainForm() { return g_mainForm; }

frmMain::frmMain(QWidget* parent) : QWidget(parent) {
  g_mainForm = this;
  // The handler looks the window up when it is called instead of capturing this, so after the
  // window is destroyed it returns false and touches nothing.
  SetStartWindowHandler([] {
    frmMain* form = MainForm();
    if (form != nullptr) form->show();
    return form != nullptr;
  });
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Quillory 3.0"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinimizeButtonHint | Qt::MSWindowsFixedSizeDialogHint);

  Picture1 = new QLabel(this);
  Picture1->setObjectName(QStringLiteral("Picture1"));
  Picture1->setPixmap(ProductPicture(48));
  auto* banner = new QLabel(QStringLiteral("Quillory 3.0"), this);
  QFont big = banner->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.5);
  banner->setFont(big);
  Shape2 = new QFrame(this);
  Shape2->setObjectName(QStringLiteral("Shape2"));
  Shape2->setFrameShape(QFrame::HLine);
  Shape2->setFrameShadow(QFrame::Sunken);

  Label1 = new QLabel(QStringLiteral("What do you want to convert?"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  QFont bold = Label1->font();
  bold.setBold(true);
  Label1->setFont(bold);

  optDunmar = new QRadioButton(QStringLiteral("Access to MySQL"), this);
  optDunmar->setObjectName(QStringLiteral("optDunmar"));
  // One option starts checked, so Next has a direction even if the user picks nothing. The two
  // buttons exclude each other because they share a parent.
  optDunmar->setChecked(true);
  optVorn = new QRadioButton(QStringLiteral("MySQL to Access"), this);
  optVorn->setObjectName(QStringLiteral("optVorn"));
  Label2[0] = new QLabel(QStringLiteral("I have an Access database and I want to export its data to MySQL"), this);
  Label2[1] = new QLabel(QStringLiteral("I have a MySQL database and I want to export its data to Access."), this);
  for (QLabel* l : Label2) {
    l->setObjectName(QStringLiteral("Label2"));
    l->setWordWrap(true);
  }

  Label3 = new LinkLabel(QStringLiteral("About this program"), this);
  Label3->setObjectName(QStringLiteral("Label3"));

  auto makeButton = [this](const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };
  cmdBack = makeButton("cmdBack", QStringLiteral("<< Back "));
  cmdNext = makeButton("cmdNext", QStringLiteral("Next >>"));
  cmdExit = makeButton("cmdExit", QStringLiteral("Cancel"));
  cmdHelp = makeButton("cmdHelp", QStringLiteral("Help"));

  setTabOrder(optDunmar, optVorn);
  setTabOrder(optVorn, cmdBack);
  setTabOrder(cmdBack, cmdNext);
  setTabOrder(cmdNext, cmdExit);
  setTabOrder(cmdExit, cmdHelp);

  auto* head = new QHBoxLayout;
  head->addWidget(Picture1);
  head->addSpacing(8);
  head->addWidget(banner, 1);

  auto* choices = new QGridLayout;
  choices->setColumnMinimumWidth(0, 150);
  choices->setColumnStretch(1, 1);
  choices->setHorizontalSpacing(16);
  choices->setVerticalSpacing(14);
  choices->addWidget(optDunmar, 0, 0, Qt::AlignTop);
  choices->addWidget(Label2[0], 0, 1);
  choices->addWidget(optVorn, 1, 0, Qt::AlignTop);
  choices->addWidget(Label2[1], 1, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Label3);
  buttons->addStretch();
  for (QPushButton* b : {cmdBack, cmdNext, cmdExit, cmdHelp}) buttons->addWidget(b);

  auto* main = new QVBoxLayout(this);
  // The window follows the layout's size hint and cannot be resized by the user.
  main->setSizeConstraint(QLayout::SetFixedSize);
  main->addLayout(head);
  main->addWidget(Shape2);
  main->addSpacing(6);
  main->addWidget(Label1);
  main->addSpacing(6);
  main->addLayout(choices);
  main->addSpacing(18);
  main->addLayout(buttons);
  // Word-wrapped labels have no width of their own. The fixed 300 pixels settle where the lines
  // break, and with that the height of the fixed-size window.
  for (QLabel* l : Label2) l->setFixedWidth(300);

  connect(cmdNext, &QPushButton::clicked, this, &frmMain::cmdNext_Click);
  connect(cmdExit, &QPushButton::clicked, this, &frmMain::cmdExit_Click);
  connect(cmdHelp, &QPushButton::clicked, this, &frmMain::cmdHelp_Click);
  connect(Label3, &LinkLabel::clicked, this, &frmMain::Label3_Click);
  // F1 reaches the window whichever control has the focus.
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, &frmMain::cmdHelp_Click);
  // Key presses go to the option that has the focus, so the window has to filter them there to see
  // Return and Enter.
  optDunmar->installEventFilter(this);
  optVorn->installEventFilter(this);
}

frmMain::~frmMain() {
  // The check keeps a window that is going away from clearing the pointer of a newer one.
  if (g_mainForm == this) g_mainForm = nullptr;
}

void frmMain::cmdNext_Click() {
  const bool toMySQL = optDunmar->isChecked();
  // Set before the opener runs, so the direction is already in place while the wizard's first
  // window is made: 1 for Access to MySQL, 0 for MySQL to Access.
  ConversionDirection = toMySQL ? 1 : 0;
  const bool shown = toMySQL ? ShowWindow(EntryPoints().ShowFrm1) : ShowWindow(EntryPoints().ShowFrmVorn1);
  if (shown) hide();
}

void frmMain::cmdExit_Click() {
  // Anything but Yes keeps the program running, including a question closed without an answer.
  if (MyMessage::ShowMessage("Do you really want to exit!? ", MyMessage::MsgButtonsYesNo,
                             MyMessage::MsgIconQuestion) == MyMessage::MsgResultYes) {
    EndProgram(kExitOk);
  }
}

void frmMain::cmdHelp_Click() { OpenHelp(); }

void frmMain::Label3_Click() {
  frmAbout about(this);
  about.exec();
}

void frmMain::closeEvent(QCloseEvent* event) {
  // Once the wizard has finished there is nothing left to confirm, so the window closes without
  // the question.
  if (WizardFinished) {
    event->accept();
    return;
  }
  // The close is refused whatever the answer will be; on Yes, cmdExit_Click ends the program
  // itself.
  event->ignore();
  cmdExit_Click();
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == optDunmar || watched == optVorn) && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // Enter moves on to Next without pressing it, so a second key press is needed to open the
      // wizard.
      if (cmdNext->isEnabled()) cmdNext->setFocus(Qt::OtherFocusReason);
      // The key is consumed even when Next is disabled; the focus then stays on the option.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quillory
