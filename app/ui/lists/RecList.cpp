/*
 * Builds and runs a modal record list: a tool bar, a sortable header, a grid painted by its own
 * delegate, a popup menu and Close. The constructor makes the widgets and loads the saved widths
 * and sort; the first show reads the rows through Refill, which derived lists feed by Fill or
 * FillRows. Mouse, wheel and keys are caught in eventFilter and turned into changes of the current
 * row, the marks in the model, MultiSelect and AnchorRow, from which RowsToProcess and Printout
 * work. Outside a marking the current row is normally the one marked row. Closing goes through
 * done, which saves the widths and sort.
 */
#include "app/ui/lists/RecList.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "app/data/AppState.h"
#include "app/data/TSQLRec.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/app/AppGlobals.h"
#include "app/ui/boxes/BoxGrid.h"
#include "app/ui/forms/FormDialogs.h"
#include "app/ui/models/GridModel.h"
#include "app/ui/widgets/GridView.h"
#include "app/ui/widgets/QSHeaderDesign.h"
#include "app/ui/widgets/VistaFunctions.h"

namespace cartavelo {

// Draws a row highlighted when it is current outside a marking, or marked;
// the text on one line, 2 pixels in from the left, after the row's picture.
class TfrmRecList::TRowDelegate : public QStyledItemDelegate {
 public:
  // The list is also the QObject parent, which frees the delegate, since a view does not own the
  // delegate it is given.
  explicit TRowDelegate(TfrmRecList& list) : QStyledItemDelegate(&list), List(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int row = index.row();
    const bool highlighted =
        !List.IsEmpty() && ((row == List.CurrentRow() && !List.MultiSelect) || List.Model->Marked(row));
    const QPalette& palette = option.palette;
    painter->fillRect(option.rect, highlighted ? palette.highlight() : palette.base());
    QColor text = highlighted ? palette.highlightedText().color() : palette.text().color();
    // A highlighted row ignores its own colour, so its text stays readable on the highlight. An
    // invalid colour from RowTextColour means the palette's normal text colour.
    if (!highlighted) {
      const QColor own = List.RowTextColour(row);
      if (own.isValid()) text = own;
    }
    QRect area = option.rect.adjusted(2, 0, -3, 0);
    const QPixmap picture = List.CellPicture(row, index.column());
    if (!picture.isNull()) {
      painter->drawPixmap(area.left(), area.top() + 1, picture);
      // A picture 16 pixels wide moves the text from 2 to 20 pixels from the cell's left edge: 2
      // before it, 16 for it and 2 after it.
      area.setLeft(area.left() + picture.width() + 2);
    }
    painter->setPen(text);
    const QString cell = index.data().toString();
    painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      option.fontMetrics.elidedText(cell, Qt::ElideNone, area.width()));
  }

 private:
  TfrmRecList& List;
};

// The order matters: the menu and the handlers need the buttons and the grid, and LoadState needs
// the header, the model and the menu items. No rows are read here, because the derived part of the
// object, which supplies them, is not built yet; showEvent starts the first fill.
TfrmRecList::TfrmRecList(TFormDialogs& dialogs, const TDataContext& context, std::string stateName,
                         std::vector<TGridColumn> columns, QWidget* owner)
    : QDialog(owner), Dialogs(dialogs), Context(context), StateName(std::move(stateName)) {
  setObjectName("frmRecList");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  SetDesignFamily(*this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 8);
  BuildToolBar(*layout);
  BuildGrid(*layout, std::move(columns));
  BuildMenu();
  WireHandlers();
  LoadState();
}

void TfrmRecList::BuildToolBar(QVBoxLayout& layout) {
  Bevel1 = new QFrame(this);
  Bevel1->setObjectName("Bevel1");
  Bevel1->setFrameShape(QFrame::NoFrame);
  Bevel1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  ToolBar = new QHBoxLayout(Bevel1);
  ToolBar->setContentsMargins(0, 0, 0, 4);
  ToolBar->setSpacing(2);
  auto makeButton = [this](const char* name, const char* caption) {
    QToolButton* button = NewToolButton(name, caption);
    ToolBar->addWidget(button);
    return button;
  };
  spdNewRec = makeButton("spdNewRec", "&New");
  spdEdit = makeButton("spdEdit", "&Edit");
  spdPrint = makeButton("spdPrint", "&Print");
  spdUndo = makeButton("spdUndo", "&Undo");
  spdDelete = makeButton("spdDelete", "&Delete");
  spdHelp = makeButton("spdHelp", "&Help");
  spdUndo->setToolTip("Undo Delete");
  // Undo stays off until Refill learns from FillRows that there are deleted records.
  spdUndo->setEnabled(false);
  ToolBar->addStretch(1);
  StyleToolBar();
  auto* line = new QFrame(this);
  line->setObjectName("Bevel1Line");
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout.addWidget(Bevel1);
  layout.addWidget(line);
}

// The header over the grid, the grid itself (nine rows high as the list
// opens, taller with a taller window) and Close below it.
void TfrmRecList::BuildGrid(QVBoxLayout& layout, std::vector<TGridColumn> columns) {
  pnlRecList = new QFrame(this);
  pnlRecList->setObjectName("pnlRecList");
  pnlRecList->setFrameShape(QFrame::Box);
  auto* panel = new QVBoxLayout(pnlRecList);
  panel->setContentsMargins(1, 1, 1, 1);
  panel->setSpacing(0);
  hdrRecList = MakeGridHeader(pnlRecList, "hdrRecList");
  Model = new TGridModel(std::move(columns), this);
  grdRecList = MakeGridView(pnlRecList, "grdRecList", Model, *hdrRecList);
  grdRecList->setItemDelegate(new TRowDelegate(*this));
  grdRecList->verticalHeader()->setDefaultSectionSize(16);
  // The view's own selection is off because the marks live in the model and the delegate paints
  // them; two selections side by side would disagree.
  grdRecList->setSelectionMode(QAbstractItemView::NoSelection);
  grdRecList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  grdRecList->setFrameShape(QFrame::NoFrame);
  panel->addWidget(hdrRecList);
  panel->addWidget(grdRecList, 1);
  // Nine rows show at first: the grid asks for no height of its own, so the
  // panel opens at its least and takes what a taller window adds.
  grdRecList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  KeepNineRows();
  layout.addWidget(pnlRecList, 1);

  auto* bottom = new QHBoxLayout;
  BottomBar = bottom;
  bottom->addStretch(1);
  cmdClose = new QPushButton("&Close", this);
  cmdClose->setObjectName("cmdClose");
  // Push buttons in a dialog are auto-default unless told otherwise, and Enter, which eventFilter
  // lets through to the dialog, would then press Close.
  cmdClose->setAutoDefault(false);
  bottom->addWidget(cmdClose);
  layout.addLayout(bottom);
}

void TfrmRecList::BuildMenu() {
  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName("PopupMenu");
  auto makeItem = [this](const char* name, const char* caption) {
    QAction* action = PopupMenu->addAction(caption);
    action->setObjectName(name);
    return action;
  };
  mnuNewRec = makeItem("mnuNewRec", "&New...");
  mnuEditRec = makeItem("mnuEditRec", "&Edit...");
  mnuPrint = makeItem("mnuPrint", "&Print List");
  mnuBar1 = PopupMenu->addSeparator();
  mnuBar1->setObjectName("mnuBar1");
  mnuUndo = makeItem("mnuUndo", "&Undo Delete...");
  mnuUndo->setEnabled(false);
  mnuDelete = makeItem("mnuDelete", "&Delete");
}

// The record commands run inside Guarded and call virtual methods, so a derived list changes what
// a button does by overriding the method, not by connecting again. Each button and its menu item
// lead to the same method.
void TfrmRecList::WireHandlers() {
  connect(spdNewRec, &QToolButton::clicked, this, [this] { Guarded([this] { spdRecClick(true); }); });
  connect(spdEdit, &QToolButton::clicked, this, [this] { Guarded([this] { spdRecClick(false); }); });
  connect(mnuNewRec, &QAction::triggered, this, [this] { Guarded([this] { spdRecClick(true); }); });
  connect(mnuEditRec, &QAction::triggered, this, [this] { Guarded([this] { spdRecClick(false); }); });
  connect(grdRecList, &QTableView::doubleClicked, this, [this] { Guarded([this] { spdRecClick(false, true); }); });
  connect(spdPrint, &QToolButton::clicked, this, [this] { Guarded([this] { spdPrintClick(); }); });
  connect(mnuPrint, &QAction::triggered, this, [this] { Guarded([this] { spdPrintClick(); }); });
  connect(spdUndo, &QToolButton::clicked, this, [this] { Guarded([this] { spdUndoClick(); }); });
  connect(mnuUndo, &QAction::triggered, this, [this] { Guarded([this] { spdUndoClick(); }); });
  connect(spdDelete, &QToolButton::clicked, this, [this] { Guarded([this] { spdDeleteClick(); }); });
  connect(mnuDelete, &QAction::triggered, this, [this] { Guarded([this] { spdDeleteClick(); }); });
  connect(spdHelp, &QToolButton::clicked, this, [this] { spdHelpClick(); });
  connect(cmdClose, &QPushButton::clicked, this, [this] { reject(); });
  connect(grdRecList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu->popup(grdRecList->viewport()->mapToGlobal(at)); });
  hdrRecList->OnSectionClick = [this](int index) { SectionClick(index); };
  hdrRecList->OnSectionResize = [this](int index) {
    // The last section is left out because FitLastColumn sets it from what the others leave. A
    // section is one pixel wider than its column, for the grid line: a section of 101 gives a
    // column of 100.
    if (index >= 0 && index < hdrRecList->SectionCount() - 1) {
      grdRecList->setColumnWidth(index, std::max(0, hdrRecList->Section(index).Width - 1));
      FitLastColumn();
    }
  };
  // Both need the filter: key events go to the grid, mouse presses and wheel turns to its
  // viewport.
  grdRecList->installEventFilter(this);
  grdRecList->viewport()->installEventFilter(this);
}

// The user's column widths and sort, and the commands a user who may only
// look does not get.
void TfrmRecList::LoadState() {
  // The saved sections span the header as it was on closing, the last one
  // taking the rest: the grid's width then.
  if (LoadColumnWidths(*hdrRecList, *grdRecList, ProgramSettingsKey, StateName))
    ClosedGridWidth = hdrRecList->TotalWidth();
  // There are no rows to sort yet; Refill applies the header's sort once it has read them.
  LoadSortState(*hdrRecList, ProgramSettingsKey, StateName);
  IDColumn = Model->columnCount() - 1;

  // A read-only user still opens records, so Edit stays and is only renamed.
  if (!CanChange()) {
    spdNewRec->setEnabled(false);
    spdDelete->setEnabled(false);
    mnuNewRec->setVisible(false);
    mnuDelete->setVisible(false);
    mnuBar1->setVisible(false);
    mnuUndo->setVisible(false);
    spdEdit->setText("&View");
    mnuEditRec->setText("&View");
  }
}

TfrmRecList::~TfrmRecList() = default;

bool TfrmRecList::CanChange() const { return Context.State.AccessRights != ReadOnlyAccessRights; }

QToolButton* TfrmRecList::NewToolButton(const char* name, const char* caption) {
  auto* button = new QToolButton(Bevel1);
  button->setObjectName(name);
  button->setText(caption);
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setAutoRaise(true);
  button->setMinimumWidth(44);
  return button;
}

// The new button goes directly behind the given one. If that one is not on the bar, indexOf
// answers -1 and the button lands at the front. The glyph property must be set before StyleToolBar
// runs, as the styling comes right after the insertion.
QToolButton* TfrmRecList::AddToolButton(const char* name, const char* caption, QToolButton* after, const char* glyph) {
  QToolButton* button = NewToolButton(name, caption);
  if (glyph != nullptr) button->setProperty(ToolButtonGlyph, glyph);
  ToolBar->insertWidget(ToolBar->indexOf(after) + 1, button);
  StyleToolBar();
  return button;
}

// Adds a command for users who may change data. The menu item goes just above Edit, so several
// added commands stand there in the order of the calls. A read-only user gets a disabled button
// and no item, so the result is null and the caller must test it before use. The click function is
// copied into both handlers.
QAction* TfrmRecList::AddChangeCommand(QToolButton* button, const char* menuName, const char* menuCaption,
                                       const std::function<void()>& click) {
  QAction* item = nullptr;
  if (!CanChange()) {
    button->setEnabled(false);
  } else {
    item = new QAction(menuCaption, this);
    item->setObjectName(menuName);
    PopupMenu->insertAction(mnuEditRec, item);
    connect(item, &QAction::triggered, this, [this, click] { Guarded(click); });
  }
  connect(button, &QToolButton::clicked, this, [this, click] { Guarded(click); });
  return item;
}

// Numbers the buttons from 1 in their order on the bar, skipping the stretch, which has no widget.
// It must run again after an insertion: with six buttons, one added behind the fifth becomes 6 and
// Help moves from 6 to 7.
void TfrmRecList::StyleToolBar() {
  int tag = 0;
  for (int i = 0; i < ToolBar->count(); ++i)
    if (auto* button = qobject_cast<QToolButton*>(ToolBar->itemAt(i)->widget()))
      button->setProperty(ToolButtonTag, ++tag);
  ApplyToolBarStyle(*this, Dialogs.Settings(), Context.Ui);
}

// The designed width at least; wider when the tool bar's captions need it at
// the desktop's font.
void TfrmRecList::SetDesignWidth(int width) {
  DesignWidth = width;
  // The 16 is the layout's left and right margin of 8 each, so a design width of 400 needs a
  // window of at least 416.
  setMinimumWidth(width + 16);
}

void TfrmRecList::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // A font change can arrive while the constructor is still running, before the header exists.
  // Cells are measured again only if they have been measured once; before that the headings alone
  // count.
  if (event->type() == QEvent::FontChange && hdrRecList != nullptr) {
    FitColumns(ContentsFitted);
    KeepNineRows();
  }
}

void TfrmRecList::KeepNineRows() {
  // The rows are as high as the font needs, 16 pixels at least.
  pnlRecList->setMinimumHeight(9 * grdRecList->verticalHeader()->defaultSectionSize() + hdrRecList->height() + 6);
}

// Widens columns and sets the window's least width. With a design width of 60 a cell may ask for
// up to 180: text 150 pixels long gives 150 + 10 = 160, while text 220 pixels long is held at 180.
void TfrmRecList::FitColumns(bool toContents) {
  // The shown columns come first, each with its section; a column grows to
  // its heading, and with toContents to its widest cell up to three times
  // its design.
  const int padding = 10;
  // The last column takes what the others leave (FitLastColumn): its
  // width now is no need of its own.
  int total = 0;
  const int last = hdrRecList->SectionCount() - 1;
  for (int section = 0; section <= last; ++section) {
    const TGridColumn& column = Model->Columns()[static_cast<std::size_t>(section)];
    int width = ColumnStartWidth(column, *hdrRecList);
    // A width the user has saved or dragged is kept, even beyond three times the design; this
    // method makes such columns wider but not narrower.
    if (section < last) width = std::max(width, hdrRecList->Section(section).Width - 1);
    if (toContents) {
      for (int row = 0; row < Model->rowCount(); ++row)
        width =
            std::max(width, std::min(3 * column.DesignWidth, grdRecList->fontMetrics().horizontalAdvance(
                                                                 QString::fromStdString(Model->Cell(row, section))) +
                                                                 padding));
    }
    hdrRecList->SetWidth(section, width + 1);
    grdRecList->setColumnWidth(section, width);
    total += width + 1;
  }
  const int scrollBar = grdRecList->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grdRecList);
  // The window must hold all columns, a scroll bar and 2 pixels, or the design width if that is
  // more, plus the side margins. Columns of 380 and a scroll bar of 16 make 398, so a design width
  // of 400 wins and the minimum is 416.
  setMinimumWidth(std::max(DesignWidth, total + scrollBar + 2) + 16);
  FitLastColumn();
}

// The common way in for commands. Once RunGuarded returns, the busy cursor is switched off,
// whatever the work left on.
void TfrmRecList::Guarded(const std::function<void()>& work) {
  RunGuarded(Context.Ui, work);
  Context.Ui.SetBusyCursor(false);
}

void TfrmRecList::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A window can be shown more than once, for example after being minimised, but the rows are read
  // for the first show only. The flag is set before the work, so a fill that fails is not started
  // again by the next show.
  if (!Activated) {
    Activated = true;
    Guarded([this] { FormActivate(); });
  }
}

// Close, Escape and the title bar's close button all arrive here through reject, so the state is
// saved on each of these ways out, while the window still has its width.
void TfrmRecList::done(int result) {
  SaveState();
  QDialog::done(result);
}

void TfrmRecList::SaveState() {
  TBusyCursor busy(Context.Ui);
  SaveSortState(*hdrRecList, ProgramSettingsKey, StateName);
  // The last section spans the header as the window is now, so that the
  // list opens again at this width.
  FitLastColumn();
  SaveColumnWidths(*hdrRecList, ProgramSettingsKey, StateName);
}

// Leaves the list as a plain click on the first row would: row 0 current, marked and the anchor,
// so a Shift click right after opening extends from there. Setting Activated here too keeps
// showEvent from filling again if this was called first.
void TfrmRecList::FormActivate() {
  Activated = true;
  Refill();
  if (Context.Ui.PrinterFacts().Missing) {
    spdPrint->setEnabled(false);
    mnuPrint->setEnabled(false);
  }
  if (!IsEmpty()) {
    Model->ClearMarks();
    MultiSelect = false;
    Model->SetMarked(0, true);
  }
  AnchorRow = 0;
  if (!IsEmpty()) grdRecList->setCurrentIndex(Model->index(0, 0));
  Context.Ui.SetBusyCursor(false);
}

// Reads the rows again and brings sort, current row, last column and commands into line with them;
// call it after any change to the records. The row number is kept, not the record: with row 12
// current and only 12 rows left, row 11 becomes current, and with none current before, row 0 does.
void TfrmRecList::Refill() {
  TBusyCursor busy(Context.Ui);
  grdRecList->setUpdatesEnabled(false);
  // New rows leave the grid without a current row; the row number stays
  // current, as the grid's did, until the caller selects another.
  const int current = CurrentRow();
  bool hasDeleted = false;
  Model->ReadRows([&](const TGridRowSink& sink) { hasDeleted = FillRows(sink); });
  // Done once, at the first fill that brings rows, so a list that opens empty is fitted later. The
  // window's width outside the header is added to the saved one: with 500 saved and 16 outside,
  // the window becomes 516 wide, or its minimum if that is more.
  if (!ContentsFitted && !IsEmpty()) {
    ContentsFitted = true;
    FitColumns(true);
    // A list opens as wide as it was closed.
    if (ClosedGridWidth > 0 && isVisible())
      resize(std::max(minimumWidth(), ClosedGridWidth + width() - hdrRecList->width()), height());
  }
  // A marking does not outlive a refill; with this off, SetCurrentRow below marks just the current
  // row.
  MultiSelect = false;
  // While Filling is set, SetCurrentRow moves the grid's current cell but leaves the marks and
  // AnchorRow alone.
  Filling = true;
  Model->Sort(hdrRecList->SortSection, hdrRecList->SortAscending);
  hdrRecList->ShowSortArrow();
  Filling = false;
  if (!IsEmpty()) SetCurrentRow(std::clamp(current, 0, Model->Count() - 1));
  FitLastColumn();
  UpdateCommands();
  spdUndo->setEnabled(hasDeleted);
  mnuUndo->setEnabled(hasDeleted);
  // UpdateCommands looks only at whether there are rows and would leave Delete enabled for a
  // read-only user, so this has to come after it.
  if (!CanChange()) {
    spdNewRec->setEnabled(false);
    spdDelete->setEnabled(false);
  }
  grdRecList->setUpdatesEnabled(true);
}

// The simple way to feed the grid: Fill collects all rows first, then each is passed on and
// emptied at once, so its memory is not held until the end. A derived list can override this to
// pass rows on as it reads them. The answer tells whether there are deleted records to restore.
bool TfrmRecList::FillRows(const TGridRowSink& sink) {
  TGridFill fill = Fill();
  for (TGridRow& row : fill.Rows) {
    sink(row);
    row = TGridRow();
  }
  return fill.HasDeleted;
}

void TfrmRecList::UpdateCommands() {
  const bool any = !IsEmpty();
  spdEdit->setEnabled(any);
  spdDelete->setEnabled(any);
  spdPrint->setEnabled(any && !Context.Ui.PrinterFacts().Missing);
  // The menu items copy the state of their buttons, so the buttons must be set first.
  mnuEditRec->setEnabled(spdEdit->isEnabled());
  mnuDelete->setEnabled(spdDelete->isEnabled());
  mnuPrint->setEnabled(spdPrint->isEnabled());
}

// Gives the last column what the others leave, less one pixel of grid line per column. In a grid
// 500 wide with columns of 100 and 150 before it, the last gets 500 - 250 - 2 - 1 = 247; with ten
// rows and a scroll bar 16 wide, 17 less, so 230. It never falls below 10. The last header section
// runs to the header's end, above the scroll bar too.
void TfrmRecList::FitLastColumn() {
  const int last = hdrRecList->SectionCount() - 1;
  if (last < 0) return;
  int others = 0;
  for (int column = 0; column < last; ++column) others += grdRecList->columnWidth(column);
  int width = grdRecList->width() - others - last - 1;
  // From ten rows on a scroll bar shows and takes its width.
  if (Model->Count() >= 10) width -= grdRecList->verticalScrollBar()->sizeHint().width() + 1;
  width = std::max(width, 10);
  grdRecList->setColumnWidth(last, width);
  hdrRecList->SetWidth(
      last, hdrRecList->width() - [&] {
        int sum = 0;
        for (int section = 0; section < last; ++section) sum += hdrRecList->Section(section).Width;
        return sum;
      }());
}

bool TfrmRecList::IsEmpty() const { return Model->Count() == 0; }

int TfrmRecList::CurrentRow() const {
  const QModelIndex current = grdRecList->currentIndex();
  return current.isValid() ? current.row() : -1;
}

std::int32_t TfrmRecList::RowID(int row) const { return Model->RowID(row); }

// Makes a row current and scrolls to it; a number outside the list is ignored. Fetch comes before
// the index is made, here as in StepRow and SectionClick, and that order must stay. Outside a
// marking the row also becomes the only marked one; within a marking the marks stay and only the
// anchor moves.
void TfrmRecList::SetCurrentRow(int row) {
  if (row < 0 || row >= Model->Count()) return;
  Model->Fetch(row);
  grdRecList->setCurrentIndex(Model->index(row, 0));
  grdRecList->scrollTo(Model->index(row, 0));
  if (Filling || IsEmpty()) return;
  AnchorRow = row;
  if (!MultiSelect) {
    Model->ClearMarks();
    Model->SetMarked(row, true);
  }
  grdRecList->viewport()->update();
}

// False when the record is not in the list, for instance when a filter leaves it out; the current
// row then stays as it was.
bool TfrmRecList::SelectID(std::int32_t id) {
  const int row = Model->RowOf(id);
  if (row < 0) return false;
  SetCurrentRow(row);
  return true;
}

// The rows a command works on: the marked ones in a marking, otherwise the current one. The result
// can be empty although a row is current, since a Ctrl click can unmark the last marked row while
// MultiSelect stays on.
std::vector<int> TfrmRecList::RowsToProcess() const {
  if (IsEmpty()) return {};
  if (MultiSelect) return Model->MarkedRows();
  const int row = CurrentRow();
  return row < 0 ? std::vector<int>{} : std::vector<int>{row};
}

// Shift marks the range from the anchor and drops marks outside it. The anchor does not move: from
// anchor 3, a Shift click on 7 marks 3 to 7, and another on 1 then marks 1 to 3. That is why the
// current index is set directly here, as SetCurrentRow would move the anchor. Ctrl toggles one
// row. Any other press, the right button included, ends the marking. A press below the last row
// has row -1 and does nothing.
void TfrmRecList::RowPressed(int row, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  if (IsEmpty() || row < 0 || row >= Model->Count()) return;
  if (button == Qt::LeftButton && (modifiers & Qt::ShiftModifier)) {
    const int from = std::min(AnchorRow, row);
    const int to = std::max(AnchorRow, row);
    for (int r = 0; r < Model->Count(); ++r) Model->SetMarked(r, r >= from && r <= to);
    MultiSelect = true;
    grdRecList->setCurrentIndex(Model->index(row, 0));
  } else if (button == Qt::LeftButton && (modifiers & Qt::ControlModifier)) {
    if (!MultiSelect) {
      // The row marked by the last plain click stays in the marking.
      MultiSelect = true;
    }
    Model->SetMarked(row, !Model->Marked(row));
    grdRecList->setCurrentIndex(Model->index(row, 0));
  } else {
    Model->ClearMarks();
    // This must be off before SetCurrentRow, which marks the row only outside a marking.
    MultiSelect = false;
    SetCurrentRow(row);
  }
  grdRecList->viewport()->update();
}

void TfrmRecList::ArrowKey(bool down, bool shift) { StepRow({.Down = down, .Shift = shift, .FollowMarking = true}); }

// A page is one row less than fits, so one row of the old page stays in view: a viewport of 160
// with rows of 16 steps by 9. Home and End step by the whole row count and rely on StepRow to stop
// at the edge: End from row 4 of 20 aims at 24 and lands on 19. False means the key is not one of
// these.
bool TfrmRecList::MoveKey(int key, bool shift) {
  const int all = std::max(Model->Count(), 1);
  const int rowHeight = std::max(grdRecList->verticalHeader()->defaultSectionSize(), 1);
  const int page = std::max(grdRecList->viewport()->height() / rowHeight - 1, 1);
  switch (key) {
    case Qt::Key_Home: StepRow({.Down = false, .Rows = all, .Shift = shift, .FollowMarking = true}); return true;
    case Qt::Key_End: StepRow({.Down = true, .Rows = all, .Shift = shift, .FollowMarking = true}); return true;
    case Qt::Key_PageUp: StepRow({.Down = false, .Rows = page, .Shift = shift, .FollowMarking = true}); return true;
    case Qt::Key_PageDown: StepRow({.Down = true, .Rows = page, .Shift = shift, .FollowMarking = true}); return true;
    default: return false;
  }
}

// The wheel moves the current row instead of scrolling. FollowMarking is not asked for, so with
// Shift the next row is marked while the current row and the anchor stay.
void TfrmRecList::Wheel(bool down, bool shift) { StepRow({.Down = down, .Shift = shift}); }

void TfrmRecList::StepRow(TStepFlags flags) {
  if (IsEmpty()) return;
  // Without a current row the step starts from row 0.
  const int current = std::max(0, CurrentRow());
  const int target = std::clamp(current + (flags.Down ? flags.Rows : -flags.Rows), 0, Model->Count() - 1);
  if (flags.Shift) {
    Model->SetMarked(target, true);
    // At the edge of the list the target is the current row itself, and Shift alone does not start
    // a marking there.
    if (target != current) MultiSelect = true;
    if (flags.FollowMarking) {
      Model->Fetch(target);
      grdRecList->setCurrentIndex(Model->index(target, 0));
      grdRecList->scrollTo(Model->index(target, 0));
      AnchorRow = target;
    }
  } else {
    if (target != current) Model->SetMarked(current, false);
    // A step without Shift ends a marking: with MultiSelect off, SetCurrentRow clears all marks
    // and marks the target.
    MultiSelect = false;
    SetCurrentRow(target);
  }
  grdRecList->viewport()->update();
}

void TfrmRecList::SectionClick(int index) {
  TBusyCursor busy(Context.Ui);
  hdrRecList->ClickSort(index);
  // Sorting moves rows, so the record's ID is taken before it and looked up after it. Unlike in
  // Refill, the record stays current, not the row number.
  const std::int32_t current = RowID(CurrentRow());
  Filling = true;
  Model->Sort(hdrRecList->SortSection, hdrRecList->SortAscending);
  Filling = false;
  hdrRecList->ShowSortArrow();
  if (const int row = Model->RowOf(current); row >= 0) {
    Model->Fetch(row);
    grdRecList->setCurrentIndex(Model->index(row, 0));
  }
  grdRecList->viewport()->update();
}

// A double click within a marking opens nothing. Overrides learn this from Cancelled, usually
// through OpensRecord.
void TfrmRecList::spdRecClick(bool, bool byDoubleClick) { Cancelled = byDoubleClick && MultiSelect; }

// The Delete key gets here without regard to the button's state, so an empty list has to be caught
// here.
void TfrmRecList::spdDeleteClick() { Cancelled = IsEmpty(); }

bool TfrmRecList::OpensRecord(bool isNew, bool byDoubleClick) {
  // The qualified call runs the base check; a plain one would go to the derived override, which
  // may itself be the caller. Opening an existing record needs no right to change, a new one does.
  TfrmRecList::spdRecClick(isNew, byDoubleClick);
  return !Cancelled && (!isNew || CanChange());
}

// Locks the record for the current user while open runs. Lock stands outside the try, so if it
// throws, no Unlock follows. An exception from open passes on after the record is unlocked and
// cleared. Since the record is cleared either way, the caller must take what it needs from it,
// such as the ID, before this returns.
void TfrmRecList::WithRecordLocked(TSQLRecClass& record, const std::function<void()>& open) {
  const std::string& user = Context.State.CurrentUser;
  record.Lock(user);
  try {
    open();
  } catch (...) {
    record.Unlock(user);
    record.Clear();
    throw;
  }
  record.Unlock(user);
  record.Clear();
}

// The list is read again even if nothing was restored, and the caller gets the dialog's own
// result.
TModalResult TfrmRecList::RestoreDeleted(char letter) {
  TBusyCursor busy(Context.Ui);
  const int row = CurrentRow();
  const TModalResult result = Dialogs.UnDelete(letter);
  Refill();
  if (result == mrOk && !IsEmpty()) SetCurrentRow(std::clamp(row, 0, Model->Count() - 1));
  return result;
}

// Rows and Picked run in parallel, in the order shown. PickedOnly follows MultiSelect and not the
// marks, because the current row is marked outside a marking too and the printout would shrink to
// that one row.
TListPrintout TfrmRecList::Printout() const {
  TListPrintout printout;
  for (int row = 0; row < Model->Count(); ++row) {
    printout.Rows.push_back(Model->Row(row).Cells);
    printout.Picked.push_back(Model->Marked(row));
  }
  printout.PickedOnly = MultiSelect;
  return printout;
}

void TfrmRecList::spdHelpClick() {
  TBusyCursor busy(Context.Ui);
  Context.Ui.OpenHelp(HelpContext);
}

// An invalid colour and a null picture tell the delegate to use the palette and to draw text only.
QColor TfrmRecList::RowTextColour(int) const { return {}; }

QPixmap TfrmRecList::CellPicture(int, int) const { return {}; }

bool TfrmRecList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grdRecList->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      RowPressed(grdRecList->rowAt(mouse->position().toPoint().y()), mouse->button(), mouse->modifiers());
      // The view must not see the press, or it would set a current row of its own beside the one
      // RowPressed chose.
      return true;
    }
    if (event->type() == QEvent::Wheel) {
      auto* wheel = static_cast<QWheelEvent*>(event);
      Wheel(wheel->angleDelta().y() < 0, wheel->modifiers() & Qt::ShiftModifier);
      return true;
    }
  }
  if (watched == grdRecList && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & Qt::AltModifier) return false;
    if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
      ArrowKey(key->key() == Qt::Key_Down, key->modifiers() & Qt::ShiftModifier);
      return true;
    }
    if (MoveKey(key->key(), key->modifiers() & Qt::ShiftModifier)) return true;
    // Enter and Escape reach the dialog, Tab moves on to the next control.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape ||
        key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
      return false;
    // Other keys stop here; otherwise typing a letter would start the view's own search and move
    // the current row without its mark.
    return true;
  }
  if (watched == grdRecList && event->type() == QEvent::KeyRelease &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    // Delete acts on release, its press having been swallowed above. The right to change is
    // checked here because no button state stands in the way of the key.
    if (CanChange()) Guarded([this] { spdDeleteClick(); });
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace cartavelo
