/*
 * Builds the coloured step column and lays a wizard window out around it. A caller first gets the
 * column from MakeStepColumn, its width already fixed, and then passes it to FrameWizardWindow
 * with the page and button layouts. The widgets made here get Qt parents, which delete them with
 * the window.
 */
#include "ui/wizard_frame.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "ui/frm_about.h"

namespace quillory {

namespace {

constexpr const char* kStepStyle = "QLabel { color: #ffff00; font-weight: bold; padding: 4px 6px; }";
constexpr const char* kCurrentStepStyle =
    "QLabel { color: #8000c0; background: white; font-weight: bold; padding: 4px 6px; }";

}  // namespace

// A `current` outside the list highlights no step. Labels are appended to `labels`, so a vector
// that already has entries keeps them in front.
QFrame* MakeStepColumn(QWidget* parent, const QStringList& steps, int current, QLabel** picture,
                       std::vector<QLabel*>* labels) {
  auto* column = new QFrame(parent);
  column->setObjectName(QStringLiteral("Shape2"));
  column->setAutoFillBackground(true);
  // The selector names Shape2 because QLabel is itself a QFrame: a plain QFrame rule would paint
  // the labels inside the column as well.
  column->setStyleSheet(QStringLiteral("QFrame#Shape2 { background: #1c3f94; }"));
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(8, 12, 8, 12);
  columnLayout->setSpacing(6);
  auto* productPicture = new QLabel(column);
  productPicture->setObjectName(QStringLiteral("Picture1"));
  productPicture->setPixmap(ProductPicture(48));
  productPicture->setAlignment(Qt::AlignCenter);
  columnLayout->addWidget(productPicture);
  columnLayout->addSpacing(12);
  if (picture != nullptr) *picture = productPicture;
  // Wide enough for the longest step with the most blanks any window gives
  // it, in the desktop's font, so that the column is as wide in every window.
  int widest = 0;
  // Measures text without being shown.
  QLabel probe;
  probe.setStyleSheet(QString::fromLatin1(kCurrentStepStyle));
  for (int i = 0; i < steps.size(); ++i) {
    auto* step = new QLabel(steps[i], column);
    step->setObjectName(QStringLiteral("Step%1").arg(i + 1));
    step->setStyleSheet(QString::fromLatin1(i == current ? kCurrentStepStyle : kStepStyle));
    columnLayout->addWidget(step);
    if (labels != nullptr) labels->push_back(step);
    probe.setText(QStringLiteral("  ") + steps[i].trimmed() + QLatin1Char(' '));
    // Applies the style sheet before measuring, so that its bold font and padding count in the
    // size hint.
    probe.ensurePolished();
    widest = std::max(widest, probe.sizeHint().width());
  }
  columnLayout->addStretch();
  const QMargins margins = columnLayout->contentsMargins();
  // The margins add 8 + 8: a widest step of 150 gives 166 and so the minimum of 180, one of 190
  // gives 206.
  column->setFixedWidth(std::max(180, widest + margins.left() + margins.right()));
  return column;
}

void FrameWizardWindow(QWidget* window, const QString& caption, QWidget* column, QLayout* page, QLayout* buttons,
                       QSize size, std::function<void()> help) {
  window->setWindowTitle(caption);
  auto* line = new QFrame(window);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);

  auto* right = new QVBoxLayout;
  right->setContentsMargins(12, 12, 12, 12);
  right->addLayout(page);
  // Works only after addLayout, since the stretch is set on an item already in the layout.
  right->setStretchFactor(page, 1);
  right->addWidget(line);
  right->addLayout(buttons);

  // Installs itself as the window's layout, so the window must not have one yet.
  auto* main = new QHBoxLayout(window);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);
  main->addWidget(column);
  main->addLayout(right, 1);
  window->resize(size);

  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), window);
  QObject::connect(f1, &QShortcut::activated, window, std::move(help));
}

}  // namespace quillory
