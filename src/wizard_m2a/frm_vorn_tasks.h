#pragma once

#include <QDialog>
#include <QString>
#include <string>
#include <vector>

#include "ui/schedule_dialog.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quillory {

// Saves the MySQL-to-Access conversion just run (the Module1 state) as a
// scheduled task: Task Properties registers the task with the scheduler
// (a crontab line that starts this program with the task name), OK writes
// the task file into the program's folder and starts the task's log with
// its creation header.
//
//   frmvorntasks dialog(strElapsedTime, convertedTables, this);
//   dialog.exec();
//
// Cancel (or closing the window) takes back what the dialog registered and
// wrote, so no crontab line is left pointing at a missing task file.
class frmvorntasks : public QDialog {
  Q_OBJECT
 public:
  // `elapsedTime`: the duration of the run as the summary window shows it;
  // `convertedTables`: the summary's list of converted tables, in its order.
  frmvorntasks(const QString& elapsedTime, std::vector<std::string> convertedTables, QWidget* parent = nullptr);

  // The name the task was registered under: it names the task file and is
  // written into the log's header. Empty until Task Properties has gone through.
  std::string TaskName;
  bool TaskPropertiesSet = false;

  QLabel* Label1;
  QLineEdit* Text1;
  QPushButton* cmdprop;
  QLabel* Label2;
  QGroupBox* Frame1;
  QRadioButton* optappend;
  QRadioButton* optOverwrite;
  QLabel* Label5;
  QLineEdit* Text2;
  QPushButton* cmdbrowse;
  QLabel* Label6;
  QLabel* lblduration;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;
  QLabel* Image1;

  // A dialog that goes without OK takes back what it did, as Cancel does.
  ~frmvorntasks() override;

  // Cancel, Escape and closing by the frame.
  void reject() override;

 private:
  void TaskProperties();
  void Ok();

  std::vector<std::string> convertedTables_;
  ScheduledTaskSaver saver_;
};

}  // namespace quillory
