#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace quillory {

// Step 3: the target Access database, then the run with its progress.
class frmVorn3 : public QWidget {
  Q_OBJECT
 public:
  explicit frmVorn3(QWidget* parent = nullptr);
  ~frmVorn3() override;

  void Option1_Click();
  void Option2_Click();
  void chkPassword_Click();
  void Command1_Click();
  void BROWSE2_Click();
  void cmdNext_Click();
  void cmdBack_Click();
  void cmdCancel_Click();
  void cmdHelp_Click();

  // A conversion is under way (started by Next, not yet returned).
  bool Running() const { return running_; }

  // Rows copied by the run (read by the summary).
  double nConvertedRecords = 0;
  // What the last run met, for the summary and its report: tables that
  // failed (MySQL names), and the conversion's error and warning texts.
  std::vector<std::string> FailedTables;
  std::vector<std::string> ConversionErrors;
  std::vector<std::string> ConversionWarnings;

  QRadioButton* Option1;
  QLineEdit* Text1;
  QPushButton* Command1;
  QRadioButton* Option2;
  QLineEdit* Text2;
  QPushButton* BROWSE2;
  QCheckBox* chkPassword;
  QLineEdit* txtPassword;
  QCheckBox* Check1;
  QProgressBar* prog;
  QLabel* lblStatus;
  QPushButton* cmdBack;
  QPushButton* cmdNext;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Runs the conversion into `path` and shows the summary when it ends
  // (or the window again, ready, when it could not start).
  void Convert(bool existing, const std::string& path);
  // TargetDbPath and TargetDbFileName from the box of the chosen mode.
  void TakeShownTarget();
  void SetRunning(bool running);
  void ShowSummary(bool cancelled);
  void ClearOutcome();
  // The file dialog of the two Browse buttons; false when cancelled.
  bool ChooseFile(bool existing, QString* path);

  bool running_ = false;
  bool cancelRequested_ = false;
  bool skipAll_ = false;
  bool overwriteAll_ = false;
  std::set<std::string> skipped_;  // Access names the user chose to keep
  QElapsedTimer yieldClock_;
};

}  // namespace quillory
