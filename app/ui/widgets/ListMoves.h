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

#include <QListWidget>
#include <QToolButton>

class QAbstractButton;
class QWidget;

namespace cartavelo {

class TQSListBox;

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

// The two lists of a picking window and the four tool buttons between them.
// A window holds them as a base, so that they keep their names on it.
struct TPickingLists {
  TQSListBox* lstSource = nullptr;
  TQSListBox* lstDestination = nullptr;
  QToolButton* IncludeBtn = nullptr;
  QToolButton* IncAllBtn = nullptr;
  QToolButton* ExcludeBtn = nullptr;
  QToolButton* ExAllBtn = nullptr;

  // Makes them on parent, each named as its member: the lists sort their
  // entries and let the user select many; the buttons are captioned ">",
  // ">>", "<" and "<<".
  void MakePickingLists(QWidget* parent);
  // TListMoveButtons::Update on these lists and buttons.
  bool UpdateMoveButtons() const;
  // Connects the buttons, and a double click in either list, to window's
  // IncludeBtnClick, IncAllBtnClick, ExcludeBtnClick and ExAllBtnClick.
  template <class TWindow>
  void ConnectMoves(TWindow* window) {
    QObject::connect(IncludeBtn, &QToolButton::clicked, window, [window] { window->IncludeBtnClick(); });
    QObject::connect(IncAllBtn, &QToolButton::clicked, window, [window] { window->IncAllBtnClick(); });
    QObject::connect(ExcludeBtn, &QToolButton::clicked, window, [window] { window->ExcludeBtnClick(); });
    QObject::connect(ExAllBtn, &QToolButton::clicked, window, [window] { window->ExAllBtnClick(); });
    QObject::connect(lstSource, &QListWidget::itemDoubleClicked, window, [window] { window->IncludeBtnClick(); });
    QObject::connect(lstDestination, &QListWidget::itemDoubleClicked, window, [window] { window->ExcludeBtnClick(); });
  }
};

}  // namespace cartavelo
