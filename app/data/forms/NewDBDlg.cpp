/*
 * Asks the user for a data folder and whether to create data files there or use existing ones. The
 * path field and the radio buttons feed DataFolder and CreateFiles, which the OK handler reads to
 * decide between making the folder and checking its files. A refused path leaves the dialog open,
 * and accepting it creates at most the folder, not the data files. Showing the dialog clears the
 * busy cursor and finishing it by OK or Cancel sets it again.
 */
#include "app/data/forms/NewDBDlg.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "app/data/DataFolder.h"
#include "app/data/UiServices.h"
#include "app/data/forms/FieldLimit.h"

namespace cartavelo {
namespace {

// Makes the folder with every missing parent; true when it is there after.
bool MakeFolder(const std::string& folder) {
  // The error_code overloads report a failure as a value instead of throwing, so a bad path ends
  // in false and the caller's own message. The result of create_directories is ignored because it
  // is also false when the folder already exists, which counts as success here.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return !error && std::filesystem::is_directory(folder, error);
}

}  // namespace

TfrmNewDBDlg::TfrmNewDBDlg(TUiServices& ui, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      Ui(ui),
      lblMessage(new QLabel("Cartavelo was unable to locate data files in the selected folder.", this)),
      imgDialog(new QLabel(this)),
      btnCreate(new QRadioButton("Re-create the missing data files in the following folder:", this)),
      btnFind(new QRadioButton("Use existing data files located in the following folder:", this)),
      txtNewPath(new QLineEdit(this)),
      spdBrowse(new QToolButton(this)),
      cmdOK(new QPushButton("&OK", this)),
      cmdCancel(new QPushButton("&Cancel", this)),
      lblLocation(new QLabel("Where are the data files located?", this)) {
  setObjectName("frmNewDBDlg");
  KeepOneLine(*txtNewPath, Ui);
  setWindowTitle("Create Cartavelo Data Files");
  setFont(QApplication::font("QMessageBox"));
  lblMessage->setObjectName("lblMessage");
  lblMessage->setWordWrap(true);
  imgDialog->setObjectName("imgDialog");
  imgDialog->setFixedSize(32, 32);
  imgDialog->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  btnCreate->setObjectName("btnCreate");
  // Set before the toggled handler is connected, so this does not reach CreateFiles; showEvent
  // reads the button instead. The two buttons share a parent and exclude each other, so choosing
  // btnFind unchecks this one and its signal alone covers both choices.
  btnCreate->setChecked(true);
  btnFind->setObjectName("btnFind");
  txtNewPath->setObjectName("txtNewPath");
  spdBrowse->setObjectName("spdBrowse");
  spdBrowse->setText("...");
  spdBrowse->setToolTip("Browse");
  // TakeGlyphs makes an entry for each name asked for, so at() finds "OpenFile" even when its
  // picture is null. The icon is then null too and the button keeps its "..." text.
  const TGlyphs glyphs = TakeGlyphs(ToolbarGlyphLibrary(Ui.ColorDepth()), {"OpenFile"});
  if (const QIcon icon = GlyphIcon(glyphs.at("OpenFile"), 1); !icon.isNull()) spdBrowse->setIcon(icon);
  cmdOK->setObjectName("cmdOK");
  cmdOK->setDefault(true);
  cmdCancel->setObjectName("cmdCancel");
  lblLocation->setObjectName("lblLocation");
  lblLocation->hide();

  auto* texts = new QVBoxLayout;
  texts->addWidget(lblMessage);
  texts->addWidget(lblLocation);
  texts->addWidget(btnCreate);
  texts->addWidget(btnFind);
  auto* path = new QHBoxLayout;
  path->addWidget(txtNewPath, 1);
  path->addWidget(spdBrowse);
  texts->addLayout(path);
  auto* top = new QHBoxLayout;
  top->addWidget(imgDialog, 0, Qt::AlignTop);
  top->addLayout(texts, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  auto* form = new QVBoxLayout(this);
  form->addLayout(top);
  form->addStretch(1);
  form->addLayout(buttons);
  form->setSizeConstraint(QLayout::SetFixedSize);
  setMinimumSize(389, 149);

  connect(txtNewPath, &QLineEdit::textChanged, this, [this](const QString& text) { DataFolder = text.toStdString(); });
  // Either button's change, by mouse or by the arrow keys.
  connect(btnCreate, &QAbstractButton::toggled, this, [this](bool checked) { CreateFiles = checked; });
  connect(spdBrowse, &QAbstractButton::clicked, this, [this] { RunGuarded(Ui, [this] { Browse(); }); });
  connect(cmdOK, &QAbstractButton::clicked, this, [this] { RunGuarded(Ui, [this] { OkClick(); }); });
  connect(cmdCancel, &QAbstractButton::clicked, this, &QDialog::reject);
}

// DataFolder is assigned directly because textChanged stays silent when the field already holds
// the same text.
void TfrmNewDBDlg::SetDataFolder(const std::string& folder) {
  DataFolder = folder;
  txtNewPath->setText(QString::fromStdString(folder));
}

// The namespace must be spelled out: inside the class the plain name finds this member, which
// takes no arguments. Shown tells the check whether the dialog has been on screen yet.
bool TfrmNewDBDlg::CheckDataFiles() { return cartavelo::CheckDataFiles(Ui, DataFolder, Shown); }

void TfrmNewDBDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (parentWidget() == nullptr) CentreOnWorkArea(*this);
  Shown = true;
  Ui.SetBusyCursor(false);
  // The choice follows the radio buttons, also when the dialog shows again
  // after a refused OK left "use existing" selected.
  CreateFiles = btnCreate->isChecked();
}

// Accept and reject both end here, so the busy cursor is set after Cancel as well.
void TfrmNewDBDlg::done(int result) {
  // The caller goes on with the database work at once.
  Ui.SetBusyCursor(true);
  QDialog::done(result);
}

void TfrmNewDBDlg::Browse() {
  // A cancelled browse answers an empty text, which leaves the typed path as it was.
  const QString folder = BrowseFolder(this, txtNewPath->text());
  if (!folder.isEmpty()) txtNewPath->setText(folder);
}

void TfrmNewDBDlg::Refuse(std::string_view heading, std::string_view text) {
  ShowOkMessage(Ui, heading, text, mkInformation);
  txtNewPath->setFocus();
}

void TfrmNewDBDlg::OkClick() {
  if (txtNewPath->text().isEmpty()) {
    Refuse("Data Folder Path Required", "Please select a folder for the Cartavelo data files.");
    return;
  }
  // DataFolder matches the field here, since textChanged copies each edit into it.
  if (CreateFiles) {
    if (!MakeFolder(DataFolder)) {
      Refuse("Create Folder Failure",
             "Cartavelo was unable to create the selected data folder. Please check with your Network "
             "Administrator or try a different folder.");
      return;
    }
  } else if (!CheckDataFiles()) {
    return;
  }
  accept();
}

}  // namespace cartavelo
