/*
 * Shows the outcome of a finished or cancelled conversion and turns it into a report that can be
 * saved. LoadSummary reads the shared engine and the run window, then keeps the elapsed time and
 * the list of converted tables in this window. ReportText builds on those two, so LoadSummary has
 * to run before a report is made; the other figures are read afresh from the engine. Finish and
 * closing the window take the same path, which unloads the wizard and ends the program.
 */
#include "wizard_a2m/frm5.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include "access2mysql/engine.h"
#include "dbaccess/access_connection.h"
#include "dbaccess/mysql_target.h"
#include "tasks/exit_status.h"
#include "ui/desktop.h"
#include "ui/message.h"
#include "ui/program.h"
#include "ui/task_registration.h"
#include "wizard_a2m/frm4.h"

namespace quillory {

namespace {

// The report file is opened without text translation, so these two characters reach the disk
// unchanged on every platform.
const QString kCrLf = QStringLiteral("\r\n");

}  // namespace

// Only minutes and seconds wrap at 60; the width of 2 is a minimum, so hours may grow longer.
// 90003 seconds give 90003 / 3600 = 25, (90003 / 60) % 60 = 1500 % 60 = 0 and 90003 % 60 = 3,
// hence "25:00:03".
QString ElapsedText(std::chrono::seconds elapsed) {
  const long long total = std::max<long long>(0, elapsed.count());
  return QStringLiteral("%1:%2:%3")
      .arg(total / 3600, 2, 10, QLatin1Char('0'))
      .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(total % 60, 2, 10, QLatin1Char('0'));
}

frm5::frm5()
    : WizardWindow("frm5",
                   {"1. Select your DB", "2. Select Tables ", "3. Connect to MySQL ", "  4. Set Options",
                    "  5. Convert It", "  6. Finished !! "},
                   5) {
  lblFinish = new QLabel(this);
  lblFinish->setObjectName(QStringLiteral("lblFinish"));
  // Paths and database names go into this label, and plain text keeps characters such as < or & in
  // them from being read as markup.
  lblFinish->setTextFormat(Qt::PlainText);
  lblFinish->setWordWrap(true);
  lblFinish->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblConverted = new QLabel(QStringLiteral("Converted Tables:"), this);
  lblConverted->setObjectName(QStringLiteral("lblConverted"));
  lstConverted = new QListWidget(this);
  lstConverted->setObjectName(QStringLiteral("lstConverted"));
  Page()->addWidget(lblFinish);
  Page()->addWidget(lblConverted);
  Page()->addWidget(lstConverted, 1);

  cmdBack = AddButton("cmdBack", QStringLiteral("<< Back "));
  // Back stays visible but disabled, and no click handler is connected to it: the run cannot be
  // stepped back into from here.
  cmdBack->setEnabled(false);
  cmdSaveReport = AddButton("cmdSaveReport", QStringLiteral("Save Report"));
  cmdSave = AddButton("cmdSave", QStringLiteral("Schedule Conversion"));
  cmdFinish = AddButton("cmdFinish", QStringLiteral("Finish"));
  cmdHelp = AddButton("cmdHelp", QStringLiteral("Help"));
  connect(cmdSaveReport, &QPushButton::clicked, this, &frm5::cmdSaveReport_Click);
  connect(cmdSave, &QPushButton::clicked, this, &frm5::cmdSave_Click);
  connect(cmdFinish, &QPushButton::clicked, this, &frm5::cmdFinish_Click);
  connect(cmdHelp, &QPushButton::clicked, this, &frm5::cmdHelp_Click);
}

// Safe to call again, since the list is cleared first. Without an engine it stops there and leaves
// the labels and strElapsedTime as they were.
void frm5::LoadSummary() {
  lstConverted->clear();
  Access2MySQL* engine = AccessToMySQLEngine.get();
  if (!engine) return;
  const auto start = engine->ConversionStartTime();
  const auto end = engine->ConversionEndTime();
  // A run that lacks either time, such as one cancelled before it began, counts as zero seconds.
  // The cast drops fractions, so 59.9 seconds show as 00:00:59.
  strElapsedTime = ElapsedText(start && end ? std::chrono::duration_cast<std::chrono::seconds>(*end - *start)
                                            : std::chrono::seconds(0));
  int count = 0;
  int selected = 0;
  for (const auto& t : *engine->Tables()) {
    if (!t->Selected()) continue;
    ++selected;
    if (t->Converted()) {
      ++count;
      lstConverted->addItem(QString::fromStdString(t->TableName()));
    }
  }
  const frm4* f4 = LoadedFrm4();
  // Either sign is enough. With 5 tables selected and 4 converted, 4 < 5 reports errors; with all
  // 5 converted, a single ConversionError event counted by the run window still does. If that
  // window is not loaded, only the table counts decide.
  const bool failures = count < selected || (f4 && f4->ConversionErrors() > 0);
  // The opening sentence says what happened.
  QString opening;
  // Cancelling is tested before failures because a stopped run can also leave selected tables
  // unconverted, and would otherwise read as a run with errors.
  if (engine->ConversionCanceled()) {
    // A Cancel before Convert: the run never started.
    opening = QStringLiteral("Conversion Canceled!\n") +
              (engine->ConversionStartTime() ? QStringLiteral("Quillory was stopped while converting: ")
                                             : QStringLiteral("Quillory was cancelled before converting: "));
  } else if (failures) {
    opening = engine->AppendToDB() ? QStringLiteral("Quillory has appended, with errors: ")
                                   : QStringLiteral("Quillory has converted, with errors: ");
  } else {
    opening = engine->AppendToDB() ? QStringLiteral("Quillory has successfully appended: ")
                                   : QStringLiteral("Quillory has successfully converted: ");
  }
  const QString source = engine->AccessCon() ? QString::fromStdString(engine->AccessCon()->DBPath()) : QString();
  const QString target = engine->MySQLCon() ? QString::fromStdString(engine->MySQLCon()->DbName()) : QString();
  lblFinish->setText(opening + QLatin1Char('\n') + source + QLatin1Char('\n') + QStringLiteral("To: ") + target +
                     QLatin1Char('\n') + QStringLiteral(" Converted Tables: ") + QString::number(count) +
                     QLatin1Char('\n') + QStringLiteral(" Converted Records: ") +
                     QString::number(engine->ConvertedRecords()) + QLatin1Char('\n') +
                     QStringLiteral("Elapsed Time(hh:mm:ss): ") + strElapsedTime + QLatin1Char('\n') +
                     QStringLiteral("Target Table Type     : ") + QString::fromStdString(engine->TableTypeSummary()));
  lblConverted->setText(QStringLiteral("Converted Tables: (%1)").arg(count));
}

// The elapsed time and the table names come from what LoadSummary stored. A missing engine,
// connection or run window leaves its value blank, or 0 for the records, but the line itself stays
// in the report.
QString frm5::ReportText() const {
  const Access2MySQL* engine = AccessToMySQLEngine.get();
  const QString stars35(35, QLatin1Char('*'));
  QStringList lines;
  lines << stars35 << QStringLiteral("Quillory 3.0, Conversion Report") << stars35;
  if (engine && engine->ConversionCanceled()) {
    lines << QStringLiteral("WARNING!! Conversion Process Corrupted By User.") << stars35;
  }
  const frm4* f4 = LoadedFrm4();
  lines << QStringLiteral("Conversion Type        : Access to MySQL");
  // Mode and type are copied from the labels of the run window, so the report repeats the wording
  // shown there.
  lines << QStringLiteral("Conversion Mode        : ") + (f4 ? f4->lblConversionMode->text() : QString()) +
               QStringLiteral(" - ") + (f4 ? f4->lblConversionType->text() : QString());
  lines << QStringLiteral("Date Converted         : ") +
               QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
  lines << QStringLiteral("Source Access database : ") +
               (engine && engine->AccessCon() ? QString::fromStdString(engine->AccessCon()->DBPath()) : QString());
  lines << QStringLiteral("Target MySQL database  : ") +
               (engine && engine->MySQLCon() ? QString::fromStdString(engine->MySQLCon()->DbName()) : QString());
  lines << QStringLiteral("Target Table(s) Type   : ") +
               (engine ? QString::fromStdString(engine->TableTypeSummary()) : QString());
  lines << QStringLiteral("Elapsed Time           : ") + strElapsedTime;
  lines << QStringLiteral("Total Converted Records: ") + QString::number(engine ? engine->ConvertedRecords() : 0) +
               QStringLiteral("  record(s)");
  lines << QString();
  lines << QStringLiteral("Converted Tables:");
  lines << QString(18, QLatin1Char('*'));
  for (int i = 0; i < lstConverted->count(); ++i) lines << lstConverted->item(i)->text();
  return lines.join(kCrLf) + kCrLf;
}

void frm5::cmdSaveReport_Click() {
  // The text is built before the dialog opens, so the report's date is the moment of the click,
  // not of the save.
  const QString text = ReportText();
  QFileDialog cdl2(this, QStringLiteral("Quillory Report"));
  cdl2.setObjectName(QStringLiteral("cdl2"));
  cdl2.setOption(QFileDialog::DontUseNativeDialog);
  cdl2.setAcceptMode(QFileDialog::AcceptSave);
  cdl2.setFileMode(QFileDialog::AnyFile);
  cdl2.setNameFilter(QStringLiteral("Log Files (*.log)"));
  cdl2.setDefaultSuffix(QStringLiteral("log"));
  cdl2.setDirectory(LastUsedFolder());
  if (cdl2.exec() != QDialog::Accepted || cdl2.selectedFiles().isEmpty()) return;
  const QString path = cdl2.selectedFiles().constFirst();
  RememberUsedFolder(path);
  // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
  // save leaves an existing report intact.
  QSaveFile file(path);
  bool ok = file.open(QIODevice::WriteOnly);
  if (ok) {
    // Encoding first makes the size check count bytes; a non-ASCII table name has more bytes than
    // characters. A short write skips commit().
    const QByteArray bytes = (text + kCrLf).toUtf8();
    ok = file.write(bytes) == bytes.size() && file.commit();
  }
  if (!ok) {
    // Both values are filled in by one arg call, so a "%2" inside the path is not taken for the
    // second placeholder.
    MyMessage::ShowMessage(QStringLiteral("The report could not be saved to \"%1\": %2").arg(path, file.errorString()),
                           MyMessage::MsgButtonsOk, MyMessage::MsgIconExclamation);
  }
}

void frm5::cmdSave_Click() { ScheduleConversion(this); }

void frm5::cmdFinish_Click() {
  // Set before unloading, so that a close event arriving during the unload finds the flag set and
  // does not start Finish again.
  WizardFinished = true;
  UnloadAccessToMySQLWizard();
  EndProgram(kExitOk);
}

void frm5::cmdHelp_Click() { OpenHelp(); }

void frm5::closeEvent(QCloseEvent* event) {
  if (!WizardFinished) cmdFinish_Click();
  event->accept();
}

}  // namespace quillory
