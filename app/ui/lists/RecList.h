// The base of every list window (the reference lists and the folder list):
// the records of one table as rows of a grid under the header control that
// sorts them, the marking of one or several rows, the column widths and sort
// kept per list under its state name, and the New, Edit, Print, Undo,
// Delete and Help commands on buttons and a pop-up menu. A list window
// derives from it, fills the grid (Fill) and does the record work behind the
// commands; it calls the base part of a command first, which may cancel it.
//
//   class TfrmThings : public TfrmRecList {
//     TGridFill Fill() override { return FillThingGrid(Context); }
//     void spdDeleteClick() override {
//       TfrmRecList::spdDeleteClick();
//       if (Cancelled) return;
//       for (const int row : RowsToProcess()) ...
//     }
//   };
//   TfrmThings list(dialogs, context, owner);
//   list.exec();                            // activation refills
//
// Marks are the model's own (TGridModel::Marked): MultiSelect is true while
// a Shift or Ctrl marking is in force, and the commands then work on every
// marked row; otherwise on the current row. Main thread only.
#pragma once

#include <QColor>
#include <QDialog>
#include <QPixmap>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/data/DataContext.h"
#include "app/data/FillerRows.h"
#include "app/data/UiServices.h"
#include "app/output/reports/ListPrintouts.h"

class QAction;
class QFrame;
class QHBoxLayout;
class QMenu;
class QPushButton;
class QTableView;
class QToolButton;
class QVBoxLayout;

namespace cartavelo {

class TGridModel;
class TSQLRecClass;
class TFormDialogs;
class TQSHeaderControl;
struct TGridColumn;

class TfrmRecList : public QDialog {
 public:
  // columns: the visible ones, then the hidden ID column last.
  TfrmRecList(TFormDialogs& dialogs, const TDataContext& context, std::string stateName,
              std::vector<TGridColumn> columns, QWidget* owner = nullptr);
  ~TfrmRecList() override;

  TFormDialogs& Dialogs;
  const TDataContext Context;
  const std::string StateName;
  int IDColumn = 0;
  bool MultiSelect = false;
  int AnchorRow = 0;
  bool Filling = false;
  bool Cancelled = false;
  std::int32_t HelpContext = 0;

  QFrame* Bevel1;
  QToolButton* spdNewRec;
  QToolButton* spdEdit;
  QToolButton* spdPrint;
  QToolButton* spdUndo;
  QToolButton* spdDelete;
  QToolButton* spdHelp;
  QPushButton* cmdClose;
  QFrame* pnlRecList;
  TQSHeaderControl* hdrRecList = nullptr;
  QTableView* grdRecList;
  TGridModel* Model;
  QMenu* PopupMenu;
  QAction* mnuNewRec;
  QAction* mnuEditRec;
  QAction* mnuPrint;
  QAction* mnuBar1;
  QAction* mnuUndo;
  QAction* mnuDelete;

  // Refill, then the activation's base part: no marks but row 0's, row 0
  // current. Runs when the window shows; tests call it themselves.
  virtual void FormActivate();
  // The list's rows anew (Fill), sorted by the header's state, the last
  // column fitted, the commands enabled for what the list holds; Undo for
  // what the deleted-records table holds.
  virtual void Refill();

  // The commands. The base parts only set Cancelled: a double click on a
  // multi-row marking opens nothing; Delete on an empty list does nothing.
  virtual void spdRecClick(bool isNew, bool byDoubleClick = false);
  virtual void spdPrintClick() {}
  virtual void spdUndoClick() {}
  virtual void spdDeleteClick();
  void spdHelpClick();

  // The list holds no rows.
  bool IsEmpty() const;
  int CurrentRow() const;
  // Makes row current as a click does: it becomes the anchor and, outside
  // a multi-row marking, the marked row. Rows outside the list are ignored.
  void SetCurrentRow(int row);
  // The rows a command works on: the marked rows with MultiSelect, else the
  // current one (none for an empty list).
  std::vector<int> RowsToProcess() const;
  std::int32_t RowID(int row) const;
  // Selects the row of id; false when the list does not show it.
  bool SelectID(std::int32_t id);

  // The marking by mouse, keys and wheel, as the grid's events run them.
  void RowPressed(int row, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
  void ArrowKey(bool down, bool shift);
  // Home and End (with Ctrl too) go to the first or last row, Page Up and
  // Page Down a page of rows on, marking as the arrow keys do; false for
  // any other key.
  bool MoveKey(int key, bool shift);
  void Wheel(bool down, bool shift);
  // A click on a header section: the sort section turns its direction,
  // another sorts ascending.
  void SectionClick(int index);
  // The last visible column takes the width the others leave.
  void FitLastColumn();

  // Whether the user may change data (not read-only).
  bool CanChange() const;

 protected:
  // The list's rows; HasDeleted enables Undo.
  virtual TGridFill Fill() = 0;
  // The list's rows handed to sink one at a time; true enables Undo. By
  // default Fill's; a long list reads its query straight into the model.
  virtual bool FillRows(const TGridRowSink& sink);
  // The text colour of a row that is not highlighted (grey for a destroyed
  // folder); invalid for the window's text colour.
  virtual QColor RowTextColour(int row) const;
  // A picture drawn before the text of a cell (the destroyed folder's).
  virtual QPixmap CellPicture(int row, int column) const;
  // Adds a tool button after the given one, the list windows' own commands;
  // glyph names its own picture (ToolButtonGlyph) when given.
  QToolButton* AddToolButton(const char* name, const char* caption, QToolButton* after, const char* glyph = nullptr);
  // Runs click from button and, for a user who may change the data, from a
  // popup menu item before Edit, which it returns; else disables button and
  // returns null.
  QAction* AddChangeCommand(QToolButton* button, const char* menuName, const char* menuCaption,
                            const std::function<void()>& click);
  // The width the window is designed with inside.
  void SetDesignWidth(int width);
  // Tells the user the command failed; used by the handlers' guards.
  void Guarded(const std::function<void()>& work);
  // The start of New and Edit in a list that opens a record form: false
  // when the click ends here (a double click among marked rows, or New for
  // a user who may not change the data).
  bool OpensRecord(bool isNew, bool byDoubleClick);
  // Runs open with record locked for the current user; the record is
  // unlocked and cleared after, also when open throws.
  void WithRecordLocked(TSQLRecClass& record, const std::function<void()>& open);
  // Undo: the restore window for the deleted records of letter, then the
  // rows again, on the same row when it brought any back.
  TModalResult RestoreDeleted(char letter);
  // The rows as shown, each with its mark; only the marked ones print while
  // rows are marked.
  TListPrintout Printout() const;

  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void done(int result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  QHBoxLayout* ToolBar;
  // The row of the Close button.
  QHBoxLayout* BottomBar;

 private:
  class TRowDelegate;
  // The constructor's steps.
  void BuildToolBar(QVBoxLayout& layout);
  void BuildGrid(QVBoxLayout& layout, std::vector<TGridColumn> columns);
  void BuildMenu();
  void WireHandlers();
  void LoadState();
  // Widens the columns whose headings the font no longer fits (and with
  // toContents those whose cells it does not), and the window to hold them.
  void FitColumns(bool toContents);
  // The grid's panel at least nine rows high.
  void KeepNineRows();
  void SaveState();
  void UpdateCommands();
  // Numbers the tool buttons left to right and styles them by the
  // interface settings (ApplyToolBarStyle).
  void StyleToolBar();
  // A tool button of the bar, not placed in it yet.
  QToolButton* NewToolButton(const char* name, const char* caption);
  // One step of the keys or the wheel.
  struct TStepFlags {
    // Down rather than up.
    bool Down = false;
    // How many rows: one for the arrows and the wheel, more for the page
    // and end keys (held at the first and last row).
    int Rows = 1;
    // The row stepped onto is marked (Shift held).
    bool Shift = false;
    // With Shift, the current row moves onto the marked one too (the keys
    // do, the wheel does not).
    bool FollowMarking = false;
  };
  void StepRow(TStepFlags flags);
  bool Activated = false;
  int DesignWidth = 0;
  bool ContentsFitted = false;
  // The grid's width when the list was last closed, from the saved column
  // widths; 0 when none were saved.
  int ClosedGridWidth = 0;
};

}  // namespace cartavelo
