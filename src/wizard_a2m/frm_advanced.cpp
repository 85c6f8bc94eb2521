/*
 * Lets the user refine the selected tables and the run-wide options before a conversion, without
 * touching the engine until OK. LoadTables copies each table's settings into edits_, and the first
 * two tabs show and change those copies. The General tab keeps its state in its own controls,
 * filled from the engine when the dialog is built. OK checks everything first and only then writes
 * both parts to the engine; Cancel writes nothing. The filling_ flag separates changes made by the
 * code from those made by the user while lists are being rebuilt.
 */
#include "wizard_a2m/frm_advanced.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "access2mysql/engine.h"
#include "dbaccess/table_model.h"
#include "ui/desktop.h"
#include "ui/message.h"
#include "wizard_a2m/wizard.h"

namespace quillory {

namespace {

const QString kDefaultSymbols = QStringLiteral("<>:|\"*\\'/");
// The date combo is filled from this list in this order, and cmbTables_Click uses a type's
// position here as the combo index, so the two must stay in step.
const QStringList kDateTimeTypes{"DATETIME", "DATE", "TIME", "YEAR"};

QLabel* NamedLabel(const char* name, const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

// Returns the same pointer with its concrete type, so a widget can be created, named and assigned
// in one expression.
template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

}  // namespace

// Builds the widgets tab by tab, then connects the signals, and loads the engine's options last.
// The tables are not filled here; that takes a call to LoadTables.
frmAdvanced::frmAdvanced(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmAdvanced"));
  setWindowTitle(QStringLiteral("Access to  MySQL - Advanced Options"));
  setModal(true);

  tabOptions = Named(new QTabWidget(this), "tabOptions");

  // Select Fields
  auto* fieldsTab = new QWidget;
  lbl1 = NamedLabel("lbl1",
                    QStringLiteral("Click on table name in the left pane and select the fields to convert in the "
                                   "right pane."),
                    fieldsTab);
  lbl1->setWordWrap(true);
  lstSelectedTables = Named(new QListWidget(fieldsTab), "lstSelectedTables");
  lstSelectedFields = Named(new QListWidget(fieldsTab), "lstSelectedFields");
  cmdAllFields = Named(new QPushButton(QStringLiteral("Select all"), fieldsTab), "cmdAllFields");
  cmdNoneFields = Named(new QPushButton(QStringLiteral("Select none"), fieldsTab), "cmdNoneFields");
  {
    auto* grid = new QGridLayout(fieldsTab);
    grid->addWidget(lbl1, 0, 0, 1, 2);
    grid->addWidget(lstSelectedTables, 1, 0);
    grid->addWidget(lstSelectedFields, 1, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(cmdAllFields);
    row->addWidget(cmdNoneFields);
    grid->addLayout(row, 2, 1);
  }
  tabOptions->addTab(fieldsTab, QStringLiteral("Select Fields"));

  // Table Options
  auto* tableTab = new QWidget;
  Label2 = NamedLabel("Label2", QStringLiteral("Select a Table to set it's options :"), tableTab);
  cmbTables = Named(new QComboBox(tableTab), "cmbTables");
  fraTableOptions = Named(new QGroupBox(QStringLiteral("Table Settings"), tableTab), "fraTableOptions");
  Label3 = NamedLabel("Label3", QStringLiteral("Target Name "), fraTableOptions);
  txtTableName = Named(new QLineEdit(fraTableOptions), "txtTableName");
  chkConvertIndexes = Named(new QCheckBox(QStringLiteral("Convert Indexes"), fraTableOptions), "chkConvertIndexes");
  Label1 = NamedLabel("Label1", QStringLiteral("Convert DateTime Fields of this table ( If any ) to :"),
                      fraTableOptions);
  cmbDateTime = Named(new QComboBox(fraTableOptions), "cmbDateTime");
  cmbDateTime->addItems(kDateTimeTypes);
  {
    auto* g = new QGridLayout(fraTableOptions);
    g->addWidget(Label3, 0, 0);
    g->addWidget(txtTableName, 0, 1);
    g->addWidget(chkConvertIndexes, 1, 0, 1, 2);
    g->addWidget(Label1, 2, 0);
    g->addWidget(cmbDateTime, 2, 1);
    auto* v = new QVBoxLayout(tableTab);
    auto* row = new QHBoxLayout;
    row->addWidget(Label2);
    row->addWidget(cmbTables, 1);
    v->addLayout(row);
    v->addWidget(fraTableOptions);
    v->addStretch();
  }
  tabOptions->addTab(tableTab, QStringLiteral("Table Options"));

  // General
  auto* generalTab = new QWidget;
  fraNameCase = Named(new QGroupBox(QStringLiteral("Character Case : "), generalTab), "fraNameCase");
  chkColumnNameCase =
      Named(new QCheckBox(QStringLiteral("Change column name case to"), fraNameCase), "chkColumnNameCase");
  cmbColumnNameCase = Named(new QComboBox(fraNameCase), "cmbColumnNameCase");
  // The order is data: the index 0, 1 or 2 is stored in the engine as the column name casing and
  // read back as an index by LoadGeneralOptions.
  cmbColumnNameCase->addItems({"UPPER", "lower", "First letter only"});
  // Starts disabled to match its unticked check box; from then on the toggled signal connected
  // below keeps the two together. The symbols field works the same way.
  cmbColumnNameCase->setEnabled(false);
  {
    auto* h = new QHBoxLayout(fraNameCase);
    h->addWidget(chkColumnNameCase);
    h->addWidget(cmbColumnNameCase, 1);
  }
  Frame1 = Named(new QGroupBox(QStringLiteral("Null Handling : "), generalTab), "Frame1");
  chkNullToEmpty = Named(
      new QCheckBox(QStringLiteral("Convert NULL values to empty string ( \"\" ) for character fields"), Frame1),
      "chkNullToEmpty");
  chkNullToZero =
      Named(new QCheckBox(QStringLiteral("Convert NULL values  to Zero for numeric fields"), Frame1), "chkNullToZero");
  {
    auto* v = new QVBoxLayout(Frame1);
    v->addWidget(chkNullToEmpty);
    v->addWidget(chkNullToZero);
  }
  fraSpecialCharacters =
      Named(new QGroupBox(QStringLiteral("Special Characters : "), generalTab), "fraSpecialCharacters");
  chkConvertSymbols = Named(new QCheckBox(QStringLiteral("Convert Symbols"), fraSpecialCharacters), "chkConvertSymbols");
  txtSymbols = Named(new QLineEdit(kDefaultSymbols, fraSpecialCharacters), "txtSymbols");
  txtSymbols->setEnabled(false);
  txtReplace = Named(new QLineEdit(QStringLiteral("_"), fraSpecialCharacters), "txtReplace");
  // Each replaced symbol gets one character at most; an empty field is possible too.
  txtReplace->setMaxLength(1);
  txtReplace->setFixedWidth(40);
  chkReplaceSpace = Named(new QCheckBox(QStringLiteral("Convert white Spaces"), fraSpecialCharacters), "chkReplaceSpace");
  chkReplaceSpace->setToolTip(
      QStringLiteral("If checked, Convert Space(s) in both table and field name to Undescore(s)"));
  {
    auto* g = new QGridLayout(fraSpecialCharacters);
    g->addWidget(chkConvertSymbols, 0, 0);
    g->addWidget(txtSymbols, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("Replace with"), fraSpecialCharacters), 1, 0);
    g->addWidget(txtReplace, 1, 1, Qt::AlignLeft);
    g->addWidget(chkReplaceSpace, 2, 0, 1, 2);
  }
  {
    auto* v = new QVBoxLayout(generalTab);
    v->addWidget(fraNameCase);
    v->addWidget(Frame1);
    v->addWidget(fraSpecialCharacters);
    v->addStretch();
  }
  tabOptions->addTab(generalTab, QStringLiteral("General"));

  cmdOK = Named(new QPushButton(QStringLiteral("OK"), this), "cmdOK");
  cmdCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "cmdCancel");
  cmdHelp = Named(new QPushButton(QStringLiteral("Help"), this), "cmdHelp");
  // Push buttons in a dialog are auto-default, which would let Enter in a text field press one of
  // these three.
  for (QPushButton* b : {cmdOK, cmdCancel, cmdHelp}) b->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  buttons->addWidget(cmdHelp);
  auto* main = new QVBoxLayout(this);
  main->addWidget(tabOptions, 1);
  main->addLayout(buttons);
  resize(560, 400);

  // This signal also fires when code changes the row, which LoadTables relies on to fill the field
  // pane for the first table.
  connect(lstSelectedTables, &QListWidget::currentRowChanged, this, [this] { lstSelectedTables_Click(); });
  // Fires for check marks set by code as well as by the user. The Select all and Select none
  // buttons depend on that, and filling_ blocks it during a rebuild.
  connect(lstSelectedFields, &QListWidget::itemChanged, this, &frmAdvanced::FieldChecked);
  connect(cmdAllFields, &QPushButton::clicked, this, &frmAdvanced::cmdAllFields_Click);
  connect(cmdNoneFields, &QPushButton::clicked, this, &frmAdvanced::cmdNoneFields_Click);
  connect(cmbTables, &QComboBox::currentIndexChanged, this, [this] { cmbTables_Click(); });
  // clicked, textEdited and activated, used here and in the next two connections, fire only on
  // user input. When cmbTables_Click fills the controls for another table, nothing is written back
  // into edits_. Each handler looks up the table by the combo's current text.
  connect(chkConvertIndexes, &QCheckBox::clicked, this, [this](bool on) {
    if (TableEdit* e = EditOf(cmbTables->currentText())) e->ConvertIndexes = on;
  });
  connect(txtTableName, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (TableEdit* e = EditOf(cmbTables->currentText())) e->TargetName = text.toStdString();
  });
  connect(cmbDateTime, &QComboBox::activated, this, [this] {
    if (TableEdit* e = EditOf(cmbTables->currentText())) e->DateTimeType = cmbDateTime->currentText().toStdString();
  });
  connect(chkColumnNameCase, &QCheckBox::toggled, cmbColumnNameCase, &QWidget::setEnabled);
  connect(chkConvertSymbols, &QCheckBox::toggled, txtSymbols, &QWidget::setEnabled);
  connect(cmdOK, &QPushButton::clicked, this, &frmAdvanced::cmdOK_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmAdvanced::cmdCancel_Click);
  connect(cmdHelp, &QPushButton::clicked, this, &frmAdvanced::cmdHelp_Click);
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, &frmAdvanced::cmdHelp_Click);

  // Must come after the connections: ticking a box here emits toggled, which enables the field
  // that belongs to it.
  LoadGeneralOptions();
}

void frmAdvanced::LoadGeneralOptions() {
  // The run-wide options open as they stand in the engine.
  if (!AccessToMySQLEngine) return;
  const Access2MySQL& engine = *AccessToMySQLEngine;
  const int16_t casing = engine.ColumnNameCasing();
  // Any value outside 0 to 2 means no case change and leaves the box unticked; cmdOK_Click stores
  // -1 for that.
  if (casing >= 0 && casing <= 2) {
    chkColumnNameCase->setChecked(true);
    cmbColumnNameCase->setCurrentIndex(casing);
  }
  chkNullToEmpty->setChecked(engine.ConvertNullToEmpty());
  chkNullToZero->setChecked(engine.ConvertNullToZero());
  if (engine.ReplaceSymbols()) {
    QString symbols = QString::fromStdString(engine.GarbageSymbols());
    // The engine has no separate flag for spaces here: cmdOK_Click appends a space as the last
    // symbol. "<>: " therefore ticks the space box and leaves "<>:" for the text field, while " "
    // alone ticks only the space box and keeps the default symbols on display.
    if (symbols.endsWith(QLatin1Char(' '))) {
      chkReplaceSpace->setChecked(true);
      symbols.chop(1);
    }
    if (!symbols.isEmpty()) {
      chkConvertSymbols->setChecked(true);
      txtSymbols->setText(symbols);
    }
    // An empty replacement in the engine leaves the field at its initial underscore.
    if (!engine.SymbolReplaceString().empty()) txtReplace->setText(QString::fromStdString(engine.SymbolReplaceString()));
  }
}

// Replaces all earlier edits with fresh copies from the engine, in the order of the given names.
// Names the engine does not know are skipped, and without an engine an empty table set makes that
// true of every name.
void frmAdvanced::LoadTables(const std::vector<std::string>& names) {
  // The edits go first, so a handler set off by clearing the widgets below finds no entry to show
  // or change.
  edits_.clear();
  lstSelectedFields->clear();
  lstSelectedTables->clear();
  cmbTables->clear();
  auto tables = AccessToMySQLEngine ? AccessToMySQLEngine->Tables() : std::make_shared<Tables>();
  for (const auto& name : names) {
    auto t = tables->Item(name);
    if (!t) continue;
    TableEdit e;
    e.TableName = t->TableName();
    e.TargetName = t->TargetName();
    e.DateTimeType = t->DateTimeType();
    e.ConvertIndexes = t->ConvertIndexes();
    // The two vectors grow together, so an index means the same field in both, and it is also the
    // row in the field pane.
    for (const auto& f : *t->Fields()) {
      e.FieldNames.push_back(f->FieldName());
      e.FieldSelected.push_back(f->Selected());
    }
    edits_.push_back(std::move(e));
  }
  // Adding the first item to an empty combo box selects it and emits a signal; the flag keeps the
  // handlers quiet until both lists are complete.
  filling_ = true;
  for (const auto& e : edits_) {
    lstSelectedTables->addItem(QString::fromStdString(e.TableName));
    cmbTables->addItem(QString::fromStdString(e.TableName));
  }
  filling_ = false;
  // Going through -1 makes the step to row 0 a real change, so the signal fires and the first
  // table's fields appear.
  lstSelectedTables->setCurrentRow(-1);
  if (!edits_.empty()) lstSelectedTables->setCurrentRow(0);
  if (!edits_.empty()) cmbTables->setCurrentIndex(0);
  // The combo already stands at index 0 after the first addItem, so setting 0 again emits nothing
  // and the table's settings have to be loaded by hand.
  cmbTables_Click();
  cmbColumnNameCase->setCurrentIndex(std::max(0, cmbColumnNameCase->currentIndex()));
}

// Both names pass through FoldKey before they are compared. The pointer leads into edits_, so it
// must not be kept past the next LoadTables; null means no such table.
frmAdvanced::TableEdit* frmAdvanced::EditOf(const QString& name) {
  const std::string key = FoldKey(name.toStdString());
  for (auto& e : edits_) {
    if (FoldKey(e.TableName) == key) return &e;
  }
  return nullptr;
}

void frmAdvanced::lstSelectedTables_Click() {
  if (filling_) return;
  QListWidgetItem* current = lstSelectedTables->currentItem();
  if (!current || current->text().isEmpty()) return;
  TableEdit* e = EditOf(current->text());
  // Each item joins the list as it is constructed, so setting its flags and check state emits
  // itemChanged. Without the flag, FieldChecked would treat these as user changes.
  filling_ = true;
  lstSelectedFields->clear();
  if (e) {
    for (size_t i = 0; i < e->FieldNames.size(); ++i) {
      auto* item = new QListWidgetItem(QString::fromStdString(e->FieldNames[i]), lstSelectedFields);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(e->FieldSelected[i] ? Qt::Checked : Qt::Unchecked);
    }
  }
  filling_ = false;
}

// Stores a changed check mark in the edit of the table that is current in the left pane. The
// item's row serves as the index into FieldSelected; an item outside the list gives row -1 and is
// ignored.
void frmAdvanced::FieldChecked(QListWidgetItem* item) {
  if (filling_ || !lstSelectedTables->currentItem()) return;
  TableEdit* e = EditOf(lstSelectedTables->currentItem()->text());
  const int row = lstSelectedFields->row(item);
  if (e && row >= 0 && static_cast<size_t>(row) < e->FieldSelected.size()) {
    e->FieldSelected[row] = item->checkState() == Qt::Checked;
  }
}

// Changes only the fields shown for the current table. Each check mark that changes emits
// itemChanged, and FieldChecked records it in edits_.
void frmAdvanced::cmdAllFields_Click() {
  for (int i = 0; i < lstSelectedFields->count(); ++i) lstSelectedFields->item(i)->setCheckState(Qt::Checked);
}

void frmAdvanced::cmdNoneFields_Click() {
  for (int i = 0; i < lstSelectedFields->count(); ++i) lstSelectedFields->item(i)->setCheckState(Qt::Unchecked);
}

// Shows the chosen table's settings on the Table Options tab. Edits need no saving before the
// switch, because the control handlers store each one as it is made.
void frmAdvanced::cmbTables_Click() {
  if (filling_) return;
  const TableEdit* e = EditOf(cmbTables->currentText());
  if (!e) return;
  txtTableName->setText(QString::fromStdString(e->TargetName));
  const int dt = kDateTimeTypes.indexOf(QString::fromStdString(e->DateTimeType));
  cmbDateTime->setCurrentIndex(dt >= 0 ? dt : 3);
  chkConvertIndexes->setChecked(e->ConvertIndexes);
}

// Works in two passes: the first checks every table and returns at the first problem, with the
// dialog open on the tab and table concerned; the second writes to the engine. Nothing is stored
// unless all tables pass.
void frmAdvanced::cmdOK_Click() {
  auto show = [](const std::string& text) {
    MyMessage::ShowMessage(text, MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
  };
  // The run-wide options as OK would set them; target names are compared
  // as they will be cleaned.
  Access2MySQL options;
  if (chkConvertSymbols->isChecked()) {
    options.SetReplaceSymbols(true);
    options.SetGarbageSymbols(txtSymbols->text().toStdString());
    options.SetSymbolReplaceString(txtReplace->text().toStdString());
  }
  if (chkReplaceSpace->isChecked()) {
    options.SetReplaceSymbols(true);
    options.SetSymbolReplaceString(txtReplace->text().toStdString());
    // The space goes on the end because LoadGeneralOptions looks for it only as the last
    // character. Symbols "<>" with both boxes ticked become "<> ".
    options.SetGarbageSymbols(options.GarbageSymbols() + " ");
  }

  // Every table keeps a column and a target name.
  std::vector<std::pair<std::string, std::string>> targets;
  for (size_t i = 0; i < edits_.size(); ++i) {
    const TableEdit& e = edits_[i];
    if (std::find(e.FieldSelected.begin(), e.FieldSelected.end(), true) == e.FieldSelected.end()) {
      show("Table '" + e.TableName +
           "' Has no selected fields to convert. You must select at least 1 field for each selected table");
      tabOptions->setCurrentIndex(0);
      lstSelectedTables->setCurrentRow(static_cast<int>(i));
      return;
    }
    // Trimming serves only this test: a name made of blanks is refused, but an accepted name is
    // stored as typed.
    if (QString::fromStdString(e.TargetName).trimmed().isEmpty()) {
      show("Table '" + e.TableName + "' has no target name. Type the name the table gets in MySQL.");
      tabOptions->setCurrentIndex(1);
      cmbTables->setCurrentIndex(static_cast<int>(i));
      return;
    }
    // The list grows one table at a time and is checked after each, so a clash shows up at the
    // later of two tables. If tables 0 and 2 collide, the check passes at 0 and 1, and the dialog
    // jumps to table 2.
    targets.emplace_back(e.TableName, e.TargetName);
    // ... and one of its own (on many servers table names ignore case).
    if (const std::string clash = TargetNameClash(targets, options); !clash.empty()) {
      show(clash);
      tabOptions->setCurrentIndex(1);
      cmbTables->setCurrentIndex(static_cast<int>(i));
      return;
    }
  }

  if (AccessToMySQLEngine) {
    Access2MySQL& engine = *AccessToMySQLEngine;
    auto tables = engine.Tables();
    for (const TableEdit& e : edits_) {
      auto t = tables->Item(e.TableName);
      // A table that is no longer in the engine is passed over, and the rest are still stored.
      if (!t) continue;
      t->SetTargetName(e.TargetName);
      t->SetDateTimeType(e.DateTimeType);
      t->SetConvertIndexes(e.ConvertIndexes);
      size_t i = 0;
      for (const auto& f : *t->Fields()) {
        // Position and name must both agree. If the copy holds Id, Name and the table now has Id,
        // Note, the first field is updated and the second keeps its selection.
        if (i < e.FieldNames.size() && f->FieldName() == e.FieldNames[i]) f->SetSelected(e.FieldSelected[i]);
        ++i;
      }
    }
    // These come from the scratch object rather than the controls, so the engine receives the same
    // values the target names were checked against.
    engine.SetReplaceSymbols(options.ReplaceSymbols());
    engine.SetGarbageSymbols(options.GarbageSymbols());
    engine.SetSymbolReplaceString(options.SymbolReplaceString());
    engine.SetConvertNullToEmpty(chkNullToEmpty->isChecked());
    engine.SetConvertNullToZero(chkNullToZero->isChecked());
    // With the box unticked the combo's index is ignored and -1 is stored; with it ticked, "lower"
    // is stored as 1.
    engine.SetColumnNameCasing(chkColumnNameCase->isChecked() ? static_cast<int16_t>(cmbColumnNameCase->currentIndex())
                                                              : int16_t{-1});
  }
  accept();
}

// Changes live only in edits_ and the controls up to this point, so closing without cmdOK_Click
// leaves the engine as it was.
void frmAdvanced::cmdCancel_Click() { reject(); }

void frmAdvanced::cmdHelp_Click() { OpenHelp(); }

}  // namespace quillory
