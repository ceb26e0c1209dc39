/*
 * Runs a small folder prompt in which the edit holds the working value and Folder receives it at
 * the end. The constructor builds the controls and puts the dialog in front of their key events;
 * showEvent then lays out the buttons from HelpContext, which must be set by then. Accepting and
 * rejecting both go through done, which does the copying. Whether the folder exists is left to the
 * caller.
 */
#include "app/data/forms/SelectFolder.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/data/UiServices.h"
#include "app/data/forms/FieldLimit.h"

namespace cartavelo {
namespace {

// The type is tested first because the cast is valid only for key events. Key_Enter is the one on
// the keypad.
bool IsEnter(const QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<const QKeyEvent*>(event)->key();
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The place of the stretch after Cancel in the button row.
constexpr int StretchAfterCancel = 4;

}  // namespace

// Members are initialised in the order the class declares them, so Bevel1 must stay declared ahead
// of the controls that take it as parent.
TfrmSelectFolder::TfrmSelectFolder(TUiServices& ui, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      Ui(ui),
      Bevel1(new QFrame(this)),
      lblFolder(new QLabel(Bevel1)),
      txtFolderPath(new QLineEdit(Bevel1)),
      spdBrowse(new QPushButton("&Browse...", Bevel1)),
      cmdOK(new QPushButton("&OK", this)),
      cmdCancel(new QPushButton("&Cancel", this)),
      cmdHelp(new QPushButton("&Help", this)),
      Buttons(new QHBoxLayout) {
  setObjectName("frmSelectFolder");
  KeepOneLine(*txtFolderPath, Ui);
  setWindowTitle("Select Folder");
  Bevel1->setObjectName("Bevel1");
  Bevel1->setFrameShape(QFrame::StyledPanel);
  Bevel1->setFrameShadow(QFrame::Sunken);
  lblFolder->setObjectName("lblFolder");
  txtFolderPath->setObjectName("txtFolderPath");
  spdBrowse->setObjectName("spdBrowse");
  cmdOK->setObjectName("cmdOK");
  cmdOK->setDefault(true);
  cmdCancel->setObjectName("cmdCancel");
  cmdHelp->setObjectName("cmdHelp");
  const TGlyphs glyphs = TakeGlyphs(ToolbarGlyphLibrary(Ui.ColorDepth()), {"Folder16", "Help16"});
  spdBrowse->setIcon(GlyphIcon(glyphs.at("Folder16"), 2));
  cmdHelp->setIcon(GlyphIcon(glyphs.at("Help16"), 1));

  auto* path = new QHBoxLayout;
  path->addWidget(txtFolderPath, 1);
  path->addWidget(spdBrowse);
  auto* bevel = new QVBoxLayout(Bevel1);
  bevel->addWidget(lblFolder);
  bevel->addLayout(path);
  // The items count from 0: Help, stretch, OK, Cancel, stretch. A change of this order must change
  // StretchAfterCancel.
  Buttons->addWidget(cmdHelp);
  Buttons->addStretch(1);
  Buttons->addWidget(cmdOK);
  Buttons->addWidget(cmdCancel);
  Buttons->addStretch(0);  // StretchAfterCancel: grows only to centre OK
  auto* form = new QVBoxLayout(this);
  form->addWidget(Bevel1);
  form->addStretch(1);
  form->addLayout(Buttons);
  setMinimumSize(465, 105);

  for (QWidget* control :
       {static_cast<QWidget*>(txtFolderPath), static_cast<QWidget*>(spdBrowse), static_cast<QWidget*>(cmdOK),
        static_cast<QWidget*>(cmdCancel), static_cast<QWidget*>(cmdHelp)}) {
    control->installEventFilter(this);
  }
  connect(spdBrowse, &QAbstractButton::clicked, this, [this] { RunGuarded(Ui, [this] { Browse(); }); });
  connect(cmdOK, &QAbstractButton::clicked, this, &QDialog::accept);
  connect(cmdCancel, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(cmdHelp, &QAbstractButton::clicked, this, [this] { RunGuarded(Ui, [this] { Help(); }); });
}

void TfrmSelectFolder::SetCaption(const std::string& text) { lblFolder->setText(QString::fromStdString(text)); }

void TfrmSelectFolder::SetFolder(const std::string& folder) {
  Folder = folder;
  txtFolderPath->setText(QString::fromStdString(folder));
}

void TfrmSelectFolder::showEvent(QShowEvent* event) {
  const bool withHelp = HelpContext != 0;
  cmdHelp->setVisible(withHelp);
  cmdCancel->setVisible(withHelp);
  // Equal stretches on both sides centre a lone OK; with 0 the first stretch pushes OK and Cancel
  // to the right.
  Buttons->setStretch(StretchAfterCancel, withHelp ? 0 : 1);
  // The layout ran before the window showed: once more with the buttons
  // of this showing.
  layout()->activate();
  QDialog::showEvent(event);
  // With a parent, QDialog places itself over it.
  if (parentWidget() == nullptr) CentreOnWorkArea(*this);
  Ui.SetBusyCursor(false);
}

void TfrmSelectFolder::keyPressEvent(QKeyEvent* event) {
  if (IsEnter(event)) {
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool TfrmSelectFolder::eventFilter(QObject* watched, QEvent* event) {
  if (IsEnter(event)) {
    accept();
    // The key stops here, so Enter on Browse or Cancel accepts the dialog instead of pressing that
    // button.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmSelectFolder::done(int result) {
  // Copied before the base class sends its signals, so their receivers already find the new
  // folder.
  Folder = txtFolderPath->text().toStdString();
  QDialog::done(result);
}

void TfrmSelectFolder::Browse() {
  const QString folder = BrowseFolder(this, txtFolderPath->text());
  // An empty answer keeps the typed text.
  if (!folder.isEmpty()) txtFolderPath->setText(folder);
}

void TfrmSelectFolder::Help() {
  TBusyCursor busy(Ui);
  if (ShowHelp) ShowHelp(HelpContext);
}

}  // namespace cartavelo
