/*
 * Edits one file folder: its label names, label, period, document type, category and comments.
 * SetFolder must come before the form is shown, because the first show fills the controls from the
 * folder once. Most edits go straight into the folder object in memory, while comments and any
 * pending label text are collected when the form saves or closes. SaveFolder checks the input and
 * writes the record; both OK and the question asked on closing go through it, and ModalResult
 * carries the outcome to the caller.
 */
#include "app/ui/folders/FolderRec.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/ShownDates.h"
#include "app/data/TDocCategory.h"
#include "app/data/TDocType.h"
#include "app/data/TFolder.h"
#include "app/data/TLabelName.h"
#include "app/data/TPeriod.h"
#include "app/data/TStorageBox.h"
#include "app/data/forms/FieldLimit.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/folders/FolderFormSupport.h"
#include "app/ui/folders/NewReference.h"
#include "app/ui/forms/FormDialogs.h"
#include "app/ui/widgets/QSCombo.h"

namespace cartavelo {

namespace {

constexpr std::string_view UnknownPeriod = "<Unknown Period>";
// This text is both the list's first entry and what cboDocTypeClick searches for when a type has
// no category, so the two uses must stay identical.
constexpr std::string_view NoCategory = "<No Document Category>";
constexpr std::string_view UnassignedType = "<Unassigned Document Type>";

}  // namespace

// The order matters: WireHandlers and LoadChoices use the control pointers that BuildControls
// sets.
TfrmFolderRec::TfrmFolderRec(TFormDialogs& dialogs, QWidget* owner)
    : QDialog(owner), Dialogs(dialogs), Context(dialogs.Context()) {
  setObjectName("frmFolderRec");
  setWindowTitle("File Folder");
  BuildControls();
  WireHandlers();
  LoadChoices();
}

// The controls on one grid, with the tab order the design gives.
void TfrmFolderRec::BuildControls() {
  auto* grid = new QGridLayout(this);

  grid->addWidget(new QLabel("Label names", this), 0, 0, Qt::AlignTop);
  lstLabelNames = new TQSListBox(this);
  lstLabelNames->setObjectName("lstLabelNames");
  lstLabelNames->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Sorting means a line's position says nothing about its place in the folder's contents, so each
  // line carries its index as data.
  lstLabelNames->setSortingEnabled(true);
  lstLabelNames->setMinimumHeight(110);
  grid->addWidget(lstLabelNames, 0, 1);
  auto* listButtons = new QVBoxLayout;
  spdNew = FormButton("spdNew", "&New", this);
  spdAdd = FormButton("spdAdd", "A&dd", this);
  spdRemove = FormButton("spdRemove", "&Remove", this);
  for (QPushButton* b : {spdNew, spdAdd, spdRemove}) listButtons->addWidget(b);
  listButtons->addStretch();
  grid->addLayout(listButtons, 0, 2);
  popLabelNames = new QMenu(this);
  popLabelNames->setObjectName("popLabelNames");
  popLabelNames->addAction("&New Label Name", this, [this] { RunGuarded(Context.Ui, [this] { spdNewClick(); }); })
      ->setObjectName("popNewName");
  popLabelNames->addAction("A&dd Label Names", this, [this] { RunGuarded(Context.Ui, [this] { spdAddClick(); }); })
      ->setObjectName("popAddName");
  popLabelNames
      ->addAction("&Remove Label Names", this, [this] { RunGuarded(Context.Ui, [this] { spdRemoveClick(); }); })
      ->setObjectName("popDeleteName");
  lstLabelNames->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lstLabelNames, &QWidget::customContextMenuRequested, this, &TfrmFolderRec::ShowListMenu);

  grid->addWidget(new QLabel("Folder label", this), 1, 0);
  txtFolderDesc = new QLineEdit(this);
  txtFolderDesc->setObjectName("txtFolderDesc");
  LimitToFieldSize(*txtFolderDesc, ColumnSize("Folder", "FolderDesc"), Context.Ui);
  // The label can be typed only once the folder holds two or more names; FillLabelNames switches
  // it on.
  txtFolderDesc->setEnabled(false);
  grid->addWidget(txtFolderDesc, 1, 1, 1, 2);

  AddComboRow(*grid, 2, "Folder period", cboPeriod, "cboPeriod", spdAddPeriod, "spdAddPeriod", "New &Period");
  AddComboRow(*grid, 3, "Document type", cboDocType, "cboDocType", spdAddDocType, "spdAddDocType", "New &Type");
  AddComboRow(*grid, 4, "Document category", cboDocCategory, "cboDocCategory", spdAddDocCategory, "spdAddDocCategory",
              "New C&ategory");

  grid->addWidget(new QLabel("Comments", this), 5, 0, Qt::AlignTop);
  txtComments = new QPlainTextEdit(this);
  txtComments->setObjectName("txtComments");
  txtComments->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  txtComments->setTabChangesFocus(true);
  txtComments->setMaximumHeight(80);
  grid->addWidget(txtComments, 5, 1, 1, 2);

  lblDestroyedBy = new QLabel("Destroyed By", this);
  txtDestroyedBy = new QLineEdit(this);
  txtDestroyedBy->setObjectName("txtDestroyedBy");
  // Read-only, so no typing limit: a user name is at most 30 characters,
  // but the notice of a box that is gone is longer and must show whole.
  txtDestroyedBy->setReadOnly(true);
  lblDestroyedOn = new QLabel("Destroyed On", this);
  txtDestroyedOn = new QLineEdit(this);
  txtDestroyedOn->setObjectName("txtDestroyedOn");
  txtDestroyedOn->setReadOnly(true);
  grid->addWidget(lblDestroyedBy, 6, 0);
  grid->addWidget(txtDestroyedBy, 6, 1, 1, 2);
  grid->addWidget(lblDestroyedOn, 7, 0);
  grid->addWidget(txtDestroyedOn, 7, 1, 1, 2);
  // The list type is spelled out because labels and line edits are different pointer types, from
  // which no common element type can be deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{lblDestroyedBy, txtDestroyedBy, lblDestroyedOn, txtDestroyedOn})
    w->setVisible(false);

  QHBoxLayout* buttons = OkCancelHelpRow(this, cmdOK, cmdCancel, cmdHelp);
  grid->addLayout(buttons, 8, 0, 1, 3);
  setTabOrder(lstLabelNames, txtFolderDesc);
  setTabOrder(txtFolderDesc, cboPeriod);
  setTabOrder(cboPeriod, cboDocType);
  setTabOrder(cboDocType, cboDocCategory);
  setTabOrder(cboDocCategory, txtComments);
  setTabOrder(txtComments, cmdOK);
}

void TfrmFolderRec::WireHandlers() {
  // Wraps a member function in a slot without parameters, so the bool of clicked and the index of
  // activated are dropped, and every handler connected this way runs inside RunGuarded.
  const auto guarded = [this](void (TfrmFolderRec::*handler)()) {
    return [this, handler] { RunGuarded(Context.Ui, [this, handler] { (this->*handler)(); }); };
  };
  connect(spdNew, &QPushButton::clicked, this, guarded(&TfrmFolderRec::spdNewClick));
  connect(spdAdd, &QPushButton::clicked, this, guarded(&TfrmFolderRec::spdAddClick));
  connect(spdRemove, &QPushButton::clicked, this, guarded(&TfrmFolderRec::spdRemoveClick));
  connect(spdAddPeriod, &QPushButton::clicked, this, guarded(&TfrmFolderRec::spdAddPeriodClick));
  connect(spdAddDocType, &QPushButton::clicked, this, guarded(&TfrmFolderRec::spdAddDocTypeClick));
  connect(spdAddDocCategory, &QPushButton::clicked, this, guarded(&TfrmFolderRec::spdAddDocCategoryClick));
  // The activated signal comes only from a user's choice, not from setCurrentIndex. Seeding the
  // boxes in FormActivate therefore changes nothing in the folder, and code that selects an entry
  // must update the folder itself.
  connect(cboPeriod, &QComboBox::activated, this, guarded(&TfrmFolderRec::cboPeriodClick));
  connect(cboDocType, &QComboBox::activated, this, guarded(&TfrmFolderRec::cboDocTypeClick));
  connect(cboDocCategory, &QComboBox::activated, this, guarded(&TfrmFolderRec::cboDocCategoryClick));
  connect(txtFolderDesc, &QLineEdit::editingFinished, this, [this] {
    // While the box is disabled it shows the single label name or nothing, not the folder's own
    // label, so its text must not be written back.
    if (Folder != nullptr && txtFolderDesc->isEnabled()) Folder->SetFolderDesc(S(txtFolderDesc->text()));
  });
  connect(cmdOK, &QPushButton::clicked, this, guarded(&TfrmFolderRec::cmdOKClick));
  connect(cmdCancel, &QPushButton::clicked, this, &TfrmFolderRec::reject);
  connect(cmdHelp, &QPushButton::clicked, this, [this] { Context.Ui.OpenHelp(HelpContextID); });
}

// The lists of periods, categories and types; a user who may only look
// gets no command that changes data.
void TfrmFolderRec::LoadChoices() {
  FillCombo(*cboPeriod, FillPeriodList(Context, false, true, 0), UnknownPeriod);
  FillCategories();
  FillCombo(*cboDocType, FillDocTypeList(Context, false, true, 0, -1), UnassignedType);
  ChosenType = std::make_unique<TDocTypeRecClass>(Context);

  if (ReadOnlyUser()) {
    for (QPushButton* b : {cmdOK, spdNew, spdAdd, spdRemove, spdAddPeriod, spdAddDocType, spdAddDocCategory})
      b->setEnabled(false);
    lstLabelNames->setContextMenuPolicy(Qt::NoContextMenu);
  }
}

TfrmFolderRec::~TfrmFolderRec() = default;

bool TfrmFolderRec::ReadOnlyUser() const { return Context.State.AccessRights == ReadOnlyAccessRights; }

void TfrmFolderRec::FillCategories() {
  FillCombo(*cboDocCategory, FillDocCategoryList(Context, false, true, 0), NoCategory);
}

// Keeps a pointer to the caller's folder, which must outlive the form. A destroyed folder is shown
// for viewing only, with the data of its destruction; otherwise OK is available only while the
// current user holds the folder's lock.
void TfrmFolderRec::SetFolder(TFolderRecClass& folder) {
  Folder = &folder;
  Destroyed = folder.ShreadedFlag;
  if (Destroyed) {
    // Who destroyed the folder and when is recorded on its storage box, so the box is loaded
    // through the folder's BoxID.
    TStorageBoxRecClass box(Context);
    box.BoxID = folder.BoxID;
    try {
      box.LoadRow();
      txtDestroyedBy->setText(Q(box.ShreadedBy));
      txtDestroyedOn->setText(Q(ShownDate(Context.State, box.DateShreaded)));
    } catch (const ERecNotFoundError&) {
      txtDestroyedBy->setText("Information no longer available");
      txtDestroyedOn->clear();
    }
    for (QPushButton* b : {spdNew, spdAdd, spdRemove, spdAddPeriod, spdAddDocType, spdAddDocCategory})
      b->setVisible(false);
    lstLabelNames->setContextMenuPolicy(Qt::NoContextMenu);
    for (QWidget* w : std::initializer_list<QWidget*>{cboPeriod, cboDocType, cboDocCategory}) w->setEnabled(false);
    txtComments->setReadOnly(true);
    // Tab skips the memo, yet a click still gives it the focus so that its text can be selected
    // and copied.
    txtComments->setFocusPolicy(Qt::ClickFocus);
    for (QWidget* w : std::initializer_list<QWidget*>{lblDestroyedBy, txtDestroyedBy, lblDestroyedOn, txtDestroyedOn})
      w->setVisible(true);
    cmdOK->setEnabled(false);
  } else if (!ReadOnlyUser()) {
    cmdOK->setEnabled(folder.LockHolder == Context.State.CurrentUser);
  }
}

void TfrmFolderRec::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog can receive several show events; filling the controls again would overwrite what the
  // user has typed.
  if (!Activated) RunGuarded(Context.Ui, [this] { FormActivate(); });
}

// An ID below 1 selects the first entry, the "unknown" or "none" one. A text that is not in the
// list leaves nothing selected.
void TfrmFolderRec::SelectByText(TQSComboBox* combo, std::int32_t id, const std::string& text) {
  if (id < 1) {
    combo->setCurrentIndex(0);
  } else {
    SelectText(*combo, text);
  }
}

void TfrmFolderRec::FormActivate() {
  // Set before any loading, so a failure further down is not repeated at the next show event.
  Activated = true;
  if (Folder == nullptr) return;
  if (Folder->FolderID == 0) {
    setWindowTitle("New File Folder");
    HelpContextID = 278000;
  } else if (Destroyed) {
    setWindowTitle("Destroyed File Folder");
    HelpContextID = 297000;
  } else {
    setWindowTitle("Edit File Folder");
    HelpContextID = 385000;
  }
  SelectByText(cboPeriod, Folder->PeriodID, Folder->PeriodID < 1 ? std::string() : Folder->GetPeriodDesc());
  SelectByText(cboDocType, Folder->DocTypeID, Folder->DocTypeID < 1 ? std::string() : Folder->GetDocTypeDesc());
  SelectByText(cboDocCategory, Folder->DocCategoryID,
               Folder->DocCategoryID < 1 ? std::string() : Folder->GetDocCategoryDesc());
  FillLabelNames();
  txtComments->setPlainText(Q(Folder->Comments));
  // Only the user's edits count: the memo's own line ends may differ from
  // the stored text's.
  txtComments->document()->setModified(false);
  lstLabelNames->setFocus();
  Context.Ui.SetBusyCursor(false);
}

// Rebuilds the list from the folder's contents and sets the label box to match. It must run after
// every change to the contents, because the indexes held by the old lines no longer fit. With one
// name the box is disabled and shows that name; with none it is empty; from two on it shows the
// folder's own label.
void TfrmFolderRec::FillLabelNames() {
  lstLabelNames->clear();
  int lines = 0;
  std::string onlyName;
  for (std::int32_t i = 0; i < Folder->Contents.GetCount(); ++i) {
    const TFolderContentRecClass* content = Folder->Contents.GetItem(i);
    if (content->Removed) continue;
    const std::string name = content->GetLabelName();
    auto* line = new QListWidgetItem(Q(name));
    // The index counts removed contents too. With three contents of which the second is removed,
    // the two lines carry 0 and 2.
    line->setData(Qt::UserRole, i);
    lstLabelNames->addItem(line);
    onlyName = name;
    ++lines;
  }
  if (lines < 2) {
    txtFolderDesc->setEnabled(false);
    txtFolderDesc->setBackgroundRole(QPalette::Button);
    txtFolderDesc->setText(lines == 1 ? Q(onlyName) : QString());
  } else {
    txtFolderDesc->setText(Q(Folder->FolderDesc));
    txtFolderDesc->setBackgroundRole(QPalette::Base);
    txtFolderDesc->setEnabled(!Destroyed);
  }
}

void TfrmFolderRec::ShowListMenu(const QPoint& at) {
  if (lstLabelNames->contextMenuPolicy() != Qt::CustomContextMenu) return;
  // The signal of a scrolling list gives the position in viewport coordinates, while popup needs
  // screen coordinates.
  popLabelNames->popup(lstLabelNames->viewport()->mapToGlobal(at));
}

void TfrmFolderRec::ShowInfo(const char* heading, const std::string& text) {
  Context.Ui.SetBusyCursor(false);
  ShowInformation(Context.Ui, heading, text);
}

// --- editing

void TfrmFolderRec::cboPeriodClick() { Folder->SetPeriodID(std::max(0, SelectedID(*cboPeriod))); }

void TfrmFolderRec::cboDocCategoryClick() { Folder->SetDocCategoryID(std::max(0, SelectedID(*cboDocCategory))); }

// Stores the chosen type and proposes its category. ChosenType keeps the loaded type, so that
// SaveFolder can later compare its category with the one selected.
void TfrmFolderRec::cboDocTypeClick() {
  const std::int32_t typeID = std::max(0, SelectedID(*cboDocType));
  Folder->SetDocTypeID(typeID);
  try {
    ChosenType->SetDocTypeID(typeID);
    ChosenType->Load();
    const std::string category =
        ChosenType->DocCategoryID <= 0 ? std::string(NoCategory) : ChosenType->GetCategoryDesc();
    SelectText(*cboDocCategory, category);
    // A category missing from the list leaves the index at -1; the exception leads into the same
    // fallback as a failed load.
    if (cboDocCategory->currentIndex() < 0) throw EDataLayerError("The type's category is not listed.");
    // Selecting by code does not fire activated, so the folder's category is set by calling the
    // handler directly.
    cboDocCategoryClick();
  } catch (const std::exception&) {
    // The type stays chosen; only the category's suggestion is given up.
    cboDocCategory->setCurrentIndex(0);
  }
}

// --- label names

void TfrmFolderRec::spdNewClick() {
  // The context menu reaches this handler without going through the button, so the button's state
  // is checked here.
  if (!spdNew->isEnabled()) return;
  TLabelNameRecClass label(Context);
  label.LabelID = 0;
  label.Load();
  label.Lock(Context.State.CurrentUser);
  TReferenceFormFlags flags;
  const TModalResult result = Dialogs.ReferenceRecord(label, flags);
  // The lock is released before the result is looked at, so that OK and Cancel both give it up.
  label.Unlock(Context.State.CurrentUser);
  Context.Ui.SetBusyCursor(false);
  if (result != mrOk || label.LabelID <= 0) return;
  auto content = std::make_unique<TFolderContentRecClass>(Context);
  content->SetFolderID(Folder->FolderID);
  content->SetLabelID(label.LabelID);
  // The content is added in memory only; it is written when the folder is saved.
  Folder->Contents.Add(std::move(content));
  FillLabelNames();
}

void TfrmFolderRec::spdAddClick() {
  if (!spdAdd->isEnabled()) return;
  TBusyCursor busy(Context.Ui);
  std::vector<TNameSelectEntry> names;
  // The selection starts with the names the folder shows now; the same vector brings back the
  // user's choice.
  for (std::int32_t i = 0; i < Folder->Contents.GetCount(); ++i) {
    const TFolderContentRecClass* content = Folder->Contents.GetItem(i);
    if (!content->Removed) names.push_back({content->GetLabelName(), content->LabelID});
  }
  if (Dialogs.NameSelect(0, names) != mrOk) return;
  for (const TNameSelectEntry& chosen : names) {
    // A stored content that is only marked for removal comes back rather
    // than being filed a second time under the same key.
    if (TFolderContentRecClass* kept = Folder->Contents.FindByLabelID(chosen.LabelID); kept != nullptr) {
      if (kept->Removed) kept->Removed = false;
      continue;
    }
    auto content = std::make_unique<TFolderContentRecClass>(Context);
    content->SetFolderID(Folder->FolderID);
    content->SetLabelID(chosen.LabelID);
    Folder->Contents.Add(std::move(content));
  }
  FillLabelNames();
}

// Works in two passes: first it collects the selected contents as pointers, then it removes them.
// Indexes would not do for the second pass, since deleting the content at 1 moves the one at 2
// down to 1. The pointers stay valid because the container moves only the owners, not the objects.
void TfrmFolderRec::spdRemoveClick() {
  if (!spdRemove->isEnabled()) return;
  std::vector<TFolderContentRecClass*> chosen;
  for (int row = lstLabelNames->count() - 1; row >= 0; --row) {
    QListWidgetItem* line = lstLabelNames->item(row);
    if (!line->isSelected()) continue;
    const std::int32_t index = line->data(Qt::UserRole).toInt();
    if (index >= 0 && index < Folder->Contents.GetCount()) chosen.push_back(Folder->Contents.GetItem(index));
  }
  for (TFolderContentRecClass* content : chosen) {
    // A content that was never stored can simply be dropped. A stored one stays in the list,
    // marked, so that it can be brought back by spdAddClick before saving.
    if (content->IsNew()) {
      const auto& items = Folder->Contents.Items;
      const auto at = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.get() == content; });
      Folder->Contents.DeleteAt(static_cast<std::int32_t>(at - items.begin()));
    } else {
      content->Removed = true;
    }
  }
  FillLabelNames();
}

// --- new reference rows

void TfrmFolderRec::spdAddPeriodClick() {
  TReferenceFormFlags flags;
  const auto made = NewReference<TPeriodRecClass>(Dialogs, Context, flags);
  if (!made) return;
  AppendAndSelect(*cboPeriod, made->second, made->first);
  // The entry was selected by code, which fires no activated signal, so the folder is told here.
  Folder->SetPeriodID(made->first);
}

void TfrmFolderRec::spdAddDocCategoryClick() {
  TReferenceFormFlags flags;
  const auto made = NewReference<TDocCategoryRecClass>(Dialogs, Context, flags);
  if (!made) return;
  AppendAndSelect(*cboDocCategory, made->second, made->first);
  Folder->SetDocCategoryID(made->first);
}

void TfrmFolderRec::spdAddDocTypeClick() {
  TReferenceFormFlags flags;
  const auto made = NewReference<TDocTypeRecClass>(Dialogs, Context, flags);
  if (!made) return;
  // The type form can add a category as well. The list must be refilled before cboDocTypeClick
  // looks up the new type's category, or that category would not be found.
  if (flags.CategoryAdded) FillCategories();
  AppendAndSelect(*cboDocType, made->second, made->first);
  cboDocTypeClick();
}

// --- saving and closing

bool TfrmFolderRec::SaveFolder() {
  std::int32_t shown = 0;
  // Contents marked as removed do not count: a folder whose names are all marked is treated as
  // having none.
  for (const auto& content : Folder->Contents.Items) shown += content->Removed ? 0 : 1;
  if (shown == 0) {
    ShowInfo("A Label Name is required", "Please select the Label Name or Names that this folder contains.");
    lstLabelNames->setFocus();
    return false;
  }
  if (shown == 1) {
    // A folder with one name goes by that name, so an earlier label is cleared instead of being
    // kept out of sight.
    Folder->SetFolderDesc("");
  } else if (txtFolderDesc->text().trimmed().isEmpty()) {
    ShowInfo("A Folder Label is required", "Please enter a Folder Label for this Folder.");
    txtFolderDesc->setFocus();
    return false;
  } else {
    Folder->SetFolderDesc(S(txtFolderDesc->text()));
  }
  // ChosenType is loaded only when a type is picked in this form, so an existing folder with an
  // unusual combination raises no question until its type is picked again. If the type belongs to
  // category 4 and 7 is selected, the user is asked; a type without a category matches the "none"
  // entry, both being 0.
  if (ChosenType->ID > 0 && SelectedID(*cboDocCategory) != ChosenType->DocCategoryID) {
    if (Context.Ui.ShowMessageDialog("Combine Document Type and Category ?",
                                     "The Document Type you have selected is not assigned to the Document Category "
                                     "you have selected. Are you sure you want to use this Document Type and "
                                     "Category combination for this folder?",
                                     mkConfirmation, mbYes | mbNo, 0) != mrYes) {
      cboDocCategory->setFocus();
      return false;
    }
  }
  if (txtComments->document()->isModified()) Folder->SetComments(S(txtComments->toPlainText()));
  // Nothing changed, so no write takes place; the form closes and the caller sees mrCancel.
  if (!Folder->GetModified()) {
    ModalResult = mrCancel;
    return true;
  }
  try {
    if (!Folder->Save(Context.State.CurrentUser)) {
      lstLabelNames->setFocus();
      return false;
    }
  } catch (const EDupFolderContentError& error) {
    ShowInfo("Duplicate File Folder", error.what());
    lstLabelNames->setFocus();
    return false;
  }
  ModalResult = mrOk;
  return true;
}

void TfrmFolderRec::cmdOKClick() {
  if (!cmdOK->isEnabled() || Folder == nullptr) return;
  if (SaveFolder()) {
    done(ModalResult);
  } else {
    ModalResult = mrNone;
  }
}

// Decides whether the form may close. Yes saves and closes only if SaveFolder succeeds, No closes
// with the mrCancel set by reject, and Cancel keeps the form open.
bool TfrmFolderRec::FormCloseQuery() {
  if (Folder == nullptr) return true;
  // Text still in the controls is passed to the folder first, so that GetModified takes it into
  // account.
  if (txtFolderDesc->isEnabled()) Folder->SetFolderDesc(S(txtFolderDesc->text()));
  if (!Destroyed && txtComments->document()->isModified()) Folder->SetComments(S(txtComments->toPlainText()));
  // No question is asked when nothing changed, when OK is disabled and saving is therefore not
  // allowed, or when the folder is new and has no ID yet.
  if (!Folder->GetModified() || !cmdOK->isEnabled() || Folder->FolderID == 0) return true;
  const TModalResult answer = Context.Ui.ShowMessageDialog(
      "Save File Folder changes ?", "This File Folder record has been modified. Do you want to save your changes?",
      mkConfirmation, mbYes | mbNo | mbCancel, 0);
  if (answer == mrYes) {
    if (!SaveFolder()) {
      Context.Ui.SetBusyCursor(false);
      return false;
    }
    ModalResult = mrOk;
    return true;
  }
  return answer == mrNo;
}

// Cancel, Escape and the window's close button all end up here. The result is preset to mrCancel
// so that FormCloseQuery can replace it with mrOk after a save, and mayClose stays false unless
// the query runs to its end.
void TfrmFolderRec::reject() {
  ModalResult = mrCancel;
  bool mayClose = false;
  RunGuarded(Context.Ui, [this, &mayClose] { mayClose = FormCloseQuery(); });
  if (mayClose) done(ModalResult);
}

void TfrmFolderRec::closeEvent(QCloseEvent* event) {
  // The event is refused because reject decides about closing; when it agrees, done hides the
  // dialog itself and hands over the result.
  event->ignore();
  reject();
}

}  // namespace cartavelo
