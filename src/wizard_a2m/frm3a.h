#pragma once

#include "wizard_a2m/wizard.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;

namespace quillory {

// Step 4: the target database: a new one, or an existing one overwritten
// whole, overwritten table by table, or synchronised; optionally the table
// definitions only. Next runs the database statements the choice needs.
class frm3A : public WizardWindow {
  Q_OBJECT
 public:
  frm3A();

  void cmdNext_Click();
  void cmdBack_Click();
  void cmdCancel_Click();
  void cmdHelp_Click();
  // The enabling rules of the option buttons.
  void UpdateEnabled();

  QRadioButton* optCreateNew;
  QLineEdit* txtDatabaseName;
  QRadioButton* optappend;
  QGroupBox* fraAppend;
  QComboBox* cmbDatabases;
  QRadioButton* optOverwrite;
  QRadioButton* optSynchronize;
  QGroupBox* fraOverwrite;
  QRadioButton* optOverwriteDB;
  QRadioButton* optOverwriteTables;
  QCheckBox* chkDefinitionOnly;
  QLabel* lblHelp;
  QPushButton* cmdBack;
  QPushButton* cmdNext;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

 protected:
  void CancelRequested() override { cmdCancel_Click(); }
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Load();
  bool loaded_ = false;
};

inline constexpr const char* kSelectDatabasePrompt = "< Select Mysql DB or type its name >";

}  // namespace quillory
