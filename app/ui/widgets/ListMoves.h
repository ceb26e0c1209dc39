// Moving entries between the two lists of a picking window: the entries
// available on the left, the chosen ones on the right, and the four buttons
// between them (include, include all, exclude, exclude all).
//
//   const int first = MoveListRows(*lstSource, *lstDestination, false);
//   SelectOnlyRow(*lstSource, first);   // the row below the moved ones
//   buttons.Update(*lstSource, *lstDestination);
//
// The lists sort their entries, so where a moved entry lands is the list's
// business. Main thread only.
#pragma once

class QAbstractButton;
class QListWidget;
class QToolButton;
class QWidget;

namespace cartavelo {

class TQSListBox;

// Makes the two lists on parent, named lstSource and lstDestination: each
// sorts its entries and lets the user select many.
void MakePickingLists(QWidget* parent, TQSListBox*& source, TQSListBox*& destination);
// Makes the four buttons between them, named IncludeBtn, IncAllBtn,
// ExcludeBtn and ExAllBtn and captioned ">", ">>", "<" and "<<".
void MakeMoveButtons(QWidget* parent, QToolButton*& include, QToolButton*& includeAll, QToolButton*& exclude,
                     QToolButton*& excludeAll);

// The lowest selected row, -1 when nothing is selected.
int FirstSelectedRow(const QListWidget& list);

// Moves the selected rows (every row when all is set) of one list to the
// other, each unselected; returns the lowest row moved, -1 when none was.
int MoveListRows(QListWidget& from, QListWidget& to, bool all);

// Gives the list the focus and leaves exactly one row selected and current:
// the given one, clamped into the list (nothing in an empty list).
void SelectOnlyRow(QListWidget& list, int row);

struct TListMoveButtons {
  QAbstractButton* Include = nullptr;
  QAbstractButton* IncludeAll = nullptr;
  QAbstractButton* Exclude = nullptr;
  QAbstractButton* ExcludeAll = nullptr;

  // Enables each button by whether its list has anything to move; with
  // drag, entries can be dragged only out of a list that holds some.
  // Returns whether anything is chosen.
  bool Update(QListWidget& available, QListWidget& chosen, bool drag = true) const;
};

}  // namespace cartavelo
