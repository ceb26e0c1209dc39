// The grids of the list windows, the main window and the folder search: a
// header control with sort arrows over a table view of a grid model whose
// own headers are hidden, so that the control shows, sorts and sizes the
// columns.
//
//   hdrRecList = MakeGridHeader(panel, "hdrRecList");
//   Model = new TGridModel(std::move(columns), this);
//   grdRecList = MakeGridView(panel, "grdRecList", Model, *hdrRecList);
//
// Main thread only.
#pragma once

class QTableView;
class QWidget;

namespace cartavelo {

class TGridModel;
class TQSHeaderControl;

// The header control, named name: 20 high, with the sort arrows.
TQSHeaderControl* MakeGridHeader(QWidget* parent, const char* name);
// The view of model, named name, after a section for each shown column of
// the model is added to header: read only, one line of text a cell, no grid
// lines and no horizontal scroll bar, a context menu on request, and the
// columns as wide as the header starts them (the hidden ones hidden).
// Home, End, Page Up and Page Down, with or without Ctrl, move the selection
// to the first, the last, a page above or a page below the current row
// (with Shift a marking of many rows grows to it). Selection is the caller's;
// a window's own key handling, installed later, comes first.
QTableView* MakeGridView(QWidget* parent, const char* name, TGridModel* model, TQSHeaderControl& header);
// The move keys of MakeGridView's views, for a grid of rows made otherwise.
void AnswerGridMoveKeys(QTableView& view);

}  // namespace cartavelo
