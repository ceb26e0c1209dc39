// The main window's list of storage boxes: the header control that sorts it
// above a table view over the grid model. Rows are marked by the view's own
// extended selection (Shift+click a range, Ctrl+click one more); more than
// one marked row is the multi-selection in which the single-box commands
// stand down. The sort column and direction live in the header and are
// kept, with the column widths, under the state name "Main".
//
//   TBoxGrid grid;
//   grid.LoadLayout();                                  // when the window is made
//   const bool undo = grid.Refill(FillStorageBoxGrid(context));
//   grid.OnSelectionChanged = [this] { UpdateBoxCommands(); };
//   grid.SaveLayout();                                  // when it closes
//
// Main thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/data/FillerRows.h"

class QTableView;

namespace cartavelo {

class TGridModel;
class TQSHeaderControl;
struct TGridColumn;

// The columns of the box grid: "Box #", "Box Desc", "Box Location",
// "Storage Date" and "Store Until" (by date), "Status", then the hidden
// destroyed mark and BoxID.
std::vector<TGridColumn> StorageBoxColumns();

// Where the program keeps grid states ("\State" below it).
inline constexpr const char* ProgramSettingsKey = "\\Software\\Quillan\\Cartavelo";

class TBoxGrid : public QWidget {
 public:
  static constexpr int StatusColumn = 5;
  static constexpr int IDColumn = 7;

  explicit TBoxGrid(QWidget* parent = nullptr);
  ~TBoxGrid() override;

  TQSHeaderControl* hdrStorageBox = nullptr;
  QTableView* grdStorageBox = nullptr;
  TGridModel* Model = nullptr;

  // New rows, sorted by the header's sort state; answers HasDeleted.
  bool Refill(TGridFill fill);
  // Sorts by the header's sort state and shows its arrow.
  void SortRows();
  bool HasBoxes() const;
  int CurrentRow() const;
  // Makes row current and the only marked one (nothing outside the rows).
  void SelectRow(int row);
  // Selects the row of the box; false when it is not in the grid.
  bool SelectBox(std::int32_t boxID);
  // The marked rows from the top; the current row when none is marked.
  std::vector<int> MarkedRows() const;
  bool MultiSelection() const;
  std::int32_t CurrentBoxID() const;
  std::string CurrentStatus() const;

  // Column widths and sort order from the settings, and back. Without
  // saved widths the columns fit their contents once the grid has its
  // width (FitDefaultWidths).
  void LoadLayout();
  void SaveLayout() const;
  // The default widths at the grid's width: the dates, the status and the
  // box number as wide as their texts and headers need, the description and
  // the location sharing the rest, the last column up to the right edge.
  void FitDefaultWidths();
  // The last column reaches the grid's right edge (inside the scroll bar).
  void FitLastColumn();
  // A date as the grid shows it, the widest the format gives ("mm/dd/yyyy").
  std::string DateFormat = "mm/dd/yyyy";
  // The widths wait for the grid's width.
  bool DefaultWidthsPending = false;

  // A click on the header's section: the same section turns the direction,
  // another sorts ascending by it.
  void SectionClicked(int index);

  std::function<void()> OnSelectionChanged;
  std::function<void()> OnDoubleClick;
  std::function<void()> OnDeleteKey;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The room for the grid's columns: the view less its frame and, when the
  // rows do not all fit, its scroll bar.
  int ColumnRoom() const;
};

}  // namespace cartavelo
