#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "ui/schedule_dialog.h"

class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quillory {

// Saves the Access-to-MySQL conversion just run (AccessToMySQLEngine) as a
// scheduled task: Task Properties registers the task with the scheduler
// (a crontab line that starts this program with the task name), OK writes
// the task file into the program's folder and starts the task's log.
//
//   frmDunmarTasks dialog(strElapsedTime, this);
//   dialog.exec();
//
// Cancel (or closing the window) takes back what the dialog registered and
// wrote, so no crontab line is left pointing at a missing task file.
class frmDunmarTasks : public QDialog {
  Q_OBJECT
 public:
  // `elapsedTime`: the duration of the run as the finish window shows it.
  explicit frmDunmarTasks(const QString& elapsedTime, QWidget* parent = nullptr);

  // The name the task was registered under: it names the task file and the
  // log's title. Empty until Task Properties has gone through.
  std::string TaskName;
  bool TaskPropertiesSet = false;

  QLabel* Label1;
  QLineEdit* txtTaskName;
  QPushButton* cmdprop;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* lblSourceDB;
  QLabel* Label4;
  QLabel* lblTargetDB;
  QLabel* Label6;
  QLabel* lblduration;
  QGroupBox* Frame1;
  QRadioButton* optSynchronize;
  QRadioButton* optOverwrite;
  QFrame* Frame2;
  QRadioButton* optOverwriteDB;
  QRadioButton* optOverwriteTables;
  QLabel* Label5;
  QLineEdit* txtLogFile;
  QPushButton* cmdbrowse;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;
  QLabel* Image1;

  // A dialog that goes without OK takes back what it did, as Cancel does.
  ~frmDunmarTasks() override;

  // Cancel, Escape and closing by the frame.
  void reject() override;

 private:
  void OverwriteChanged();
  void Browse();
  void TaskProperties();
  void Ok();

  ScheduledTaskSaver saver_;
};

// The title block that starts a task's log.
std::string Access2MySQLLogTitle(const std::string& taskName);

}  // namespace quillory
