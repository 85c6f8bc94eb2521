#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "wizard_a2m/wizard.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace quillory {

class LinkLabel;

// Step 3: the MySQL server. Offers the saved connections of
// Connections.conf, connects the engine's target connection and can
// remember the connection.
class frm3 : public WizardWindow {
  Q_OBJECT
 public:
  frm3();

  void LoadSavedConnections();
  void cmbConnections_Click(int index);
  void cmdNext_Click();
  void cmdBack_Click();
  void cmdCancel_Click();
  void cmdHelp_Click();
  void lblClearConnections_Click();

  // The lines of Connections.conf; item i of cmbConnections is line i.
  std::vector<std::string> SavedConnectionLines;
  // Set by any change of the four boxes since the window was loaded.
  bool ConnectionEdited = false;

  QLabel* lblconnection;
  QComboBox* cmbConnections;
  QLineEdit* txtUser;
  QLineEdit* txtPassword;
  QLineEdit* txtHost;
  QLineEdit* txtPort;
  QCheckBox* chkRememberConnection;
  LinkLabel* lblClearConnections;
  QPushButton* cmdNext;
  QPushButton* cmdBack;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

 protected:
  void CancelRequested() override { cmdCancel_Click(); }
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Remembers the connection of frm3 under a name.
class frmSaveConnection : public QDialog {
  Q_OBJECT
 public:
  explicit frmSaveConnection(frm3& owner);

  void cmdSave_Click();

  QLabel* lblTitle;
  QLineEdit* txtConnectionName;
  QLabel* Label3;
  QLabel* Label5;
  QLabel* Label4;
  QLabel* lblUser;
  QLabel* lblHost;
  QLabel* lblPort;
  QPushButton* cmdSave;
  QPushButton* cmdCancel;
  QLabel* Image1;

 private:
  frm3& owner_;
};

}  // namespace quillory
