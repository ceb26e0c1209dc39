/*
 * Shows the storage boxes in a table view under a separate header control and keeps the two in
 * step. The header owns the sort state and the section widths; rows come in through Refill, are
 * sorted by that state in the model, and the view's columns follow the header's sections. Widths
 * come from the settings or, when none are saved, are computed once the grid has a size.
 * Selection, double click and the Delete key go out through optional callbacks.
 */
#include "app/ui/boxes/BoxGrid.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/models/GridModel.h"
#include "app/ui/widgets/GridView.h"
#include "app/ui/widgets/QSHeaderDesign.h"
#include "platform/registry/Registry.h"

namespace cartavelo {

namespace {
constexpr const char* StateName = "Main";
}

// The order is relied on elsewhere: StatusColumn is 5, IDColumn is 7, and FitDefaultWidths
// addresses columns 0 to 5 by number and repeats the design widths 185 and 147.
std::vector<TGridColumn> StorageBoxColumns() {
  return {{"Box #", 61, TSortKind::Text, false},
          {"Box Desc", 185, TSortKind::Text, false},
          {"Box Location", 147, TSortKind::Text, false},
          {"Storage Date", 75, TSortKind::Date, false},
          {"Store Until", 73, TSortKind::Date, false},
          {"Status", 83, TSortKind::Text, false},
          {"", 10, TSortKind::Text, true},
          {"", 64, TSortKind::Text, true}};
}

TBoxGrid::TBoxGrid(QWidget* parent) : QWidget(parent) {
  setObjectName("Panel1");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  hdrStorageBox = MakeGridHeader(this, "hdrStorageBox");
  Model = new TGridModel(StorageBoxColumns(), this);
  grdStorageBox = MakeGridView(this, "grdStorageBox", Model, *hdrStorageBox);
  grdStorageBox->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdStorageBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grdStorageBox->installEventFilter(this);
  // One line of text a row, as the rows are drawn.
  grdStorageBox->verticalHeader()->setMinimumSectionSize(0);
  // A font 15 pixels high gives max(16, 19) = 19. ColumnRoom multiplies this height by the row
  // count, so rows must all keep it.
  grdStorageBox->verticalHeader()->setDefaultSectionSize(std::max(16, grdStorageBox->fontMetrics().height() + 4));
  layout->addWidget(hdrStorageBox);
  layout->addWidget(grdStorageBox, 1);
  hdrStorageBox->OnSectionClick = [this](int index) { SectionClicked(index); };
  hdrStorageBox->OnSectionResize = [this](int index) {
    if (index < 0 || index >= hdrStorageBox->SectionCount()) return;
    // A header section is one pixel wider than its column: a section of 62 gives a column of 61.
    // FitDefaultWidths keeps the same difference.
    grdStorageBox->setColumnWidth(index, std::max(0, hdrStorageBox->Section(index).Width - 1));
    // A column dragged wider or narrower moves the last one's edge back to
    // the grid's.
    if (index + 1 < hdrStorageBox->SectionCount()) FitLastColumn();
  };
  // The marks and the current row can change separately, so both signals are forwarded. One click
  // may raise both, and the callback must bear being called twice.
  connect(grdStorageBox->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (OnSelectionChanged) OnSelectionChanged();
  });
  connect(grdStorageBox->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
    if (OnSelectionChanged) OnSelectionChanged();
  });
  connect(grdStorageBox, &QTableView::doubleClicked, this, [this] {
    if (OnDoubleClick && !MultiSelection()) OnDoubleClick();
  });
}

TBoxGrid::~TBoxGrid() = default;

bool TBoxGrid::Refill(TGridFill fill) {
  Model->SetRows(std::move(fill.Rows));
  SortRows();
  // The scroll bar may have come or gone.
  FitLastColumn();
  // Only Rows was moved out of fill, so HasDeleted is still valid here.
  return fill.HasDeleted;
}

void TBoxGrid::SortRows() {
  Model->Sort(hdrStorageBox->SortSection, hdrStorageBox->SortAscending);
  hdrStorageBox->ShowSortArrow();
}

void TBoxGrid::SectionClicked(int index) {
  hdrStorageBox->ClickSort(index);
  // The box is remembered by its ID because sorting gives its row number to another box; 0 stands
  // for no current box. Selecting it again marks that row alone, so a multi-selection shrinks to
  // the current box.
  const std::int32_t current = CurrentBoxID();
  SortRows();
  if (current != 0) SelectBox(current);
}

bool TBoxGrid::HasBoxes() const { return Model->rowCount() > 0; }

int TBoxGrid::CurrentRow() const {
  const QModelIndex current = grdStorageBox->currentIndex();
  return current.isValid() ? current.row() : -1;
}

void TBoxGrid::SelectRow(int row) {
  if (row < 0 || row >= Model->rowCount()) {
    // This removes the marks but leaves the view's current index, so CurrentRow can still answer a
    // row afterwards.
    grdStorageBox->clearSelection();
    return;
  }
  grdStorageBox->selectionModel()->setCurrentIndex(Model->index(row, 0),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

bool TBoxGrid::SelectBox(std::int32_t boxID) {
  const int row = Model->RowOf(boxID);
  if (row < 0) return false;
  SelectRow(row);
  return true;
}

std::vector<int> TBoxGrid::MarkedRows() const {
  std::vector<int> rows;
  // The selection model promises no order, so rows marked as 7, 2, 4 are sorted to 2, 4, 7.
  for (const QModelIndex& index : grdStorageBox->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  if (rows.empty() && CurrentRow() >= 0) rows.push_back(CurrentRow());
  return rows;
}

// Counts marked rows only, without the fallback to the current row that MarkedRows has.
bool TBoxGrid::MultiSelection() const { return grdStorageBox->selectionModel()->selectedRows().size() > 1; }

std::int32_t TBoxGrid::CurrentBoxID() const { return Model->RowID(CurrentRow()); }

std::string TBoxGrid::CurrentStatus() const { return Model->Cell(CurrentRow(), StatusColumn); }

void TBoxGrid::LoadLayout() {
  std::string saved;
  {
    brisel::TRegistry settings;
    if (settings.OpenKeyReadOnly(std::string(ProgramSettingsKey) + "\\State"))
      saved = settings.ReadString(std::string(StateName) + "Settings");
  }
  LoadColumnWidths(*hdrStorageBox, *grdStorageBox, ProgramSettingsKey, StateName);
  LoadSortState(*hdrStorageBox, ProgramSettingsKey, StateName);
  // An empty stored value counts as no saved widths. The fit runs at once only if the grid is
  // visible and has a width; otherwise the flag leaves it to resizeEvent.
  DefaultWidthsPending = saved.empty();
  if (DefaultWidthsPending && grdStorageBox->viewport()->width() > 0 && isVisible()) FitDefaultWidths();
}

// Works out from the row count whether a vertical scroll bar is needed, instead of asking whether
// one is showing. With 30 rows of 19 pixels, 570 exceeds an inner height of 500, so a width of 800
// with a frame of 1 and a bar of 16 leaves 782.
int TBoxGrid::ColumnRoom() const {
  int room = grdStorageBox->width() - 2 * grdStorageBox->frameWidth();
  const int rowHeight = grdStorageBox->verticalHeader()->defaultSectionSize();
  if (rowHeight > 0 && Model->rowCount() * rowHeight > grdStorageBox->height() - 2 * grdStorageBox->frameWidth())
    room -= grdStorageBox->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grdStorageBox);
  return std::max(room, 0);
}

void TBoxGrid::FitDefaultWidths() {
  // Cleared before the section check, so the fit is tried once and later resizes move only the
  // last column.
  DefaultWidthsPending = false;
  const int sections = hdrStorageBox->SectionCount();
  // The code below fills exactly six widths by column number.
  if (sections != 6) return;
  const QFontMetrics cells(grdStorageBox->font());
  const QFontMetrics titles(hdrStorageBox->font());
  // The cell's margins and the room the header keeps for its sort arrow.
  const int cellPadding = 10;
  const int arrowRoom = 9 + 8;
  const auto title = [&](int column) {
    return titles.horizontalAdvance(hdrStorageBox->Section(column).Text) + cellPadding + arrowRoom;
  };
  const auto text = [&](const QString& sample) { return cells.horizontalAdvance(sample) + cellPadding; };
  // Letters become zeros to measure a typical date while the separators keep their own width:
  // "mm/dd/yyyy" is measured as "00/00/0000".
  QString date = QString::fromStdString(DateFormat);
  for (QChar& c : date)
    if (c.isLetter()) c = '0';
  // The widest box numbers of the rows shown, when there are rows.
  int number = text("0000");
  for (int row = 0; row < Model->rowCount(); ++row)
    number = std::max(number, text(QString::fromStdString(Model->Cell(row, 0))));
  std::vector<int> widths(6, 0);
  // Long box numbers stop at 140, but the title still wins: a text of 200 under a title of 70
  // gives 140, under a title of 150 it gives 150.
  widths[0] = std::max(title(0), std::min(number, 140));
  widths[3] = std::max(title(3), text(date));
  widths[4] = std::max(title(4), text(date));
  widths[5] = std::max(title(5), std::max(text("Checked Out"), text("Destroyed")));
  const int room = ColumnRoom();
  const int fixed = widths[0] + widths[3] + widths[4] + widths[5];
  // The description and the location share what is left in the proportion
  // of their design widths, never narrower than their headers.
  const int rest = std::max(room - fixed, title(1) + title(2));
  // With a room of 800 and 400 fixed, rest is 400: the description gets 400 * 185 / 332 = 222 and
  // the location the remaining 178, including what the division rounds off.
  widths[1] = std::max(title(1), rest * 185 / (185 + 147));
  widths[2] = std::max(title(2), rest - widths[1]);
  for (int i = 0; i < sections; ++i) {
    hdrStorageBox->SetWidth(i, widths[static_cast<std::size_t>(i)] + 1);
    grdStorageBox->setColumnWidth(i, widths[static_cast<std::size_t>(i)]);
  }
  FitLastColumn();
}

// Gives the last column what the others leave, but at least 20 pixels: with a room of 782 and 700
// used it gets 82, with 775 used it gets 20 and the columns run past the edge.
void TBoxGrid::FitLastColumn() {
  const int sections = hdrStorageBox->SectionCount();
  if (sections == 0) return;
  int used = 0;
  for (int i = 0; i + 1 < sections; ++i) used += grdStorageBox->columnWidth(i);
  const int last = sections - 1;
  const int minimum = std::max(hdrStorageBox->Section(last).MinWidth, 20);
  grdStorageBox->setColumnWidth(last, std::max(ColumnRoom() - used, minimum));
  // The header is summed separately because its sections are wider than the columns and its last
  // one runs to the header's full width, with no scroll bar taken off.
  int header = 0;
  for (int i = 0; i + 1 < sections; ++i) header += hdrStorageBox->Section(i).Width;
  hdrStorageBox->SetWidth(last, std::max(hdrStorageBox->width() - header, minimum));
}

void TBoxGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Once the default widths are set or saved ones loaded, a resize changes only the last column
  // and keeps the widths the user dragged.
  if (DefaultWidthsPending)
    FitDefaultWidths();
  else
    FitLastColumn();
}

void TBoxGrid::SaveLayout() const {
  SaveColumnWidths(*hdrStorageBox, ProgramSettingsKey, StateName);
  SaveSortState(*hdrStorageBox, ProgramSettingsKey, StateName);
}

bool TBoxGrid::eventFilter(QObject* watched, QEvent* event) {
  // Acts on the release of the key, and swallows it only when a callback is set.
  if (watched == grdStorageBox && event->type() == QEvent::KeyRelease &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && OnDeleteKey) {
    OnDeleteKey();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace cartavelo
