#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;

namespace quillory {

// The advanced options of the selected tables: their columns, target
// names, date-time types and indexes, and the run-wide name and NULL
// options. Every change is made on a copy; OK checks it and hands it to the
// engine's model and options, Cancel drops it.
class frmAdvanced : public QDialog {
  Q_OBJECT
 public:
  explicit frmAdvanced(QWidget* parent = nullptr);

  // Fills the table lists with the selected tables, in this order, and
  // highlights the first.
  void LoadTables(const std::vector<std::string>& names);

  void lstSelectedTables_Click();
  void cmbTables_Click();
  void cmdAllFields_Click();
  void cmdNoneFields_Click();
  void cmdOK_Click();
  void cmdCancel_Click();
  void cmdHelp_Click();

  QTabWidget* tabOptions;
  // Select Fields
  QLabel* lbl1;
  QListWidget* lstSelectedTables;
  QListWidget* lstSelectedFields;
  QPushButton* cmdAllFields;
  QPushButton* cmdNoneFields;
  // Table Options
  QLabel* Label2;
  QComboBox* cmbTables;
  QGroupBox* fraTableOptions;
  QLabel* Label3;
  QLineEdit* txtTableName;
  QCheckBox* chkConvertIndexes;
  QLabel* Label1;
  QComboBox* cmbDateTime;
  // General
  QGroupBox* fraNameCase;
  QCheckBox* chkColumnNameCase;
  QComboBox* cmbColumnNameCase;
  QGroupBox* Frame1;
  QCheckBox* chkNullToEmpty;
  QCheckBox* chkNullToZero;
  QGroupBox* fraSpecialCharacters;
  QCheckBox* chkConvertSymbols;
  QLineEdit* txtSymbols;
  QLineEdit* txtReplace;
  QCheckBox* chkReplaceSpace;

  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

 private:
  // The edited state of one selected table.
  struct TableEdit {
    std::string TableName;
    std::string TargetName;
    std::string DateTimeType;
    bool ConvertIndexes = true;
    std::vector<std::string> FieldNames;
    std::vector<bool> FieldSelected;
  };
  TableEdit* EditOf(const QString& name);
  void FieldChecked(QListWidgetItem* item);
  void LoadGeneralOptions();

  std::vector<TableEdit> edits_;
  bool filling_ = false;
};

}  // namespace quillory
