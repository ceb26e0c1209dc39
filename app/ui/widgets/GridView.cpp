/*
 * Builds the table view of a grid together with the sections of its separate header control, and
 * gives the view its own handling of the move keys. MakeGridHeader comes first, since MakeGridView
 * adds a section to that header for each shown column and takes the starting widths from it. The
 * key handling is an event filter, which turns a key into a target row and passes it to MoveTo for
 * the selection and scrolling. Keys it does not handle go on to the view.
 */
#include "app/ui/widgets/GridView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QTableView>
#include <algorithm>

#include "app/ui/models/GridModel.h"
#include "app/ui/widgets/QSHeaderDesign.h"

namespace cartavelo {

namespace {

// The grids select whole rows, where the view's own Home and End go along
// the row and its Ctrl+Home and Ctrl+End in a grid of many marks only move
// the current cell: here each of the keys, with or without Ctrl, moves the
// selection to its row, as the arrows do (Shift stretching a marking).
class TGridMoveKeys : public QObject {
 public:
  explicit TGridMoveKeys(QTableView* view) : QObject(view), View(view) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != View || event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Keys of the numeric pad carry this extra modifier; without masking it they would fail the
    // test below. Alt and Meta combinations do fail it and stay with the view.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if ((modifiers & ~(Qt::ControlModifier | Qt::ShiftModifier)) != 0) return false;
    const int rows = View->model()->rowCount();
    if (rows == 0) return false;
    // With no current cell the row is -1, and the move counts from row 0.
    const int current = std::max(View->currentIndex().row(), 0);
    const int rowHeight = std::max(View->rowHeight(current), 1);
    // One row less than fits, so that a row of the old page stays in sight: a viewport 200 high
    // with rows of 20 moves by 9. The lower bound of 1 keeps the keys moving in a very low view.
    const int page = std::max(View->viewport()->height() / rowHeight - 1, 1);
    int target = 0;
    switch (key->key()) {
      case Qt::Key_Home: target = 0; break;
      case Qt::Key_End: target = rows - 1; break;
      case Qt::Key_PageUp: target = current - page; break;
      case Qt::Key_PageDown: target = current + page; break;
      default: return false;
    }
    // Page moves may overshoot: from row 3 with a page of 9, Page Up gives -6 and lands on row 0.
    MoveTo(std::clamp(target, 0, rows - 1), (modifiers & Qt::ShiftModifier) != 0);
    return true;
  }

 private:
  void MoveTo(int row, bool stretch) {
    QItemSelectionModel& selection = *View->selectionModel();
    const int column = std::max(View->currentIndex().column(), 0);
    const QModelIndex target = View->model()->index(row, column);
    if (stretch && View->selectionMode() == QAbstractItemView::ExtendedSelection) {
      const int anchor = View->currentIndex().isValid() ? View->currentIndex().row() : row;
      const QItemSelection range(View->model()->index(std::min(anchor, row), 0),
                                 View->model()->index(std::max(anchor, row), 0));
      // Moves the current cell without touching the selection; the range is then added to the rows
      // already marked. From row 4 of 10, Shift+End marks rows 4 to 9.
      selection.setCurrentIndex(target, QItemSelectionModel::NoUpdate);
      selection.select(range, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    } else if (View->selectionMode() == QAbstractItemView::NoSelection) {
      selection.setCurrentIndex(target, QItemSelectionModel::NoUpdate);
    } else {
      selection.setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    View->scrollTo(target);
  }

  QTableView* View;
};

}  // namespace

TQSHeaderControl* MakeGridHeader(QWidget* parent, const char* name) {
  auto* header = new TQSHeaderControl(parent);
  header->setObjectName(name);
  header->setFixedHeight(20);
  header->Images = BuildSortArrowImages();
  return header;
}

// The view is the filter's parent and deletes it with itself, so the caller has nothing to keep.
void AnswerGridMoveKeys(QTableView& view) { view.installEventFilter(new TGridMoveKeys(&view)); }

QTableView* MakeGridView(QWidget* parent, const char* name, TGridModel* model, TQSHeaderControl& header) {
  // Hidden columns get no section, so a section's number equals the model's column number only
  // while no hidden column stands before it.
  for (const TGridColumn& column : model->Columns())
    if (!column.Hidden) header.AddSection(column.Title, ColumnStartWidth(column, header) + 1);
  auto* view = new QTableView(parent);
  view->setObjectName(name);
  // The model must be set before the loop at the end, as the view has no columns to size or hide
  // until then.
  view->setModel(model);
  view->horizontalHeader()->hide();
  view->verticalHeader()->hide();
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setShowGrid(false);
  view->setWordWrap(false);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  AnswerGridMoveKeys(*view);
  for (std::size_t i = 0; i < model->Columns().size(); ++i) {
    const TGridColumn& column = model->Columns()[i];
    view->setColumnWidth(static_cast<int>(i), ColumnStartWidth(column, header));
    view->setColumnHidden(static_cast<int>(i), column.Hidden);
  }
  return view;
}

}  // namespace cartavelo
