#pragma once

#include <QElapsedTimer>
#include <memory>

#include "wizard_a2m/wizard.h"

class QComboBox;
class QProgressBar;

namespace quillory {

class Access2MySQL;

// Step 5: the summary of the choices, the MySQL table type, and the run
// with its progress. Cancel stops a run after the row in hand and shows
// the finish window as cancelled.
class frm4 : public WizardWindow {
  Q_OBJECT
 public:
  frm4();

  // Fills the summary labels from the engine and the table window.
  void RefreshSummary();
  void cmdConvert_Click();
  void cmdBack_Click();
  void cmdCancel_Click();
  void cmdHelp_Click();

  bool Running() const { return running_; }
  // ConversionError events of the run.
  int ConversionErrors() const { return errors_; }

  QLabel* lblHeading;
  QLabel* lblSourceDB;
  QLabel* lblTargetDB;
  QLabel* lblConversionMode;
  QLabel* lblConversionType;
  QLabel* lblTablesCount;
  QComboBox* cmbTableType;
  QProgressBar* prog;       // the whole run
  QProgressBar* progTable;  // the table being converted
  QLabel* lblStatus;
  QPushButton* cmdBack;
  QPushButton* cmdConvert;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

  // The engine while a run uses it.
  std::shared_ptr<Access2MySQL> MyConv;

 protected:
  void CancelRequested() override { cmdCancel_Click(); }
  void showEvent(QShowEvent* event) override;

 private:
  void Bind(Access2MySQL& engine);
  void Unbind(Access2MySQL& engine);
  void SetProgress(QProgressBar* bar, double percent);
  void ShowFinish();

  bool running_ = false;
  int errors_ = 0;
  int selectedTables_ = 0;
  int processedAtStart_ = 0;
  int32_t tableRows_ = 0;
  int32_t tableDone_ = 0;
  QElapsedTimer sinceYield_;
};

}  // namespace quillory
