#pragma once

#include <QDialog>
#include <QPixmap>

class QFrame;
class QLabel;

namespace quillory {

class LinkLabel;

inline constexpr const char* kMakerName = "Quillory Software";
inline constexpr const char* kMakerHomepageUrl = "https://quillory.example/company";
inline constexpr const char* kProductHomepageUrl = "https://quillory.example/";
inline constexpr const char* kProductSupportUrl = "https://quillory.example/support";

// The product's picture, drawn at `size` pixels square.
QPixmap ProductPicture(int size);

// Name, version and edition of the program, with links to its web pages.
class frmAbout : public QDialog {
  Q_OBJECT
 public:
  explicit frmAbout(QWidget* parent = nullptr);

  QLabel* Image1;
  QLabel* Label2;
  QLabel* Label1;
  QFrame* Line1;
  LinkLabel* Label4;
  LinkLabel* Label5;
  LinkLabel* Label6;
  LinkLabel* Label3;
};

}  // namespace quillory
