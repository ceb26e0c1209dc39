/*
 * Builds a frameless window from a picture with the version drawn over it. The picture is settled
 * first, because the label's width and the window's fixed size both follow from it. The build
 * number is prepared in the constructor but joins the text only when the window is shown.
 */
#include "app/ui/app/Splash.h"

#include <QLabel>
#include <QPainter>

#include "app/data/UiServices.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/app/AboutBox.h"
#include "app/ui/app/ProgramInfo.h"
#include "app/ui/widgets/VistaFunctions.h"

namespace cartavelo {
namespace {

// The splash without a picture of its own: the product's name on a navy
// panel.
QPixmap PlainSplash() {
  // This rectangle ends at 100 and the line of text below starts at 160, which leaves the band
  // from 110 to 140 for lblVersion.
  QPixmap picture = ProductNamePicture(QSize(360, 200), 28, QRect(0, 30, 360, 70));
  QPainter painter(&picture);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPointSize(10);
  font.setBold(false);
  painter.setFont(font);
  painter.drawText(QRect(0, 160, 360, 30), Qt::AlignCenter, "Records management for paper documents");
  return picture;
}

}  // namespace

TfrmSplash::TfrmSplash(TUiServices& ui, QWidget* parent)
    // Not kept above other windows: the start-up's own dialogs (the sample
    // folder, a new database, its messages) show while it is up.
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), Image1(new QLabel(this)), lblVersion(new QLabel(this)) {
  setObjectName("frmSplash");
  Image1->setObjectName("Image1");
  lblVersion->setObjectName("lblVersion");
  TBusyCursor busy(ui);
  const TGlyphs glyphs = TakeGlyphs(ToolbarGlyphLibrary(ui.ColorDepth()), {"Splash"});
  const QPixmap picture = glyphs.at("Splash").isNull() ? PlainSplash() : glyphs.at("Splash");
  Image1->setPixmap(picture);
  Image1->setGeometry(0, 0, picture.width(), picture.height());
  ApplyVistaFonts(*this);

  const std::string version = GetVersionInfoValue(ProgramPath(), "FileVersion");
  lblVersion->setText(QString::fromStdString(VersionCaption(version)));
  BuildNumber = VersionBuild(version).substr(0, 15);
  lblVersion->setAlignment(Qt::AlignCenter);
  lblVersion->setAttribute(Qt::WA_TranslucentBackground);
  lblVersion->setStyleSheet("color: white");
  lblVersion->setGeometry(0, 110, picture.width(), 30);
  if (!IsDefaultDPI()) {
    // At 120 pixels per inch the left edge moves from 130 to 104 and the width grows from 223 to
    // 279, so the label widens around nearly the same centre.
    lblVersion->setGeometry(UnscaleForDPI(130), 110, ScaleForDPI(223), 30);
    QFont font = lblVersion->font();
    font.setPointSize(14);
    lblVersion->setFont(font);
  }
  setFixedSize(picture.size());
}

void TfrmSplash::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // BuildFlag has to be set before the window is shown to have an effect. The test for "Build"
  // keeps a second showing from adding the number again.
  if (BuildFlag && !lblVersion->text().contains("Build"))
    lblVersion->setText(lblVersion->text() + "   Build " + QString::fromStdString(BuildNumber));
}

}  // namespace cartavelo
