/*
 * Makes the lists and buttons of a picking window, moves entries between the lists and keeps the
 * buttons in step with them. After a move, the row MoveListRows returns goes to SelectOnlyRow, and
 * Update then sets the buttons from the new counts. None of the moves refreshes the buttons
 * itself, so the caller must do so.
 */
#include "app/ui/widgets/ListMoves.h"

#include <QAbstractButton>
#include <QListWidget>
#include <QToolButton>
#include <algorithm>

#include "app/ui/widgets/QSCombo.h"

namespace cartavelo {

void TPickingLists::MakePickingLists(QWidget* parent) {
  lstSource = new TQSListBox(parent);
  lstDestination = new TQSListBox(parent);
  lstSource->setObjectName("lstSource");
  lstDestination->setObjectName("lstDestination");
  for (TQSListBox* list : {lstSource, lstDestination}) {
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSortingEnabled(true);
  }
  struct TMade {
    // A reference to the member pointer, so that the assignment in the loop fills the member
    // itself.
    QToolButton*& Button;
    const char* Name;
    const char* Text;
  };
  for (const TMade& made : {TMade{IncludeBtn, "IncludeBtn", ">"}, TMade{IncAllBtn, "IncAllBtn", ">>"},
                            TMade{ExcludeBtn, "ExcludeBtn", "<"}, TMade{ExAllBtn, "ExAllBtn", "<<"}}) {
    made.Button = new QToolButton(parent);
    made.Button->setObjectName(made.Name);
    made.Button->setText(made.Text);
  }
}

bool TPickingLists::UpdateMoveButtons() const {
  return TListMoveButtons{IncludeBtn, IncAllBtn, ExcludeBtn, ExAllBtn}.Update(*lstSource, *lstDestination);
}

int FirstSelectedRow(const QListWidget& list) {
  for (int row = 0; row < list.count(); ++row) {
    if (list.item(row)->isSelected()) return row;
  }
  return -1;
}

int MoveListRows(QListWidget& from, QListWidget& to, bool all) {
  int first = -1;
  // From the end, so the rows still to look at keep their numbers.
  for (int row = from.count() - 1; row >= 0; --row) {
    if (!all && !from.item(row)->isSelected()) continue;
    // The walk runs downward, so the last value stored is the lowest row. With rows 2 and 5
    // selected it takes 5, then 2, and returns 2, where the former row 3 now stands.
    first = row;
    // takeItem hands the entry over to the caller and addItem gives it to the other list; the same
    // item moves, with its data.
    QListWidgetItem* entry = from.takeItem(row);
    entry->setSelected(false);
    to.addItem(entry);
  }
  return first;
}

void SelectOnlyRow(QListWidget& list, int row) {
  list.setFocus();
  list.clearSelection();
  // Must come before the clamp, whose upper bound would be -1 in an empty list.
  if (list.count() == 0) return;
  // A row of -1, from a move that took nothing, becomes row 0; a row past the end becomes the last
  // one.
  row = std::clamp(row, 0, list.count() - 1);
  list.setCurrentRow(row);
  list.item(row)->setSelected(true);
}

bool TListMoveButtons::Update(QListWidget& available, QListWidget& chosen, bool drag) const {
  // Counts entries, not selected ones: Include is enabled even when no row is selected.
  const bool canInclude = available.count() > 0, canExclude = chosen.count() > 0;
  Include->setEnabled(canInclude);
  IncludeAll->setEnabled(canInclude);
  Exclude->setEnabled(canExclude);
  ExcludeAll->setEnabled(canExclude);
  if (drag) {
    available.setDragEnabled(canInclude);
    chosen.setDragEnabled(canExclude);
  }
  return canExclude;
}

}  // namespace cartavelo
