#pragma once

// Helpers for the tests of the Access-to-MySQL wizard windows: answering
// modal windows as a user would, pictures of the windows, the test server,
// and scratch copies of the fixtures.

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <deque>
#include <functional>
#include <string>

#include "dbaccess/conversion_direction.h"
#include "dbaccess/mysql_connection.h"
#include "dbaccess/mysql_rs.h"
#include "dbaccess/sql_text.h"

namespace quillory::test {

// Answers the modal windows that open while it lives, in order: each one
// gets the next queued action (from the event loop, so an action may open a
// further modal window). A modal window without an action left is closed.
// The texts of the program's message dialogs are kept in `said`.
class Modals : public QObject {
 public:
  Modals() {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start();
  }
  ~Modals() override { timer_.stop(); }

  void Then(std::function<void(QWidget*)> action) { actions_.push_back(std::move(action)); }
  // Presses a button of the next modal window by its object name
  // (message dialog: "cmdYes", "cmdNo", "cmdOK"; any dialog's own buttons).
  void Press(const char* button) {
    const QString name = QString::fromLatin1(button);
    Then([name](QWidget* w) {
      auto* b = w->findChild<QAbstractButton*>(name);
      QVERIFY2(b != nullptr, qPrintable(name));
      b->click();
    });
  }
  // Picks a file in the next file dialog.
  void PickFile(const QString& path) {
    Then([path](QWidget* w) { Pick(w, path); });
  }
  // Types the whole path into a file dialog's name box and accepts it.
  static void Pick(QWidget* w, const QString& path) {
    auto* d = qobject_cast<QFileDialog*>(w);
    QVERIFY2(d != nullptr, qPrintable(w->objectName()));
    auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name != nullptr);
    name->setText(path);
    static_cast<QDialog*>(d)->accept();
  }
  void Close() {
    Then([](QWidget* w) { w->close(); });
  }
  int Pending() const { return static_cast<int>(actions_.size()); }

  QStringList said;      // message dialog texts, in order
  QStringList windows;   // object names of every modal window met

 private:
  void Tick() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w == handled_ || !w->isVisible()) return;
    handled_ = w;
    windows << w->objectName();
    if (w->objectName() == QLatin1String("frmMessage")) {
      if (auto* l = w->findChild<QLabel*>(QStringLiteral("lblMessage"))) said << l->text();
    }
    std::function<void(QWidget*)> action;
    if (!actions_.empty()) {
      action = std::move(actions_.front());
      actions_.pop_front();
    } else {
      action = [](QWidget* m) { m->close(); };
    }
    QPointer<QWidget> guard(w);
    QTimer::singleShot(0, w, [guard, action] {
      if (!guard) return;
      action(guard);
      // A failed check inside the action returns early: close the window so
      // that the test reports instead of waiting.
      if (guard && guard->isVisible() && QApplication::activeModalWidget() == guard) guard->close();
    });
  }

  QTimer timer_;
  QPointer<QWidget> handled_;
  std::deque<std::function<void(QWidget*)>> actions_;
};

// Saves a picture of the window into QUILLORY_TEST_SHOTS, named after its
// class, when that variable names a folder.
inline void Shot(QWidget* w) {
  const QByteArray dir = qgetenv("QUILLORY_TEST_SHOTS");
  if (dir.isEmpty() || !w) return;
  QDir().mkpath(QString::fromLocal8Bit(dir));
  w->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(w->objectName() + QStringLiteral(".png")));
}

// The test server of the test command.
struct Server {
  QString host;
  int port = 0;
  QString user;
  QString password;

  bool FromEnvironment() {
    host = qEnvironmentVariable("QUILLORY_TEST_MYSQL_HOST");
    port = qEnvironmentVariableIntValue("QUILLORY_TEST_MYSQL_PORT");
    user = qEnvironmentVariable("QUILLORY_TEST_MYSQL_USER");
    password = qEnvironmentVariable("QUILLORY_TEST_MYSQL_PASSWORD");
    return !host.isEmpty() && port > 0 && !user.isEmpty();
  }

  // The first column of the first row of a query; "<null>" for NULL,
  // "<error> text" when the server refuses it.
  std::string Scalar(const std::string& sql) const {
    const int16_t direction = ConversionDirection;
    ConversionDirection = 0;
    MYSQL_CONNECTION c;
    std::string out = "<no row>";
    if (c.OpenConnection(host.toStdString(), user.toStdString(), password.toStdString(), "", port) != 0) {
      out = "<error> " + c.Error().Description();
    } else {
      auto rs = c.Execute(sql);
      if (c.Error().Number() != 0) {
        out = "<error> " + c.Error().Description();
      } else if (rs && !rs->IsEOF()) {
        SqlValue v = rs->Fields(0).Value();
        out = v.IsNull() ? "<null>" : v.Text();
      }
    }
    ConversionDirection = direction;
    return out;
  }

  void Exec(const std::string& sql) const { Scalar(sql); }

  bool DatabaseExists(const std::string& name) const {
    return Scalar("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = " + QuoteText(name)) ==
           "1";
  }
  void DropDatabase(const std::string& name) const { Exec("DROP DATABASE IF EXISTS " + QuoteIdentifier(name)); }
};

}  // namespace quillory::test
