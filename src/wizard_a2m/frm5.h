#pragma once

#include <QString>
#include <chrono>
#include <optional>
#include <string>

#include "wizard_a2m/wizard.h"

class QListWidget;

namespace quillory {

// Step 6: the summary of the run, its report, scheduling, and the end of
// the wizard.
class frm5 : public WizardWindow {
  Q_OBJECT
 public:
  frm5();

  // Builds the summary from the engine and the run window.
  void LoadSummary();
  // The report's text, CR LF line ends, without the file's final CR LF.
  QString ReportText() const;

  void cmdSaveReport_Click();
  void cmdSave_Click();
  void cmdFinish_Click();
  void cmdHelp_Click();

  // "hh:mm:ss" of the run.
  QString strElapsedTime;

  QLabel* lblFinish;
  QLabel* lblConverted;
  QListWidget* lstConverted;
  QPushButton* cmdBack;
  QPushButton* cmdSaveReport;
  QPushButton* cmdSave;
  QPushButton* cmdFinish;
  QPushButton* cmdHelp;

 protected:
  void CancelRequested() override { cmdFinish_Click(); }
  // Closing the window by its frame finishes as Finish does.
  void closeEvent(QCloseEvent* event) override;
};

// A duration as hours (as many as there are), minutes and seconds:
// "25:00:03". Negative durations count as none.
QString ElapsedText(std::chrono::seconds elapsed);

}  // namespace quillory
