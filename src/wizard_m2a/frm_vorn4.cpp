/*
 * Shows the outcome of a finished conversion and turns it into a text report. Load has to run
 * first: it sorts the selected tables of Module1 into three lists, using the results that step 3
 * keeps in its form. ReportData later reads those lists and the opening sentence back, so the
 * report names the same tables as the window, and BuildVornReport makes text from that plain data
 * without touching a widget. cmdSaveReport_Click joins the two and writes the file. Closing the
 * window takes the same way out as Finish.
 */
#include "wizard_m2a/frm_vorn4.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>

#include "mysql2access/module1.h"
#include "platform/file_text.h"
#include "tasks/exit_status.h"
#include "ui/message.h"
#include "ui/program.h"
#include "ui/task_registration.h"
#include "wizard_m2a/frm_vorn3.h"
#include "wizard_m2a/vorn_wizard.h"

namespace quillory {

namespace {

// Begins with a blank line that sets the section off from the text before it. An empty list still
// gets its title and stars; noneLine decides whether " None " stands below them.
void AddSection(std::string& out, const char* title, const std::vector<std::string>& lines, bool noneLine) {
  out += "\r\n";
  out += title;
  out += "\r\n" + std::string(18, '*') + "\r\n";
  if (lines.empty() && noneLine) out += " None \r\n";
  for (const std::string& l : lines) out += l + "\r\n";
}

}  // namespace

std::string FormatElapsed(double days) {
  // The negated comparison also catches NaN, for which `days > 0` is false, so NaN and negative
  // durations both become 0.
  if (!(days > 0)) days = 0;
  // Rounding comes before the wrap, so a value just short of 24 hours shows 00:00:00 and not
  // 24:00:00. For example, 1.25 days is 108000 seconds, which wraps to 21600 and prints 06:00:00.
  // The result stays below 86400, so the text has eight characters and fits the buffer.
  long long seconds = std::llround(days * 86400.0) % 86400;
  char text[16];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

std::string FormatCount(double value) {
  char text[32];
  // to_chars writes no terminating zero, so r.ptr marks the end of the string. It also ignores the
  // locale: 1250.0 gives "1250", without group separator or decimals.
  auto r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

std::string BuildVornReport(const VornReportData& d) {
  const std::string stars(35, '*');
  std::string out;
  out += stars + "\r\n";
  out += "Quillory 3.0, Conversion Report\r\n";
  out += stars + "\r\n";
  if (d.Cancelled) {
    out += "WARNING!! Conversion Process Corrupted By User.\r\n";
    out += stars + "\r\n";
  }
  out += "Conversion Type        : MySQL to Access\r\n";
  out += std::string("Conversion Mode        : ") +
         (d.DefinitionOnly ? "Convert table definition only" : "Convert both structure and data") + "\r\n";
  out += "Date Converted         : " + d.DateConverted + "\r\n";
  out += "Source MySQL database  : " + d.MySqlDatabase + "\r\n";
  out += "Target Access database : " + d.TargetDbPath + "\r\n";
  out += "Elapsed Time           : " + d.ElapsedTime + "\r\n";
  out += "Total Converted Records: " + FormatCount(d.ConvertedRecords) + "  record(s)\r\n";
  // Unlike the skipped tables, an empty list here leaves the heading with nothing below it.
  out += "\r\nConverted Tables:\r\n" + std::string(18, '*') + "\r\n";
  for (const std::string& t : d.Converted) out += t + "\r\n";
  AddSection(out, "Skipped Tables:", d.Skipped, true);
  // Failures are listed only when there were any.
  if (!d.Failed.empty()) AddSection(out, "Failed Tables:", d.Failed, false);
  if (!d.Errors.empty()) AddSection(out, "Errors:", d.Errors, false);
  if (!d.Warnings.empty()) AddSection(out, "Warnings:", d.Warnings, false);
  out += "\r\n";
  return out;
}

frmVorn4::frmVorn4(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("frmVorn4"));
  auto named = [this](auto* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
  };
  lblFinish = named(new QLabel(this), "lblFinish");
  lblFinish->setWordWrap(true);
  lblConverted = named(new QLabel(QStringLiteral("Converted Tables:"), this), "lblConverted");
  lstConverted = named(new QListWidget(this), "lstConverted");
  lblSkipped = named(new QLabel(QStringLiteral("Skipped Tables:"), this), "lblSkipped");
  lstSkipped = named(new QListWidget(this), "lstSkipped");
  lblFailed = named(new QLabel(QStringLiteral("Failed Tables:"), this), "lblFailed");
  lstFailed = named(new QListWidget(this), "lstFailed");
  cmdSaveReport = MakeButton(this, "cmdSaveReport", "Save Report");
  save = MakeButton(this, "save", "Schedule Conversion");
  cmdFinish = MakeButton(this, "cmdFinish", "Finish");
  cmdHelp = MakeButton(this, "cmdHelp", "Help");
  cmdConvertAnother = MakeButton(this, "cmdConvertAnother", "<< Back ");
  cmdConvertAnother->setEnabled(false);
  // Return and Enter press the button that has the focus (Finish at first),
  // as they do in a dialog.
  for (QPushButton* b : {cmdSaveReport, save, cmdFinish, cmdHelp, cmdConvertAnother}) b->setAutoDefault(true);

  auto* lists = new QGridLayout;
  lists->addWidget(lblConverted, 0, 0);
  lists->addWidget(lblSkipped, 0, 1);
  lists->addWidget(lblFailed, 0, 2);
  lists->addWidget(lstConverted, 1, 0);
  lists->addWidget(lstSkipped, 1, 1);
  lists->addWidget(lstFailed, 1, 2);
  auto* actions = new QHBoxLayout;
  actions->addWidget(cmdSaveReport);
  actions->addWidget(save);
  actions->addStretch();
  auto* content = new QVBoxLayout;
  content->addWidget(lblFinish);
  content->addSpacing(8);
  content->addLayout(lists, 1);
  content->addLayout(actions);
  FrameVornStep(this, 4, content, {cmdConvertAnother, cmdFinish, cmdHelp}, QSize(680, 420),
                [this] { cmdHelp_Click(); });

  connect(cmdFinish, &QPushButton::clicked, this, &frmVorn4::cmdFinish_Click);
  connect(cmdHelp, &QPushButton::clicked, this, &frmVorn4::cmdHelp_Click);
  connect(cmdSaveReport, &QPushButton::clicked, this, &frmVorn4::cmdSaveReport_Click);
  connect(save, &QPushButton::clicked, this, &frmVorn4::save_Click);
}

frmVorn4::~frmVorn4() = default;

// Call this as soon as the run ends: the elapsed time is measured up to this moment and then kept
// in strElapsedTime for the report. The lists are cleared first, so a second call does not add to
// the first one's names.
void frmVorn4::Load(bool cancelled) {
  cancelled_ = cancelled;
  const frmVorn3& run = Vorn3();
  strElapsedTime = FormatElapsed(NowAsOleDate() - Module1::ConversionStart);
  lstConverted->clear();
  lstSkipped->clear();
  lstFailed->clear();
  int converted = 0;
  // Bounded by both the count and the vector's size, so a count larger than the vector cannot
  // index past its end.
  for (int i = 0; i < Module1::TableCount && i < static_cast<int>(Module1::TableEntries.size()); ++i) {
    const TableEntry& t = Module1::TableEntries[static_cast<size_t>(i)];
    if (!t.Selected) continue;
    // A name is one line of the list and of the report.
    const QString name = QString::fromStdString(EscapeControls(t.Name));
    // The Converted flag is tested first, so it wins over an entry in FailedTables. The failure
    // lookup uses the raw t.Name, since FailedTables is matched by that name and not by the
    // escaped one on display. A selected table that neither converted nor failed counts as
    // skipped.
    if (t.Converted) {
      lstConverted->addItem(name);
      ++converted;
    } else if (std::find(run.FailedTables.begin(), run.FailedTables.end(), t.Name) != run.FailedTables.end()) {
      lstFailed->addItem(name);
    } else {
      lstSkipped->addItem(name);
    }
  }
  // The opening sentence says what happened: success only when no table
  // failed and nothing went wrong.
  const bool failures = lstFailed->count() > 0 || !run.ConversionErrors.empty();
  // Mode 1 gets the "converted" wording and every other mode the "appended" one; failures are
  // checked before the mode when the sentence is chosen.
  const bool appended = Module1::TargetMode != 1;
  QString text = failures   ? (appended ? QStringLiteral("Quillory has appended, with errors: ")
                                        : QStringLiteral("Quillory has converted, with errors: "))
                 : appended ? QStringLiteral(" Quillory has successfuly Appended: ")
                            : QStringLiteral("Quillory has successfully converted: ");
  text += QString::fromStdString(EscapeControls(Module1::MySqlDatabase));
  text += QStringLiteral("\rTo: ") + QString::fromStdString(EscapeControls(Module1::TargetDbPath));
  // arg() applies to this literal alone, before it is appended, so a "%1" inside a database name
  // or path is left as it is.
  text += QStringLiteral("\r\nConverted Tables: %1         Converted Records: %2")
              .arg(converted)
              .arg(QString::fromStdString(FormatCount(run.nConvertedRecords)));
  if (lstFailed->count() > 0) text += QStringLiteral("\r\nFailed Tables: %1").arg(lstFailed->count());
  text += QStringLiteral("\rElapsed Time(hh:mm:ss): ") + QString::fromStdString(strElapsedTime);
  // A label breaks lines at LF only.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // A cancelled run shows this constant in place of the whole sentence, and ReportData compares
  // the label with it, so both must keep using the same text.
  lblFinish->setText(cancelled ? QString::fromLatin1(kConversionCanceled) : text);
  lblConverted->setText(QStringLiteral("Converted Tables:%1").arg(converted));
  lblSkipped->setText(QStringLiteral("Skipped Tables:%1").arg(lstSkipped->count()));
  lblFailed->setText(QStringLiteral("Failed Tables:%1").arg(lstFailed->count()));
  // The failed column, heading and list together, is hidden when it has no entries.
  lblFailed->setVisible(lstFailed->count() > 0);
  lstFailed->setVisible(lstFailed->count() > 0);
}

VornReportData frmVorn4::ReportData() const {
  const frmVorn3& run = Vorn3();
  VornReportData d;
  // Read back from the label that Load filled, so the report's warning appears exactly when the
  // window shows the cancel text.
  d.Cancelled = lblFinish->text() == QString::fromLatin1(kConversionCanceled);
  d.DefinitionOnly = run.Check1->isChecked();
  const QLocale locale = QLocale::system();
  // The date follows the system's short format and the time is fixed as HH:mm:ss; both are taken
  // when the report data is gathered.
  d.DateConverted = (locale.toString(QDate::currentDate(), QLocale::ShortFormat) + QLatin1Char(' ') +
                     QTime::currentTime().toString(QStringLiteral("HH:mm:ss")))
                        .toStdString();
  d.MySqlDatabase = Module1::MySqlDatabase;
  d.TargetDbPath = Module1::TargetDbPath;
  d.ElapsedTime = strElapsedTime;
  d.ConvertedRecords = run.nConvertedRecords;
  // Names come from the list items, already escaped by Load, so each takes one line in the report.
  for (int i = 0; i < lstConverted->count(); ++i) d.Converted.push_back(lstConverted->item(i)->text().toStdString());
  for (int i = 0; i < lstSkipped->count(); ++i) d.Skipped.push_back(lstSkipped->item(i)->text().toStdString());
  for (int i = 0; i < lstFailed->count(); ++i) d.Failed.push_back(lstFailed->item(i)->text().toStdString());
  // After a cancelled run both vectors stay empty, and BuildVornReport then leaves out their
  // sections.
  if (!cancelled_) {
    d.Errors = run.ConversionErrors;
    d.Warnings = run.ConversionWarnings;
  }
  return d;
}

void frmVorn4::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  cmdFinish->setFocus();
}

void frmVorn4::closeEvent(QCloseEvent* event) {
  // The close is refused and handed to Finish, so ending the program goes through one place.
  event->ignore();
  cmdFinish_Click();
}

void frmVorn4::cmdFinish_Click() { EndProgram(kExitOk); }

void frmVorn4::cmdHelp_Click() { OpenVornHelp(); }

void frmVorn4::save_Click() { ScheduleVornConversion(this); }

void frmVorn4::cmdSaveReport_Click() {
  // The text is complete before the dialog opens, so time spent choosing a file does not change
  // the date in it.
  const std::string text = BuildVornReport(ReportData());
  QFileDialog dialog(this, QStringLiteral("Quillory Report"));
  dialog.setObjectName(QStringLiteral("cdl2"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(QStringLiteral("Log Files (*.log)"));
  dialog.setDefaultSuffix(QStringLiteral("log"));
  dialog.setDirectory(LastUsedFolder());
  dialog.selectFile(QString::fromStdString(Module1::MySqlDatabase) + QStringLiteral(".log"));
  // A cancelled dialog writes nothing.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().first();
  // Done before writing, so the folder is remembered even if the save then fails.
  RememberUsedFolder(path);
  // QSaveFile writes to a temporary file and puts it in place on commit, so a failed save leaves
  // an existing report as it was. It is opened without the Text flag because the lines already end
  // in CR LF.
  QSaveFile file(path);
  bool ok = file.open(QIODevice::WriteOnly);
  // A short write counts as a failure too, and each later step is skipped once `ok` is false.
  ok = ok && file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
  ok = ok && file.commit();
  if (!ok) {
    // The reason is copied before cancelWriting, so the message tells of the step that failed.
    const std::string reason = file.errorString().toStdString();
    file.cancelWriting();
    MyMessage::ShowMessage("The report could not be saved to '" + path.toStdString() + "': " + reason,
                           MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
  }
}

}  // namespace quillory
