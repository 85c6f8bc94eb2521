#pragma once

#include <QString>
#include <QWidget>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

namespace quillory {

// What the report says about one run.
struct VornReportData {
  bool Cancelled = false;
  bool DefinitionOnly = false;
  std::string DateConverted;  // the run's date and time, as shown
  std::string MySqlDatabase;
  std::string TargetDbPath;
  std::string ElapsedTime;  // "hh:mm:ss"
  double ConvertedRecords = 0;
  std::vector<std::string> Converted;
  std::vector<std::string> Skipped;
  std::vector<std::string> Failed;
  std::vector<std::string> Errors;
  std::vector<std::string> Warnings;
};

// The report's text, lines ended by CR LF (the last one too).
std::string BuildVornReport(const VornReportData& data);

// A duration in days as "hh:mm:ss" of its time part (24 hours wrap).
std::string FormatElapsed(double days);

// The shortest decimal form of a count.
std::string FormatCount(double value);

// Step 4: the summary of the run, its report and the way out.
class frmVorn4 : public QWidget {
  Q_OBJECT
 public:
  explicit frmVorn4(QWidget* parent = nullptr);
  ~frmVorn4() override;

  // Fills the lists and labels from the run that just ended.
  void Load(bool cancelled);
  VornReportData ReportData() const;

  void cmdFinish_Click();
  void cmdHelp_Click();
  void cmdSaveReport_Click();
  void save_Click();

  std::string strElapsedTime;

  QLabel* lblFinish;
  QLabel* lblConverted;
  QListWidget* lstConverted;
  QLabel* lblSkipped;
  QListWidget* lstSkipped;
  QLabel* lblFailed;
  QListWidget* lstFailed;
  QPushButton* cmdSaveReport;
  QPushButton* save;
  QPushButton* cmdFinish;
  QPushButton* cmdHelp;
  QPushButton* cmdConvertAnother;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool cancelled_ = false;
};

inline constexpr const char* kConversionCanceled = "Conversion Canceled!";

}  // namespace quillory
