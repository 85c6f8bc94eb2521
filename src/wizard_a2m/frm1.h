#pragma once

#include "wizard_a2m/wizard.h"

class QCheckBox;
class QFileDialog;
class QLineEdit;

namespace quillory {

// Step 1: the source Access database and its password. Next connects it,
// loads its tables into the engine's model, fills the table window and
// remembers the path in Settings.conf.
class frm1 : public WizardWindow {
  Q_OBJECT
 public:
  frm1();

  void cmdSelectDB_Click();
  void chkPassword_Click();
  void cmdNext_Click();
  void cmdBack_Click();
  void cmdCancel_Click();
  void cmdHelp_Click();

  QLabel* lblAccessDB;
  QLineEdit* txtPath;
  QPushButton* cmdSelectDB;
  QCheckBox* chkPassword;
  QLineEdit* txtPassword;
  QPushButton* cmdBack;
  QPushButton* cmdNext;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

 protected:
  void CancelRequested() override { cmdCancel_Click(); }
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace quillory
