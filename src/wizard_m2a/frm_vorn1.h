#pragma once

#include <QDialog>
#include <QWidget>
#include <string>
#include <vector>

#include "mysql2access/module1.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quillory {

class LinkLabel;

// Names a connection to remember.
class frmVornSaveConnection : public QDialog {
  Q_OBJECT
 public:
  explicit frmVornSaveConnection(QWidget* parent = nullptr);

  void cmdSave_Click();
  void cmdCancel_Click();

  QLabel* lblTitle;
  QLineEdit* txtConnectionName;
  QLabel* Label3;
  QLabel* Label5;
  QLabel* Label4;
  QLabel* lblUser;
  QLabel* lblHost;
  QLabel* lblPort;
  QLabel* Image1;
  QPushButton* cmdSave;
  QPushButton* cmdCancel;
};

// Step 1: the server connection, with remembered connections, and the
// source database.
class frmVorn1 : public QWidget {
  Q_OBJECT
 public:
  explicit frmVorn1(QWidget* parent = nullptr);
  ~frmVorn1() override;

  void combconnections_Click(int index);
  void cmdConnect_Click();
  void cmddisconnect_Click();
  void cmdNext_Click();
  void cmdBack_Click();
  void cmdCancel_Click();
  void cmdHelp_Click();
  void Label1_Click();

  // Fills the connection list from conn.zcx (on every showing).
  void FillConnectionList();
  // Reads the tables of `db` into DbTableNames and TableCount; false (with
  // the server's error on the connection) when they cannot be listed.
  bool Show_tables(const std::string& db);
  // Adds or updates the record named saved_conn_name.
  void addnewitem();
  // Index of the first record named `element` (exact), or 0.
  int getConnetionindex(const std::string& element) const;

  bool trigger = false;
  std::string saved_conn_name;
  std::vector<SavedConnection> SavedConnections;

  QLabel* lblconnection;
  QComboBox* combconnections;
  QLineEdit* txtUser;
  QLineEdit* txtHost;
  QLineEdit* txtPW;
  QLineEdit* txtPort;
  QLabel* lblPortNumber;
  QComboBox* listDb;
  QCheckBox* chkremember;
  QPushButton* cmdConnect;
  QPushButton* cmddisconnect;
  LinkLabel* Label1;
  QPushButton* cmdBack;
  QPushButton* cmdNext;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool GoingBack = false;
  // The account of the open connection, as Connect used it: Next stores
  // these, not the boxes, which may have been edited since.
  std::string connectedHost_;
  std::string connectedUser_;
  std::string connectedPassword_;
  int connectedPort_ = 0;
};

inline constexpr const char* kSelectDbText = "<select db name or type it>";

}  // namespace quillory
