/*
 * Walks the program's windows one named stop at a time and hands each to a visitor. Visit looks
 * the name up in TourStops, gives the visitor to the dialog factory and the UI services, and calls
 * the stop's function. That function either builds a window and visits it itself, or queues what
 * it expects and opens the form the way the program does; the replaced modal loops then take the
 * queue's front instead of waiting for a user. The stops share one TGuide, and some change the
 * sample office, so their order in the table matters.
 */
#include "app/ui/tools/WindowTour.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <deque>
#include <utility>

#include "app/data/AppState.h"
#include "app/data/TFolder.h"
#include "app/data/TPrefer.h"
#include "app/data/TStorageBox.h"
#include "app/data/TStorageBoxAudit.h"
#include "app/data/forms/DBProgress.h"
#include "app/data/forms/NewDBDlg.h"
#include "app/data/forms/SelectFolder.h"
#include "app/output/labels/PluginUpdates.h"
#include "app/output/transfer/EICommon.h"
#include "app/ui/app/OpeningScreen.h"
#include "app/ui/app/Splash.h"
#include "app/ui/boxes/DlgDestroyFolders.h"
#include "app/ui/boxes/StorageBoxRec.h"
#include "app/ui/checkout/CheckOutIn.h"
#include "app/ui/folders/BatchFolders.h"
#include "app/ui/folders/FolderDialogs.h"
#include "app/ui/folders/FolderFilter.h"
#include "app/ui/folders/FolderRec.h"
#include "app/ui/folders/FolderSearch.h"
#include "app/ui/folders/FolderWizard.h"
#include "app/ui/labels/PrintLabels.h"
#include "app/ui/labels/SelectName.h"
#include "app/ui/lists/Folders.h"
#include "app/ui/lists/ListDialogs.h"
#include "app/ui/lists/ReferenceLists.h"
#include "app/ui/lists/UnDelete.h"
#include "app/ui/main/MainActions.h"
#include "app/ui/main/MainWindow.h"
#include "app/ui/main/ProgramDialogs.h"
#include "app/ui/report/QSFormPreview.h"
#include "app/ui/report/QSFormSetup.h"
#include "app/ui/report/QSFormStatus.h"
#include "app/ui/report/forms/ReportSelect.h"
#include "app/ui/tools/ShotSupport.h"
#include "app/ui/transfer/ExportWizard.h"
#include "app/ui/transfer/ImportWizard.h"
#include "app/ui/transfer/TransferForms.h"
#include "app/ui/widgets/DateEdit.h"
#include "app/ui/widgets/PickDate.h"
#include "app/ui/widgets/QSCombo.h"
#include "engine/lib/DateTime.h"
#include "platform/report/ReportWriter.h"

namespace cartavelo {

namespace {

// What a form does when the factory runs it modally: it is looked at under
// a name, or handed to a step that brings it into its states and looks at
// each (and may open the forms it opens).
struct TModalStep {
  std::string Name;
  std::function<void(QDialog&)> Inside;
};

// The factory with its modal loop replaced: each form it runs takes the next
// expected step; a form nobody expects (the tip of the day at the main
// window's start) is closed unseen.
class TTourDialogs : public TProgramDialogs {
 public:
  using TProgramDialogs::TProgramDialogs;

  // Never waits for input. The answer is Rejected in each case, so the code that opened the form
  // goes on as if the user had cancelled it.
  int RunModal(QDialog& form) override {
    if (Steps.empty()) return QDialog::Rejected;
    TModalStep step = std::move(Steps.front());
    // The step leaves the queue before it runs, because Inside may queue and open a further form:
    // for a reference list the nested call must find the record form's step at the front, not the
    // list's own.
    Steps.pop_front();
    if (step.Inside)
      step.Inside(form);
    else
      Visitor(form, step.Name);
    return QDialog::Rejected;
  }
  // A printer is offered, so that the forms show their Print buttons.
  bool CanPrint() override { return true; }

  // Call before opening the form. Steps are taken in the order they were queued, whatever form
  // comes, so a form that opens unexpectedly would use up the next one's step.
  void Expect(std::string name, std::function<void(QDialog&)> inside = {}) {
    Steps.push_back({std::move(name), std::move(inside)});
  }

  TWindowVisitor Visitor;
  std::deque<TModalStep> Steps;
};

// The first box of the grid the test accepts; 0 when none does.
template <class TTest>
std::int32_t FirstBox(const TDataContext& context, TTest test) {
  for (const TGridRow& row : FillStorageBoxGrid(context).Rows) {
    TStorageBoxRecClass box(context);
    box.BoxID = row.ID;
    box.Load();
    if (test(box)) return box.BoxID;
  }
  return 0;
}

// A few pages of a box list, as the preview shows a printout.
report::TReportDocument PreviewDocument() {
  report::TFixedFontMetrics metrics;
  report::TReportWriter writer(metrics);
  writer.SetMargins(0.5, 0.5, 0.5, 0.5);
  writer.BeginDoc();
  for (int page = 1; page <= 3; ++page) {
    if (page > 1) writer.NewPage();
    writer.SetFont("Arial", 14);
    writer.PrintLn("Storage Box List");
    writer.SetFont("Arial", 10);
    for (int line = 1; line <= 20; ++line)
      writer.PrintLn("BX-" + std::to_string(page * 100 + line) + "  Accounts payable");
  }
  return writer.EndDoc();
}

// Picks an entry as a user would. Setting the index does not emit activated, so the signal is sent
// by hand for handlers tied to it; a text that is not in the list gives index -1.
void Choose(QComboBox* combo, const char* text) {
  combo->setCurrentIndex(combo->findText(text));
  emit combo->activated(combo->currentIndex());
}

}  // namespace

// The counterpart of the factory's loop for dialogs run through the UI services, such as messages.
// A dialog nobody expects, or one that comes before a visitor is set, is rejected unseen.
int TTourUiServices::RunModal(QDialog& dialog) {
  if (Expected.empty() || !Visitor) return QDialog::Rejected;
  // Copied, because the erase on the next line destroys the string it came from.
  const std::string name = Expected.front();
  Expected.erase(Expected.begin());
  Visitor(dialog, name);
  return QDialog::Rejected;
}

// What the stops have in common: the office, the factory with its queue, the sample boxes and a
// folder for scratch files. It lives as long as the tour, so what one stop changes here the later
// ones see.
class TWindowTour::TGuide {
 public:
  TGuide(TSampleOffice& office, TTourUiServices& ui, std::string scratch)
      : Office(office), Ui(ui), Context(office.Context()), Dialogs(ui), Scratch(std::move(scratch)) {
    Dialogs.BindContext(Context);
    // The three tests exclude one another, so no box serves two roles. Stored must hold at least
    // three folders, and an id remains 0 when no box fits.
    Stored = FirstBox(Context, [](TStorageBoxRecClass& box) {
      return box.DateShreaded == 0 && box.GetOpenCheckOut() == nullptr && box.GetContentCount() >= 3;
    });
    Destroyed = FirstBox(Context, [](TStorageBoxRecClass& box) { return box.DateShreaded != 0; });
    Out = FirstBox(Context,
                   [](TStorageBoxRecClass& box) { return box.DateShreaded == 0 && box.GetOpenCheckOut() != nullptr; });
  }

  // A box of the office loaded (and locked, for the forms that edit).
  struct TBox {
    // An id of 0 skips the load and leaves the record as constructed, which is how the new-box
    // form gets its box.
    TBox(const TDataContext& context, std::int32_t id, bool lock) : Record(context), Locked(lock) {
      Record.BoxID = id;
      if (id != 0) Record.Load();
      if (Locked) Record.Lock(AppState().CurrentUser);
    }
    // Releases the lock when the block ends, so a stop need not do it on each way out.
    ~TBox() {
      if (Locked) Record.Unlock(AppState().CurrentUser);
    }
    TStorageBoxRecClass Record;
    bool Locked;
  };

  TSampleOffice& Office;
  TTourUiServices& Ui;
  const TDataContext Context;
  TTourDialogs Dialogs;
  // Prefix for file names, appended without a separator, so it has to end with a slash.
  std::string Scratch;
  std::int32_t Stored = 0, Destroyed = 0, Out = 0;
  // Keeps a second visit of the undelete stop from deleting more records.
  bool RecordsDeleted = false;
};

namespace {

using TGuide = TWindowTour::TGuide;

struct TStop {
  const char* Name;
  void (*Take)(TGuide& guide, const TWindowVisitor& visit);
};

void OpeningScreen(TGuide& guide, const TWindowVisitor& visit) {
  TfrmOpeningScreen opening(guide.Ui, "/srv/cartavelo/Data");
  visit(opening, "opening-screen.png");
}

void Splash(TGuide& guide, const TWindowVisitor& visit) {
  TfrmSplash splash(guide.Ui);
  visit(splash, "splash.png");
}

// The usual way of a stop with a factory form: name the picture, then open the form as the program
// does. The factory's RunModal passes it to the visitor, so the visit parameter is not needed
// here.
void About(TGuide& guide, const TWindowVisitor&) {
  guide.Dialogs.Expect("about-box.png");
  ShowAbout(guide.Dialogs);
}

void DateControls(TGuide&, const TWindowVisitor& visit) {
  QWidget window;
  window.setWindowTitle("Date edit");
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel("Storage date:", &window));
  auto* date = new TDateEdit(&window);
  brisel::TDateTime value = 0;
  if (brisel::TryEncodeDate(2026, 7, 4, value)) date->SetDate(value);
  layout->addWidget(date);
  visit(window, "date-edit.png");
  TfrmPickDate picker("mm/dd/yyyy");
  // Written in the order the picker was constructed with, so it means July 4, the same day the
  // edit is given.
  picker.DateText = "07/04/2026";
  visit(picker, "date-picker.png");
}

void DataFolderDialogs(TGuide& guide, const TWindowVisitor& visit) {
  TfrmNewDBDlg newDatabase(guide.Ui);
  visit(newDatabase, "new-database.png");
  TfrmSelectFolder select(guide.Ui);
  visit(select, "select-folder.png");
  TfrmDBProgress progress(guide.Context);
  visit(progress, "backup-progress.png");
}

void MainWindow(TGuide& guide, const TWindowVisitor& visit) {
  TfrmMain window(guide.Office.Module, guide.Office.Deleted, guide.Ui, &guide.Dialogs);
  window.RestorePlacement("");
  window.FirstActivation();
  // The timer's work is run at once instead of waiting for it. A form it opens through the factory
  // finds no step queued and is closed unseen.
  window.TimerTimer();
  // Styles 0 to 3 give four pictures. LayoutToolBar applies the new style, so it comes between the
  // setting and the picture.
  for (std::uint8_t style = 0; style < 4; ++style) {
    window.Settings.ToolBarStyle = style;
    window.LayoutToolBar();
    visit(window, "main-window-style-" + std::to_string(style) + ".png");
  }
  // Wider than it opens: the grid's last column takes the room.
  window.resize(1100, window.height());
  visit(window, "main-window-wide.png");
}

void Options(TGuide& guide, const TWindowVisitor&) {
  guide.Dialogs.Expect("options.png");
  TInterfaceSettings settings;
  guide.Dialogs.Options(guide.Context, settings);
}

void Tips(TGuide& guide, const TWindowVisitor&) {
  guide.Dialogs.Expect("tips.png");
  guide.Dialogs.Tips(guide.Context);
}

void ExportWizard(TGuide& guide, const TWindowVisitor& visit) {
  // The step runs inside OpenExportWizard below, while visit and guide are still alive, which is
  // why it may capture them by reference.
  guide.Dialogs.Expect("", [&](QDialog& form) {
    // The cast to a reference throws std::bad_cast if the factory opens another form, so a wrong
    // queue order does not end in a picture under the wrong name.
    auto& wizard = dynamic_cast<TfrmExport&>(form);
    const auto page = [&](int n) { visit(wizard, "export-wizard-" + std::to_string(n) + ".png"); };
    page(0);
    wizard.cmdNextClick();
    Choose(wizard.cboDataType, "File Folder Details");
    page(1);
    wizard.cmdNextClick();
    Choose(wizard.cboFileType, "Delimited Text");
    // Only entered in the field: the steps stop at page 5 and no further click is made.
    wizard.txtExportFile->setText(QString::fromStdString(guide.Scratch + "folders.txt"));
    page(2);
    wizard.cmdNextClick();
    wizard.spdSelectClick(true);
    page(3);
    wizard.cmdNextClick();
    Choose(wizard.cboFilterFields, "Folder Name");
    wizard.txtStartValue->setText("A");
    wizard.txtEndValue->setText("C");
    wizard.spdFilterClick();
    page(4);
    wizard.cmdNextClick();
    page(5);
  });
  OpenExportWizard(guide.Dialogs, guide.Dialogs.Context(), TransferPluginFolder());
}

void ImportWizard(TGuide& guide, const TWindowVisitor& visit) {
  const QString names = QString::fromStdString(guide.Scratch + "names.csv");
  QFile file(names);
  // A header and two records. The file has to be written and closed before the wizard opens it, as
  // closing flushes the buffered text.
  if (file.open(QIODevice::WriteOnly))
    file.write("Code,Name,City\r\n1,Acme Supply,Denver\r\n2,Baker & Sons,Austin\r\n");
  file.close();
  guide.Dialogs.Expect("", [&](QDialog& form) {
    auto& wizard = dynamic_cast<TfrmImport&>(form);
    const auto page = [&](int n) { visit(wizard, "import-wizard-" + std::to_string(n) + ".png"); };
    page(0);
    wizard.cmdNextClick();
    Choose(wizard.cboFileType, "CSV (Comma Delimited)");
    wizard.txtImportFile->setText(names);
    page(1);
    wizard.cmdNextClick();
    // Makes the second row of the field map current, counted from 0, so the page is shown with a
    // row chosen.
    wizard.grdFieldMap->setCurrentCell(1, 0);
    page(2);
    wizard.cmdNextClick();
    page(3);
  });
  guide.Dialogs.ImportWizard();
}

// A reference list, and the record form its Edit opens on the first row.
void ReferenceList(TGuide& guide, const TWindowVisitor& visit, TReferenceListKind kind, const std::string& name) {
  guide.Dialogs.Expect("", [&](QDialog& form) {
    auto& list = dynamic_cast<TfrmReferenceList&>(form);
    list.show();
    list.FormActivate();
    visit(list, "list-" + name + ".png");
    list.SetCurrentRow(0);
    // Queued only now, just before the click that opens the form. The outer step is already off
    // the queue, so this one is at the front when the nested RunModal looks.
    guide.Dialogs.Expect("record-" + name + ".png");
    list.spdRecClick(false);
  });
  OpenReferenceList(guide.Dialogs, kind);
}

// Turns a kind and a name into a function of the signature TStop wants, one instance per list.
template <TReferenceListKind Kind, const char* Name>
void ReferenceListStop(TGuide& guide, const TWindowVisitor& visit) {
  ReferenceList(guide, visit, Kind, Name);
}

// Named arrays, since a string literal cannot be a template argument. The text becomes part of the
// picture names: LabelCategories gives list-LabelCategories.png and record-LabelCategories.png.
constexpr char LabelCategories[] = "LabelCategories";
constexpr char DocTypes[] = "DocTypes";
constexpr char DocCategories[] = "DocCategories";
constexpr char BoxLocations[] = "BoxLocations";
constexpr char LabelNames[] = "LabelNames";
constexpr char Periods[] = "Periods";
constexpr char Users[] = "Users";

void FolderList(TGuide& guide, const TWindowVisitor& visit) {
  guide.Dialogs.Expect("", [&](QDialog& form) {
    auto& folders = dynamic_cast<TfrmFolders&>(form);
    folders.show();
    folders.FormActivate();
    visit(folders, "list-Folders.png");
    // A plain press on row 2, one with Shift on row 5 and one with Ctrl on row 8, counted from 0,
    // so that the picture shows marked rows.
    folders.RowPressed(2, Qt::LeftButton, Qt::NoModifier);
    folders.RowPressed(5, Qt::LeftButton, Qt::ShiftModifier);
    folders.RowPressed(8, Qt::LeftButton, Qt::ControlModifier);
    visit(folders, "list-Folders-marked.png");
  });
  OpenFolderList(guide.Dialogs);
}

// The first folder of the search rows that the test accepts.
template <class TTest>
std::int32_t FirstFolder(const TGridFill& rows, TTest test) {
  for (const TGridRow& row : rows.Rows)
    if (test(row)) return row.ID;
  // Unlike FirstBox, falls back to the first row when no row passes, and to 0 when there are no
  // rows.
  return rows.Rows.empty() ? 0 : rows.Rows.front().ID;
}

void FolderForm(TGuide& guide, const TWindowVisitor&) {
  const TDataContext& context = guide.Context;
  const TGridFill all = FillFolderSearchGrid(context, "", SearchByFolder, 0, 0, 0, "Contain");
  // The lock spans the whole run of the form: FolderRecord returns once the visitor is done, and
  // the record is unlocked after that.
  const auto show = [&](std::int32_t id, const char* name) {
    TFolderRecClass record(context);
    record.FolderID = id;
    record.Load();
    record.Lock(AppState().CurrentUser);
    guide.Dialogs.Expect(name);
    guide.Dialogs.FolderRecord(record);
    record.Unlock(AppState().CurrentUser);
  };
  show(FirstFolder(all,
                   [&](const TGridRow& row) {
                     TFolderRecClass record(context);
                     record.FolderID = row.ID;
                     record.Load();
                     return record.Contents.GetCount() > 1 && row.Cells[6] == "N";
                   }),
       "folder-form.png");
  show(FirstFolder(all, [](const TGridRow& row) { return row.Cells[6] == "Y"; }), "folder-form-destroyed.png");
}

void FolderSearch(TGuide& guide, const TWindowVisitor& visit) {
  guide.Dialogs.Expect("", [&](QDialog& form) {
    auto& search = dynamic_cast<TfrmFolderSearch&>(form);
    visit(search, "folder-search.png");
    // Shown again because a visitor may have hidden the window after the first picture, as
    // SavePicture does.
    search.show();
    search.chkName->click();
    search.cboSearchBy->setCurrentIndex(search.cboSearchBy->findText("Label Name"));
    search.cboSearchByChange();
    search.txtName->setText("an");
    search.cmdSearchClick();
    visit(search, "folder-search-results.png");
  });
  ShowFolderSearch(guide.Dialogs);
}

void BatchFolders(TGuide& guide, const TWindowVisitor& visit) {
  guide.Dialogs.Expect("", [&](QDialog& form) {
    auto& batch = dynamic_cast<TfrmBatchFolders&>(form);
    for (int row = 0; row < 6 && row < batch.lstSource->count(); row += 2)
      batch.lstSource->item(row)->setSelected(true);
    batch.IncludeBtnClick();
    batch.chkPrintFolders->setChecked(true);
    visit(batch, "batch-folders.png");
  });
  guide.Dialogs.BatchFolders();
}

void FolderWizard(TGuide& guide, const TWindowVisitor& visit) {
  guide.Dialogs.Expect("", [&](QDialog& form) {
    auto& wizard = dynamic_cast<TfrmFolderWizard&>(form);
    visit(wizard, "folder-wizard-0.png");
    wizard.show();
    wizard.cmdNextClick();
    if (wizard.cboLabelName->count() > 0) TfrmFolderWizard::PickListed(*wizard.cboLabelName, 0);
    visit(wizard, "folder-wizard-1.png");
    // Five clicks for pages 2 to 6; with the two pictures above this gives seven, numbered 0 to 6.
    for (int page = 2; page < 7; ++page) {
      wizard.cmdNextClick();
      visit(wizard, "folder-wizard-" + std::to_string(page) + ".png");
    }
  });
  ShowFolderWizard(guide.Dialogs);
}

void StorageBox(TGuide& guide, const TWindowVisitor&) {
  {
    // Id 0 is a new box. The inner block ends its lock before the stored box is loaded.
    TGuide::TBox box(guide.Context, 0, true);
    guide.Dialogs.Expect("storage-box-new.png");
    guide.Dialogs.StorageBox(box.Record);
  }
  TGuide::TBox box(guide.Context, guide.Stored, true);
  guide.Dialogs.Expect("", [&](QDialog& form) {
    auto& boxForm = dynamic_cast<TfrmStorageBox&>(form);
    // Filtered on the period of the first folder in no box.
    const std::vector<TFolderListRow> unboxed = FillFolderList(guide.Context, 0, 0, true, 0);
    if (!unboxed.empty()) {
      TFolderRecClass first(guide.Context);
      first.FolderID = unboxed.front().Row.ID;
      first.Load();
      boxForm.Filter.PeriodID = first.PeriodID;
    }
    boxForm.RefillAvailable();
    guide.Dialogs.Visitor(boxForm, "storage-box-edit.png");
  });
  guide.Dialogs.StorageBox(box.Record);
}

void FolderFilter(TGuide& guide, const TWindowVisitor&) {
  guide.Dialogs.Expect("folder-filter.png");
  TFolderFilterIDs ids;
  guide.Dialogs.FolderFilter(ids);
}

void NameSelect(TGuide& guide, const TWindowVisitor&) {
  std::vector<TNameSelectEntry> names;
  guide.Dialogs.Expect("name-select.png");
  // The list is still empty here; the second call gets three entries and mode 2 for the picture of
  // duplicates.
  guide.Dialogs.NameSelect(0, names);
  names = {{"Acme Lumber", 0}, {"Baxter Hardware", 0}, {"Cole & Sons Roofing", 0}};
  guide.Dialogs.Expect("name-select-duplicates.png");
  guide.Dialogs.NameSelect(2, names);
}

void BoxDestroy(TGuide& guide, const TWindowVisitor&) {
  TGuide::TBox box(guide.Context, guide.Stored, false);
  guide.Dialogs.Expect("box-destroy.png");
  guide.Dialogs.BoxDestroy(box.Record);
}

void DestroyedBox(TGuide& guide, const TWindowVisitor&) {
  if (guide.Destroyed == 0) return;
  TGuide::TBox box(guide.Context, guide.Destroyed, true);
  guide.Dialogs.Expect("destroyed-box.png");
  guide.Dialogs.DestroyedBox(box.Record);
}

void DestroyFolders(TGuide& guide, const TWindowVisitor& visit) {
  TfrmDestroyFolders ask(guide.Dialogs.Context());
  ask.SetBoxName("Accounts payable");
  visit(ask, "destroy-folders.png");
}

void CheckOut(TGuide& guide, const TWindowVisitor&) {
  TStorageBoxAuditRecClass loan(guide.Context);
  loan.SetBoxID(guide.Stored);
  guide.Dialogs.Expect("", [&](QDialog& form) {
    auto& checkOut = dynamic_cast<TfrmCheckOutIn&>(form);
    checkOut.txtCheckedOutTo->setText("Dana Ortiz");
    guide.Dialogs.Visitor(checkOut, "check-out.png");
  });
  guide.Dialogs.CheckOutIn(loan, false);
}

void CheckIn(TGuide& guide, const TWindowVisitor&) {
  if (guide.Out == 0) return;
  TGuide::TBox box(guide.Context, guide.Out, false);
  TStorageBoxAuditRecClass loan(guide.Context);
  // The pointer can be followed because Out is set only for a box with an open check-out, and TBox
  // has loaded that box again.
  loan.ControlID = box.Record.GetOpenCheckOut()->ControlID;
  loan.Load();
  guide.Dialogs.Expect("check-in.png");
  guide.Dialogs.CheckOutIn(loan, true);
}

void UnDelete(TGuide& guide, const TWindowVisitor&) {
  // A few boxes and folders deleted, for the restore lists.
  const TDataContext& context = guide.Context;
  const std::string& user = AppState().CurrentUser;
  if (!guide.RecordsDeleted) {
    // Set before the loops, so the deletion is tried once per tour even when fewer than three
    // records could be deleted.
    guide.RecordsDeleted = true;
    int boxes = 0;
    for (const TGridRow& row : FillStorageBoxGrid(context).Rows) {
      // The boxes of the other stops are kept for them; once three are deleted the rest of the
      // rows are passed over.
      if (row.ID == guide.Stored || row.ID == guide.Destroyed || row.ID == guide.Out || boxes == 3) continue;
      TStorageBoxRecClass box(context);
      box.BoxID = row.ID;
      box.Load();
      // Counts only deletions that succeeded, and tries one only after the lock was obtained; a
      // box that fails is made up for by a later row.
      if (box.Lock(user) && box.Delete(user, false)) ++boxes;
    }
    int folders = 0;
    for (const TFolderListRow& row : FillFolderList(context, 0, 0, true, 0)) {
      if (folders == 3) break;
      TFolderRecClass record(context);
      record.FolderID = row.Row.ID;
      record.Load();
      if (record.Lock(user) && record.Delete(user, false)) ++folders;
    }
  }
  guide.Dialogs.Expect("undelete-boxes.png");
  guide.Dialogs.UnDelete('B');
  guide.Dialogs.Expect("undelete-folders.png");
  guide.Dialogs.UnDelete('F');
}

void ReportSelect(TGuide& guide, const TWindowVisitor&) {
  for (const char* key :
       {"StorageBoxContents", "StorageBoxLocation", "StorageBoxHistory", "FileFolders", "LabelNames"}) {
    // One window per key. The step captures key by reference, which works because OpenReportSelect
    // runs it before the loop moves on.
    guide.Dialogs.Expect("", [&](QDialog& form) {
      auto& select = dynamic_cast<TfrmReportSelect&>(form);
      select.show();
      if (select.lstSource->count() > 0) select.lstSource->item(0)->setSelected(true);
      select.IncludeBtnClick();
      guide.Dialogs.Visitor(select, std::string("report-select-") + key + ".png");
    });
    OpenReportSelect(guide.Dialogs, key);
  }
}

void ReportParameter(TGuide& guide, const TWindowVisitor&) {
  guide.Dialogs.Expect("report-parameter.png");
  OpenReportParameter(guide.Dialogs, "StorageBoxDestroy");
}

void FolderLabels(TGuide& guide, const TWindowVisitor&) {
  guide.Dialogs.Expect("", [&](QDialog& form) {
    auto& labels = dynamic_cast<TfrmPrintFolderLabels&>(form);
    labels.cboLabelSize->setCurrentIndex(0);
    labels.cboLabelSizeClick();
    guide.Dialogs.Visitor(labels, "print-folder-labels.png");
  });
  OpenFolderLabels(guide.Dialogs);
}

void BoxLabels(TGuide& guide, const TWindowVisitor&) {
  guide.Dialogs.Expect("print-box-labels.png");
  OpenBoxLabels(guide.Dialogs);
}

void LabelFormats(TGuide& guide, const TWindowVisitor& visit) {
  std::vector<TLabelUpdateRecClass> records(2);
  const auto describe = [](TLabelUpdateRecClass& record, const char* name, const char* type, const char* size,
                           const char* format) {
    record.Name = name;
    record.Type = type;
    record.Version = "1.0";
    record.Size = size;
    record.AddFormat(format);
  };
  describe(records[0], "AVSheet13.plg", "US", "1|x 2-5/8|", "5160 Address");
  describe(records[1], "AVSheet19.plg", "A4", "38.1 x 63.5 mm", "L7160 Address");
  TfrmLabelFormats formats(guide.Ui, records);
  visit(formats, "label-formats.png");
}

void ReportSetup(TGuide& guide, const TWindowVisitor& visit) {
  report::TPrintSettings settings;
  TQSSetupForm setup(guide.Ui, settings, 3, {}, {});
  setup.setWindowTitle("Report Setup");
  visit(setup, "report-setup.png");
}

void ReportStatus(TGuide&, const TWindowVisitor& visit) {
  TQSStatusForm status;
  status.Update(2);
  visit(status, "report-status.png");
  TfrmWait wait(TSaveFormat::Pdf);
  visit(wait, "report-wait.png");
}

void ReportPreview(TGuide& guide, const TWindowVisitor& visit) {
  // Declared before the preview that is built on it, so it is destroyed after it.
  const report::TReportDocument document = PreviewDocument();
  TQSPreviewForm preview(guide.Ui, document, {});
  preview.setWindowTitle("Report Preview");
  visit(preview, "report-preview.png");
}

// The question when the opening screen is not to show again: a long text
// with a folder on a line of its own.
void SkipOpeningScreen(TGuide& guide, const TWindowVisitor&) {
  TfrmOpeningScreen opening(guide.Ui, "/srv/cartavelo/Data");
  opening.chkDontShow->setChecked(true);
  // Goes to the UI services' queue, not the factory's, because the form was given the services to
  // ask through. It must be set before done, which raises the question.
  guide.Ui.Expected = {"message-skip-opening-screen.png"};
  opening.done(QDialog::Accepted);
}

// The start on a computer without a printer, as every later start of a
// user who has seen the tips.
void NoPrinter(TGuide& guide, const TWindowVisitor&) {
  // Saved into the sample office, so a main window opened later in the tour would find these
  // values too.
  for (const auto& [name, value] : {std::pair{"FirstTime", "N"}, std::pair{"ShowTips", "1"}}) {
    TPreferenceRecClass preference(guide.Context);
    preference.PreferID = name;
    preference.SetValue(value);
    preference.Save(guide.Context.State.CurrentUser);
  }
  TfrmMain window(guide.Office.Module, guide.Office.Deleted, guide.Ui, &guide.Dialogs);
  window.RestorePlacement("");
  window.FirstActivation();
  // Set between the activation and the timer call: TimerTimer is what shows the message, and it
  // has to find the flag set.
  window.Settings.PrinterMissing = true;
  guide.Ui.Expected = {"message-no-printer.png"};
  window.TimerTimer();
}

void NotAvailable(TGuide& guide, const TWindowVisitor&) {
  guide.Ui.Expected = {"message-not-available.png"};
  guide.Dialogs.NotAvailable();
}

// A caller that runs through Stops visits them in this order. The main window comes before
// message-no-printer, which saves preferences, and the box stops come before undelete, which
// deletes records. Names must be unique, as Visit takes the first match.
constexpr TStop TourStops[] = {
    {"opening-screen", OpeningScreen},
    {"splash", Splash},
    {"about-box", About},
    {"date-controls", DateControls},
    {"data-folder-dialogs", DataFolderDialogs},
    {"main-window", MainWindow},
    {"options", Options},
    {"tips", Tips},
    {"export-wizard", ExportWizard},
    {"import-wizard", ImportWizard},
    {"list-LabelCategories", ReferenceListStop<TReferenceListKind::LabelCategories, LabelCategories>},
    {"list-DocTypes", ReferenceListStop<TReferenceListKind::DocTypes, DocTypes>},
    {"list-DocCategories", ReferenceListStop<TReferenceListKind::DocCategories, DocCategories>},
    {"list-BoxLocations", ReferenceListStop<TReferenceListKind::BoxLocations, BoxLocations>},
    {"list-LabelNames", ReferenceListStop<TReferenceListKind::LabelNames, LabelNames>},
    {"list-Periods", ReferenceListStop<TReferenceListKind::Periods, Periods>},
    {"list-Users", ReferenceListStop<TReferenceListKind::Users, Users>},
    {"list-Folders", FolderList},
    {"folder-form", FolderForm},
    {"folder-search", FolderSearch},
    {"batch-folders", BatchFolders},
    {"folder-wizard", FolderWizard},
    {"storage-box", StorageBox},
    {"folder-filter", FolderFilter},
    {"name-select", NameSelect},
    {"box-destroy", BoxDestroy},
    {"destroyed-box", DestroyedBox},
    {"destroy-folders", DestroyFolders},
    {"check-out", CheckOut},
    {"check-in", CheckIn},
    {"undelete", UnDelete},
    {"report-select", ReportSelect},
    {"report-parameter", ReportParameter},
    {"print-folder-labels", FolderLabels},
    {"print-box-labels", BoxLabels},
    {"label-formats", LabelFormats},
    {"report-setup", ReportSetup},
    {"report-status", ReportStatus},
    {"report-preview", ReportPreview},
    {"message-not-available", NotAvailable},
    {"message-no-printer", NoPrinter},
    {"message-skip-opening-screen", SkipOpeningScreen},
};

}  // namespace

// Keeps the desktop font so that the destructor can put it back; in between, 10 points at a scale
// of 1.3 become 13.
TDesktopFontScale::TDesktopFontScale(double scale) : Desktop(QApplication::font()) {
  QFont grown = Desktop;
  grown.setPointSizeF(Desktop.pointSizeF() * scale);
  QApplication::setFont(grown);
}

TDesktopFontScale::~TDesktopFontScale() { QApplication::setFont(Desktop); }

void TDesktopFontScale::Show(QWidget& window) {
  window.show();
  // The layouts take the font's sizes, as they do before the first paint.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // Grows each side on its own and never shrinks one: 400 x 300 with a hint of 360 x 340 becomes
  // 400 x 340.
  window.resize(window.size().expandedTo(window.sizeHint()));
}

TWindowTour::TWindowTour(TSampleOffice& office, TTourUiServices& ui, std::string scratch)
    : Guide(std::make_unique<TGuide>(office, ui, std::move(scratch))) {}

// Defined here, where TGuide is complete, as the unique_ptr needs for deleting it.
TWindowTour::~TWindowTour() = default;

std::vector<std::string> TWindowTour::Stops() {
  std::vector<std::string> stops;
  for (const TStop& stop : TourStops) stops.emplace_back(stop.Name);
  return stops;
}

// The name is looked up from the front of the table; an unknown one visits nothing and is not
// reported.
void TWindowTour::Visit(std::string_view stop, const TWindowVisitor& visitor) {
  for (const TStop& known : TourStops) {
    if (stop != known.Name) continue;
    Guide->Dialogs.Visitor = visitor;
    Guide->Ui.Visitor = visitor;
    known.Take(*Guide, visitor);
    // What no form took belongs to this stop only.
    Guide->Dialogs.Steps.clear();
    Guide->Ui.Expected.clear();
    return;
  }
}

}  // namespace cartavelo
