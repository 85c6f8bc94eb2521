#pragma once

// Helpers for the wizard's window tests: answering modal windows, the test
// server, reading the Access files back, pictures of the windows.

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbaccess/mysql_connection.h"
#include "dbaccess/mysql_rs.h"
#include "jet/format/database.h"
#include "ui/message.h"

namespace quillory::test {

// Answers the modal windows that open, one action per window, in order.
// Each action runs from its own turn of the event loop, so a window it
// opens in turn (a message over a dialog) is answered by the next action.
class ModalScript : public QObject {
 public:
  using Action = std::function<void(QWidget*)>;
  explicit ModalScript(std::vector<Action> actions) : actions_(actions.begin(), actions.end()) {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start();
  }
  ~ModalScript() override { timer_.stop(); }
  // Every action ran.
  bool Done() const { return actions_.empty(); }
  size_t Left() const { return actions_.size(); }

 private:
  void Tick() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || actions_.empty()) return;
    for (const QPointer<QWidget>& h : handled_) {
      if (h == modal) return;
    }
    handled_.emplace_back(modal);
    Action action = std::move(actions_.front());
    actions_.pop_front();
    QPointer<QWidget> guard(modal);
    QTimer::singleShot(0, this, [action, guard] {
      if (guard) action(guard);
    });
  }

  std::deque<Action> actions_;
  std::vector<QPointer<QWidget>> handled_;
  QTimer timer_;
};

// Presses `button` of the message dialog, keeping its text in `text`.
inline ModalScript::Action Answer(const char* button, QString* text = nullptr) {
  return [button, text](QWidget* w) {
    auto* message = qobject_cast<frmMessage*>(w);
    if (message == nullptr) {
      qWarning("expected a message, found %s", qPrintable(w->objectName()));
      w->close();
      return;
    }
    if (text != nullptr) *text = message->lblMessage->text();
    auto* b = message->findChild<QPushButton*>(QString::fromLatin1(button));
    if (b == nullptr || !b->isVisibleTo(message)) {
      qWarning("message without %s: %s", button, qPrintable(message->lblMessage->text()));
      message->close();
      return;
    }
    b->click();
  };
}

// Chooses `path` in a file dialog (an empty path cancels it).
inline ModalScript::Action ChooseFile(const QString& path) {
  return [path](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    if (dialog == nullptr) {
      qWarning("expected a file dialog, found %s", qPrintable(w->objectName()));
      w->close();
      return;
    }
    if (path.isEmpty()) {
      dialog->reject();
      return;
    }
    // Typed into the name box, as a user would (selectFile leaves a box
    // that has the focus alone).
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) {
      qWarning("file dialog without its name box");
      dialog->reject();
      return;
    }
    name->setText(path);
    QMetaObject::invokeMethod(dialog, "accept");
  };
}

// Runs `action` with a script for the modal windows it opens and checks
// that every answer was used.
#define QUILLORY_WITH_MODALS(script_actions, action)             \
  do {                                                           \
    ModalScript script_(script_actions);                         \
    action;                                                      \
    QTRY_VERIFY2_WITH_TIMEOUT(script_.Done(), "a modal window did not open", 3000); \
  } while (0)

struct TestServer {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;

  bool FromEnvironment() {
    host = qEnvironmentVariable("QUILLORY_TEST_MYSQL_HOST").toStdString();
    port = qEnvironmentVariableIntValue("QUILLORY_TEST_MYSQL_PORT");
    user = qEnvironmentVariable("QUILLORY_TEST_MYSQL_USER").toStdString();
    password = qEnvironmentVariable("QUILLORY_TEST_MYSQL_PASSWORD").toStdString();
    return !host.empty() && port != 0 && !user.empty();
  }
};

// Saves a picture of `w` as <class>.png in QUILLORY_TEST_SHOTS, if set.
inline void Shot(QWidget* w, const QString& name = QString()) {
  const QString dir = qEnvironmentVariable("QUILLORY_TEST_SHOTS");
  if (dir.isEmpty() || w == nullptr) return;
  QDir().mkpath(dir);
  w->grab().save(QDir(dir).filePath((name.isEmpty() ? w->objectName() : name) + QStringLiteral(".png")));
}

// A table of an Access file through our reader: column names and the rows
// as texts ("<null>" for Null).
struct AccessRows {
  bool ok = false;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};

inline AccessRows ReadAccessRows(const std::string& path, const std::string& table, const std::string& password = "") {
  AccessRows out;
  std::unique_ptr<jet::Database> db;
  if (!jet::Database::Open(path, password, &db).ok()) return out;
  std::shared_ptr<const jet::TableInfo> t;
  if (!db->GetTable(table, &t).ok()) return out;
  const std::vector<const jet::ColumnDef*> order = t->def.ColumnsInOrder();
  for (const jet::ColumnDef* c : order) out.columns.push_back(c->name);
  auto scan = db->Scan(*t);
  for (;;) {
    bool has_row = false;
    if (!scan->Next(&has_row).ok()) return out;
    if (!has_row) break;
    std::vector<std::string> values;
    for (const jet::ColumnDef* c : order) {
      jet::Variant v;
      if (!scan->Value(static_cast<size_t>(c - t->def.columns.data()), &v).ok()) return out;
      values.push_back(v.null() ? "<null>" : v.ToText());
    }
    out.rows.push_back(std::move(values));
  }
  out.ok = true;
  return out;
}

inline std::vector<std::string> AccessTableNames(const std::string& path) {
  std::vector<std::string> names;
  std::unique_ptr<jet::Database> db;
  if (!jet::Database::Open(path, "", &db).ok()) return names;
  for (const jet::CatalogEntry* e : db->TableEntries()) {
    if (jet::Database::KindOf(*e) == jet::TableKind::kUser) names.push_back(e->name);
  }
  return names;
}

inline QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace quillory::test
