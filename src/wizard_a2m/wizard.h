#pragma once

// The Access-to-MySQL wizard: what its windows share. Every window is
// created on first use and then hidden and shown; the wizard's engine
// (AccessToMySQLEngine) and its two connections live here until the finish
// window ends the wizard.

#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillory {

class Access2MySQL;
class AccessConnection;
class MySQLConnection;
class frm1;
class frm2;
class frm3;
class frm3A;
class frm4;
class frm5;

inline constexpr const char* kWizardCaption = "Quillory 3.0 (Access => MySQL)";

// A window of the wizard: the step column at the left, the window's own
// controls beside it, the command buttons below. F1 opens the help; closing
// a visible window by its frame runs its Cancel until the wizard has
// finished, a hidden one closes quietly.
class WizardWindow : public QWidget {
  Q_OBJECT
 public:
  // `steps`: the six captions of the step column; `current` the 0-based
  // step of this window.
  WizardWindow(const char* name, const QStringList& steps, int current);

  QLabel* Picture1;
  QLabel* StepLabels[6];

 protected:
  // Where the window puts its own controls.
  QVBoxLayout* Page() const { return page_; }
  // The row of command buttons, right-aligned.
  QHBoxLayout* Buttons() const { return buttons_; }
  QPushButton* AddButton(const char* name, const QString& caption);
  // The usual row: "<< Back ", "Next >>", "Cancel" and "Help", in that order.
  void AddStepButtons(QPushButton*& back, QPushButton*& next, QPushButton*& cancel, QPushButton*& help);

  // Cancel: what the window's Cancel button and closing by the frame do.
  virtual void CancelRequested() = 0;
  void closeEvent(QCloseEvent* event) override;

 private:
  QVBoxLayout* page_;
  QHBoxLayout* buttons_;
};

// The windows, created on first use.
frm1& Frm1();
frm2& Frm2();
frm3& Frm3();
frm3A& Frm3A();
frm4& Frm4();
frm5& Frm5();
// Null while the window is not loaded.
frm2* LoadedFrm2();
frm4* LoadedFrm4();
frm5* LoadedFrm5();
// The table window's Back discards it; the source window's Next makes a
// fresh one.
void UnloadFrm2();

// Shows the first window (the start window's Next).
bool ShowFrm1();

// The source connection of the wizard's engine (made with the engine).
AccessConnection& WizardAccessCon();
// Gives the engine a new server connection; the previous one is released.
MySQLConnection& NewWizardMySQLCon();

// A database this wizard run created, with the server it is on (as the
// connection named it).
struct CreatedDatabase {
  std::string Host;
  int32_t Port = 0;
  std::string User;
  std::string Name;
  bool operator==(const CreatedDatabase&) const = default;
};

// Databases this wizard run created, so that going back and on again to the
// same server uses them instead of failing, and leaving says they stay. A
// database of that name on another server was not made by the wizard.
std::vector<CreatedDatabase>& CreatedDatabases();

// Why two of the tables (source name, target name) would become one MySQL
// table once `options` (symbol replacement) have cleaned their target
// names, letter case ignored; empty when each has a name of its own.
std::string TargetNameClash(const std::vector<std::pair<std::string, std::string>>& tables,
                            const Access2MySQL& options);

// The exit question of the wizard's Cancel; ends the program on Yes.
void AskToExit();

// The finish window's Schedule Conversion.
void ScheduleConversion(QWidget* parent);

// Ends the wizard: releases the engine and its connections and closes and
// deletes every window of the wizard (later, from the event loop, so a
// window may call it from its own handler).
void UnloadAccessToMySQLWizard();

// An hourglass over the program while it lives.
class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace quillory
