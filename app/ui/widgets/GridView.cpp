#include "app/ui/widgets/GridView.h"

#include <QHeaderView>
#include <QTableView>

#include "app/ui/models/GridModel.h"
#include "app/ui/widgets/QSHeaderDesign.h"

namespace cartavelo {

TQSHeaderControl* MakeGridHeader(QWidget* parent, const char* name) {
  auto* header = new TQSHeaderControl(parent);
  header->setObjectName(name);
  header->setFixedHeight(20);
  header->Images = BuildSortArrowImages();
  return header;
}

QTableView* MakeGridView(QWidget* parent, const char* name, TGridModel* model, TQSHeaderControl& header) {
  for (const TGridColumn& column : model->Columns())
    if (!column.Hidden) header.AddSection(column.Title, ColumnStartWidth(column, header) + 1);
  auto* view = new QTableView(parent);
  view->setObjectName(name);
  view->setModel(model);
  view->horizontalHeader()->hide();
  view->verticalHeader()->hide();
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setShowGrid(false);
  view->setWordWrap(false);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  for (std::size_t i = 0; i < model->Columns().size(); ++i) {
    const TGridColumn& column = model->Columns()[i];
    view->setColumnWidth(static_cast<int>(i), ColumnStartWidth(column, header));
    view->setColumnHidden(static_cast<int>(i), column.Hidden);
  }
  return view;
}

}  // namespace cartavelo
