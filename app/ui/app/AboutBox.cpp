/*
 * Lays out a frameless About window of fixed size, fills its labels from the program's version
 * block and paints the picture that carries the product name. The constructor creates the labels
 * before it changes their fonts, and calls FitToFont last, once texts and layout are in place. The
 * build number is added only when the window shows, and the size is then measured again for the
 * longer line.
 */
#include "app/ui/app/AboutBox.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/app/ProgramInfo.h"
#include "app/ui/widgets/VistaFunctions.h"

namespace cartavelo {

QPixmap ProductNamePicture(QSize size, int pointSize, const QRect& nameArea) {
  QPixmap picture(size);
  picture.fill(QColor(0, 0, 128));
  QPainter painter(&picture);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPointSize(pointSize);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(nameArea.isNull() ? picture.rect() : nameArea, Qt::AlignCenter, "Cartavelo");
  return picture;
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("AboutBox");
  setWindowTitle("About");
  ProgramIcon = new QLabel(this);
  ProgramIcon->setObjectName("ProgramIcon");
  // The product picture across the top: the name on a navy band.
  ProgramIcon->setPixmap(ProductNamePicture(QSize(361, 90), 24));
  lblVersion = new QLabel(this);
  lblVersion->setObjectName("lblVersion");
  lblCopyright = new QLabel(this);
  lblCopyright->setObjectName("lblCopyright");
  lblWarning = new QLabel(
      "This program is protected by copyright law and international treaties. Unauthorized reproduction or "
      "distribution of this program, or any portion of it, may result in severe civil and criminal penalties, and "
      "will be prosecuted to the maximum extent possible under the law.",
      this);
  lblWarning->setObjectName("lblWarning");
  lblWarning->setWordWrap(true);
  cmdOK = new QPushButton("&OK", this);
  cmdOK->setObjectName("cmdOK");
  cmdOK->setDefault(true);
  connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);

  // Arial is the last resort and is not looked up first.
  const QString family = QFontDatabase::hasFamily("Verdana")  ? "Verdana"
                         : QFontDatabase::hasFamily("Tahoma") ? "Tahoma"
                                                              : "Arial";
  // Reaches the labels created so far, so one added below this loop would keep the default family.
  // Only the family changes; each label keeps its own size and weight.
  for (QLabel* label : findChildren<QLabel*>()) {
    QFont font = label->font();
    font.setFamily(family);
    label->setFont(font);
  }
  ApplyVistaFonts(*this);

  const std::string version = GetVersionInfoValue(ProgramPath(), "FileVersion");
  lblVersion->setText(QString::fromStdString(VersionCaption(version)));
  lblCopyright->setText(QString::fromStdString(GetVersionInfoValue(ProgramPath(), "LegalCopyright")));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 12);
  layout->addWidget(ProgramIcon, 0, Qt::AlignHCenter);
  layout->addSpacing(8);
  layout->addWidget(lblVersion);
  layout->addWidget(lblCopyright);
  layout->addSpacing(8);
  // The stretch of 1 hands spare height to the notice, the one text that wraps.
  layout->addWidget(lblWarning, 1);
  layout->addWidget(cmdOK, 0, Qt::AlignHCenter);
  FitToFont();
}

void TAboutBox::FitToFont() {
  // The designed size, wider where a line needs it and taller where the
  // notice takes more lines at the desktop's font.
  layout()->activate();
  // The width is settled first because the wrapped notice's height depends on it. 377 and 346 are
  // lower bounds: a layout that needs 400 pixels gets 400, one that needs 300 still gets 377.
  const int width = std::max(377, layout()->minimumSize().width());
  const int height = std::max(
      346, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : layout()->totalSizeHint().height());
  setFixedSize(width, height);
}

void TAboutBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // ShowBuild is read here so that a caller can set it after construction. The search for "(Build"
  // keeps a second showing from appending the number again.
  if (ShowBuild && !lblVersion->text().contains("(Build")) {
    const std::string build = VersionBuild(GetVersionInfoValue(ProgramPath(), "FileVersion"));
    lblVersion->setText(lblVersion->text() + "   (Build " + QString::fromStdString(build) + ")");
    FitToFont();
  }
}

void TAboutBox::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  // A frame, since the window has no border of its own.
  QPainter painter(this);
  painter.setPen(QPen(QColor(0, 0, 128), 2));
  // A pen 2 wide reaches one pixel to either side of its line, so the rectangle is inset by 1 to
  // keep the whole frame inside the window.
  painter.drawRect(QRect(1, 1, width() - 2, height() - 2));
}

}  // namespace cartavelo
