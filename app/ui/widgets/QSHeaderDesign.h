// The column header above every list grid: one section per grid column,
// each with its caption, width bounds, alignment and a sort arrow; a click
// on a section tells the owner, which sorts its grid by that column and
// shows the direction with the section's ImageIndex (0 up, 1 down, -1 none,
// from BuildSortArrowImages). AutoSize sections share the width the fixed
// sections leave.
//
//   hdrBoxes->AddSection("Box Number", 80);
//   hdrBoxes->OnSectionClick = [this](int index) { Sort(index); };
//   LoadColumnWidths(*hdrBoxes, *grdBoxes, ProgramKey, "Main");
//
// The widths a user drags stay within MinWidth .. MaxWidth; with DragReorder
// the user drags sections into another order, which the owner hears of
// (OnSectionDrag may refuse it) and then follows with its grid's columns.
// Main thread only.
#pragma once

#include <QHeaderView>
#include <QPixmap>
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QStandardItemModel;
class QTableView;

namespace cartavelo {

// The look of the sections: push buttons, or flat without a bevel.
enum THeaderStyle : std::uint8_t { hsButtons, hsFlat };
// The step of a divider drag that OnSectionTrack reports.
enum TSectionTrackState : std::uint8_t { tsTrackBegin, tsTrackMove, tsTrackEnd };

struct TQSHeaderSection {
  QString Text;
  int Width = 50;
  int MinWidth = 0;
  int MaxWidth = 10000;
  Qt::Alignment Alignment = Qt::AlignLeft;
  bool AllowClick = true;
  bool AutoSize = false;
  int ImageIndex = -1;
};

class TQSHeaderControl : public QHeaderView {
 public:
  explicit TQSHeaderControl(QWidget* parent = nullptr);

  int SectionCount() const { return static_cast<int>(Items.size()); }
  const TQSHeaderSection& Section(int index) const { return Items.at(static_cast<std::size_t>(index)); }
  // Adds a section at the end; answers its index.
  int AddSection(const QString& text, int width = 50);
  void ClearSections();

  void SetText(int index, const QString& text);
  // Width clamped to the bounds.
  void SetWidth(int index, int width);
  // max(value, 0), then at most MaxWidth; Width follows.
  void SetMinWidth(int index, int value);
  // max(value, MinWidth), then at most 10000; Width follows.
  void SetMaxWidth(int index, int value);
  void SetAlignment(int index, Qt::Alignment alignment);
  void SetAllowClick(int index, bool allow);
  void SetAutoSize(int index, bool autoSize);
  void SetImageIndex(int index, int imageIndex);
  // The width of all sections together.
  int TotalWidth() const;
  // The narrowest width that shows the section's caption whole.
  int HeadingWidth(int index) const;
  // The width a printout shares among the sections: the control's, or the
  // sections' where they reach further (a control not laid out yet).
  int PrintWidth() const { return std::max(width(), TotalWidth()); }

  // The sort the owner's grid is in; the control only carries it.
  int SortSection = 0;
  bool SortAscending = true;
  // A click on a section: the sorted section again turns the order round,
  // another one sorts ascending by it.
  void ClickSort(int index);
  // ImageIndex 0 on the sort section when ascending, 1 when descending, -1
  // on every other section.
  void ShowSortArrow();

  // The images ImageIndex picks from (BuildSortArrowImages).
  std::array<QPixmap, 2> Images;

  // The styles of the control. DragReorder lets the user drag a section to
  // another place (off by default); HotTrack highlights the section under
  // the mouse (off); FullDrag (on) redraws the sections while a divider is
  // dragged, otherwise only a line follows the mouse and the width is
  // taken where the drag ends.
  bool DragReorder() const { return Reorderable; }
  void SetDragReorder(bool on);
  bool HotTrack() const { return HotTracking; }
  void SetHotTrack(bool on);
  bool FullDrag() const { return FullDragging; }
  void SetFullDrag(bool on);
  THeaderStyle Style() const { return Look; }
  void SetStyle(THeaderStyle style);

  std::function<void(int index)> OnSectionClick;
  std::function<void(int index)> OnSectionResize;
  // Each step of a divider drag: the section, its width within its bounds
  // and the step.
  std::function<void(int index, int width, TSectionTrackState state)> OnSectionTrack;
  // A section dragged from index from onto the place of section to; an
  // answer of false leaves the order as it was. Without a handler the drag
  // is allowed.
  std::function<bool(int from, int to)> OnSectionDrag;
  // A drag has moved a section: the sections are in their new order.
  std::function<void()> OnSectionEndDrag;

  // Shares work among the AutoSize sections of widths (the others keep
  // theirs): equal shares, the remainder to the first, and a section that
  // its bounds hold away from its share leaves the sharing with its width.
  static void ShareAutoSizeWidths(std::vector<TQSHeaderSection>& sections, int work);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Apply(int index);
  void LayOutAutoSize();
  void Resized(int index, int newSize);
  void Moved(int fromVisual, int toVisual);
  // The section whose divider lies at x, or -1.
  int DividerAt(int x) const;
  void Track(TSectionTrackState state, int width);

  QStandardItemModel* Model;
  std::vector<TQSHeaderSection> Items;
  bool Applying = false;
  bool Reordering = false;
  int PressedSection = -1;
  // The section whose divider is being dragged, and where the mouse took it.
  int TrackedSection = -1;
  int TrackStartWidth = 0;
  int TrackStartX = 0;
  int TrackWidth = 0;
  bool Reorderable = false;
  bool HotTracking = false;
  int HoverSection = -1;
  bool FullDragging = true;
  THeaderStyle Look = hsButtons;
};

// The two sort arrows, 9 x 6 pixels: 0 an upward and 1 a downward triangle
// in the button-shadow colour, transparent around it.
std::array<QPixmap, 2> BuildSortArrowImages();

// --- the header's state in the settings: under keyPath + "\State", the
// value name + "Settings" (the section widths, comma-separated) and name +
// "Sort" (the sort section, a comma, "0" ascending or "1" descending).

// A section narrower than its caption is saved at its HeadingWidth, so that
// a column squeezed to nothing (an AutoSize section left no room) comes back
// with its caption on show.
void SaveColumnWidths(const TQSHeaderControl& header, std::string_view keyPath, std::string_view name);
// Saved widths, when they are as many whole numbers as the grid shows
// columns (one per section, at most the grid's columns), each at least its
// section's HeadingWidth, set each section to its width and each grid column
// to one less. Anything else (nothing saved, a bad entry, another count, a
// width that would hide a caption) counts as nothing saved: the last column takes its design width scaled to the
// screen, within its section's bounds, and the sections follow the
// columns. Columns beyond the sections are hidden; rows take the scaled
// default height. Answers whether saved widths were taken.
bool LoadColumnWidths(TQSHeaderControl& header, QTableView& grid, std::string_view keyPath, std::string_view name);
// Sets SortSection and SortAscending; nothing saved, or a value that is not
// a section of the header: section 0, ascending.
void LoadSortState(TQSHeaderControl& header, std::string_view keyPath, std::string_view name);
void SaveSortState(const TQSHeaderControl& header, std::string_view keyPath, std::string_view name);

}  // namespace cartavelo
