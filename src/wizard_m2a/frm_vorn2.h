#pragma once

#include <QDialog>
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace quillory {

// Columns of each selected table and the conversion options.
class frmVornAdvanced : public QDialog {
  Q_OBJECT
 public:
  explicit frmVornAdvanced(QWidget* parent = nullptr);

  void populate_tables_array();
  void populate_fields_list(int tbl_index);
  void lstSelectedTables_Click();
  void cmdAllFields_Click();
  void cmdNoneFields_Click();
  void cmdOK_Click();
  void cmdCancel_Click();
  // Cancel, Esc and the frame.
  void reject() override;

  QTabWidget* tabOptions;
  QLabel* lbl1;
  QListWidget* lstSelectedTables;
  QListWidget* lstSelectedFields;
  QPushButton* cmdAllFields;
  QPushButton* cmdNoneFields;
  QGroupBox* Frame1;
  QCheckBox* chknull2zero;
  QCheckBox* chknull2empty;
  QGroupBox* Frame2;
  QCheckBox* chkAutonumber;
  QCheckBox* chkindexes;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

  int CurrentTable = 0;
  bool SuppressClick = false;
  bool SelectionInvalid = false;

 protected:
  void showEvent(QShowEvent* event) override;
  // A click on another table while the shown one has no column checked is
  // refused before the list moves its highlight.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Checked items of lstSelectedFields that stand for columns of the shown table.
  int CheckedShownColumns() const;
  // Stores the shown table's marks; false when none is checked.
  bool StoreShownTable();
  // "At least one Column should be selected"; the shown table stays, and
  // so does the highlight on it.
  void RefuseLeavingShownTable();
  // Highlights the table whose columns are shown.
  void HighlightShownTable();
  void CountSelectedFields();
};

// Step 2: the tables to convert.
class frmVorn2 : public QWidget {
  Q_OBJECT
 public:
  explicit frmVorn2(QWidget* parent = nullptr);
  ~frmVorn2() override;

  void cmdRightOne_Click();
  void cmdRightAll_Click();
  void cmdLeftOne_Click();
  void cmdLeftAll_Click();
  void cmdAdvanced_Click();
  void cmdNext_Click();
  void cmdBack_Click();
  void cmdCancel_Click();
  void cmdHelp_Click();

  QListWidget* lstAll;
  QListWidget* lstSelected;
  QPushButton* cmdRightOne;
  QPushButton* cmdRightAll;
  QPushButton* cmdLeftOne;
  QPushButton* cmdLeftAll;
  QLabel* lblSelectedTables;
  QLabel* lblTablesCount;
  QPushButton* cmdAdvanced;
  QPushButton* cmdBack;
  QPushButton* cmdNext;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

  bool ColumnsLoaded = false;
  // The options dialog while it is loaded (kept by OK, dropped by Cancel).
  frmVornAdvanced* Advanced = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Counters();
  // TableEntries of the selected tables; false (said to the user) when the
  // columns of one cannot be read.
  bool RecordSelection();
};

}  // namespace quillory
