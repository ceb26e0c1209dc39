/*
 * Runs a column header whose sections live in Items, with the Qt model and view as a copy of them.
 * Setters change Items and push the result out through Apply; the user's drags come back through
 * Resized, Moved and the mouse events, which check them against the section's bounds or the owner
 * before Items changes. The flags Applying and Reordering mark the header's own calls into the
 * view, so that its signals are not taken for user actions. The free functions at the end keep
 * widths and sort order in the registry and fit a grid to the header.
 */
#include "app/ui/widgets/QSHeaderDesign.h"

#include <QApplication>
#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <charconv>

#include "app/ui/app/ProgramInfo.h"
#include "platform/registry/Registry.h"

namespace cartavelo {
namespace {

// Upper limit for a section's width, and for the numbers ReadWidth accepts from the registry.
constexpr int MaxSectionWidth = 10000;

std::string StateKey(std::string_view keyPath) { return std::string(keyPath) + "\\State"; }

// A whole decimal number of 0 .. MaxSectionWidth and nothing else.
bool ReadWidth(std::string_view text, int& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must end exactly at the end of the text, so "12px" is refused. The value may have been
  // written even then, so callers must test the result.
  return error == std::errc() && end == text.data() + text.size() && value >= 0 && value <= MaxSectionWidth;
}

// The parts point into the caller's text, which must outlive them. Empty parts are kept: "40,,60"
// gives three, and ReadWidth then refuses the middle one.
std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

}  // namespace

TQSHeaderControl::TQSHeaderControl(QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), Model(new QStandardItemModel(0, 0, this)) {
  setModel(Model);
  setSectionsClickable(true);
  setHighlightSections(false);
  setStretchLastSection(false);
  setSectionResizeMode(QHeaderView::Interactive);
  // The view allows the full range here; the bounds of the single sections are enforced in
  // Resized.
  setMinimumSectionSize(0);
  setMaximumSectionSize(MaxSectionWidth);
  setFixedHeight(20);
  Images = BuildSortArrowImages();
  connect(this, &QHeaderView::sectionResized, this, [this](int index, int, int newSize) { Resized(index, newSize); });
  connect(this, &QHeaderView::sectionMoved, this, [this](int, int from, int to) { Moved(from, to); });
}

void TQSHeaderControl::SetDragReorder(bool on) {
  Reorderable = on;
  setSectionsMovable(on);
}

void TQSHeaderControl::SetHotTrack(bool on) {
  HotTracking = on;
  HoverSection = -1;
  viewport()->update();
}

void TQSHeaderControl::SetFullDrag(bool on) { FullDragging = on; }

void TQSHeaderControl::SetStyle(THeaderStyle style) {
  Look = style;
  viewport()->update();
}

int TQSHeaderControl::AddSection(const QString& text, int width) {
  TQSHeaderSection section;
  section.Text = text;
  section.Width = std::clamp(width, section.MinWidth, section.MaxWidth);
  Items.push_back(section);
  // The new section is already in Items, so the count includes it; the column must exist in the
  // model before Apply can set its text and width.
  Model->setColumnCount(SectionCount());
  Apply(SectionCount() - 1);
  return SectionCount() - 1;
}

void TQSHeaderControl::ClearSections() {
  Items.clear();
  Model->setColumnCount(0);
}

// Copies one section's text, alignment and width from Items to the model and the view. While
// Applying is set, Resized ignores the signal from resizeSection, so a width set from code is not
// handled as a drag.
void TQSHeaderControl::Apply(int index) {
  const TQSHeaderSection& section = Section(index);
  Applying = true;
  Model->setHeaderData(index, Qt::Horizontal, section.Text, Qt::DisplayRole);
  Model->setHeaderData(index, Qt::Horizontal, QVariant::fromValue(section.Alignment | Qt::AlignVCenter),
                       Qt::TextAlignmentRole);
  if (sectionSize(index) != section.Width) resizeSection(index, section.Width);
  Applying = false;
  viewport()->update();
}

void TQSHeaderControl::SetText(int index, const QString& text) {
  Items.at(static_cast<std::size_t>(index)).Text = text;
  Apply(index);
}

void TQSHeaderControl::SetWidth(int index, int width) {
  TQSHeaderSection& section = Items.at(static_cast<std::size_t>(index));
  const int clamped = std::clamp(width, section.MinWidth, section.MaxWidth);
  // Both the stored width and the view's are compared, since Apply is still needed when only the
  // view differs. OnSectionResize is not called on this path.
  if (clamped == section.Width && sectionSize(index) == clamped) return;
  section.Width = clamped;
  Apply(index);
}

void TQSHeaderControl::SetMinWidth(int index, int value) {
  TQSHeaderSection& section = Items.at(static_cast<std::size_t>(index));
  // The two setters keep 0 <= MinWidth <= MaxWidth, which std::clamp depends on. The new bound
  // gives way to the other one: with a maximum of 100, a minimum of 150 becomes 100. To raise
  // both, set the maximum first.
  section.MinWidth = std::min(std::max(value, 0), section.MaxWidth);
  SetWidth(index, section.Width);
}

void TQSHeaderControl::SetMaxWidth(int index, int value) {
  TQSHeaderSection& section = Items.at(static_cast<std::size_t>(index));
  section.MaxWidth = std::min(std::max(value, section.MinWidth), MaxSectionWidth);
  SetWidth(index, section.Width);
}

void TQSHeaderControl::SetAlignment(int index, Qt::Alignment alignment) {
  Items.at(static_cast<std::size_t>(index)).Alignment = alignment;
  Apply(index);
}

void TQSHeaderControl::SetAllowClick(int index, bool allow) {
  Items.at(static_cast<std::size_t>(index)).AllowClick = allow;
}

void TQSHeaderControl::SetAutoSize(int index, bool autoSize) {
  Items.at(static_cast<std::size_t>(index)).AutoSize = autoSize;
  LayOutAutoSize();
}

void TQSHeaderControl::SetImageIndex(int index, int imageIndex) {
  Items.at(static_cast<std::size_t>(index)).ImageIndex = imageIndex;
  viewport()->update();
}

int TQSHeaderControl::TotalWidth() const {
  int total = 0;
  for (const TQSHeaderSection& section : Items) total += section.Width;
  return total;
}

int TQSHeaderControl::HeadingWidth(int index) const {
  const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
  return fontMetrics().horizontalAdvance(Section(index).Text) + 2 * margin;
}

void TQSHeaderControl::ClickSort(int index) {
  // Compares with the previous SortSection, so it must run before the assignment below. A second
  // click on section 2 turns ascending into descending; a click on section 5 then starts
  // ascending. The arrows change only when ShowSortArrow is called.
  SortAscending = index != SortSection || !SortAscending;
  SortSection = index;
}

void TQSHeaderControl::ShowSortArrow() {
  // Image 0 is the upward arrow for ascending, 1 the downward one, and -1 draws none.
  for (int i = 0; i < SectionCount(); ++i) SetImageIndex(i, i == SortSection ? (SortAscending ? 0 : 1) : -1);
}

void TQSHeaderControl::Resized(int index, int newSize) {
  if (Applying || index < 0 || index >= SectionCount()) return;
  TQSHeaderSection& section = Items.at(static_cast<std::size_t>(index));
  const int clamped = std::clamp(newSize, section.MinWidth, section.MaxWidth);
  if (clamped != newSize) {
    // A drag past a bound stops the divider at the bound.
    Applying = true;
    resizeSection(index, clamped);
    Applying = false;
  }
  // The tracking step is reported before the stored width changes and before OnSectionResize. A
  // drag that stays against its bound still reports steps here, but no resize.
  if (index == TrackedSection && FullDragging) Track(tsTrackMove, clamped);
  if (clamped == section.Width) return;
  section.Width = clamped;
  if (OnSectionResize) OnSectionResize(index);
}

// Shares what the fixed sections leave of work among the AutoSize ones, the first taking the
// remainder. Those stopped by a bound keep it and drop out, and the rest share again. With work
// 301, a fixed 60 and three sharing, 241 gives 81, 80 and 80; if the second may be at most 50, 191
// is left and the others get 96 and 95. Each round drops a section or ends the loop.
void TQSHeaderControl::ShareAutoSizeWidths(std::vector<TQSHeaderSection>& sections, int work) {
  std::vector<std::size_t> sharing;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].AutoSize) {
      sharing.push_back(i);
    } else {
      work -= sections[i].Width;
    }
  }
  while (!sharing.empty()) {
    const int n = static_cast<int>(sharing.size());
    const int share = work / n;
    const int remainder = work % n;
    std::vector<int> given(sharing.size());
    for (std::size_t k = sharing.size(); k-- > 0;) {
      TQSHeaderSection& section = sections[sharing[k]];
      given[k] = k == 0 ? share + remainder : share;
      section.Width = std::clamp(given[k], section.MinWidth, section.MaxWidth);
    }
    bool removed = false;
    // Runs backwards so that erasing entry k leaves the lower entries still lined up with given.
    for (std::size_t k = sharing.size(); k-- > 0;) {
      const TQSHeaderSection& section = sections[sharing[k]];
      if (section.Width == given[k]) continue;
      work -= section.Width;
      sharing.erase(sharing.begin() + static_cast<std::ptrdiff_t>(k));
      removed = true;
    }
    if (!removed) break;
  }
}

void TQSHeaderControl::LayOutAutoSize() {
  bool any = false;
  for (const TQSHeaderSection& section : Items) any |= section.AutoSize;
  if (!any) return;
  // Works straight on Items and bypasses SetWidth; the Apply loop then brings the view into line
  // without calling OnSectionResize.
  ShareAutoSizeWidths(Items, width());
  for (int i = 0; i < SectionCount(); ++i) Apply(i);
}

void TQSHeaderControl::resizeEvent(QResizeEvent* event) {
  QHeaderView::resizeEvent(event);
  LayOutAutoSize();
}

void TQSHeaderControl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  if (Look == hsFlat && logicalIndex >= 0 && logicalIndex < SectionCount()) {
    // No bevel: the face, the caption and a line at the divider.
    const TQSHeaderSection& section = Section(logicalIndex);
    painter->fillRect(rect, palette().color(QPalette::Button));
    painter->setPen(palette().color(QPalette::Mid));
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->setPen(palette().color(QPalette::ButtonText));
    painter->drawText(rect.adjusted(4, 0, -4, 0), static_cast<int>(section.Alignment | Qt::AlignVCenter), section.Text);
  } else {
    QHeaderView::paintSection(painter, rect, logicalIndex);
  }
  // Painted in layers: the translucent tint goes over the caption, and the arrow goes over the
  // tint.
  if (HotTracking && logicalIndex == HoverSection) {
    QColor light = palette().color(QPalette::Highlight);
    light.setAlpha(48);
    painter->fillRect(rect.adjusted(1, 1, -1, -1), light);
  }
  if (logicalIndex < 0 || logicalIndex >= SectionCount()) return;
  const int image = Section(logicalIndex).ImageIndex;
  if (image < 0 || image > 1 || Images[static_cast<std::size_t>(image)].isNull()) return;
  const QPixmap& arrow = Images[static_cast<std::size_t>(image)];
  painter->drawPixmap(rect.right() - arrow.width() - 6, rect.center().y() - arrow.height() / 2, arrow);
}

int TQSHeaderControl::DividerAt(int x) const {
  // The divider that the view itself takes a press for: the grip margin
  // either side of a section's right edge.
  const int index = logicalIndexAt(x);
  if (index < 0) return -1;
  const int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
  const int left = sectionViewportPosition(index);
  // With a section from x = 100 to 180 and a grip of 4, x = 102 belongs to the divider of the
  // section shown before it, x = 177 to its own, and x = 140 to none. The first section has no
  // divider at its left edge.
  if (x < left + grip && visualIndex(index) > 0) return logicalIndex(visualIndex(index) - 1);
  if (x > left + sectionSize(index) - grip) return index;
  return -1;
}

void TQSHeaderControl::Track(TSectionTrackState state, int width) {
  const int index = TrackedSection;
  if (index < 0 || index >= SectionCount()) return;
  TrackWidth = width;
  // Cleared before the handler runs, so at tsTrackEnd the drag is already over; index keeps the
  // section for the call.
  if (state == tsTrackEnd) TrackedSection = -1;
  if (OnSectionTrack) OnSectionTrack(index, width, state);
}

void TQSHeaderControl::mousePressEvent(QMouseEvent* event) {
  // Both are reset first, so that after a press refused below, the release finds neither a drag to
  // finish nor a click to report.
  PressedSection = -1;
  TrackedSection = -1;
  const int x = event->position().toPoint().x();
  const int index = logicalIndexAt(x);
  const int divider = event->button() == Qt::LeftButton ? DividerAt(x) : -1;
  // A press on a divider always resizes; on the body of a section that
  // takes no clicks it does nothing.
  if (divider < 0 && index >= 0 && index < SectionCount() && !Section(index).AllowClick) return;
  if (divider < 0) PressedSection = index;
  QHeaderView::mousePressEvent(event);
  if (divider >= 0 && divider < SectionCount()) {
    TrackedSection = divider;
    TrackStartWidth = sectionSize(divider);
    TrackStartX = x;
    Track(tsTrackBegin, TrackStartWidth);
  }
}

void TQSHeaderControl::mouseMoveEvent(QMouseEvent* event) {
  if (TrackedSection >= 0 && !FullDragging && (event->buttons() & Qt::LeftButton)) {
    // Only the line follows the mouse; the section keeps its width until
    // the drag ends.
    const TQSHeaderSection& section = Section(TrackedSection);
    // Measured from the start of the drag, not from the last move: a section of 80 pressed at x =
    // 177 and now at 200 gives 103, before the bounds apply. The base class is not called, so the
    // view does not resize the section itself.
    const int width = std::clamp(TrackStartWidth + static_cast<int>(event->position().x()) - TrackStartX,
                                 section.MinWidth, section.MaxWidth);
    Track(tsTrackMove, width);
    viewport()->update();
    return;
  }
  if (HotTracking && event->buttons() == Qt::NoButton) {
    const int hovered = logicalIndexAt(event->position().toPoint());
    if (hovered != HoverSection) {
      HoverSection = hovered;
      viewport()->update();
    }
  }
  QHeaderView::mouseMoveEvent(event);
}

void TQSHeaderControl::leaveEvent(QEvent* event) {
  QHeaderView::leaveEvent(event);
  if (HoverSection >= 0) {
    HoverSection = -1;
    viewport()->update();
  }
}

void TQSHeaderControl::paintEvent(QPaintEvent* event) {
  QHeaderView::paintEvent(event);
  if (TrackedSection < 0 || FullDragging) return;
  // The divider's line where a drag without full redrawing has taken it.
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::WindowText));
  const int x = sectionViewportPosition(TrackedSection) + TrackWidth;
  painter.drawLine(x, 0, x, viewport()->height());
}

void TQSHeaderControl::mouseReleaseEvent(QMouseEvent* event) {
  // The base class goes first because a section drag ends inside it: Moved then clears
  // PressedSection, and the code below does not take the drag for a click.
  QHeaderView::mouseReleaseEvent(event);
  if (TrackedSection >= 0) {
    const int index = TrackedSection;
    // A drag without full redrawing changes the width only now. SetWidth does not call
    // OnSectionResize, so it is called here, before tsTrackEnd; a full drag has already reported
    // through Resized.
    if (!FullDragging && TrackWidth != Section(index).Width) {
      SetWidth(index, TrackWidth);
      if (OnSectionResize) OnSectionResize(index);
    }
    Track(tsTrackEnd, Section(index).Width);
    viewport()->update();
    return;
  }
  const int index = logicalIndexAt(event->position().toPoint());
  if (PressedSection >= 0 && index == PressedSection && index < SectionCount() && Section(index).AllowClick &&
      OnSectionClick)
    OnSectionClick(index);
  PressedSection = -1;
}

void TQSHeaderControl::Moved(int fromVisual, int toVisual) {
  if (Reordering) return;
  // The view moved the section on its own; the order of the sections is
  // the collection's, so the view goes back to it and the collection moves
  // instead, when the owner lets it.
  Reordering = true;
  // Undoing the move makes visual and logical positions equal again, so both can index Items
  // below. Reordering stops the signal of this second move from coming back in here.
  moveSection(toVisual, fromVisual);
  Reordering = false;
  PressedSection = -1;  // a drag is no click
  if (fromVisual < 0 || toVisual < 0 || fromVisual >= SectionCount() || toVisual >= SectionCount()) return;
  // Without a handler the move is accepted; a handler that returns false leaves the old order.
  if (OnSectionDrag && !OnSectionDrag(fromVisual, toVisual)) return;
  const TQSHeaderSection moved = Items[static_cast<std::size_t>(fromVisual)];
  Items.erase(Items.begin() + fromVisual);
  // The target needs no correction after the erase: moving A from 0 to 2 in A B C D leaves B C D,
  // then gives B C A D.
  Items.insert(Items.begin() + toVisual, moved);
  for (int i = 0; i < SectionCount(); ++i) Apply(i);
  if (OnSectionEndDrag) OnSectionEndDrag();
}

std::array<QPixmap, 2> BuildSortArrowImages() {
  std::array<QPixmap, 2> images;
  const QColor shadow = QApplication::palette().color(QPalette::Dark);
  // Rows 1 to 5 of the upward triangle: the first and last x of each row.
  constexpr int Up[5][2] = {{4, 4}, {3, 5}, {2, 6}, {1, 7}, {0, 8}};
  for (int image = 0; image < 2; ++image) {
    QImage picture(9, 6, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    for (int row = 1; row <= 5; ++row) {
      // The second image reads the same rows from the bottom up: its row 1 spans 0 to 8 and its
      // row 5 only x = 4. Row 0 stays transparent in both.
      const int* span = Up[image == 0 ? row - 1 : 5 - row];
      for (int x = span[0]; x <= span[1]; ++x) picture.setPixelColor(x, row, shadow);
    }
    images[static_cast<std::size_t>(image)] = QPixmap::fromImage(picture);
  }
  return images;
}

void SaveColumnWidths(const TQSHeaderControl& header, std::string_view keyPath, std::string_view name) {
  std::string text;
  for (int i = 0; i < header.SectionCount(); ++i) {
    if (i > 0) text += ',';
    // Never saves less than the heading needs, because LoadColumnWidths rejects the whole set over
    // one narrower width. A width of 40 under a heading of 55 is saved as 55.
    text += std::to_string(std::max(header.Section(i).Width, header.HeadingWidth(i)));
  }
  brisel::TRegistry settings;
  if (settings.OpenKey(StateKey(keyPath), true)) settings.WriteString(std::string(name) + "Settings", text);
}

// Returns true when the saved widths were used. They count as a whole or not at all: one
// unreadable entry, a wrong number of them or one below its heading brings the default layout
// instead. The sections and the grid's model must be in place before the call.
bool LoadColumnWidths(TQSHeaderControl& header, QTableView& grid, std::string_view keyPath, std::string_view name) {
  std::string saved;
  {
    brisel::TRegistry settings;
    if (settings.OpenKeyReadOnly(StateKey(keyPath))) saved = settings.ReadString(std::string(name) + "Settings");
  }
  const int columns = grid.model() != nullptr ? grid.model()->columnCount() : 0;
  std::vector<int> widths;
  if (!saved.empty()) {
    for (std::string_view entry : SplitCommas(saved)) {
      int width = 0;
      if (!ReadWidth(entry, width)) {
        widths.clear();
        break;
      }
      widths.push_back(width);
    }
  }
  const int sections = header.SectionCount();
  // One width per shown column, that is per section (the columns beyond the
  // sections stay hidden); widths of another grid (a column added or taken
  // away since) are no widths of this one.
  if (static_cast<int>(widths.size()) != std::min(columns, sections)) widths.clear();
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (widths[i] < header.HeadingWidth(static_cast<int>(i))) {
      widths.clear();
      break;
    }
  }
  if (!widths.empty()) {
    for (int i = 0; i < static_cast<int>(widths.size()); ++i) {
      header.SetWidth(i, widths[static_cast<std::size_t>(i)]);
      // A grid column is one pixel narrower than its section, here and in the default layout,
      // where the section gets the column's width plus 1.
      grid.setColumnWidth(i, std::max(widths[static_cast<std::size_t>(i)] - 1, 0));
    }
  } else if (columns > 0 && sections > 0) {
    // The last column under a section (those beyond are hidden below).
    const int last = std::min(columns, sections) - 1;
    int width = ScaleForDPI(grid.columnWidth(last));
    const TQSHeaderSection& section = header.Section(last);
    // The bounds are for the section, so the column stops one pixel short: a maximum of 100 makes
    // a column of 120 into 99.
    if (section.MaxWidth < width) width = section.MaxWidth - 1;
    if (section.MinWidth > 0 && section.MinWidth > width) width = section.MinWidth - 1;
    grid.setColumnWidth(last, std::max(width, 0));
    int used = 0;
    for (int i = 0; i + 1 < sections; ++i) {
      header.SetWidth(i, grid.columnWidth(i) + 1);
      used += header.Section(i).Width;
    }
    // The last section takes what is left of the header, within its bounds, so the header must
    // already have its real width.
    header.SetWidth(sections - 1, header.width() - used);
  }
  for (int i = 0; i < columns; ++i) grid.setColumnHidden(i, i >= sections);
  // Starts from the present row height, so a second call on the same grid would scale the scaled
  // height again.
  grid.verticalHeader()->setDefaultSectionSize(ScaleForDPI(grid.verticalHeader()->defaultSectionSize()));
  return !widths.empty();
}

void LoadSortState(TQSHeaderControl& header, std::string_view keyPath, std::string_view name) {
  std::string saved;
  {
    brisel::TRegistry settings;
    if (settings.OpenKeyReadOnly(StateKey(keyPath))) saved = settings.ReadString(std::string(name) + "Sort");
  }
  // The defaults go in first, so text that is missing or does not read leaves the first section
  // ascending. The column is checked against the section count, so the sections must be added
  // before this call.
  header.SortSection = 0;
  header.SortAscending = true;
  const std::size_t comma = saved.find(',');
  if (comma == std::string::npos) return;
  int column = 0;
  if (!ReadWidth(std::string_view(saved).substr(0, comma), column) || column >= header.SectionCount()) return;
  header.SortSection = column;
  // Matches SaveSortState, where 0 stands for ascending: "3,1" gives section 3 descending. Only
  // "0" after the comma reads as ascending.
  header.SortAscending = saved.substr(comma + 1, 1) == "0";
}

void SaveSortState(const TQSHeaderControl& header, std::string_view keyPath, std::string_view name) {
  brisel::TRegistry settings;
  if (settings.OpenKey(StateKey(keyPath), true))
    settings.WriteString(std::string(name) + "Sort",
                         std::to_string(header.SortSection) + (header.SortAscending ? ",0" : ",1"));
}

}  // namespace cartavelo
