#include "app/ui/boxes/BoxGrid.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/models/GridModel.h"
#include "app/ui/widgets/QSHeaderDesign.h"

namespace cartavelo {

namespace {
constexpr const char* StateName = "Main";
}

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
  hdrStorageBox = new TQSHeaderControl(this);
  hdrStorageBox->setObjectName("hdrStorageBox");
  hdrStorageBox->setFixedHeight(20);
  hdrStorageBox->Images = BuildSortArrowImages();
  Model = new TGridModel(StorageBoxColumns(), this);
  for (const TGridColumn& column : Model->Columns())
    if (!column.Hidden) hdrStorageBox->AddSection(column.Title, column.DesignWidth + 1);
  grdStorageBox = new QTableView(this);
  grdStorageBox->setObjectName("grdStorageBox");
  grdStorageBox->setModel(Model);
  grdStorageBox->horizontalHeader()->hide();
  grdStorageBox->verticalHeader()->hide();
  grdStorageBox->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdStorageBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grdStorageBox->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdStorageBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grdStorageBox->setShowGrid(false);
  grdStorageBox->setWordWrap(false);
  grdStorageBox->setContextMenuPolicy(Qt::CustomContextMenu);
  grdStorageBox->installEventFilter(this);
  for (std::size_t i = 0; i < Model->Columns().size(); ++i) {
    const TGridColumn& column = Model->Columns()[i];
    grdStorageBox->setColumnWidth(static_cast<int>(i), column.DesignWidth);
    grdStorageBox->setColumnHidden(static_cast<int>(i), column.Hidden);
  }
  layout->addWidget(hdrStorageBox);
  layout->addWidget(grdStorageBox, 1);
  hdrStorageBox->OnSectionClick = [this](int index) { SectionClicked(index); };
  hdrStorageBox->OnSectionResize = [this](int index) {
    if (index >= 0 && index < hdrStorageBox->SectionCount())
      grdStorageBox->setColumnWidth(index, std::max(0, hdrStorageBox->Section(index).Width - 1));
  };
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
  return fill.HasDeleted;
}

void TBoxGrid::SortRows() {
  Model->Sort(hdrStorageBox->SortSection, hdrStorageBox->SortAscending);
  hdrStorageBox->ShowSortArrow();
}

void TBoxGrid::SectionClicked(int index) {
  if (index == hdrStorageBox->SortSection) {
    hdrStorageBox->SortAscending = !hdrStorageBox->SortAscending;
  } else {
    hdrStorageBox->SortSection = index;
    hdrStorageBox->SortAscending = true;
  }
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
  for (const QModelIndex& index : grdStorageBox->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  if (rows.empty() && CurrentRow() >= 0) rows.push_back(CurrentRow());
  return rows;
}

bool TBoxGrid::MultiSelection() const { return grdStorageBox->selectionModel()->selectedRows().size() > 1; }

std::int32_t TBoxGrid::CurrentBoxID() const { return Model->RowID(CurrentRow()); }

std::string TBoxGrid::CurrentStatus() const { return Model->Cell(CurrentRow(), StatusColumn); }

void TBoxGrid::LoadLayout() {
  LoadColumnWidths(*hdrStorageBox, *grdStorageBox, ProgramSettingsKey, StateName);
  LoadSortState(*hdrStorageBox, ProgramSettingsKey, StateName);
}

void TBoxGrid::SaveLayout() const {
  SaveColumnWidths(*hdrStorageBox, ProgramSettingsKey, StateName);
  SaveSortState(*hdrStorageBox, ProgramSettingsKey, StateName);
}

bool TBoxGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grdStorageBox && event->type() == QEvent::KeyRelease &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && OnDeleteKey) {
    OnDeleteKey();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace cartavelo
