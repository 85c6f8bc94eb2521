/*
 * Lets the user divide the tables between an available and a selected list and hands the result to
 * the engine. The lists are filled from outside by frm1, and a move takes a name out of one and
 * appends it to the other. While names are moved only the lists change; Advanced and Next copy the
 * selection into the engine's tables through UpdateTableSelectionStatus. Next then checks the
 * selected tables in the engine before it opens the following step.
 */
#include "wizard_a2m/frm2.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <iterator>

#include "access2mysql/engine.h"
#include "ui/desktop.h"
#include "ui/message.h"
#include "wizard_a2m/frm1.h"
#include "wizard_a2m/frm3.h"
#include "wizard_a2m/frm_advanced.h"

namespace quillory {

namespace {

// Moves the highlighted item of `from` to the end of `to`.
void MoveOne(QListWidget* from, QListWidget* to) {
  if (from->count() == 0) return;
  int p = from->currentRow();
  // The current row is -1 when nothing is highlighted, and then nothing moves.
  if (p < 0) return;
  to->addItem(from->item(p)->text());
  // takeItem gives up the list's ownership, so the item has to be deleted here. Its text was
  // copied the line before.
  delete from->takeItem(p);
  // Keeps a row highlighted so that repeated presses go on moving tables. Taking row 1 of 4 leaves
  // row 1, the table that followed; taking row 3 of 4 leaves 3 items, so the highlight goes to row
  // 2.
  if (from->count() > 0) from->setCurrentRow(p < from->count() ? p : from->count() - 1);
  to->setCurrentRow(to->count() - 1);
}

// Appends the names in their present order behind those already in `to`. Only the texts are
// copied; clear() then deletes the old items.
void MoveAll(QListWidget* from, QListWidget* to) {
  if (from->count() == 0) return;
  for (int i = 0; i < from->count(); ++i) to->addItem(from->item(i)->text());
  from->clear();
  to->setCurrentRow(to->count() - 1);
}

// The item texts double as keys: the callers look the engine's tables up by them.
std::vector<std::string> Names(QListWidget* list) {
  std::vector<std::string> names;
  for (int i = 0; i < list->count(); ++i) names.push_back(list->item(i)->text().toStdString());
  return names;
}

}  // namespace

frm2::frm2()
    : WizardWindow("frm2",
                   {"1. Select your DB", "  2. Select Tables ", "3. Connect to MySQL ", "  4. Set Options",
                    "5. Convert It", "6. Finished !! "},
                   1) {
  auto makeList = [this](const char* name) {
    auto* l = new QListWidget(this);
    l->setObjectName(QString::fromLatin1(name));
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    return l;
  };
  auto makeButton = [this](const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(QString::fromLatin1(name));
    // In a dialog an auto-default button answers Return when it has the focus, which would move
    // tables by accident.
    b->setAutoDefault(false);
    return b;
  };
  lblAll = new QLabel(QStringLiteral("Available Tables:"), this);
  lstAll = makeList("lstAll");
  lblTablesCount = new QLabel(this);
  lblTablesCount->setObjectName(QStringLiteral("lblTablesCount"));
  lblSelected = new QLabel(QStringLiteral("Selected Tables:"), this);
  lstSelected = makeList("lstSelected");
  lblSelectedTables = new QLabel(this);
  lblSelectedTables->setObjectName(QStringLiteral("lblSelectedTables"));
  cmdRightOne = makeButton("cmdRightOne", QStringLiteral(">"));
  cmdRightAll = makeButton("cmdRightAll", QStringLiteral(">>"));
  cmdLeftOne = makeButton("cmdLeftOne", QStringLiteral("<"));
  cmdLeftAll = makeButton("cmdLeftAll", QStringLiteral("<<"));
  cmdAdvanced = makeButton("cmdAdvanced", QStringLiteral("Advanced ..."));

  auto* moves = new QVBoxLayout;
  moves->addStretch();
  for (QPushButton* b : {cmdRightOne, cmdRightAll, cmdLeftOne, cmdLeftAll}) {
    b->setFixedWidth(48);
    moves->addWidget(b);
  }
  moves->addStretch();
  auto* grid = new QGridLayout;
  grid->addWidget(lblAll, 0, 0);
  grid->addWidget(lblSelected, 0, 2);
  grid->addWidget(lstAll, 1, 0);
  grid->addLayout(moves, 1, 1);
  grid->addWidget(lstSelected, 1, 2);
  grid->addWidget(lblTablesCount, 2, 0);
  grid->addWidget(lblSelectedTables, 2, 2);
  grid->addWidget(cmdAdvanced, 3, 2, Qt::AlignRight);
  Page()->addLayout(grid, 1);

  AddStepButtons(cmdBack, cmdNext, cmdCancel, cmdHelp);

  connect(cmdRightOne, &QPushButton::clicked, this, &frm2::cmdRightOne_Click);
  connect(cmdRightAll, &QPushButton::clicked, this, &frm2::cmdRightAll_Click);
  connect(cmdLeftOne, &QPushButton::clicked, this, &frm2::cmdLeftOne_Click);
  connect(cmdLeftAll, &QPushButton::clicked, this, &frm2::cmdLeftAll_Click);
  // The slot ignores the item the signal carries. The double click has already made it the current
  // row, and that is the row MoveOne takes.
  connect(lstAll, &QListWidget::itemDoubleClicked, this, &frm2::cmdRightOne_Click);
  connect(lstSelected, &QListWidget::itemDoubleClicked, this, &frm2::cmdLeftOne_Click);
  connect(cmdAdvanced, &QPushButton::clicked, this, &frm2::cmdAdvanced_Click);
  connect(cmdNext, &QPushButton::clicked, this, &frm2::cmdNext_Click);
  connect(cmdBack, &QPushButton::clicked, this, &frm2::cmdBack_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frm2::cmdCancel_Click);
  connect(cmdHelp, &QPushButton::clicked, this, &frm2::cmdHelp_Click);
  // The keyboard walks the window as it is laid out.
  QWidget* order[] = {lstAll, cmdRightOne, cmdRightAll, cmdLeftOne, cmdLeftAll, lstSelected, cmdAdvanced,
                      cmdBack, cmdNext, cmdCancel, cmdHelp};
  // Each call links one pair, so the chain is built from front to back. It has to follow
  // AddStepButtons, which supplies the last four buttons.
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  UpdateCounters();
}

void frm2::UpdateCounters() {
  lblSelectedTables->setText(QStringLiteral("Selected Tables = %1 ").arg(lstSelected->count()));
  lblTablesCount->setText(QStringLiteral("Available Tables = %1 ").arg(lstAll->count()));
}

// Makes the engine's flags match the selected list. Without an engine it does nothing, and a name
// the engine does not know is passed over.
void frm2::UpdateTableSelectionStatus() {
  if (!AccessToMySQLEngine) return;
  auto tables = AccessToMySQLEngine->Tables();
  // Clearing every flag first is what unselects a table that was moved back to the available list.
  for (const auto& t : *tables) t->SetSelected(false);
  for (int i = 0; i < lstSelected->count(); ++i) {
    if (auto t = tables->Item(lstSelected->item(i)->text().toStdString())) t->SetSelected(true);
  }
}

void frm2::cmdRightOne_Click() {
  MoveOne(lstAll, lstSelected);
  UpdateCounters();
}

void frm2::cmdRightAll_Click() {
  MoveAll(lstAll, lstSelected);
  UpdateCounters();
}

// A table moved back goes to the end of the available list, not to its former place.
void frm2::cmdLeftOne_Click() {
  MoveOne(lstSelected, lstAll);
  UpdateCounters();
}

void frm2::cmdLeftAll_Click() {
  MoveAll(lstSelected, lstAll);
  UpdateCounters();
}

void frm2::cmdAdvanced_Click() {
  if (lstSelected->count() == 0) {
    MyMessage::ShowMessage("Please select at least one table to convert", MyMessage::MsgButtonsOk,
                           MyMessage::MsgIconInformation);
    return;
  }
  // The engine gets the current selection before the dialog opens, since moving names alone does
  // not update it.
  UpdateTableSelectionStatus();
  frmAdvanced advanced(this);
  advanced.LoadTables(Names(lstSelected));
  advanced.exec();
}

// The checks run in order, and the first that fails shows its message and keeps this window open.
// The selection has by then been written to the engine, which does no harm as the next press
// writes it again.
void frm2::cmdNext_Click() {
  if (lstSelected->count() == 0) {
    MyMessage::ShowMessage("Select at least one table to convert.", MyMessage::MsgButtonsOk,
                           MyMessage::MsgIconExclamation);
    return;
  }
  UpdateTableSelectionStatus();
  // A table without a column cannot be created.
  if (AccessToMySQLEngine) {
    // Stops at the first selected table without a chosen field, so several such tables are
    // reported one press at a time.
    for (const auto& name : Names(lstSelected)) {
      auto t = AccessToMySQLEngine->Tables()->Item(name);
      if (t && t->GetSelectedFieldsCount() == 0) {
        MyMessage::ShowMessage("Table '" + t->TableName() +
                                   "' Has no selected fields to convert. You must select at least 1 field for each "
                                   "selected table",
                               MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
        return;
      }
    }
  }
  // Two tables under one MySQL name: the second would drop or fill the first.
  if (AccessToMySQLEngine) {
    // Pairs of source name and MySQL name, for the selected tables only; a table left in the
    // available list cannot cause a clash.
    std::vector<std::pair<std::string, std::string>> targets;
    for (const auto& name : Names(lstSelected)) {
      if (auto t = AccessToMySQLEngine->Tables()->Item(name)) targets.emplace_back(t->TableName(), t->TargetName());
    }
    // The returned text is itself the message to show, and an empty one means that the names
    // differ.
    if (const std::string clash = TargetNameClash(targets, *AccessToMySQLEngine); !clash.empty()) {
      MyMessage::ShowMessage(clash, MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
      return;
    }
  }
  // Next stays disabled once this window is left, and no method of frm2 enables it again.
  cmdNext->setEnabled(false);
  Frm3().show();
  hide();
}

// The unload is the last statement, so no member of this window is used after it.
void frm2::cmdBack_Click() {
  Frm1().show();
  UnloadFrm2();
}

void frm2::cmdCancel_Click() { AskToExit(); }

void frm2::cmdHelp_Click() { OpenHelp(); }

// Highlights the first available table only when no row is current, so a row the user chose stays.
// Without a current row the > button would do nothing.
void frm2::Activated() {
  UpdateCounters();
  if (lstAll->count() > 0 && lstAll->currentRow() < 0) lstAll->setCurrentRow(0);
}

// Refreshes on showing because frm1 fills the lists directly, without updating the counters.
void frm2::showEvent(QShowEvent* event) {
  WizardWindow::showEvent(event);
  Activated();
}

void frm2::changeEvent(QEvent* event) {
  WizardWindow::changeEvent(event);
  // ActivationChange also arrives when the window loses activation, hence the test for being
  // active.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) Activated();
}

}  // namespace quillory
