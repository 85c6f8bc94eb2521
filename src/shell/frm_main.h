#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;

namespace quillory {

class LinkLabel;

// The start window: the user picks the direction of the conversion and
// goes on to the first window of that wizard.
class frmMain : public QWidget {
  Q_OBJECT
 public:
  explicit frmMain(QWidget* parent = nullptr);
  ~frmMain() override;

  // Click handlers.
  void cmdNext_Click();
  void cmdExit_Click();
  void cmdHelp_Click();
  void Label3_Click();

  QLabel* Picture1;
  QFrame* Shape2;
  QLabel* Label1;
  QRadioButton* optDunmar;
  QRadioButton* optVorn;
  QLabel* Label2[2];  // beside optDunmar and beside optVorn
  LinkLabel* Label3;
  QPushButton* cmdBack;
  QPushButton* cmdNext;
  QPushButton* cmdExit;
  QPushButton* cmdHelp;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// The one start window while it exists (the wizards' Back brings it back),
// else null.
frmMain* MainForm();

}  // namespace quillory
