/*
 * Finds folders by the chosen criteria, lists them in a sortable grid, and edits, prints or
 * exports from that list. The constructor builds the controls, wires them and loads their choices;
 * the first show then resets the criteria. RunSearch refills the model from the criteria, and the
 * edit commands run it again after a saved change, then find the record by its id because its row
 * may have moved. The header holds the sort and section widths that the grid, the printout and the
 * saved state follow. Row commands act on the grid's current row.
 */
#include "app/ui/folders/FolderSearch.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTableView>
#include <QVBoxLayout>

#include "app/data/AppState.h"
#include "app/data/TDocCategory.h"
#include "app/data/TDocType.h"
#include "app/data/TFolder.h"
#include "app/data/TPeriod.h"
#include "app/data/TStorageBox.h"
#include "app/data/forms/FieldLimit.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/boxes/BoxGrid.h"
#include "app/ui/folders/FolderFormSupport.h"
#include "app/ui/forms/FormDialogs.h"
#include "app/ui/report/forms/ReportSelect.h"
#include "app/ui/widgets/GridView.h"
#include "app/ui/widgets/QSCombo.h"
#include "app/ui/widgets/QSHeaderDesign.h"
#include "platform/registry/Registry.h"

namespace cartavelo {

namespace {

constexpr const char* StateName = "FolderSearch";
constexpr const char* StateKey = "\\Software\\Quillan\\Cartavelo\\State";
constexpr const char* StartingWith = "Starting with";
constexpr const char* Containing = "Containing";
// Must match the position of the first unnamed column in FolderSearchColumns; a cell of "Y" there
// marks the folder as destroyed, for the picture here and for the printout's Picked flags.
constexpr int DestroyedColumn = 6;

// The grid's model adds the box comments as the box number's hint and the
// "Destroyed" picture before the name of a destroyed folder.
class TFolderSearchModel : public TGridModel {
 public:
  using TGridModel::TGridModel;
  // Answers the tooltip and the folder name's picture itself and leaves the other roles to the
  // base model. The index is checked first, since the row is used to read cells below.
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::ToolTipRole) {
      const std::string hint = Hint(index.row(), index.column());
      return hint.empty() ? QVariant() : QVariant(Q(hint));
    }
    // Without a loaded picture, or for a folder not marked "Y", the request falls through to the
    // base model.
    if (role == Qt::DecorationRole && index.column() == 0 && !Destroyed.isNull() &&
        Cell(index.row(), DestroyedColumn) == "Y")
      return Destroyed;
    return TGridModel::data(index, role);
  }
  QPixmap Destroyed;
};

}  // namespace

// The order is a contract: DestroyedColumn (6), BoxIDColumn (7) and FolderIDColumn (8) index into
// it, and the print commands take their titles from columns 0 and 4. Inserting or moving a column
// means changing those numbers too.
std::vector<TGridColumn> FolderSearchColumns() {
  return {{"Folder Name", 164, TSortKind::Text, false},
          {"Period", 48, TSortKind::Text, false},
          {"Doc Type", 66, TSortKind::Text, false},
          {"Box #", 48, TSortKind::Text, false},
          {"Box Desc", 160, TSortKind::Text, false},
          {"Location", 123, TSortKind::Text, false},
          {"", 10, TSortKind::Text, true},
          {"", 10, TSortKind::Text, true},
          {"", 10, TSortKind::Text, true}};
}

// The steps depend on each other: the wiring needs the controls to exist, and LoadChoices comes
// last because it fills the combos and restores widths and sort into the finished header and grid.
TfrmFolderSearch::TfrmFolderSearch(TFormDialogs& dialogs, QWidget* owner)
    : QDialog(owner), Dialogs(dialogs), Context(dialogs.Context()) {
  setObjectName("frmFolderSearch");
  setWindowTitle("Folder Search");
  setMinimumSize(400, 200);
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);

  BuildCriteria(*layout);
  BuildGrid(*layout);
  BuildButtons(*layout);
  WireHandlers();
  LoadChoices();
}

void TfrmFolderSearch::BuildCriteria(QVBoxLayout& layout) {
  auto* criteria = new QGridLayout;
  const auto combo = [this](const char* name) {
    auto* box = new TQSComboBox(this);
    box->setObjectName(name);
    // As wide as the longest choice ("<All Document Categories>"), which is
    // added after the form is made.
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return box;
  };
  cboPeriod = combo("cboPeriod");
  cboDocCategory = combo("cboDocCategory");
  cboDocType = combo("cboDocType");
  criteria->addWidget(new QLabel("Folder period", this), 0, 0);
  criteria->addWidget(cboPeriod, 1, 0);
  criteria->addWidget(new QLabel("Document category", this), 0, 1);
  criteria->addWidget(cboDocCategory, 1, 1);
  criteria->addWidget(new QLabel("Document type", this), 0, 2);
  criteria->addWidget(cboDocType, 1, 2);
  chkName = new QCheckBox("Name", this);
  chkName->setObjectName("chkName");
  cboSearchBy = combo("cboSearchBy");
  // RunSearch and cboSearchByChange compare these texts literally to pick the search key and the
  // allowed match modes, so a changed wording must be changed there as well.
  cboSearchBy->addItems({"Folder Name", "Folder Comments", "Label Name", "Box Description", "Box Comments"});
  cboName = combo("cboName");
  cboName->addItems({StartingWith, Containing});
  txtName = new QLineEdit(this);
  txtName->setObjectName("txtName");
  KeepOneLine(*txtName, Context.Ui);
  cmdSearch = FormButton("cmdSearch", "&Search", this);
  cmdSearch->setToolTip("Refresh Search Results");
  criteria->addWidget(chkName, 2, 0);
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(cboSearchBy);
  nameRow->addWidget(cboName);
  nameRow->addWidget(txtName, 1);
  criteria->addLayout(nameRow, 2, 1, 1, 2);
  criteria->addWidget(cmdSearch, 1, 3, 2, 1);
  layout.addLayout(criteria);
}

void TfrmFolderSearch::BuildGrid(QVBoxLayout& layout) {
  hdrFolderSearch = MakeGridHeader(this, "hdrFolderSearch");
  auto* model = new TFolderSearchModel(FolderSearchColumns(), this);
  // Set through the derived pointer, because Model is kept as the base type, which has no such
  // picture.
  model->Destroyed = TakeGlyphs(ToolbarGlyphLibrary(Context.Ui.ColorDepth()), {"Destroyed"}).at("Destroyed");
  Model = model;
  grdFolderSearch = MakeGridView(this, "grdFolderSearch", Model, *hdrFolderSearch);
  grdFolderSearch->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdFolderSearch->setSelectionMode(QAbstractItemView::SingleSelection);
  // A scroll bar that came and went with the number of rows would change the viewport's width,
  // from which FitLastColumn sizes the last column.
  grdFolderSearch->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout.addWidget(hdrFolderSearch);
  layout.addWidget(grdFolderSearch, 1);
}

void TfrmFolderSearch::BuildButtons(QVBoxLayout& layout) {
  auto* buttons = new QHBoxLayout;
  cmdExport = FormButton("cmdExport", "Save &As", this);
  cmdPreview = FormButton("cmdPreview", "P&review", this);
  cmdPrint = FormButton("cmdPrint", "&Print", this);
  cmdClose = FormButton("cmdClose", "&Close", this);
  cmdHelp = FormButton("cmdHelp", "&Help", this);
  buttons->addWidget(cmdExport);
  buttons->addStretch();
  for (QPushButton* b : {cmdPreview, cmdPrint, cmdClose, cmdHelp}) buttons->addWidget(b);
  layout.addLayout(buttons);
  // Nothing to output before a search has found rows; RunSearch sets these three again after each
  // search.
  for (QPushButton* b : {cmdPrint, cmdPreview, cmdExport}) b->setEnabled(false);
}

// The grid's menu, the buttons' and lists' handlers, and the header's.
void TfrmFolderSearch::WireHandlers() {
  popGrid = new QMenu(this);
  // Wraps a member handler in a slot that runs it through RunGuarded. The slot takes no arguments,
  // so Qt drops those the signals carry, such as the checked state or the chosen index.
  const auto guarded = [this](void (TfrmFolderSearch::*handler)()) {
    return [this, handler] { RunGuarded(Context.Ui, [this, handler] { (this->*handler)(); }); };
  };
  popGrid->addAction("Edit Folder...", this, guarded(&TfrmFolderSearch::mnuEditFolderClick))
      ->setObjectName("mnuEditFolder");
  popGrid->addAction("Print Folder Record", this, guarded(&TfrmFolderSearch::mnuPrintFolderClick))
      ->setObjectName("mnuPrintFolder");
  popGrid->addSeparator();
  popGrid->addAction("Edit Storage Box...", this, guarded(&TfrmFolderSearch::mnuEditStorageBoxClick))
      ->setObjectName("mnuEditStorageBox");
  popGrid->addAction("Print Storage Box Record", this, guarded(&TfrmFolderSearch::mnuPrintBoxClick))
      ->setObjectName("mnuPrintBox");

  connect(chkName, &QCheckBox::clicked, this, guarded(&TfrmFolderSearch::chkNameClick));
  // The activated signal comes from the user's choice and not from setCurrentIndex, so code that
  // changes the selection must call the handler itself, as chkNameClick does.
  connect(cboSearchBy, &QComboBox::activated, this, guarded(&TfrmFolderSearch::cboSearchByChange));
  connect(cboDocCategory, &QComboBox::activated, this, guarded(&TfrmFolderSearch::cboDocCategoryChange));
  connect(cmdSearch, &QPushButton::clicked, this, guarded(&TfrmFolderSearch::cmdSearchClick));
  connect(cmdPrint, &QPushButton::clicked, this, guarded(&TfrmFolderSearch::cmdPrintClick));
  connect(cmdPreview, &QPushButton::clicked, this, guarded(&TfrmFolderSearch::cmdPreviewClick));
  connect(cmdExport, &QPushButton::clicked, this, guarded(&TfrmFolderSearch::cmdExportClick));
  // Accepting ends in done, which is where the placement, widths and sort are saved.
  connect(cmdClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(cmdHelp, &QPushButton::clicked, this, [this] { Context.Ui.OpenHelp(282000); });
  connect(grdFolderSearch, &QTableView::doubleClicked, this, guarded(&TfrmFolderSearch::mnuEditFolderClick));
  connect(grdFolderSearch, &QWidget::customContextMenuRequested, this, &TfrmFolderSearch::ShowGridMenu);
  hdrFolderSearch->OnSectionClick = [this](int index) { SectionClicked(index); };
  // Carries a dragged header section over to its grid column, which is kept one pixel narrower: a
  // section of 61 gives a column of 60. The last section is skipped because FitLastColumn works
  // out its width from the others.
  hdrFolderSearch->OnSectionResize = [this](int index) {
    if (index < 0 || index >= hdrFolderSearch->SectionCount() - 1) return;
    grdFolderSearch->setColumnWidth(index, std::max(0, hdrFolderSearch->Section(index).Width - 1));
    FitLastColumn();
  };
}

// The criteria's lists, and the user's placement, column widths and sort.
void TfrmFolderSearch::LoadChoices() {
  FillCombo(*cboPeriod, FillPeriodList(Context, false, false, 0), "<All Folder Periods>");
  FillCombo(*cboDocCategory, FillDocCategoryList(Context, false, false, 0), "<All Document Categories>");
  FillCombo(*cboDocType, FillDocTypeList(Context, false, false, 0, -1), "<All Document Types>");
  // Called directly to bring the text criteria in line with the check box, which starts unchecked:
  // they are cleared and disabled.
  chkNameClick();

  // Comes after the combos are filled, because the default size takes in the form's size hint and
  // that grows with their longest entries.
  LoadPlacement();
  LoadColumnWidths(*hdrFolderSearch, *grdFolderSearch, ProgramSettingsKey, StateName);
  LoadSortState(*hdrFolderSearch, ProgramSettingsKey, StateName);
  grdFolderSearch->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
}

void TfrmFolderSearch::FitContents() {
  // Each column but the last widens to its widest cell, up to three times
  // its design; never narrower than it is.
  const int padding = 10;
  const int last = hdrFolderSearch->SectionCount() - 1;
  for (int column = 0; column < last; ++column) {
    int widest = grdFolderSearch->columnWidth(column);
    // For the Period column, designed at 48, the limit is 144: text 120 pixels wide gives 130 with
    // the padding, while text of 200 stops at 144. A column the user has already dragged to 150
    // stays at 150, since the search for the widest starts from the present width.
    const int most = 3 * Model->Columns()[static_cast<std::size_t>(column)].DesignWidth;
    for (int row = 0; row < Model->rowCount(); ++row)
      widest = std::max(
          widest,
          std::min(most, grdFolderSearch->fontMetrics().horizontalAdvance(Q(Model->Cell(row, column))) + padding));
    if (widest == grdFolderSearch->columnWidth(column)) continue;
    // The section gets one pixel more than its column, the same offset the resize handler keeps.
    hdrFolderSearch->SetWidth(column, widest + 1);
    grdFolderSearch->setColumnWidth(column, widest);
  }
  // The window grows where the last column would no longer show its
  // heading.
  int columns = 0;
  for (int column = 0; column < last; ++column) columns += grdFolderSearch->columnWidth(column);
  const int lastWidth = ColumnStartWidth(Model->Columns()[static_cast<std::size_t>(last)], *hdrFolderSearch);
  // With 560 pixels of other columns, 60 for the last and a viewport of 600, 20 are missing and
  // the window grows by 20. A zero or negative result leaves the window as it is.
  const int missing = columns + lastWidth - grdFolderSearch->viewport()->width();
  if (missing > 0) resize(width() + missing, height());
}

void TfrmFolderSearch::FitLastColumn() {
  // The last column takes what the others leave of the header and of the
  // grid (whose scroll bar is always there), so the two stay aligned.
  const int last = hdrFolderSearch->SectionCount() - 1;
  if (last < 0) return;
  int sections = 0;
  int columns = 0;
  for (int i = 0; i < last; ++i) {
    sections += hdrFolderSearch->Section(i).Width;
    columns += grdFolderSearch->columnWidth(i);
  }
  // When the other columns already fill the width, the last one keeps a minimum of 20 in the
  // header and 19 in the grid, which preserves the one-pixel offset.
  hdrFolderSearch->SetWidth(last, std::max(hdrFolderSearch->width() - sections, 20));
  grdFolderSearch->setColumnWidth(last, std::max(grdFolderSearch->viewport()->width() - columns, 19));
}

void TfrmFolderSearch::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  FitLastColumn();
}

// Covers a form destroyed without passing through done, for instance along with its owner. The
// header and grid are child widgets that Qt deletes after this body, so they can still be read
// here.
TfrmFolderSearch::~TfrmFolderSearch() {
  if (!StateSaved) SavePlacement();
}

// Accepting, rejecting and closing a visible dialog all arrive here. The state is saved before the
// base class hides the window, and the flag keeps the destructor from writing it again.
void TfrmFolderSearch::done(int result) {
  SavePlacement();
  StateSaved = true;
  QDialog::done(result);
}

// Reads what SavePlacement wrote: either "0" for a maximized window or four numbers in the order
// top, left, width, height. A missing value, a part that is not a number, or a width or height not
// above zero leads to the default size, centred.
void TfrmFolderSearch::LoadPlacement() {
  brisel::TRegistry settings;
  std::string value;
  if (settings.OpenKeyReadOnly(StateKey) && settings.ValueExists(std::string(StateName) + "Startup"))
    value = settings.ReadString(std::string(StateName) + "Startup");
  const QStringList parts = Q(value).split(',');
  bool ok = parts.size() == 4;
  int numbers[4] = {0, 0, 0, 0};
  for (int i = 0; ok && i < 4; ++i) numbers[i] = parts[i].trimmed().toInt(&ok);
  if (ok && numbers[2] > 0 && numbers[3] > 0) {
    // Top is stored first but setGeometry wants left first, hence the swapped indexes:
    // "40,100,700,450" puts a 700 by 450 window at x 100, y 40.
    setGeometry(numbers[1], numbers[0], numbers[2], numbers[3]);
    return;
  }
  resize(QSize(609, 389).expandedTo(sizeHint()));
  CentreOnWorkArea(*this);
  // The default size is set before this, so that the window has a normal size to return to when
  // the user restores it.
  if (value == "0") setWindowState(windowState() | Qt::WindowMaximized);
}

// If the state key cannot be opened, the column widths and the sort are not saved either. A
// maximized window is stored as "0" rather than by its geometry, which would otherwise come back
// as an ordinary window filling the screen.
void TfrmFolderSearch::SavePlacement() const {
  brisel::TRegistry settings;
  if (!settings.OpenKey(StateKey, true)) return;
  const QRect area = geometry();
  settings.WriteString(std::string(StateName) + "Startup",
                       isMaximized() ? std::string("0")
                                     : std::to_string(area.top()) + "," + std::to_string(area.left()) + "," +
                                           std::to_string(area.width()) + "," + std::to_string(area.height()));
  SaveColumnWidths(*hdrFolderSearch, ProgramSettingsKey, StateName);
  SaveSortState(*hdrFolderSearch, ProgramSettingsKey, StateName);
}

void TfrmFolderSearch::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Later shows keep the criteria and the rows; only the last column is fitted again.
  if (FirstActivation) FormActivate();
  FitLastColumn();
}

void TfrmFolderSearch::FormActivate() {
  FirstActivation = false;
  // Setting the index in code does not raise activated, so the document type list is not refilled
  // here.
  for (TQSComboBox* box : {cboPeriod, cboDocCategory, cboDocType}) box->setCurrentIndex(0);
  Model->SetRows({});
  Context.Ui.SetBusyCursor(false);
}

void TfrmFolderSearch::chkNameClick() {
  const bool on = chkName->isChecked();
  // Enabling comes before the focus change below, since Qt gives no focus to a disabled widget.
  for (QWidget* w : std::initializer_list<QWidget*>{cboSearchBy, cboName, txtName}) w->setEnabled(on);
  if (on) {
    cboSearchBy->setCurrentIndex(0);
    // Puts "Starting with" back if a comment search had removed it; the mode is then set to
    // "Containing" as the default.
    cboSearchByChange();
    SelectText(*cboName, Containing);
    txtName->setFocus();
  } else {
    // With no entry selected both combos read as empty text, which RunSearch takes as a folder
    // name search in "Start" mode with the cleared search text.
    cboSearchBy->setCurrentIndex(-1);
    cboName->setCurrentIndex(-1);
    txtName->clear();
    cboPeriod->setFocus();
  }
}

void TfrmFolderSearch::cboSearchByChange() {
  const QString by = cboSearchBy->currentText();
  const bool comments = by == "Folder Comments" || by == "Box Comments";
  if (comments) {
    // Comments can be searched by "Containing" only. A count above one means "Starting with" is
    // still listed, so switching between the two comment choices does not try to remove it twice.
    if (cboName->count() > 1) cboName->removeItem(cboName->findText(StartingWith));
    SelectText(*cboName, Containing);
  } else if (cboName->findText(StartingWith) < 0) {
    // Goes back to the top, its original place, and the current choice stays on "Containing". The
    // findText test prevents a second copy when moving between two choices that are not comments.
    cboName->insertItem(0, StartingWith);
  }
}

void TfrmFolderSearch::cboDocCategoryChange() {
  const std::int32_t category = std::max(0, SelectedID(*cboDocCategory));
  // A category of 0 is passed as -1, the value LoadChoices uses for the unfiltered list.
  FillCombo(*cboDocType, FillDocTypeList(Context, false, true, 0, category > 0 ? category : -1),
            "<All Document Types>");
  // The type chosen before may not belong to the new category, so the choice returns to all types.
  cboDocType->setCurrentIndex(0);
}

void TfrmFolderSearch::keyReleaseEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  QWidget* focus = focusWidget();
  // Enter searches from any focused control but the grid. A search leaves the focus in the grid,
  // so releasing Enter there does not start another one.
  if (enter && focus != nullptr && focus != grdFolderSearch) {
    RunGuarded(Context.Ui, [this] { cmdSearchClick(); });
    return;
  }
  QDialog::keyReleaseEvent(event);
}

void TfrmFolderSearch::cmdSearchClick() {
  TBusyCursor busy(Context.Ui);
  RunSearch();
  SelectRow(0);
  grdFolderSearch->setFocus();
}

// Replaces the rows but selects none; callers do that, because a new search wants the first row
// and an edit wants its own record back. The criteria are read as they stand now, even when the
// call follows an edit.
void TfrmFolderSearch::RunSearch() {
  grdFolderSearch->setUpdatesEnabled(false);
  const QString by = cboSearchBy->currentText();
  // Stays in force for "Folder Name" and when the text criteria are switched off.
  std::string_view key = SearchByFolder;
  if (by == "Folder Comments") key = SearchByFolderComment;
  if (by == "Label Name") key = SearchByLabelName;
  if (by == "Box Description") key = SearchByBoxDesc;
  if (by == "Box Comments") key = SearchByBoxComment;
  const char* mode = cboName->currentText() == Containing ? "Contain" : "Start";
  TGridFill fill =
      FillFolderSearchGrid(Context, S(txtName->text()), key, std::max(0, SelectedID(*cboDocCategory)),
                           std::max(0, SelectedID(*cboDocType)), std::max(0, SelectedID(*cboPeriod)), mode);
  Model->SetRows(std::move(fill.Rows));
  SortRows();
  // Done once per form, on the first search that finds something, so later searches leave alone
  // the widths the user has set since.
  if (!ContentsFitted && Model->rowCount() > 0) {
    ContentsFitted = true;
    FitContents();
  }
  FitLastColumn();
  grdFolderSearch->setUpdatesEnabled(true);
  const bool found = Model->rowCount() > 0;
  cmdPreview->setEnabled(found);
  cmdExport->setEnabled(found);
  // Only printing depends on an installed printer; preview and export need just rows.
  cmdPrint->setEnabled(found && !Context.Ui.PrinterFacts().Missing);
  if (!found) {
    Context.Ui.SetBusyCursor(false);
    // The heading is the system's own text, misspelling included.
    ShowInformation(Context.Ui, "File Folder seach failed", "No folders were found for the selected search criteria.");
  }
}

void TfrmFolderSearch::SortRows() {
  Model->Sort(hdrFolderSearch->SortSection, hdrFolderSearch->SortAscending);
  hdrFolderSearch->ShowSortArrow();
}

void TfrmFolderSearch::SectionClicked(int index) {
  hdrFolderSearch->ClickSort(index);
  // Read before SortRows moves the rows, so the same folder can be found and selected again
  // afterwards. An id of 0 counts as no current row.
  const std::int32_t current = Model->RowID(CurrentRow());
  SortRows();
  if (current != 0) SelectRow(Model->RowOf(current));
}

int TfrmFolderSearch::CurrentRow() const {
  const QModelIndex current = grdFolderSearch->currentIndex();
  return current.isValid() ? current.row() : -1;
}

std::string TfrmFolderSearch::CurrentCell(int column) const { return Model->Cell(CurrentRow(), column); }

void TfrmFolderSearch::SelectRow(int row) {
  // Callers may pass a row that does not exist, such as 0 after an empty search; the selection is
  // then cleared.
  if (row < 0 || row >= Model->rowCount()) {
    grdFolderSearch->clearSelection();
    return;
  }
  // Sets the current index along with the selection, because CurrentRow and the commands built on
  // it read the current index.
  grdFolderSearch->selectionModel()->setCurrentIndex(Model->index(row, 0),
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TfrmFolderSearch::ShowGridMenu(const QPoint& at) {
  if (Model->rowCount() == 0) return;
  const QModelIndex index = grdFolderSearch->indexAt(at);
  // The menu's commands work on the current row, so a right click first moves it to the row under
  // the pointer. A click below the last row keeps the present one.
  if (index.isValid()) SelectRow(index.row());
  const bool inBox = !CurrentCell(BoxIDColumn).empty();
  for (QAction* action : popGrid->actions()) {
    // The names are those given to the actions in WireHandlers; both need a box, so they are
    // disabled for a folder that is in none.
    if (action->objectName() == "mnuEditStorageBox" || action->objectName() == "mnuPrintBox") action->setEnabled(inBox);
  }
  popGrid->popup(grdFolderSearch->viewport()->mapToGlobal(at));
}

// --- the commands on a row

void TfrmFolderSearch::mnuEditFolderClick() {
  if (Model->rowCount() == 0) return;
  TBusyCursor busy(Context.Ui);
  // With no current row this falls back to the first one.
  const int remembered = std::max(0, CurrentRow());
  TFolderRecClass folder(Context);
  folder.FolderID = Model->RowID(remembered);
  try {
    folder.Load();
    folder.Lock(Context.State.CurrentUser);
    TModalResult result = mrCancel;
    try {
      result = Dialogs.FolderRecord(folder);
    } catch (...) {
      // The lock must not outlive the form, so it is released on this path as well before the
      // exception travels on. Load and Lock stand outside this inner block: if either throws,
      // Unlock is not called.
      folder.Unlock(Context.State.CurrentUser);
      throw;
    }
    folder.Unlock(Context.State.CurrentUser);
    if (result == mrOk) {
      RunSearch();
      // The edit may have moved the folder in the sort or taken it out of the results; in the
      // latter case the first row is selected.
      const int row = Model->RowOf(folder.FolderID);
      SelectRow(row < 0 ? 0 : row);
    } else {
      // Nothing was searched again, so the remembered position still fits.
      SelectRow(remembered);
    }
  } catch (const ERecNotFoundError&) {
    Context.Ui.SetBusyCursor(false);
    Context.Ui.ShowMessageDialog("Missing File Folder",
                                 "This File Folder has been deleted by another user and is no longer available.",
                                 mkWarning, mbOK, 0);
  }
}

void TfrmFolderSearch::mnuEditStorageBoxClick() {
  // The empty check also protects std::stoi below, which throws on text without a number.
  if (Model->rowCount() == 0 || CurrentCell(BoxIDColumn).empty()) return;
  TBusyCursor busy(Context.Ui);
  const int remembered = std::max(0, CurrentRow());
  TStorageBoxRecClass box(Context);
  box.BoxID = std::stoi(Model->Cell(remembered, BoxIDColumn));
  try {
    box.Load();
    box.Lock(Context.State.CurrentUser);
    TModalResult result = mrCancel;
    try {
      // A nonzero DateShreaded opens the destroyed box's form instead of the ordinary one.
      result = box.DateShreaded != 0 ? Dialogs.DestroyedBox(box) : Dialogs.StorageBox(box);
    } catch (...) {
      box.Unlock(Context.State.CurrentUser);
      throw;
    }
    box.Unlock(Context.State.CurrentUser);
    if (result == mrOk) {
      RunSearch();
      int row = 0;
      // RowOf looks up folder ids, so the box is sought by its own column. Several folders can
      // share a box; the first in the present sort is selected, or row 0 when none is left.
      for (int r = 0; r < Model->rowCount(); ++r) {
        if (Model->Cell(r, BoxIDColumn) == std::to_string(box.BoxID)) {
          row = r;
          break;
        }
      }
      SelectRow(row);
    } else {
      SelectRow(remembered);
    }
  } catch (const ERecNotFoundError&) {
    Context.Ui.SetBusyCursor(false);
    Context.Ui.ShowMessageDialog("Missing Storage Box",
                                 "This Storage Box record has been deleted by another user and is no longer available.",
                                 mkWarning, mbOK, 0);
  }
}

void TfrmFolderSearch::mnuPrintFolderClick() {
  if (Model->rowCount() == 0) return;
  TBusyCursor busy(Context.Ui);
  Dialogs.PrintRecord("FolderContents", CurrentCell(0), Model->RowID(CurrentRow()));
}

void TfrmFolderSearch::mnuPrintBoxClick() {
  if (Model->rowCount() == 0 || CurrentCell(BoxIDColumn).empty()) return;
  TBusyCursor busy(Context.Ui);
  Dialogs.PrintRecord("StorageBoxContents", CurrentCell(4), std::stoi(CurrentCell(BoxIDColumn)));
}

// --- the list's printouts

void TfrmFolderSearch::cmdPrintClick() { Output({TReportDestination::TKind::Printer, "", ""}); }

void TfrmFolderSearch::cmdPreviewClick() { Output({TReportDestination::TKind::Preview, "", ""}); }

void TfrmFolderSearch::cmdExportClick() {
  std::string fileName, format;
  // A false return ends the export before anything is produced; the file name and format are used
  // only after a true one.
  if (!AskReportFile(Context.Ui, fileName, format, {.Title = "Save Data As", .StartInDocuments = false})) return;
  Output({TReportDestination::TKind::File, fileName, format});
}

// Shared by print, preview and export, which differ only in the destination. Rows are read in the
// model's present order, so the output follows the sort on screen.
void TfrmFolderSearch::Output(const TReportDestination& destination) {
  if (Model->rowCount() == 0) return;
  TBusyCursor busy(Context.Ui);
  TListPrintout printout;
  for (int row = 0; row < Model->rowCount(); ++row) {
    std::vector<std::string> cells;
    for (int column = 0; column < hdrFolderSearch->SectionCount(); ++column) cells.push_back(Model->Cell(row, column));
    printout.Rows.push_back(std::move(cells));
    // One flag per row, pushed together with the cells so that Picked and Rows keep the same
    // indexes.
    printout.Picked.push_back(Model->Cell(row, DestroyedColumn) == "Y");
  }
  for (int column = 0; column < hdrFolderSearch->SectionCount(); ++column) {
    const TQSHeaderSection& section = hdrFolderSearch->Section(column);
    // Uses the header's current widths, so columns the user has resized keep their proportions in
    // the printout.
    printout.Sections.push_back({S(section.Text), section.Width});
  }
  printout.HeaderWidth = hdrFolderSearch->PrintWidth();
  Dialogs.OutputList("SearchList", printout, destination);
}

}  // namespace cartavelo
