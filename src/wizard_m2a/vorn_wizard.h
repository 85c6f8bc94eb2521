#pragma once

// The windows of the MySQL-to-Access wizard: frmVorn1 (server), frmVorn2
// (tables, with the frmVornAdvanced dialog), frmVorn3 (target and run) and
// frmVorn4 (summary). Each is created on first use and stays loaded, hidden
// while another step shows, until the program ends.

#include <QSize>
#include <QString>
#include <functional>
#include <initializer_list>
#include <string>

class QPushButton;
class QVBoxLayout;
class QWidget;

namespace quillory {

class frmVorn1;
class frmVorn2;
class frmVorn3;
class frmVorn4;

inline constexpr const char* kVornCaption = "Quillory 3.0 (MySQL => Access)";

frmVorn1& Vorn1();
frmVorn2& Vorn2();
frmVorn3& Vorn3();
frmVorn4& Vorn4();

// The start window's Next for this direction: shows frmVorn1.
bool ShowFrmVorn1();

// Deletes the wizard's windows (tests; the program ends instead). Refused
// (false) while a conversion runs.
bool UnloadVornWizard();

// A push button of the wizard's windows, named `name`.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption);

// The frame every step window shares: the caption and title-bar buttons,
// the step list at the left with `step` highlighted, `content` beside it
// with the button row under it (`leading`, when given, at the left end,
// `buttons` at the right), the window's size, and F1 calling `help`.
void FrameVornStep(QWidget* window, int step, QVBoxLayout* content, std::initializer_list<QPushButton*> buttons,
                   QSize size, std::function<void()> help, QWidget* leading = nullptr);

// Help button and F1.
void OpenVornHelp();

// The summary window's "Schedule Conversion": opens the task dialog.
void ScheduleVornConversion(QWidget* parent);

// Now as an OLE date (days since 1899-12-30, local time).
double NowAsOleDate();

}  // namespace quillory
