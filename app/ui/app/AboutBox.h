// The Help menu's About window: the product picture, the version (with the
// build number when ShowBuild is set before it shows), the copyright of the
// program's version block and a legal notice, closed with OK.
//
//   TAboutBox box(this);
//   box.ShowBuild = true;
//   box.exec();
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QRect>

class QLabel;
class QPushButton;

namespace cartavelo {

class TAboutBox : public QDialog {
 public:
  explicit TAboutBox(QWidget* parent = nullptr);

  bool ShowBuild = false;

  QLabel* ProgramIcon;
  QLabel* lblVersion;
  QLabel* lblCopyright;
  QLabel* lblWarning;
  QPushButton* cmdOK;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void FitToFont();
};

// The product's name in bold white on a navy picture of the size, centred
// in nameArea (the whole picture when none is given); the About box and the
// splash show it.
QPixmap ProductNamePicture(QSize size, int pointSize, const QRect& nameArea = QRect());

}  // namespace cartavelo
