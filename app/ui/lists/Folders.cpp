/*
 * Lists the file folders in a grid, narrowed by an optional filter, and opens, creates, deletes
 * and restores them. One Folder object serves the record window and both ways of deleting, so each
 * step sets its FolderID and loads it before use. Filter feeds both fills and the frame that marks
 * a filtered list. Changes go to the database first; Refill then reads the grid again, after which
 * a current row is chosen anew, because row numbers from before a refill no longer hold.
 */
#include "app/ui/lists/Folders.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QTableView>
#include <QToolButton>
#include <algorithm>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/DelDataMod.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/app/AppGlobals.h"
#include "app/ui/forms/FormDialogs.h"
#include "app/ui/models/GridModel.h"
#include "app/ui/widgets/QSHeaderDesign.h"

namespace cartavelo {

namespace {

// The order matters beyond the headings: DeleteMarked reads cells 0, 1 and 2 to name a folder in
// its message.
std::vector<TGridColumn> FolderColumns() {
  return {{"Folder Name", 189, TSortKind::Text, false},
          {"Period", 81, TSortKind::Text, false},
          {"Document Type", 119, TSortKind::Text, false},
          {"Document Category", 122, TSortKind::Text, false},
          {"", 10, TSortKind::Text, true},
          {"", 41, TSortKind::Text, true}};
}

// Rows the grid hands its view at first, and at least on each scroll to the
// end: many screens of the nine rows the window shows.
constexpr int GridFetchBlock = 256;

// More marked folders than this show the progress window.
constexpr std::size_t QuietDeleteCount = 20;

}  // namespace

TfrmFolders::TfrmFolders(TFormDialogs& dialogs, const TDataContext& context, QWidget* owner)
    : TfrmRecList(dialogs, context, "Folder", FolderColumns(), owner), Folder(context) {
  setObjectName("frmFolders");
  setWindowTitle("File Folders");
  HelpContext = 289000;
  Model->SetFetchBlock(GridFetchBlock);
  SetDesignWidth(520);
  // The folder list's own pictures: folders where other lists show pages.
  spdNewRec->setProperty(ToolButtonGlyph, "NewFolder");
  spdEdit->setProperty(ToolButtonGlyph, "Folder");
  spdBatch = AddToolButton("spdBatch", "&Batch", spdEdit, "Batch");
  spdBatch->setToolTip("Create Multiple File Folders");
  spdFilter = new QToolButton(this);
  spdFilter->setObjectName("spdFilter");
  spdFilter->setText("&Filter Folders");
  spdFilter->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // The filter button sits at the height of Close, on its left.
  BottomBar->insertWidget(0, spdFilter);
  const std::string library = ToolbarGlyphLibrary(Context.Ui.ColorDepth());
  const TGlyphs glyphs = TakeGlyphs(library, {"Destroyed", "Filter16"});
  // Kept as a member because CellPicture hands it out for each destroyed row.
  Destroyed = glyphs.at("Destroyed");
  spdFilter->setIcon(GlyphIcon(glyphs.at("Filter16"), 2));
  mnuBatch = AddChangeCommand(spdBatch, "mnuBatch", "&Batch...", [this] { spdBatchClick(); });
  connect(spdFilter, &QToolButton::clicked, this, [this] { Guarded([this] { spdFilterClick(); }); });
}

TfrmFolders::~TfrmFolders() = default;

// An ID of 0 means that field does not restrict the list; one positive ID is enough to count as
// filtered.
bool TfrmFolders::Filtered() const { return Filter.PeriodID > 0 || Filter.DocTypeID > 0 || Filter.DocCategoryID > 0; }

TGridFill TfrmFolders::Fill() { return FillFolderGrid(Context, Filter); }

// Uses the same Filter as Fill, so both deliver the same selection of folders.
bool TfrmFolders::FillRows(const TGridRowSink& sink) { return FillFolderGrid(Context, Filter, sink); }

// Destroyed folders take the palette's disabled text colour, which follows the desktop's theme;
// other rows get an invalid QColor, meaning no colour of their own.
QColor TfrmFolders::RowTextColour(int row) const {
  if (Model->Cell(row, DestroyedColumn) == "Y") return palette().color(QPalette::Disabled, QPalette::Text);
  return {};
}

QPixmap TfrmFolders::CellPicture(int row, int column) const {
  if (column == 0 && Model->Cell(row, DestroyedColumn) == "Y") return Destroyed;
  return {};
}

void TfrmFolders::paintEvent(QPaintEvent* event) {
  TfrmRecList::paintEvent(event);
  if (!Filtered()) return;
  QPainter painter(this);
  painter.setPen(QPen(QColor(41, 184, 84), 3));
  // The frame is drawn on the window itself, in the coordinates of the button's geometry, and
  // reaches 2 pixels beyond it on each side so that the button does not cover it: a 90 by 24
  // button gets a 94 by 28 rectangle.
  const QRect around = spdFilter->geometry().adjusted(-2, -2, 2, 2);
  painter.drawRect(around);
}

void TfrmFolders::spdFilterClick() {
  TBusyCursor busy(Context.Ui);
  // The dialog works on a copy, so a cancel leaves the current filter untouched.
  TFolderFilterIDs ids{Filter.PeriodID, Filter.DocTypeID, Filter.DocCategoryID};
  if (!Dialogs.FolderFilter(ids)) return;
  // Negative answers become 0, the value that stands for no restriction.
  Filter.PeriodID = std::max(ids.PeriodID, 0);
  Filter.DocTypeID = std::max(ids.DocTypeID, 0);
  Filter.DocCategoryID = std::max(ids.DocCategoryID, 0);
  Refill();
  if (!IsEmpty()) SetCurrentRow(0);
  // The frame belongs to the window and not to the grid, so the window has to be repainted when
  // the filter is set or cleared.
  update();
}

void TfrmFolders::spdBatchClick() {
  if (!CanChange()) return;
  TBusyCursor busy(Context.Ui);
  if (Dialogs.BatchFolders()) Refill();
}

void TfrmFolders::spdRecClick(bool isNew, bool byDoubleClick) {
  if (!OpensRecord(isNew, byDoubleClick)) return;
  TBusyCursor busy(Context.Ui);
  const int row = CurrentRow();
  // An empty list has no row to take an ID from, so opening a record there is treated like a new
  // one, with ID 0.
  Folder.FolderID = isNew || IsEmpty() ? 0 : RowID(row);
  if (!LoadFolder()) return;
  // The record window runs inside the lock, so the folder stays locked for as long as the user
  // edits it.
  WithRecordLocked(Folder, [&] {
    if (Dialogs.FolderRecord(Folder) == mrOk) {
      Refill();
      // The saved folder may no longer match the filter and so be missing from the refilled grid;
      // the first row is taken then.
      if (!SelectID(Folder.FolderID)) SetCurrentRow(0);
    } else {
      SetCurrentRow(row);
    }
  });
}

void TfrmFolders::spdUndoClick() {
  if (!CanChange()) return;
  // The letter is the one that starts the DeletedByMarker set by both deletes.
  RestoreDeleted('F');
}

void TfrmFolders::spdPrintClick() {
  TBusyCursor busy(Context.Ui);
  Dialogs.PrintList("FolderList", Printout());
}

// The inherited click runs first, and Cancelled is read only after it. Marked rows count only in
// multi-select mode; otherwise the current row is deleted.
void TfrmFolders::spdDeleteClick() {
  TfrmRecList::spdDeleteClick();
  if (Cancelled || !CanChange()) return;
  TBusyCursor busy(Context.Ui);
  if (MultiSelect && !Model->MarkedRows().empty()) {
    DeleteMarked();
  } else {
    DeleteCurrent();
  }
}

// Returns false once a vanished record has been reported, so callers just stop. The busy cursor
// goes off before the message, which waits for the user.
bool TfrmFolders::LoadFolder() {
  try {
    Folder.Load();
    return true;
  } catch (const ERecNotFoundError&) {
    Folder.Clear();
    Context.Ui.SetBusyCursor(false);
    ShowOkMessage(Context.Ui, "Missing File Folder record",
                  "This File Folder has been deleted by another user and is no longer available.", mkWarning);
    return false;
  }
}

void TfrmFolders::DeleteCurrent() {
  const int row = CurrentRow();
  if (row < 0) return;
  const std::string& user = Context.State.CurrentUser;
  Folder.FolderID = RowID(row);
  if (!LoadFolder()) return;
  if (!Folder.Lock(user)) {
    Folder.Clear();
    return;
  }
  // Ties the deleted data to its folder: folder 57 gets the marker F57. It has to be set before
  // Delete runs.
  Folder.DeletedByMarker = "F" + std::to_string(Folder.FolderID);
  bool deleted = false;
  try {
    deleted = Folder.Delete(user, false);
  } catch (const ERecDeleteFailedError& error) {
    // The lock is released before the message appears, so it is not held while the user reads.
    Folder.Unlock(user);
    Folder.Clear();
    Context.Ui.SetBusyCursor(false);
    ShowOkMessage(Context.Ui, "File Folder delete error", error.what(), mkWarning);
    return;
  }
  if (!deleted) {
    Folder.Unlock(user);
    Folder.Clear();
    return;
  }
  Folder.Clear();
  Refill();
  // The next folder moves up into the freed row. After deleting row 4 of five rows, counted from
  // 0, only rows 0 to 3 remain and row 3 is chosen.
  if (!IsEmpty()) SetCurrentRow(std::min(row, Model->Count() - 1));
}

void TfrmFolders::DeleteMarked() {
  const std::vector<int> rows = Model->MarkedRows();
  const std::string& user = Context.State.CurrentUser;
  // Paints at once, because the loop below keeps the event loop from doing it.
  grdRecList->viewport()->repaint();
  int last = -1;
  // All marked folders or none: both transactions roll back with their
  // scopes on every way out but the commit.
  const auto deleteAll = [&]() -> bool {
    // Declared before the transactions and so destroyed after them: flushing stays suspended until
    // both have committed or rolled back.
    TFlushSuspension flushing(Context.Data);
    std::unique_ptr<TProgressWindow> progress;
    // With 20 folders no window appears, with 21 it does; progress may therefore be null in the
    // loop.
    if (rows.size() > QuietDeleteCount)
      progress = Context.Ui.ShowProgress("Deleting selected Folder Records...", static_cast<std::int32_t>(rows.size()));
    TTransactionScope live(*Context.Data.CartaveloDB);
    TTransactionScope twins(TwinDatabase(*Context.DeletedModule().tblFolderDelete));
    // The folder that failed is named: the lock and delete messages do not
    // say which of the marked folders it was.
    const auto fail = [&](int row, const std::string& reason) {
      Folder.Unlock(user);
      Folder.Clear();
      Context.Ui.SetBusyCursor(false);
      if (!reason.empty()) ShowOkMessage(Context.Ui, "File Folder delete error", reason, mkWarning);
      ShowOkMessage(Context.Ui, "File Folder delete error",
                    "The File Folder " + Model->Cell(row, 0) + " (" + Model->Cell(row, 1) + ", " + Model->Cell(row, 2) +
                        ") could not be deleted.  None of the selected File Folders has been deleted.",
                    mkWarning);
      return false;
    };
    for (const int row : rows) {
      Folder.FolderID = RowID(row);
      try {
        Folder.Load();
        if (!Folder.Lock(user)) return fail(row, "");
        Folder.DeletedByMarker = "F" + std::to_string(Folder.FolderID);
        if (!Folder.Delete(user, false)) return fail(row, "");
      } catch (const ERecNotFoundError& error) {
        return fail(row, error.what());
      } catch (const ERecDeleteFailedError& error) {
        return fail(row, error.what());
      }
      Folder.Clear();
      last = row;
      if (progress) progress->Step();
    }
    progress.reset();
    live.Commit();
    twins.Commit();
    return true;
  };
  const bool done = deleteAll();
  // Runs after success and failure alike, once the lambda has returned and its scopes have ended.
  Context.Data.tblFolder->FlushBuffers();
  Context.Data.tblFolderContent->FlushBuffers();
  if (!done) return;
  Context.State.DataChanged = true;
  Refill();
  // When rows 2, 5 and 7 of ten are deleted in that order, last is 7 and seven rows remain, so row
  // 6 becomes current.
  if (!IsEmpty()) SetCurrentRow(std::min(last, Model->Count() - 1));
}

}  // namespace cartavelo
