#pragma once

#include "wizard_a2m/wizard.h"

class QListWidget;

namespace quillory {

// Step 2: the tables to convert. Moves tables between the available and
// the selected list, opens the advanced options, and on Next marks the
// selection in the engine's model.
class frm2 : public WizardWindow {
  Q_OBJECT
 public:
  frm2();

  void UpdateCounters();
  // Each table of the model is Selected exactly when it is in lstSelected.
  void UpdateTableSelectionStatus();

  void cmdRightOne_Click();
  void cmdRightAll_Click();
  void cmdLeftOne_Click();
  void cmdLeftAll_Click();
  void cmdAdvanced_Click();
  void cmdNext_Click();
  void cmdBack_Click();
  void cmdCancel_Click();
  void cmdHelp_Click();

  QLabel* lblAll;
  QListWidget* lstAll;
  QLabel* lblTablesCount;
  QLabel* lblSelected;
  QListWidget* lstSelected;
  QLabel* lblSelectedTables;
  QPushButton* cmdRightOne;
  QPushButton* cmdRightAll;
  QPushButton* cmdLeftOne;
  QPushButton* cmdLeftAll;
  QPushButton* cmdAdvanced;
  QPushButton* cmdBack;
  QPushButton* cmdNext;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

 protected:
  void CancelRequested() override { cmdCancel_Click(); }
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Activated();
};

}  // namespace quillory
