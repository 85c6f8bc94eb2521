#pragma once

// The frame every wizard window shares: the step column at the left (the
// product picture over the steps, the current step violet on white, the
// others yellow on blue), the window's own controls beside it, a line and
// the row of command buttons under them, and F1 for the help.

#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QFrame;
class QLabel;
class QLayout;
class QWidget;

namespace quillory {

// The step column ("Shape2"): `steps` in order, `current` (0-based)
// highlighted; its labels are "Step1", "Step2" ... The picture goes to
// `picture` and the labels to `labels` (in step order) when they are given.
// The column is as wide as its longest step, so every window of a wizard
// shows it alike.
QFrame* MakeStepColumn(QWidget* parent, const QStringList& steps, int current, QLabel** picture = nullptr,
                       std::vector<QLabel*>* labels = nullptr);

// Lays `window` out: its caption, `column` at the left, `page` beside it with
// a line and `buttons` under it, its size; F1 runs `help`.
void FrameWizardWindow(QWidget* window, const QString& caption, QWidget* column, QLayout* page, QLayout* buttons,
                       QSize size, std::function<void()> help);

}  // namespace quillory
