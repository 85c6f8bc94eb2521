/*
 * Lets the user pick the MySQL tables to convert and, in a modal options dialog, the columns of
 * each table and the null, auto-increment and index settings. Moving names between the two lists
 * leaves the shared entries alone; RecordSelection turns the selected list into
 * Module1::TableEntries and TableCount, and both Advanced and Next call it before reading them.
 * The dialog addresses tables and columns by row number, so its rows must keep the order of
 * TableEntries and Fields. ColumnsLoaded tells whether the recorded entries still fit the selected
 * list, which lets column marks survive until Next.
 */
#include "wizard_m2a/frm_vorn2.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "dbaccess/mysql_rs.h"
#include "dbaccess/sql_text.h"
#include "mysql2access/module1.h"
#include "platform/file_text.h"
#include "tasks/exit_status.h"
#include "ui/message.h"
#include "ui/program.h"
#include "wizard_m2a/frm_vorn1.h"
#include "wizard_m2a/frm_vorn3.h"
#include "wizard_m2a/vorn_wizard.h"

namespace quillory {

namespace {

// Drops square brackets and outer blanks for display, so "[order id]" appears as "order id". Marks
// are matched to columns by row, not by this string, so two names that look alike here stay
// distinct.
QString ShownColumnName(const FieldEntry& f) {
  std::string name;
  for (char c : f.Name) {
    if (c != '[' && c != ']') name += c;
  }
  return QString::fromStdString(name).trimmed();
}

// The name of the proposed target file: the database name, with the
// characters a file name cannot hold replaced.
QString TargetFileName(const std::string& database) {
  // A name such as "a/b" becomes "a_b.mdb". With no slash left, a name like "/x" cannot pass for
  // an absolute path, which QDir::filePath would return as it stands instead of placing it in the
  // home folder.
  QString name = QString::fromStdString(database);
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  name.replace(QChar(0), QLatin1Char('_'));
  return name + QStringLiteral(".mdb");
}

}  // namespace

// ---------------------------------------------------------------- frmVornAdvanced

frmVornAdvanced::frmVornAdvanced(QWidget* parent) : QDialog(parent) {
  // Builds the two tab pages and the buttons, and connects the signals last. Both lists stay empty
  // here: the owner fills the table list through populate_tables_array before exec, and showEvent
  // loads the columns.
  setObjectName(QStringLiteral("frmVornAdvanced"));
  setWindowTitle(QStringLiteral("MySQL to Access - Advanced Options"));
  setModal(true);
  tabOptions = new QTabWidget(this);
  tabOptions->setObjectName(QStringLiteral("tabOptions"));

  // Created without a parent because addTab hands the page to the tab widget, which then owns it.
  auto* fieldsTab = new QWidget;
  lbl1 = new QLabel(
      QStringLiteral("Click on table name in the left pane and select the fields to convert in the right pane."),
      fieldsTab);
  lbl1->setWordWrap(true);
  lstSelectedTables = new QListWidget(fieldsTab);
  lstSelectedTables->setObjectName(QStringLiteral("lstSelectedTables"));
  lstSelectedFields = new QListWidget(fieldsTab);
  lstSelectedFields->setObjectName(QStringLiteral("lstSelectedFields"));
  cmdAllFields = MakeButton(fieldsTab, "cmdAllFields", "Select all");
  cmdNoneFields = MakeButton(fieldsTab, "cmdNoneFields", "Select none");
  auto* lists = new QHBoxLayout;
  lists->addWidget(lstSelectedTables);
  lists->addWidget(lstSelectedFields);
  auto* fieldButtons = new QHBoxLayout;
  fieldButtons->addStretch();
  fieldButtons->addWidget(cmdAllFields);
  fieldButtons->addWidget(cmdNoneFields);
  auto* fieldsLayout = new QVBoxLayout(fieldsTab);
  fieldsLayout->addWidget(lbl1);
  fieldsLayout->addLayout(lists, 1);
  fieldsLayout->addLayout(fieldButtons);
  tabOptions->addTab(fieldsTab, QStringLiteral("Select Fields"));

  auto* generalTab = new QWidget;
  Frame1 = new QGroupBox(QStringLiteral("Null Handling : "), generalTab);
  chknull2zero = new QCheckBox(QStringLiteral("Convert NULL values  to Zero for numeric fields"), Frame1);
  chknull2zero->setObjectName(QStringLiteral("chknull2zero"));
  chknull2empty =
      new QCheckBox(QStringLiteral("Convert NULL values to empty string ( \"\" ) for character fields"), Frame1);
  chknull2empty->setObjectName(QStringLiteral("chknull2empty"));
  auto* f1 = new QVBoxLayout(Frame1);
  f1->addWidget(chknull2zero);
  f1->addWidget(chknull2empty);
  Frame2 = new QGroupBox(QStringLiteral("Other Options"), generalTab);
  chkAutonumber = new QCheckBox(QStringLiteral("Convert Auto increment Attribute"), Frame2);
  chkAutonumber->setObjectName(QStringLiteral("chkAutonumber"));
  // This box and the index box start ticked, the two null boxes unticked. The starting state comes
  // from here, not from the values in Module1.
  chkAutonumber->setChecked(true);
  chkindexes = new QCheckBox(QStringLiteral("Convert indexes"), Frame2);
  chkindexes->setObjectName(QStringLiteral("chkindexes"));
  chkindexes->setChecked(true);
  auto* f2 = new QVBoxLayout(Frame2);
  f2->addWidget(chkAutonumber);
  f2->addWidget(chkindexes);
  auto* generalLayout = new QVBoxLayout(generalTab);
  generalLayout->addWidget(Frame1);
  generalLayout->addWidget(Frame2);
  generalLayout->addStretch();
  tabOptions->addTab(generalTab, QStringLiteral("General"));

  cmdOK = MakeButton(this, "cmdOK", "OK");
  cmdCancel = MakeButton(this, "cmdCancel", "Cancel");
  cmdHelp = MakeButton(this, "cmdHelp", "Help");
  // Enter means OK, not the first button of the tabs.
  for (QPushButton* b : {cmdAllFields, cmdNoneFields, cmdCancel, cmdHelp}) b->setAutoDefault(false);
  cmdOK->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* b : {cmdOK, cmdCancel, cmdHelp}) buttons->addWidget(b);
  auto* main = new QVBoxLayout(this);
  main->addWidget(tabOptions, 1);
  main->addLayout(buttons);
  resize(560, 400);

  // The lambda drops the new row number: the handler reads currentRow itself, since OK calls it
  // too without any change of row.
  connect(lstSelectedTables, &QListWidget::currentRowChanged, this, [this] { lstSelectedTables_Click(); });
  // Mouse events of an item view arrive at its viewport, so a filter on the list itself would miss
  // the presses.
  lstSelectedTables->viewport()->installEventFilter(this);
  connect(cmdAllFields, &QPushButton::clicked, this, &frmVornAdvanced::cmdAllFields_Click);
  connect(cmdNoneFields, &QPushButton::clicked, this, &frmVornAdvanced::cmdNoneFields_Click);
  connect(cmdOK, &QPushButton::clicked, this, &frmVornAdvanced::cmdOK_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmVornAdvanced::cmdCancel_Click);
  connect(cmdHelp, &QPushButton::clicked, this, [] { OpenVornHelp(); });
}

// Runs after cmdAdvanced_Click has refilled the table list with its signals blocked, so no columns
// have been loaded yet. It picks row 0 when no row is current and loads that table's columns
// directly.
void frmVornAdvanced::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (lstSelectedTables->count() == 0) return;
  if (lstSelectedTables->currentRow() < 0) {
    // Without the blocker, setCurrentRow would run lstSelectedTables_Click first and the columns
    // would be loaded twice.
    const QSignalBlocker block(lstSelectedTables);
    lstSelectedTables->setCurrentRow(0);
  }
  populate_fields_list(lstSelectedTables->currentRow());
}

void frmVornAdvanced::populate_tables_array() {
  // Bounded by TableCount as well as the vector size: RecordSelection keeps one blank entry past
  // the last table, and it must not appear as a row.
  for (int i = 0; i < Module1::TableCount && i < static_cast<int>(Module1::TableEntries.size()); ++i) {
    lstSelectedTables->addItem(QString::fromStdString(Module1::TableEntries[static_cast<size_t>(i)].Name));
  }
}

// Shows one table's columns as checkable rows, row j standing for Fields[j]. An index out of
// range, such as -1 when no row is current, leaves the column list empty and CurrentTable as it
// was.
void frmVornAdvanced::populate_fields_list(int tbl_index) {
  lstSelectedFields->clear();
  if (tbl_index < 0 || tbl_index >= static_cast<int>(Module1::TableEntries.size())) return;
  const TableEntry& t = Module1::TableEntries[static_cast<size_t>(tbl_index)];
  for (int j = 0; j < t.FieldCount && j < static_cast<int>(t.Fields.size()); ++j) {
    const FieldEntry& f = t.Fields[static_cast<size_t>(j)];
    auto* item = new QListWidgetItem(ShownColumnName(f), lstSelectedFields);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(f.Selected ? Qt::Checked : Qt::Unchecked);
  }
  if (lstSelectedFields->count() > 0) lstSelectedFields->setCurrentRow(0);
  // From here on the ticks belong to this table. StoreShownTable writes them to the entry that
  // CurrentTable names, so the index has to change together with the rows.
  CurrentTable = tbl_index;
}

int frmVornAdvanced::CheckedShownColumns() const {
  if (CurrentTable < 0 || CurrentTable >= static_cast<int>(Module1::TableEntries.size())) return 0;
  const TableEntry& t = Module1::TableEntries[static_cast<size_t>(CurrentTable)];
  // The smallest of the three counts keeps j inside both the list and the Fields vector. With five
  // columns recorded but an emptied list the bound is 0, and no missing row is read.
  const int shown = std::min({static_cast<int>(t.FieldCount), static_cast<int>(t.Fields.size()), lstSelectedFields->count()});
  int checked = 0;
  for (int j = 0; j < shown; ++j) checked += lstSelectedFields->item(j)->checkState() == Qt::Checked ? 1 : 0;
  return checked;
}

bool frmVornAdvanced::StoreShownTable() {
  // Without a valid table on screen there is nothing to store, so leaving is allowed.
  if (CurrentTable < 0 || CurrentTable >= static_cast<int>(Module1::TableEntries.size())) return true;
  TableEntry& t = Module1::TableEntries[static_cast<size_t>(CurrentTable)];
  const int shown = std::min({static_cast<int>(t.FieldCount), static_cast<int>(t.Fields.size()), lstSelectedFields->count()});
  // A table without columns is never stored: Cancel (or Esc) after the
  // message must not hand the conversion a table it cannot create.
  if (CheckedShownColumns() == 0) return false;
  // Unticked columns are written too, so the entry mirrors the list: ticks on rows 0 and 2 of
  // three give true, false, true.
  for (int j = 0; j < shown; ++j) {
    t.Fields[static_cast<size_t>(j)].Selected = lstSelectedFields->item(j)->checkState() == Qt::Checked;
  }
  return true;
}

// Runs when the current row changes, and from cmdOK_Click. By then currentRow is the new table
// while CurrentTable still names the one whose ticks are on the right; those are stored first, and
// the new columns are loaded after.
void frmVornAdvanced::lstSelectedTables_Click() {
  // With no column rows there are no ticks to store, so the current table is loaded at once.
  if (lstSelectedFields->count() == 0) {
    populate_fields_list(lstSelectedTables->currentRow());
    return;
  }
  if (SuppressClick) {
    SuppressClick = false;
    return;
  }
  // Cleared on each attempt that gets this far, so an earlier refusal does not keep OK from
  // closing the dialog once a column is ticked.
  SelectionInvalid = false;
  if (StoreShownTable()) {
    // When OK makes the call the row is usually the one already shown, and the list needs no
    // rebuilding.
    if (lstSelectedTables->currentRow() != CurrentTable) populate_fields_list(lstSelectedTables->currentRow());
    return;
  }
  RefuseLeavingShownTable();
}

void frmVornAdvanced::RefuseLeavingShownTable() {
  MyMessage::ShowMessage("At least one Column should be selected", MyMessage::MsgButtonsOk,
                         MyMessage::MsgIconInformation);
  // cmdOK_Click reads this after its call returns and keeps the dialog open.
  SelectionInvalid = true;
  HighlightShownTable();
  // The list may still be handling the key or click that moved it, and
  // move its highlight after this: set it again once that is done.
  QTimer::singleShot(0, this, [this] { HighlightShownTable(); });
}

void frmVornAdvanced::HighlightShownTable() {
  if (CurrentTable < 0 || CurrentTable >= lstSelectedTables->count()) return;
  // Restoring the row would otherwise emit currentRowChanged, enter lstSelectedTables_Click again
  // and, with no column ticked, show the message a second time.
  const QSignalBlocker block(lstSelectedTables);
  lstSelectedTables->setCurrentRow(CurrentTable, QItemSelectionModel::ClearAndSelect);
}

bool frmVornAdvanced::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lstSelectedTables->viewport() &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
    // The list moves its highlight while it handles the press, after the
    // table change it signals: a refusal there would be undone. Decided
    // here, the press never reaches the list.
    const int row = lstSelectedTables->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).row();
    // Presses on blank space (row -1) and on the table already shown pass through, and so does any
    // press while a column is ticked. Moves by keyboard do not come this way;
    // lstSelectedTables_Click refuses those.
    if (row >= 0 && row != CurrentTable && lstSelectedFields->count() > 0 && CheckedShownColumns() == 0) {
      RefuseLeavingShownTable();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void frmVornAdvanced::cmdAllFields_Click() {
  // Changes the ticks on screen alone; they reach the table entry when another table is chosen or
  // OK is pressed.
  for (int i = 0; i < lstSelectedFields->count(); ++i) lstSelectedFields->item(i)->setCheckState(Qt::Checked);
}

void frmVornAdvanced::cmdNoneFields_Click() {
  // Leaves the shown table in a state that StoreShownTable refuses to save, so the user has to
  // tick a column before moving on.
  for (int i = 0; i < lstSelectedFields->count(); ++i) lstSelectedFields->item(i)->setCheckState(Qt::Unchecked);
}

// Brings SelectedFieldCount into line with the Selected marks. It counts afresh, so repeated calls
// agree; marks of true, false, true yield 2.
void frmVornAdvanced::CountSelectedFields() {
  for (int i = 0; i < Module1::TableCount && i < static_cast<int>(Module1::TableEntries.size()); ++i) {
    TableEntry& t = Module1::TableEntries[static_cast<size_t>(i)];
    int16_t n = 0;
    for (int j = 0; j < t.FieldCount && j < static_cast<int>(t.Fields.size()); ++j) {
      if (t.Fields[static_cast<size_t>(j)].Selected) ++n;
    }
    t.SelectedFieldCount = n;
  }
}

// Stores the table still on screen through the same path as a change of row, and recounts after
// that so the counts include its latest ticks.
void frmVornAdvanced::cmdOK_Click() {
  lstSelectedTables_Click();
  CountSelectedFields();
  Module1::NullToEmpty = chknull2empty->isChecked();
  Module1::NullToZero = chknull2zero->isChecked();
  Module1::ConvertAutoIncrement = chkAutonumber->isChecked();
  Module1::ConvertIndexes = chkindexes->isChecked();
  if (!SelectionInvalid) accept();
}

void frmVornAdvanced::cmdCancel_Click() { reject(); }

// The ticks of the table on screen are not stored here; those of tables left earlier are already
// in the entries.
void frmVornAdvanced::reject() {
  // Marks stored while switching tables stay; the counts follow them so the
  // conversion sees the two agree.
  CountSelectedFields();
  QDialog::reject();
}

// ---------------------------------------------------------------- frmVorn2

frmVorn2::frmVorn2(QWidget* parent) : QWidget(parent) {
  // Builds the form and connects its signals. The two counters hold placeholder text until
  // showEvent calls Counters.
  setObjectName(QStringLiteral("frmVorn2"));
  lstAll = new QListWidget(this);
  lstAll->setObjectName(QStringLiteral("lstAll"));
  lstSelected = new QListWidget(this);
  lstSelected->setObjectName(QStringLiteral("lstSelected"));
  cmdRightOne = MakeButton(this, "cmdRightOne", ">");
  cmdRightAll = MakeButton(this, "cmdRightAll", ">>");
  cmdLeftOne = MakeButton(this, "cmdLeftOne", "<");
  cmdLeftAll = MakeButton(this, "cmdLeftAll", "<<");
  lblSelectedTables = new QLabel(QStringLiteral("Selected tables = 0"), this);
  lblSelectedTables->setObjectName(QStringLiteral("lblSelectedTables"));
  lblTablesCount = new QLabel(QStringLiteral("Tables count:   "), this);
  lblTablesCount->setObjectName(QStringLiteral("lblTablesCount"));
  cmdAdvanced = MakeButton(this, "cmdAdvanced", "Advanced ...");
  cmdBack = MakeButton(this, "cmdBack", "<< Back ");
  cmdNext = MakeButton(this, "cmdNext", "Next >>");
  cmdCancel = MakeButton(this, "cmdCancel", "Cancel");
  cmdHelp = MakeButton(this, "cmdHelp", "Help");

  auto* moves = new QVBoxLayout;
  moves->addStretch();
  for (QPushButton* b : {cmdRightOne, cmdRightAll, cmdLeftOne, cmdLeftAll}) {
    b->setFixedWidth(48);
    moves->addWidget(b);
  }
  moves->addStretch();
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Available Tables"), this), 0, 0);
  grid->addWidget(new QLabel(QStringLiteral("Selected Tables"), this), 0, 2);
  grid->addWidget(lstAll, 1, 0);
  grid->addLayout(moves, 1, 1);
  grid->addWidget(lstSelected, 1, 2);
  grid->addWidget(lblTablesCount, 2, 0);
  grid->addWidget(lblSelectedTables, 2, 2);
  auto* content = new QVBoxLayout;
  auto* title = new QLabel(QStringLiteral("Select the tables to convert."), this);
  content->addWidget(title);
  content->addLayout(grid, 1);
  auto* advancedRow = new QHBoxLayout;
  advancedRow->addStretch();
  advancedRow->addWidget(cmdAdvanced);
  content->addLayout(advancedRow);
  FrameVornStep(this, 2, content, {cmdBack, cmdNext, cmdCancel, cmdHelp}, QSize(640, 400), [this] { cmdHelp_Click(); });
  // Tab follows the screen: the available list, the moves, the selected list.
  QWidget* order[] = {lstAll,      cmdRightOne, cmdRightAll, cmdLeftOne, cmdLeftAll, lstSelected,
                      cmdAdvanced, cmdBack,     cmdNext,     cmdCancel,  cmdHelp};
  // Each pass links one neighbouring pair, so eleven widgets take ten calls; starting at 1 keeps
  // order[i - 1] inside the array.
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  connect(cmdRightOne, &QPushButton::clicked, this, &frmVorn2::cmdRightOne_Click);
  connect(cmdRightAll, &QPushButton::clicked, this, &frmVorn2::cmdRightAll_Click);
  connect(cmdLeftOne, &QPushButton::clicked, this, &frmVorn2::cmdLeftOne_Click);
  connect(cmdLeftAll, &QPushButton::clicked, this, &frmVorn2::cmdLeftAll_Click);
  // The press has already made the item current, so the button's handler moves the item under the
  // mouse.
  connect(lstAll, &QListWidget::itemDoubleClicked, this, [this] { cmdRightOne_Click(); });
  connect(lstSelected, &QListWidget::itemDoubleClicked, this, [this] { cmdLeftOne_Click(); });
  connect(cmdAdvanced, &QPushButton::clicked, this, &frmVorn2::cmdAdvanced_Click);
  connect(cmdNext, &QPushButton::clicked, this, &frmVorn2::cmdNext_Click);
  connect(cmdBack, &QPushButton::clicked, this, &frmVorn2::cmdBack_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmVorn2::cmdCancel_Click);
  connect(cmdHelp, &QPushButton::clicked, this, &frmVorn2::cmdHelp_Click);
}

frmVorn2::~frmVorn2() = default;

// The second figure is the total, not what is left in lstAll: with 7 names there and 3 selected it
// reads 10, and it stays the same while names move across.
void frmVorn2::Counters() {
  lblSelectedTables->setText(QStringLiteral("Selected Tables = %1").arg(lstSelected->count()));
  lblTablesCount->setText(QStringLiteral("Available Tables = %1").arg(lstAll->count() + lstSelected->count()));
}

void frmVorn2::showEvent(QShowEvent* event) {
  Counters();
  if (lstAll->count() > 0 && lstAll->currentRow() < 0) lstAll->setCurrentRow(0);
  QWidget::showEvent(event);
}

// Closing goes through once the wizard has finished or while this step is hidden. Otherwise the
// event is ignored and the exit question decides: Yes ends the program, any other answer leaves
// the step open.
void frmVorn2::closeEvent(QCloseEvent* event) {
  if (WizardFinished || !isVisible()) {
    event->accept();
    return;
  }
  event->ignore();
  cmdCancel_Click();
}

namespace {

// Moves the highlighted item of `from` to the end of `to`.
void MoveOne(QListWidget* from, QListWidget* to) {
  if (from->count() == 0) return;
  int p = from->currentRow();
  // Without a current row the first item is moved.
  if (p < 0) p = 0;
  // takeItem gives up ownership of the item and addItem passes it to the other list, so the item
  // must not be deleted here.
  QListWidgetItem* item = from->takeItem(p);
  to->addItem(item);
  // Keeps the highlight at the same position, so repeated clicks walk through the list. Taking
  // index 4 of five items leaves four, and min(4, 3) puts the highlight on the new last one.
  if (from->count() > 0) from->setCurrentRow(std::min(p, from->count() - 1));
  to->setCurrentItem(item);
}

// Taking the first item until none is left appends the names in their present order behind those
// already in the target.
void MoveAll(QListWidget* from, QListWidget* to) {
  while (from->count() > 0) to->addItem(from->takeItem(0));
  if (to->count() > 0) to->setCurrentRow(to->count() - 1);
}

}  // namespace

// Resets ColumnsLoaded, as the other three moves do, because row i of the selected list may now be
// another table. RecordSelection then rebuilds the entries, which drops marks set earlier in the
// options dialog.
void frmVorn2::cmdRightOne_Click() {
  MoveOne(lstAll, lstSelected);
  Counters();
  ColumnsLoaded = false;
}

void frmVorn2::cmdLeftOne_Click() {
  MoveOne(lstSelected, lstAll);
  Counters();
  ColumnsLoaded = false;
}

void frmVorn2::cmdRightAll_Click() {
  MoveAll(lstAll, lstSelected);
  Counters();
  ColumnsLoaded = false;
}

void frmVorn2::cmdLeftAll_Click() {
  MoveAll(lstSelected, lstAll);
  Counters();
  ColumnsLoaded = false;
}

// Writes entry i for row i of the selected list and ends with one blank entry, so three tables
// give TableCount 3 and four entries. A failed read stops it midway: TableCount keeps its former
// value, though earlier entries may already be replaced.
bool frmVorn2::RecordSelection() {
  const int n = lstSelected->count();
  // Grown before the loop because LoadMySqlColumns is given the index i, and that entry has to
  // exist by then.
  if (static_cast<int>(Module1::TableEntries.size()) < n + 1) Module1::TableEntries.resize(static_cast<size_t>(n) + 1);
  for (int i = 0; i < n; ++i) {
    TableEntry& t = Module1::TableEntries[static_cast<size_t>(i)];
    const std::string name = lstSelected->item(i)->text().toStdString();
    // Keeping the entry preserves the marks from the options dialog and saves a query. The name is
    // compared as well, so an entry that belongs to a different table is rebuilt.
    if (ColumnsLoaded && t.Name == name) {
      t.Selected = true;
      continue;
    }
    t = TableEntry{};
    t.Name = name;
    t.Selected = true;
    if (!Module1::LoadMySqlColumns(name, static_cast<int16_t>(i))) {
      // Undoes the wait cursor that both callers set; they return at once on false and must not
      // restore it again.
      QApplication::restoreOverrideCursor();
      MyMessage::ShowMessage(EscapeControls("The columns of table '" + name + "' cannot be read: " +
                                            Module1::SourceConnectionRef().Error().Description()),
                             MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
      return false;
    }
  }
  // Entries beyond the selection are no tables of it.
  Module1::TableEntries.resize(static_cast<size_t>(n) + 1);
  // resize does not reset elements it keeps, so this place could still hold a former table.
  Module1::TableEntries[static_cast<size_t>(n)] = TableEntry{};
  Module1::TableCount = static_cast<int16_t>(n);
  return true;
}

// Records the selection, refills the dialog's lists and runs it modally. After OK the same dialog
// object is used again, so its option boxes keep their state, while both lists are rebuilt because
// the selection may have changed.
void frmVorn2::cmdAdvanced_Click() {
  if (lstSelected->count() == 0) {
    MyMessage::ShowMessage("Select at least one table to convert.", MyMessage::MsgButtonsOk,
                           MyMessage::MsgIconExclamation);
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (!RecordSelection()) return;
  QApplication::restoreOverrideCursor();
  // Set after a complete load, so a later Advanced or Next with an unchanged selection reuses
  // these entries.
  ColumnsLoaded = true;
  if (Advanced == nullptr) Advanced = new frmVornAdvanced(this);
  {
    // Emptying the lists is no table click: nothing shown is stored.
    const QSignalBlocker blockTables(Advanced->lstSelectedTables);
    Advanced->lstSelectedFields->clear();
    Advanced->lstSelectedTables->clear();
    Advanced->populate_tables_array();
  }
  const int result = Advanced->exec();
  if (result != QDialog::Accepted) {
    // Cancel unloads the dialog: the next one shows the options as designed.
    Advanced->deleteLater();
    // deleteLater postpones the destruction until the event loop runs again; clearing the pointer
    // now makes the next call build a new dialog.
    Advanced = nullptr;
  }
}

// Records the selection, counts its rows, proposes a target file and opens the next step. A server
// error restores the cursor, shows its text and leaves this step on screen.
void frmVorn2::cmdNext_Click() {
  if (lstSelected->count() == 0) {
    MyMessage::ShowMessage("Select at least one table to convert.", MyMessage::MsgButtonsOk,
                           MyMessage::MsgIconExclamation);
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (!RecordSelection()) return;
  MYSQL_CONNECTION& con = Module1::SourceConnectionRef();
  double total = 0;
  // If this statement fails the error number is already set, so the loop below does not run and
  // the check after it reports the error.
  con.Execute("use " + QuoteIdentifier(Module1::MySqlDatabase));
  for (int i = 0; i < Module1::TableCount && con.Error().Number() == 0; ++i) {
    auto rs = con.Execute("select count(*) from " + QuoteIdentifier(Module1::TableEntries[static_cast<size_t>(i)].Name));
    if (con.Error().Number() != 0 || !rs) break;
    const SqlValue v = rs->Fields(0).Value();
    // The count is read as text and summed as a double: 1200 and 300 rows give 1500. A value that
    // is not text adds nothing.
    if (v.IsText()) total += QString::fromStdString(v.Text()).toDouble();
  }
  if (con.Error().Number() != 0) {
    QApplication::restoreOverrideCursor();
    MyMessage::ShowMessage(EscapeControls(con.Error().Description()), MyMessage::MsgButtonsOk,
                           MyMessage::MsgIconExclamation);
    return;
  }
  // frmVorn3 divides by this total to move its progress bar.
  Module1::TotalRecords = total;
  const QString file = TargetFileName(Module1::MySqlDatabase);
  // A database named shop gives shop.mdb in the home folder. The proposal is made on each Next and
  // replaces a path shown earlier for a new database.
  const QString path = QDir(QDir::homePath()).filePath(file);
  Module1::TargetDbPath = path.toStdString();
  Module1::TargetDbFileName = file.toStdString();
  frmVorn3& target = Vorn3();
  target.Text1->setText(path);
  QApplication::processEvents();
  QApplication::restoreOverrideCursor();
  target.show();
  hide();
}

void frmVorn2::cmdBack_Click() {
  frmVorn1& first = Vorn1();
  if (first.chkremember->isChecked()) first.trigger = false;
  // Shown before this step hides, so a wizard window stays on screen during the change.
  first.show();
  hide();
}

void frmVorn2::cmdCancel_Click() {
  if (MyMessage::ShowMessage("Do you really want to exit!? ", MyMessage::MsgButtonsYesNo,
                             MyMessage::MsgIconQuestion) == MyMessage::MsgResultYes) {
    EndProgram(kExitOk);
  }
}

void frmVorn2::cmdHelp_Click() { OpenVornHelp(); }

}  // namespace quillory
