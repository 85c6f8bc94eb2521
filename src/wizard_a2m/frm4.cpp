/*
 * Sums up the choices of the earlier steps, runs the conversion and follows it with two progress
 * bars. Convert is called directly from the button's handler, so the window lives on the callbacks
 * that Bind gives the engine; Yield is the one that lets it paint and take clicks. running_ marks
 * that stretch, because Back, Convert and Cancel can arrive in the middle of it. Unbind removes
 * the callbacks before the finish window is shown.
 */
#include "wizard_a2m/frm4.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "access2mysql/engine.h"
#include "dbaccess/access_connection.h"
#include "dbaccess/mysql_target.h"
#include "ui/desktop.h"
#include "ui/message.h"
#include "wizard_a2m/frm2.h"
#include "wizard_a2m/frm3a.h"
#include "wizard_a2m/frm5.h"

namespace quillory {

namespace {

// Ten steps to a percent, so that a bar moves smoothly on long runs.
constexpr int kProgressSteps = 1000;
// How long the run may keep the window from its events.
constexpr int kYieldMilliseconds = 30;

QLabel* Value(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setTextFormat(Qt::PlainText);  // names are shown as they are
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

QProgressBar* Bar(QWidget* parent, const char* name) {
  auto* b = new QProgressBar(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setRange(0, kProgressSteps);
  b->setValue(0);
  b->setFormat(QStringLiteral("%p%"));
  b->hide();
  return b;
}

}  // namespace

frm4::frm4()
    : WizardWindow("frm4",
                   {"1. Select your DB", "2. Select Tables ", "3. Connect to MySQL ", "  4. Set Options",
                    "  5. Convert It", "6. Finished !! "},
                   4) {
  lblHeading = new QLabel(QStringLiteral("Conversion Settings :"), this);
  QFont big = lblHeading->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.2);
  lblHeading->setFont(big);
  lblSourceDB = Value(this, "lblSourceDB");
  lblTargetDB = Value(this, "lblTargetDB");
  lblConversionMode = Value(this, "lblConversionMode");
  lblConversionType = Value(this, "lblConversionType");
  lblTablesCount = Value(this, "lblTablesCount");
  cmbTableType = new QComboBox(this);
  cmbTableType->setObjectName(QStringLiteral("cmbTableType"));
  cmbTableType->addItems({"MyISAM", "InnoDB", "ISAM", "HEAP", "BDB"});
  cmbTableType->setToolTip(QStringLiteral("Target MySQL tables type"));
  cmbTableType->setCurrentIndex(0);
  prog = Bar(this, "prog");
  progTable = Bar(this, "progTable");
  lblStatus = new QLabel(this);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  lblStatus->hide();

  auto* grid = new QGridLayout;
  const char* captions[] = {"Source DB:", "Target DB :", "Conversion Mode:", "Conversion Type :",
                            "Selected Tables  :", "Tables Type  :"};
  // Runs parallel to captions: the loop below pairs entry i of both arrays, so a new row needs an
  // entry in each and a higher bound.
  QWidget* values[] = {lblSourceDB, lblTargetDB, lblConversionMode, lblConversionType, lblTablesCount, cmbTableType};
  for (int i = 0; i < 6; ++i) {
    grid->addWidget(new QLabel(QString::fromLatin1(captions[i]), this), i, 0);
    grid->addWidget(values[i], i, 1);
  }
  grid->setColumnStretch(1, 1);
  Page()->addWidget(lblHeading);
  Page()->addLayout(grid);
  Page()->addStretch();
  Page()->addWidget(lblStatus);
  Page()->addWidget(progTable);
  Page()->addWidget(prog);

  cmdBack = AddButton("cmdBack", QStringLiteral("<< Back "));
  cmdConvert = AddButton("cmdConvert", QStringLiteral("Convert "));
  cmdCancel = AddButton("cmdCancel", QStringLiteral("Cancel "));
  cmdHelp = AddButton("cmdHelp", QStringLiteral("Help"));
  connect(cmdBack, &QPushButton::clicked, this, &frm4::cmdBack_Click);
  connect(cmdConvert, &QPushButton::clicked, this, &frm4::cmdConvert_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frm4::cmdCancel_Click);
  connect(cmdHelp, &QPushButton::clicked, this, &frm4::cmdHelp_Click);
}

void frm4::showEvent(QShowEvent* event) {
  // The choices may have changed since the last time (Back and on again).
  if (!running_) RefreshSummary();
  WizardWindow::showEvent(event);
}

// Reads the engine afresh at each showing outside a run. The whole-database flag is tested before
// the table flag because frm3A sets both for a whole overwrite.
void frm4::RefreshSummary() {
  Access2MySQL* engine = AccessToMySQLEngine.get();
  if (!engine) return;
  lblSourceDB->setText(engine->AccessCon() ? QString::fromStdString(engine->AccessCon()->DbName()) : QString());
  lblTargetDB->setText(engine->MySQLCon() ? QString::fromStdString(engine->MySQLCon()->DbName()) : QString());
  if (engine->OverwriteAccessDB()) {
    lblConversionMode->setText(QStringLiteral("Overwrite Target MySQL DB"));
  } else if (engine->OverwriteTables()) {
    lblConversionMode->setText(QStringLiteral("Overwrite Target Tables If Exists"));
  } else {
    lblConversionMode->setText(QStringLiteral("Synchronize"));
  }
  lblConversionType->setText(engine->DefinitionOnly() ? QStringLiteral("Convert table structure only")
                                                      : QStringLiteral("Convert both structure and data"));
  int selected = 0;
  // The list of the table step is counted when that window exists; otherwise the marks in the
  // model are.
  if (frm2* f2 = LoadedFrm2()) {
    selected = f2->lstSelected->count();
  } else {
    for (const auto& t : *engine->Tables()) selected += t->Selected() ? 1 : 0;
  }
  lblTablesCount->setText(QString::number(selected));
}

// Turns a percentage into bar steps: 12.34 becomes 123. The clamp holds the bar at its end if more
// rows arrive than were counted beforehand.
void frm4::SetProgress(QProgressBar* bar, double percent) {
  const double clamped = std::clamp(percent, 0.0, 100.0);
  bar->setValue(static_cast<int>(clamped * kProgressSteps / 100.0));
}

// The callbacks keep this window and a reference to the engine, so both must stay alive until
// Unbind.
void frm4::Bind(Access2MySQL& engine) {
  engine.ConversionStarted = [this, &engine] {
    int32_t total = 0;
    for (const auto& t : *engine.Tables()) {
      if (t->Selected()) total += t->nRecords();
    }
    engine.SetTotalRecords(total);
    engine.SetConversionStartTime(Access2MySQL::Clock::now());
    // The engine's count need not start at zero. With 3 tables processed at the start, 5 now and 4
    // selected, the overall bar shows (5 - 3) / 4, which is 50 percent.
    processedAtStart_ = engine.ProcessedTables();
  };
  engine.ConvertingTable = [this, &engine](const std::string& table) {
    lblStatus->setText(QString::fromStdString(table));
    lblStatus->show();
    auto t = engine.Tables()->Item(table);
    // A table that is not found counts as having no rows; its bar then stays at 0 until
    // TableConverted fills it.
    tableRows_ = t ? t->nRecords() : 0;
    tableDone_ = 0;
    SetProgress(progTable, 0);
  };
  engine.RecordConverted = [this, &engine] {
    ++tableDone_;
    if (engine.TotalRecords() != 0) {
      // The cast makes this a real division: 50 of 200 records give 25 percent, where whole
      // numbers would give 0. The test above keeps out a division by zero.
      SetProgress(prog, static_cast<double>(engine.ConvertedRecords()) / engine.TotalRecords() * 100.0);
    }
    if (tableRows_ != 0) SetProgress(progTable, static_cast<double>(tableDone_) / tableRows_ * 100.0);
  };
  engine.TableConverted = [this, &engine](const std::string& table) {
    auto t = engine.Tables()->Item(table);
    // An empty table or a definition-only run brings no records to move the overall bar, so here
    // it advances by finished tables instead.
    if ((t && t->nRecords() == 0) || engine.DefinitionOnly()) {
      if (selectedTables_ > 0) {
        SetProgress(prog, static_cast<double>(engine.ProcessedTables() - processedAtStart_) / selectedTables_ * 100.0);
      }
    }
    SetProgress(progTable, 100);
  };
  engine.ConversionError = [this](const std::string& text) {
    ++errors_;
    MyMessage::ShowMessage(text, MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
  };
  engine.ConversionFinished = [&engine] { engine.SetConversionEndTime(Access2MySQL::Clock::now()); };
  sinceYield_.start();
  engine.Yield = [this] {
    // The engine may call this very often. Calls within 30 milliseconds of the last one return at
    // once, and the clock restarts after the events are handled, so time spent on them does not
    // count.
    if (sinceYield_.elapsed() < kYieldMilliseconds) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    sinceYield_.restart();
  };
}

void frm4::Unbind(Access2MySQL& engine) {
  engine.ConversionStarted = nullptr;
  engine.ConvertingTable = nullptr;
  engine.RecordConverted = nullptr;
  engine.TableConverted = nullptr;
  engine.ConversionError = nullptr;
  engine.ConversionFinished = nullptr;
  engine.Yield = nullptr;
}

// Settles the table type, locks the controls, runs the conversion and goes to the finish window,
// even when the run failed with an exception. Until the user has accepted the exclusions nothing
// is locked, so answering No leaves the window usable.
void frm4::cmdConvert_Click() {
  if (running_ || !AccessToMySQLEngine) return;
  QCoreApplication::processEvents();
  // The window keeps the engine alive for as long as the run uses it.
  MyConv = AccessToMySQLEngine;
  Access2MySQL& engine = *MyConv;
  engine.SetTableType(cmbTableType->currentText().toUpper().toStdString());
  const std::string check = engine.CheckTableType();
  if (check != "OK") {
    if (MyMessage::ShowMessage(check + " Do you want to continue conversion excluding this/these table(s)",
                               MyMessage::MsgButtonsYesNo, MyMessage::MsgIconExclamation) != MyMessage::MsgResultYes) {
      return;
    }
    engine.ExcludeConflictedTables();
  }
  cmbTableType->setEnabled(false);
  cmdBack->setEnabled(false);
  cmdConvert->setEnabled(false);
  SetProgress(prog, 0);
  prog->show();
  progTable->show();
  selectedTables_ = 0;
  // Counted after the exclusion above, so that excluded tables do not weigh on the progress.
  for (const auto& t : *engine.Tables()) selectedTables_ += t->Selected() ? 1 : 0;
  errors_ = 0;

  Bind(engine);
  running_ = true;
  try {
    engine.Convert();
  } catch (const std::exception& e) {
    ++errors_;
    MyMessage::ShowMessage(e.what(), MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
  }
  running_ = false;
  Unbind(engine);
  // An exception can leave Convert before ConversionFinished has set the end time. It is set here,
  // before the finish window loads its summary.
  if (!engine.ConversionEndTime()) engine.SetConversionEndTime(Access2MySQL::Clock::now());
  ShowFinish();
}

void frm4::ShowFinish() {
  frm5& f5 = Frm5();
  f5.LoadSummary();
  f5.show();
  hide();
}

void frm4::cmdBack_Click() {
  if (running_) return;
  Frm3A().show();
  hide();
}

// During a run the click comes in through Yield, so Convert is still on the call stack. The
// handler therefore just asks the engine to stop and returns; showing the finish window is its own
// task when no run is active.
void frm4::cmdCancel_Click() {
  if (MyMessage::ShowMessage("Do you really want to stop conversion?, if you do you won't be able to undo changes "
                             "made to the destination database.",
                             MyMessage::MsgButtonsYesNo, MyMessage::MsgIconExclamation) != MyMessage::MsgResultYes) {
    return;
  }
  if (!AccessToMySQLEngine) return;
  AccessToMySQLEngine->SetConversionCanceled(true);
  if (running_) {
    // The run ends after the row in hand; Convert's caller then shows the
    // finish window.
    AccessToMySQLEngine->StopConversion();
    // One request is enough, so the button is switched off while the run winds down.
    cmdCancel->setEnabled(false);
    return;
  }
  ShowFinish();
}

void frm4::cmdHelp_Click() { OpenHelp(); }

}  // namespace quillory
