/*
 * Creates folders in bulk, one per label name moved to the right-hand list, all with the same
 * period, document type and document category. The constructor builds the controls, wires the
 * dialog's own handlers through RunGuarded and fills the combos and the source list. OK checks the
 * choices and calls CreateFolders, which saves folder by folder in transactions of GroupSize
 * names. The two share ModalResult: OK sets it to mrOk beforehand, and CreateFolders sets it back
 * to mrNone when duplicates were skipped, which keeps the dialog open.
 */
#include "app/ui/folders/BatchFolders.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/TDocCategory.h"
#include "app/data/TDocType.h"
#include "app/data/TFolder.h"
#include "app/data/TLabelCategory.h"
#include "app/data/TLabelName.h"
#include "app/data/TPeriod.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/folders/FolderFormSupport.h"
#include "app/ui/folders/NewReference.h"
#include "app/ui/forms/FormDialogs.h"
#include "app/ui/widgets/ListMoves.h"
#include "app/ui/widgets/QSCombo.h"

namespace cartavelo {

namespace {

// Sorting is on, so moved names fall into place by themselves. CreateFolders walks the destination
// by row and so works in that sorted order.
TQSListBox* NameList(const char* name, QWidget* parent) {
  auto* list = new TQSListBox(parent);
  list->setObjectName(name);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSortingEnabled(true);
  return list;
}

// The combo boxes of this dialog are sorted: a new row goes where its text
// falls, after the first ("<...>") entry.
void InsertSorted(TQSComboBox& combo, std::string_view text, std::int32_t id) {
  const QString entry = Q(text);
  // Position 0 belongs to the "<...>" entry, so the search starts at 1. With "<...>", "Alpha",
  // "Gamma" in the list, "Beta" passes Alpha and stops at Gamma, going in at 2. Case is ignored,
  // and an equal text goes after the ones already there.
  int at = 1;
  while (at < combo.count() && QString::localeAwareCompare(combo.itemText(at).toLower(), entry.toLower()) <= 0) ++at;
  combo.insertItem(at, entry);
  combo.SetItemData(at, id);
  // The new row becomes the choice. Setting the index in code does not emit activated, so no
  // handler of the combo runs here.
  combo.setCurrentIndex(at);
}

}  // namespace

TfrmBatchFolders::TfrmBatchFolders(TFormDialogs& dialogs, QWidget* owner)
    : QDialog(owner), Dialogs(dialogs), Context(dialogs.Context()) {
  setObjectName("frmBatchFolders");
  setWindowTitle("Create Multiple Folders");
  auto* layout = new QVBoxLayout(this);
  auto* categoryRow = new QHBoxLayout;
  categoryRow->addWidget(new QLabel("Name category", this));
  cboCategory = new TQSComboBox(this);
  cboCategory->setObjectName("cboCategory");
  categoryRow->addWidget(cboCategory, 1);
  layout->addLayout(categoryRow);

  auto* lists = new QGridLayout;
  lists->addWidget(new QLabel("Available label names", this), 0, 0);
  lists->addWidget(new QLabel("Create folders for", this), 0, 2);
  lstSource = NameList("lstSource", this);
  lstDestination = NameList("lstDestination", this);
  lists->addWidget(lstSource, 1, 0);
  lists->addWidget(lstDestination, 1, 2);
  auto* moves = new QVBoxLayout;
  IncludeBtn = FormButton("IncludeBtn", ">", this);
  IncAllBtn = FormButton("IncAllBtn", ">>", this);
  ExcludeBtn = FormButton("ExcludeBtn", "<", this);
  ExAllBtn = FormButton("ExAllBtn", "<<", this);
  moves->addStretch();
  for (QPushButton* b : {IncludeBtn, IncAllBtn, ExcludeBtn, ExAllBtn}) moves->addWidget(b);
  moves->addStretch();
  lists->addLayout(moves, 1, 1);
  layout->addLayout(lists, 1);

  auto* group = new QGroupBox(" For all folders created ", this);
  auto* grid = new QGridLayout(group);
  AddComboRow(*grid, 0, "Folder period", cboPeriod, "cboPeriod", spdPeriod, "spdPeriod", "New &Period");
  AddComboRow(*grid, 1, "Document type", cboDocType, "cboDocType", spdDocType, "spdDocType", "New &Type");
  AddComboRow(*grid, 2, "Document category", cboDocCategory, "cboDocCategory", spdDocCategory, "spdDocCategory",
              "New C&ategory");
  chkPrintFolders = new QCheckBox("Print folder labels", group);
  chkPrintFolders->setObjectName("chkPrintFolders");
  grid->addWidget(chkPrintFolders, 3, 1);
  layout->addWidget(group);

  QHBoxLayout* buttons = OkCancelHelpRow(this, cmdOK, cmdCancel, cmdHelp);
  layout->addLayout(buttons);

  // Wraps a member handler so that exceptions end in RunGuarded instead of escaping into Qt's
  // event loop. The inner lambda takes no arguments, which lets it serve signals that carry an
  // index, a checked state or a list item.
  const auto guarded = [this](void (TfrmBatchFolders::*handler)()) {
    return [this, handler] { RunGuarded(Context.Ui, [this, handler] { (this->*handler)(); }); };
  };
  connect(cboCategory, &QComboBox::activated, this, guarded(&TfrmBatchFolders::cboCategoryChange));
  connect(IncludeBtn, &QPushButton::clicked, this, guarded(&TfrmBatchFolders::IncludeBtnClick));
  connect(IncAllBtn, &QPushButton::clicked, this, guarded(&TfrmBatchFolders::IncAllBtnClick));
  connect(ExcludeBtn, &QPushButton::clicked, this, guarded(&TfrmBatchFolders::ExcludeBtnClick));
  connect(ExAllBtn, &QPushButton::clicked, this, guarded(&TfrmBatchFolders::ExAllBtnClick));
  connect(lstSource, &QListWidget::itemDoubleClicked, this, guarded(&TfrmBatchFolders::IncludeBtnClick));
  connect(lstDestination, &QListWidget::itemDoubleClicked, this, guarded(&TfrmBatchFolders::ExcludeBtnClick));
  connect(cboDocType, &QComboBox::activated, this, guarded(&TfrmBatchFolders::cboDocTypeClick));
  connect(spdPeriod, &QPushButton::clicked, this, guarded(&TfrmBatchFolders::spdPeriodClick));
  connect(spdDocType, &QPushButton::clicked, this, guarded(&TfrmBatchFolders::spdDocTypeClick));
  connect(spdDocCategory, &QPushButton::clicked, this, guarded(&TfrmBatchFolders::spdDocCategoryClick));
  connect(cmdOK, &QPushButton::clicked, this, guarded(&TfrmBatchFolders::cmdOKClick));
  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(cmdHelp, &QPushButton::clicked, this, [this] { Context.Ui.OpenHelp(296000); });

  FillCombo(*cboCategory, FillLabelCategoryList(Context, false, true, 0), "<All Categories>");
  cboCategory->setCurrentIndex(0);
  FillCombo(*cboPeriod, FillPeriodList(Context, false, true, 0), "<Unknown Period>");
  cboPeriod->setCurrentIndex(0);
  FillCombo(*cboDocCategory, FillDocCategoryList(Context, false, true, 0), "<No Document Category>");
  cboDocCategory->setCurrentIndex(0);
  FillCombo(*cboDocType, FillDocTypeList(Context, false, true, 0, -1), "<Unassigned Document Type>");
  cboDocType->setCurrentIndex(0);
  // Made before the user can pick a type, because cboDocTypeClick and cmdOKClick use it without a
  // null check.
  ChosenType = std::make_unique<TDocTypeRecClass>(Context);
  // A read-only user can look through the lists but can neither create folders nor add reference
  // rows.
  if (Context.State.AccessRights == ReadOnlyAccessRights) {
    for (QPushButton* b : {cmdOK, spdPeriod, spdDocType, spdDocCategory}) b->setEnabled(false);
  }
  LoadLists();
}

// Defined here, where the document type class is complete, as destroying the ChosenType pointer
// needs its full definition.
TfrmBatchFolders::~TfrmBatchFolders() = default;

void TfrmBatchFolders::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Clears the busy cursor on the first showing alone; showing the dialog again later leaves the
  // cursor as it is.
  if (!Activated) {
    Activated = true;
    Context.Ui.SetBusyCursor(false);
  }
}

// Refills the source from the current category and empties the destination as well, so names
// already picked are dropped when the category changes. Each item carries its label ID in
// UserRole, which CreateFolders reads back.
void TfrmBatchFolders::LoadLists() {
  lstDestination->clear();
  lstSource->clear();
  for (const TListRow& name : FillLabelNameList(Context, false, true, CategoryFilter)) {
    auto* item = new QListWidgetItem(Q(name.Text));
    item->setData(Qt::UserRole, name.ID);
    lstSource->addItem(item);
  }
  UpdateButtons();
}

void TfrmBatchFolders::cboCategoryChange() {
  TBusyCursor busy(Context.Ui);
  // A negative ID, as for no selection, becomes 0 before it is used as the filter.
  CategoryFilter = std::max(0, SelectedID(*cboCategory));
  LoadLists();
}

void TfrmBatchFolders::UpdateButtons() {
  TListMoveButtons{IncludeBtn, IncAllBtn, ExcludeBtn, ExAllBtn}.Update(*lstSource, *lstDestination, false);
}

// MoveListRows answers the row to select next in the list the names left, so repeated clicks can
// move one name after another. The buttons are updated last, once both lists and their selections
// are settled.
void TfrmBatchFolders::Move(TQSListBox* from, TQSListBox* to, bool all) {
  // After moving everything the emptied list keeps the focus, with nothing
  // selected on either side.
  SelectOnlyRow(*from, MoveListRows(*from, *to, all));
  to->clearSelection();
  UpdateButtons();
}

void TfrmBatchFolders::IncludeBtnClick() { Move(lstSource, lstDestination, false); }
void TfrmBatchFolders::IncAllBtnClick() { Move(lstSource, lstDestination, true); }
void TfrmBatchFolders::ExcludeBtnClick() { Move(lstDestination, lstSource, false); }
void TfrmBatchFolders::ExAllBtnClick() { Move(lstDestination, lstSource, true); }

// Picking a type proposes the category assigned to it; the user may still choose another, and
// cmdOKClick then asks. ChosenType keeps the loaded type for that comparison.
void TfrmBatchFolders::cboDocTypeClick() {
  try {
    ChosenType->SetDocTypeID(std::max(0, SelectedID(*cboDocType)));
    ChosenType->Load();
    SelectText(*cboDocCategory,
               ChosenType->DocCategoryID <= 0 ? std::string("<No Document Category>") : ChosenType->GetCategoryDesc());
    // The type's category may be absent from the combo; the first entry then stands in, so the
    // combo is not left without a selection.
    if (cboDocCategory->currentIndex() < 0) cboDocCategory->setCurrentIndex(0);
  } catch (const std::exception&) {
    cboDocCategory->setCurrentIndex(0);
  }
}

void TfrmBatchFolders::spdPeriodClick() {
  TReferenceFormFlags flags;
  // Nothing made gives an empty result and the combo stays as it was; otherwise the pair holds the
  // new ID first and its text second.
  if (const auto made = NewReference<TPeriodRecClass>(Dialogs, Context, flags))
    InsertSorted(*cboPeriod, made->second, made->first);
}

void TfrmBatchFolders::spdDocTypeClick() {
  TReferenceFormFlags flags;
  if (const auto made = NewReference<TDocTypeRecClass>(Dialogs, Context, flags))
    InsertSorted(*cboDocType, made->second, made->first);
}

void TfrmBatchFolders::spdDocCategoryClick() {
  TReferenceFormFlags flags;
  if (const auto made = NewReference<TDocCategoryRecClass>(Dialogs, Context, flags))
    InsertSorted(*cboDocCategory, made->second, made->first);
}

// --- OK

void TfrmBatchFolders::cmdOKClick() {
  // The button is disabled for read-only users, and this stops the handler too if it is reached
  // some other way.
  if (!cmdOK->isEnabled()) return;
  // Set before the checks because CreateFolders reads it to decide on printing; each refusal below
  // puts it back to mrNone.
  ModalResult = mrOk;
  // An index below 0 means no selection at all. The first entry, "<Unknown Period>", has index 0
  // and is accepted.
  if (cboPeriod->currentIndex() < 0) {
    ShowInformation(Context.Ui, "Folder Period required", "Please select the Folder Period for these new Folders.");
    cboPeriod->setFocus();
    ModalResult = mrNone;
    return;
  }
  if (cboDocType->currentIndex() < 0) {
    ShowInformation(Context.Ui, "Document Type required", "Please select the Document Type for these new Folders.");
    cboDocType->setFocus();
    ModalResult = mrNone;
    return;
  }
  // Asks when the chosen category differs from the type's own, for example a type assigned to
  // category 3 used with category 5. With no type loaded there is nothing to compare. Any answer
  // but Yes returns to the category.
  if (ChosenType->ID > 0 && SelectedID(*cboDocCategory) != ChosenType->DocCategoryID &&
      Context.Ui.ShowMessageDialog("Combine Document Type and Category ?",
                                   "The Document Type you have selected is not assigned to the Document Category you "
                                   "have selected.  Are you sure you want to use this Document Type and Category "
                                   "combination for these folders?",
                                   mkConfirmation, mbYes | mbNo, 0) != mrYes) {
    cboDocCategory->setFocus();
    ModalResult = mrNone;
    return;
  }
  // A failure that ends the run is shown; the dialog closes with OK all the
  // same, as the groups committed before it stay and the list shows them.
  bool ended = false;
  RunGuarded(Context.Ui, [this, &ended] {
    CreateFolders();
    ended = true;
  });
  // Also covers an exception thrown after the loop, while the skipped names are shown or the
  // labels printed, when ModalResult may already be mrNone.
  if (!ended) ModalResult = mrOk;
  if (ModalResult != mrNone) done(ModalResult);
}

bool TfrmBatchFolders::CreateFolders() {
  TBusyCursor busy(Context.Ui);
  // Entries without a real ID are stored as 0, so no negative ID reaches the folders.
  const std::int32_t periodID = std::max(0, SelectedID(*cboPeriod));
  const std::int32_t typeID = std::max(0, SelectedID(*cboDocType));
  const std::int32_t categoryID = std::max(0, SelectedID(*cboDocCategory));
  const std::string& user = Context.State.CurrentUser;
  const int count = lstDestination->count();
  std::unique_ptr<TProgressWindow> progress;
  // Small runs go without a progress window: 20 names show none, 21 do. The pointer stays null
  // then, hence the check before each step.
  if (count > 20) {
    progress = Context.Ui.ShowProgress(" Creating File Folders...", count);
    progress->SetMax(count);
    progress->SetMessage(" Creating File Folders...");
  }
  std::vector<TNameSelectEntry> skipped;
  std::vector<TFolderLabelEntry> printed;
  bool completed = false;
  {
    // Declared before group, so it outlives every transaction of the run, also when an exception
    // unwinds.
    TFlushSuspension flushing(Context.Data);
    std::unique_ptr<TTransactionScope> group;
    try {
      TFolderRecClass folder(Context);
      for (int i = 0; i < count; ++i) {
        // Starts a new transaction at rows 0, GroupSize, 2 * GroupSize and so on, after committing
        // the one before; at row 0 there is none yet.
        if (i % GroupSize == 0) {
          if (group) group->Commit();
          // The old scope must end before the next begins. Assigning the new one directly would
          // construct it while the old one was still alive.
          group.reset();
          group = std::make_unique<TTransactionScope>(*Context.Data.CartaveloDB);
        }
        const QListWidgetItem* name = lstDestination->item(i);
        const std::int32_t labelID = name->data(Qt::UserRole).toInt();
        // One folder object serves the whole run; going back to ID 0 and loading again keeps the
        // previous name's folder from being saved over.
        folder.FolderID = 0;
        folder.Load();
        folder.Lock(user);
        folder.SetDocTypeID(typeID);
        folder.SetDocCategoryID(categoryID);
        folder.SetPeriodID(periodID);
        auto content = std::make_unique<TFolderContentRecClass>(Context);
        content->SetFolderID(0);
        content->SetLabelID(labelID);
        content->SetPeriodID(periodID);
        content->SetDocTypeID(typeID);
        content->SetDocCategoryID(categoryID);
        // The folder takes ownership here, so the content is filled in first; the local pointer is
        // empty afterwards.
        folder.Contents.Add(std::move(content));
        try {
          if (folder.Save(user)) {
            if (chkPrintFolders->isChecked()) {
              // Builds the label text from name, period and type, such as "Adams - 2023 Invoice".
              printed.push_back(
                  {S(name->text()) + " - " + S(cboPeriod->currentText()) + " " + S(cboDocType->currentText()),
                   folder.FolderID});
            }
          } else {
            // The save told the user why; its row must not stay in the group.
            folder.DropUnsaved();
          }
        } catch (const EDupFolderContentError&) {
          folder.DropUnsaved();
          // A duplicate does not end the run: the name is remembered for the message below and the
          // loop goes on to the next.
          skipped.push_back({S(name->text()), labelID});
        }
        if (progress) progress->Step();
      }
      progress.reset();
      // Commits the last group, full or not. With an empty destination list no group was opened,
      // and the run completes without creating anything.
      if (group) group->Commit();
      completed = true;
    } catch (...) {
      // The group at work is rolled back as its scope ends; groups committed
      // before stay. The run ends without a message of its own, as the
      // folder's save shows what it handles itself.
      progress.reset();
      group.reset();
      ModalResult = mrOk;
      throw;
    }
  }
  if (!skipped.empty()) {
    ShowInformation(Context.Ui, "Duplication File Folders",
                    "The Batch Folder process did not create folders for the following label names because a folder "
                    "already exists for the Label Name, Period, and Document Type selected.");
    // Mode 1 shows the skipped names; its answer is not used.
    Dialogs.NameSelect(1, skipped);
    ModalResult = mrNone;
  }
  // A run with skipped names has ModalResult at mrNone by now, so labels are printed after a run
  // without duplicates.
  if (chkPrintFolders->isChecked() && ModalResult == mrOk) {
    Dialogs.PrintFolderLabels(printed, {periodID, typeID, 0});
  }
  return completed;
}

}  // namespace cartavelo
