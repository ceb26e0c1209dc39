/*
 * Shows a list of names from which the user picks some, or which can only be read, printed or, in
 * mode 2, saved. Names carries data both ways: the opener fills it before the window shows,
 * showEvent builds the list from it, and in mode 0 closing replaces it with the choice or empties
 * it. CurrentMode decides what the list holds and what OK, Enter and a double-click do. SetMode
 * therefore has to run before the window is shown, as OpenNameSelect does.
 */
#include "app/ui/labels/SelectName.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/data/AppState.h"
#include "app/data/DataErrors.h"
#include "app/data/TLabelCategory.h"
#include "app/data/TLabelName.h"
#include "app/data/TPrefer.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/widgets/QSCombo.h"

namespace cartavelo {

// Builds the controls for all modes and fills the categories, but leaves the names out because the
// opener sets Names and the mode only after construction.
TfrmNameSelect::TfrmNameSelect(TFormDialogs& dialogs, QWidget* owner)
    : TBoxDialog(dialogs.Context(), owner), Dialogs(dialogs) {
  setObjectName("frmNameSelect");
  setWindowTitle("Select Label Names");
  HelpContext = 292000;
  auto* layout = new QVBoxLayout(this);
  lblImportErrors = new QLabel(
      "The Import process did not create Label Names for the following because a Label Name already exists... ", this);
  lblImportErrors->setObjectName("lblImportErrors");
  lblImportErrors->setWordWrap(true);
  lblImportErrors->hide();
  layout->addWidget(lblImportErrors);
  auto* categoryRow = new QHBoxLayout;
  lblCategory = new QLabel("Name category", this);
  lblCategory->setObjectName("lblCategory");
  cboCategory = new TQSComboBox(this);
  cboCategory->setObjectName("cboCategory");
  lblCategory->setBuddy(cboCategory);
  categoryRow->addWidget(lblCategory);
  categoryRow->addWidget(cboCategory, 1);
  layout->addLayout(categoryRow);
  lstNames = new TQSListBox(this);
  lstNames->setObjectName("lstNames");
  lstNames->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lstNames->setMinimumSize(260, 220);
  layout->addWidget(lstNames, 1);
  // The row creates the three buttons behind these pointers, so it has to come before the click
  // handlers and the insertions below.
  QHBoxLayout* buttons = OkCancelHelpRow(cmdOK, cmdCancel, cmdHelp);
  cmdClose = Button("cmdClose", "&Close");
  cmdPrint = Button("cmdPrint", "&Print");
  cmdSave = Button("cmdSave", "&Save to File");
  const TGlyphs glyphs = TakeGlyphs(ToolbarGlyphLibrary(Ui.ColorDepth()), {"SaveFile", "CloseBtn", "Print16"});
  cmdSave->setIcon(GlyphIcon(glyphs.at("SaveFile"), 1));
  cmdClose->setIcon(GlyphIcon(glyphs.at("CloseBtn"), 2));
  cmdPrint->setIcon(GlyphIcon(glyphs.at("Print16"), 2));
  // The listing's buttons go before OK, after the row's stretch.
  int at = 1;
  for (QPushButton* button : {cmdSave, cmdPrint, cmdClose}) buttons->insertWidget(at++, button);
  for (QPushButton* button : {cmdClose, cmdPrint, cmdSave}) button->hide();
  layout->addLayout(buttons);

  OnClick(cmdOK, [this] { cmdOKClick(); });
  OnClick(cmdCancel, [this] { CloseWith(mrCancel); });
  OnClick(cmdHelp, [this] { ShowHelp(); });
  OnClick(cmdClose, [this] { CloseWith(mrCancel); });
  OnClick(cmdPrint, [this] { cmdPrintClick(); });
  OnClick(cmdSave, [this] { cmdSaveClick(); });
  // Qt emits activated only when the user chooses an entry, so filling the box and setting its
  // index below does not fill the list early.
  connect(cboCategory, &QComboBox::activated, this, [this] {
    Guarded([this] {
      if (CurrentMode == 0) FillList();
    });
  });
  // A double-click counts as OK only when choosing; in the showing modes it does nothing.
  connect(lstNames, &QListWidget::itemDoubleClicked, this, [this] {
    Guarded([this] {
      if (CurrentMode == 0) cmdOKClick();
    });
  });

  // Item data 0 stands for no restriction; FillList passes it on as the category.
  cboCategory->addItem("<All Categories>");
  cboCategory->SetItemData(0, 0);
  for (const TListRow& row : FillLabelCategoryList(Context, false, false, 0)) {
    cboCategory->addItem(QString::fromStdString(row.Text));
    cboCategory->SetItemData(cboCategory->count() - 1, row.ID);
  }
  cboCategory->setCurrentIndex(0);
}

// Any value but 1 or 2 is ignored, which leaves the selection layout in place. There is no way
// back: once mode 1 or 2 is set, a call with 0 changes nothing.
void TfrmNameSelect::SetMode(int mode) {
  if (mode != 1 && mode != 2) return;
  CurrentMode = mode;
  lblCategory->hide();
  cboCategory->hide();
  for (QPushButton* button : {cmdOK, cmdCancel, cmdHelp}) button->hide();
  cmdClose->show();
  cmdPrint->show();
  cmdPrint->setEnabled(Dialogs.CanPrint());
  cmdClose->setDefault(true);
  if (mode == 1) {
    HelpContext = 436000;
    setWindowTitle("Folders Not Created");
  } else {
    HelpContext = 435000;
    lblImportErrors->show();
    cmdSave->show();
    setWindowTitle("Duplicate Label Name Records");
  }
}

void TfrmNameSelect::FillList() {
  lstNames->clear();
  if (CurrentMode != 0) {
    for (const TNameSelectEntry& name : Names) lstNames->addItem(QString::fromStdString(name.Text));
    return;
  }
  // A negative value is raised to 0, so it lists all categories.
  const std::int32_t category = std::max(0, cboCategory->GetItemData(cboCategory->currentIndex()));
  for (const TListRow& row : FillLabelNameList(Context, false, true, category)) {
    // Names are compared by their exact text, not by ID, so an entry passed in with ID 0 still
    // keeps its name off the list.
    const bool leftOut =
        std::any_of(Names.begin(), Names.end(), [&](const TNameSelectEntry& name) { return name.Text == row.Text; });
    if (leftOut) continue;
    lstNames->addItem(QString::fromStdString(row.Text));
    lstNames->SetItemData(lstNames->count() - 1, row.ID);
  }
}

// Each showing fills the list anew. The busy cursor is switched off afterwards, since an opener
// may have left it on while the window was prepared.
void TfrmNameSelect::showEvent(QShowEvent* event) {
  TBoxDialog::showEvent(event);
  Guarded([this] { FillList(); });
  Ui.SetBusyCursor(false);
}

void TfrmNameSelect::cmdOKClick() {
  if (CurrentMode != 0) {
    CloseWith(mrOk);
    return;
  }
  // Up to here Names held the entries to leave out; now it takes the choice. With Ann passed in
  // and only Bob selected, it ends up holding just Bob with his ID. With nothing selected, OK
  // still closes with mrOk and an empty list.
  Names.clear();
  for (int row = 0; row < lstNames->count(); ++row) {
    if (lstNames->item(row)->isSelected())
      Names.push_back({lstNames->item(row)->text().toStdString(), lstNames->GetItemData(row)});
  }
  CloseWith(mrOk);
}

// Never refuses the close, but uses it to drop the names after anything other than OK. ModalResult
// must already be mrOk at this point, or the choice made in cmdOKClick would be lost.
bool TfrmNameSelect::CanClose() {
  if (CurrentMode == 0 && ModalResult != mrOk) Names.clear();
  return true;
}

// In the showing modes Enter ends with mrOk, whereas the Close button ends with mrCancel.
void TfrmNameSelect::EnterPressed() {
  if (CurrentMode == 0) {
    cmdOKClick();
  } else {
    CloseWith(mrOk);
  }
}

void TfrmNameSelect::cmdPrintClick() {
  TBusyCursor busy(Ui);
  TListPrintout printout;
  for (int row = 0; row < lstNames->count(); ++row)
    printout.Rows.push_back({lstNames->item(row)->text().toStdString()});
  Dialogs.PrintList("RejectList", printout);
}

void TfrmNameSelect::cmdSaveClick() {
  TPreferenceRecClass last(Context);
  last.SetSource(PreferFolders);
  last.PreferID = "LastErrorList";
  TFileDialogRequest request;
  request.InitialFolder = Ui.DocumentsFolder();
  // A path saved earlier is split for the dialog: reports/dups.txt gives its absolute folder and
  // the file name dups.txt. Without one, the documents folder is offered with no name set here.
  if (last.Load()) {
    const QFileInfo file(QString::fromStdString(last.Value));
    request.InitialFolder = file.absolutePath().toStdString();
    request.FileName = file.fileName().toStdString();
  }
  request.Title = "Save Report As";
  request.DefaultExtension = "txt";
  request.Filter = "Label Name Import Duplicates (*.txt)|*.txt|All Files (*.*)|*.*";
  request.OverwritePrompt = true;
  request.Open = false;
  // Cancelling leaves both the disk and the remembered path as they were.
  if (!Ui.ExecuteFileDialog(request)) return;
  TBusyCursor busy(Ui);
  QFile file(QString::fromStdString(request.FileName));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw EDataLayerError("Cannot create " + request.FileName + ": " + file.errorString().toStdString());
  // The whole text is gathered first, so a single size comparison shows whether all of it was
  // taken.
  QByteArray text;
  for (int row = 0; row < lstNames->count(); ++row) text += lstNames->item(row)->text().toUtf8() + "\n";
  // QFile buffers its output, so a full disk may show up only in the flush; both results are
  // checked before the path is remembered.
  if (file.write(text) != text.size() || !file.flush())
    throw EDataLayerError("Cannot write " + request.FileName + ": " + file.errorString().toStdString());
  file.close();
  last.SetValue(QFileInfo(file).absoluteFilePath().toStdString());
  last.Save(Context.State.CurrentUser);
}

// Works on a copy of the names. In mode 0 the caller's list is overwritten even after a cancel,
// when it comes back empty, so a caller that still needs its old list must keep its own copy. A
// window closed without a result reports mrCancel.
TModalResult OpenNameSelect(TFormDialogs& dialogs, int mode, std::vector<TNameSelectEntry>& names) {
  TfrmNameSelect select(dialogs, QApplication::activeWindow());
  select.SetMode(mode);
  select.Names = names;
  dialogs.RunModal(select);
  if (mode == 0) names = select.Names;
  return select.ModalResult == mrNone ? mrCancel : select.ModalResult;
}

}  // namespace cartavelo
