/*
 * Lets the user edit one storage box: the constructor builds the controls, fills the choices and
 * connects the handlers, and the first show copies the box into the controls. A folder move
 * changes the box's contents in memory at once and recomputes the store-until date, while the
 * typed texts reach the box when an edit is left and again before a save. OK and the question
 * asked on closing take the same way out: check the stored-on date, recompute store-until, copy
 * both dates into the box, save. Loading holds the recomputing back until the box is shown, and
 * HeldElsewhere blocks moves in a box that this user has not locked.
 */
#include "app/ui/boxes/StorageBoxRec.h"

#include <QApplication>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <set>

#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/TBoxLocation.h"
#include "app/data/TFolder.h"
#include "app/data/TStorageBox.h"
#include "app/data/forms/FieldLimit.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/widgets/DateEdit.h"
#include "app/ui/widgets/ListMoves.h"
#include "app/ui/widgets/QSCombo.h"
#include "util/Dates.h"

namespace cartavelo {

namespace {

// The filter highlight: a full colour, or the plain green a screen of few
// colours shows cleanly. Once a form met such a screen it stays green.
QColor FilterHighlight = QColor(41, 184, 84);

QToolButton* ToolButton(QWidget* parent, const char* name, const char* text) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(text);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  return button;
}

// An entry that carries its folder's ID; the lists sort themselves, so the
// ID goes with the item, never by index.
void AddEntry(TQSListBox& list, const std::string& text, std::int32_t folderID) {
  auto* item = new QListWidgetItem(QString::fromStdString(text));
  item->setData(Qt::UserRole, folderID);
  // The list owns the item from here on.
  list.addItem(item);
}

// An edit of a Box column: at most its bytes, and at most the form's
// characters.
QLineEdit* Edit(QWidget* parent, const char* name, std::string_view column, int characters, TUiServices& ui) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  LimitToFieldSize(*edit, ColumnSize("Box", column), characters, ui);
  return edit;
}

// Moves the drag between the two lists into the dialog's own moves.
class TDropGuide : public QObject {
 public:
  TDropGuide(QObject* parent, QAbstractItemView* source, QAbstractItemView* destination,
             std::function<void(QWidget* target)> drop)
      : QObject(parent), Source(source), Destination(destination), Drop(std::move(drop)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    // These three events are all QDropEvents by inheritance, which the cast below relies on; a
    // DragLeave is not one.
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
    auto* drag = static_cast<QDropEvent*>(event);
    // The source is the list that began the drag. A drag from anywhere else matches neither list
    // and goes on to the normal handling.
    QObject* from = drag->source();
    if (from != Source && from != Destination) return false;
    // Drag events reach a list's viewport, not the list itself, so the viewport is what tells the
    // target. A drop on the list it came from moves nothing.
    QWidget* target = watched == Source->viewport() ? Source : Destination;
    if (type == QEvent::Drop && from != target) Drop(target);
    // After a drag that ends as a move, the source view removes the dragged rows itself. Drop has
    // already moved them, so the drag must end as ignored or rows would be lost.
    drag->setDropAction(Qt::IgnoreAction);
    drag->accept();
    // Swallowing the event keeps the target list from inserting its own copies of the rows.
    return true;
  }

 private:
  QAbstractItemView* Source;
  QAbstractItemView* Destination;
  std::function<void(QWidget*)> Drop;
};

}  // namespace

TfrmStorageBox::TfrmStorageBox(TFormDialogs& dialogs, TStorageBoxRecClass& box, QWidget* owner)
    : TBoxDialog(dialogs.Context(), owner), Dialogs(dialogs), Box(box) {
  setObjectName("frmStorageBox");
  setWindowTitle("Storage Box");
  HelpContext = 281000;
  Loading = true;

  // The order counts: the layout places widgets that BuildControls() makes, and LoadChoices()
  // fills the lists and sets the buttons.
  BuildControls();
  LayOutControls();
  LoadChoices();
  WireHandlers();
  resize(740, 540);
}

void TfrmStorageBox::BuildControls() {
  MakePickingLists(this);
  for (TQSListBox* list : {lstSource, lstDestination}) {
    list->setMinimumSize(320, 200);
    list->setDragDropMode(QAbstractItemView::DragDrop);
    list->setDefaultDropAction(Qt::MoveAction);
  }
  for (QToolButton* button : {IncludeBtn, IncAllBtn, ExcludeBtn, ExAllBtn})
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  txtBoxNum = Edit(this, "txtBoxNum", "BoxNum", 10, Ui);
  // textEdited comes only from the user's typing, so the setText() below does not call this again.
  // setText() also puts the cursor at the end, hence the restore: an "x" typed inside "A1" gives
  // "Ax1" with the cursor at 2, and "AX1" must keep it at 2, not 3.
  connect(txtBoxNum, &QLineEdit::textEdited, this, [this](const QString& text) {
    const QString upper = text.toUpper();
    if (upper == text) return;
    const int cursor = txtBoxNum->cursorPosition();
    txtBoxNum->setText(upper);
    txtBoxNum->setCursorPosition(cursor);
  });
  txtDescription = Edit(this, "txtDescription", "BoxDesc", 30, Ui);
  txtCreatedBy = Edit(this, "txtCreatedBy", "CreatedBy", 30, Ui);
  cboLocations = new TQSComboBox(this);
  cboLocations->setObjectName("cboLocations");
  spdNewLocation = ToolButton(this, "spdNewLocation", "New &Location");
  txtCreateDate = new TDateEdit(this);
  txtCreateDate->setObjectName("txtCreateDate");
  txtCreateDate->RequiredField = true;
  spdDate = ToolButton(this, "spdDate", "");
  spdDate->setToolTip("Show Calendar");
  txtDestroyDate = new TDateEdit(this);
  txtDestroyDate->setObjectName("txtDestroyDate");
  txtDestroyDate->setReadOnly(true);
  // Read-only alone would still leave this computed date a stop for Tab.
  txtDestroyDate->setFocusPolicy(Qt::NoFocus);
  txtComments = new QPlainTextEdit(this);
  txtComments->setObjectName("txtComments");
  txtComments->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab leaves the comments instead of being typed into them.
  txtComments->setTabChangesFocus(true);
  txtComments->setMaximumHeight(70);
  spdFilter = ToolButton(this, "spdFilter", "&Filter Folders");
  spdAddFolders = ToolButton(this, "spdAddFolders", "New &Folder");
  spdHistory = ToolButton(this, "spdHistory", "Checkout &History");
  spdHistory->hide();
  cmdOK = Button("cmdOK", "&OK");
  cmdOK->setDefault(true);
  cmdCancel = Button("cmdCancel", "&Cancel");
  cmdHelp = Button("cmdHelp", "&Help");
}

void TfrmStorageBox::LayOutControls() {
  auto* layout = new QVBoxLayout(this);
  const auto label = [this](const char* text, QWidget* buddy) {
    auto* shown = new QLabel(text, this);
    shown->setBuddy(buddy);
    return shown;
  };
  // The box's own fields and its dates stand in two blocks side by side,
  // so that Tab goes down the first (number, description, creator) before
  // the dates, as the screen reads.
  const auto block = [this] {
    auto* holder = new QWidget(this);
    auto* grid = new QGridLayout(holder);
    grid->setContentsMargins(0, 0, 0, 0);
    return grid;
  };
  QGridLayout* own = block();
  own->addWidget(label("Box number", txtBoxNum), 0, 0);
  own->addWidget(txtBoxNum, 0, 1);
  own->addWidget(label("Description", txtDescription), 1, 0);
  own->addWidget(txtDescription, 1, 1);
  own->addWidget(label("Created by", txtCreatedBy), 2, 0);
  own->addWidget(txtCreatedBy, 2, 1);
  QGridLayout* dates = block();
  dates->addWidget(label("Stored on", txtCreateDate), 0, 0);
  auto* storedOn = new QHBoxLayout;
  storedOn->addWidget(txtCreateDate);
  storedOn->addWidget(spdDate);
  dates->addLayout(storedOn, 0, 1);
  dates->addWidget(label("Store until", txtDestroyDate), 1, 0);
  dates->addWidget(txtDestroyDate, 1, 1);
  // The dates fill two rows against three on the left; the empty third row takes the spare height
  // and keeps them at the top.
  dates->setRowStretch(2, 1);
  auto* blocks = new QHBoxLayout;
  // block() hands out only the grid, so the holder widget to place is reached as the grid's
  // parent.
  blocks->addWidget(own->parentWidget(), 1);
  blocks->addWidget(dates->parentWidget());
  layout->addLayout(blocks);
  auto* fields = new QGridLayout;
  fields->addWidget(label("Location", cboLocations), 0, 0);
  auto* location = new QHBoxLayout;
  location->addWidget(cboLocations, 1);
  location->addWidget(spdNewLocation);
  fields->addLayout(location, 0, 1);
  fields->addWidget(label("Comments", txtComments), 1, 0, Qt::AlignTop);
  fields->addWidget(txtComments, 1, 1);
  // The edits of both grids start at one line.
  int labels = 0;
  for (const char* text : {"Box number", "Description", "Created by", "Location", "Comments"})
    labels = std::max(labels, fontMetrics().horizontalAdvance(text));
  own->setColumnMinimumWidth(0, labels);
  fields->setColumnMinimumWidth(0, labels);
  layout->addLayout(fields);

  auto* lists = new QGridLayout;
  lists->addWidget(label("Available folders", lstSource), 0, 0);
  lists->addWidget(label("Stored folders", lstDestination), 0, 2);
  lists->addWidget(lstSource, 1, 0);
  auto* arrows = new QVBoxLayout;
  arrows->addStretch();
  for (QToolButton* button : {IncludeBtn, IncAllBtn, ExcludeBtn, ExAllBtn}) arrows->addWidget(button);
  arrows->addStretch();
  lists->addLayout(arrows, 1, 1);
  lists->addWidget(lstDestination, 1, 2);
  auto* folderTools = new QHBoxLayout;
  folderTools->addWidget(spdFilter);
  folderTools->addWidget(spdAddFolders);
  folderTools->addWidget(spdHistory);
  folderTools->addStretch();
  lists->addLayout(folderTools, 2, 0, 1, 3);
  // The lists alone stretch, so a taller window shows more folders.
  layout->addLayout(lists, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* button : {cmdOK, cmdCancel, cmdHelp}) buttons->addWidget(button);
  layout->addLayout(buttons);
}

// The glyphs, the date format, the locations and the available folders;
// a read-only user gets no command that changes data.
void TfrmStorageBox::LoadChoices() {
  const std::int32_t depth = Ui.ColorDepth();
  if (depth < 16) FilterHighlight = QColor(0, 128, 0);
  const TGlyphs glyphs = TakeGlyphs(ToolbarGlyphLibrary(depth), {"Help16", "Filter16", "Dates16", "NewFolder16"});
  cmdHelp->setIcon(GlyphIcon(glyphs.at("Help16"), 1));
  spdFilter->setIcon(GlyphIcon(glyphs.at("Filter16"), 2));
  spdDate->setIcon(GlyphIcon(glyphs.at("Dates16"), 2));
  // The button was made without a text, so without its icon it would be blank.
  if (spdDate->icon().isNull()) spdDate->setText("...");
  spdAddFolders->setIcon(GlyphIcon(glyphs.at("NewFolder16"), 2));

  txtCreateDate->SetDateFormat(Context.State.ProgramDateFormat);
  txtDestroyDate->SetDateFormat(Context.State.ProgramDateFormat);

  // Row 0 stands for no location and carries ID 0; Open() falls back on it for a box whose
  // LocationID is below 1.
  cboLocations->addItem("<Unknown Location>");
  cboLocations->SetItemData(0, 0);
  for (const TListRow& row : FillBoxLocationList(Context, false, true, 0)) {
    cboLocations->addItem(QString::fromStdString(row.Text));
    cboLocations->SetItemData(cboLocations->count() - 1, row.ID);
  }
  cboLocations->setCurrentIndex(0);

  // The stored list is still empty here, so nothing is held back as already stored; Open() takes
  // out what the box contains.
  RefillAvailable();
  // The disabled OK does more than grey the button: cmdOKClick() and CanClose() both test it, so
  // neither Enter nor closing can save.
  if (Context.State.AccessRights == ReadOnlyAccessRights) {
    cmdOK->setEnabled(false);
    spdNewLocation->setEnabled(false);
    spdAddFolders->setEnabled(false);
  }
}

void TfrmStorageBox::WireHandlers() {
  OnClick(IncludeBtn, [this] { IncludeBtnClick(); });
  OnClick(ExcludeBtn, [this] { ExcludeBtnClick(); });
  OnClick(IncAllBtn, [this] { IncAllBtnClick(); });
  OnClick(ExAllBtn, [this] { ExAllBtnClick(); });
  OnClick(spdFilter, [this] { spdFilterClick(); });
  OnClick(spdAddFolders, [this] { spdAddFoldersClick(); });
  OnClick(spdNewLocation, [this] { spdNewLocationClick(); });
  OnClick(spdDate, [this] { spdDateClick(); });
  OnClick(cmdOK, [this] { cmdOKClick(); });
  OnClick(cmdCancel, [this] { CloseWith(mrCancel); });
  OnClick(cmdHelp, [this] { ShowHelp(); });
  connect(lstSource, &QListWidget::itemDoubleClicked, this, [this] { Guarded([this] { IncludeBtnClick(); }); });
  connect(lstDestination, &QListWidget::itemDoubleClicked, this, [this] { Guarded([this] { ExcludeBtnClick(); }); });
  // A drop runs the same handlers as the arrows, so it moves the selected rows of the other list
  // and never reads the dragged data.
  auto* guide = new TDropGuide(this, lstSource, lstDestination, [this](QWidget* target) {
    Guarded([this, target] {
      if (target == lstDestination) {
        IncludeBtnClick();
      } else {
        ExcludeBtnClick();
      }
    });
  });
  lstSource->viewport()->installEventFilter(guide);
  lstDestination->viewport()->installEventFilter(guide);
  connect(txtBoxNum, &QLineEdit::editingFinished, this, [this] { Box.SetBoxNum(txtBoxNum->text().toStdString()); });
  connect(txtDescription, &QLineEdit::editingFinished, this,
          [this] { Box.SetBoxDesc(txtDescription->text().toStdString()); });
  connect(txtCreatedBy, &QLineEdit::editingFinished, this,
          [this] { Box.SetCreatedBy(txtCreatedBy->text().toStdString()); });
  // activated reports only the user's own choice, so Open() can set the index without changing the
  // box. An ID below 0 is stored as 0.
  connect(cboLocations, &QComboBox::activated, this,
          [this](int index) { Box.SetLocationID(std::max(0, cboLocations->GetItemData(index))); });
  txtCreateDate->OnExit = [this] { txtCreateDateExit(); };
  txtCreateDate->OnDateError = [this](const std::exception& error) {
    // Remembers that the message was shown, so that an OK click which made the user leave the date
    // stops there instead of going on.
    DateReported = true;
    if (dynamic_cast<const ERequiredDateError*>(&error) != nullptr) {
      Tell("The Stored On date is required", "Please enter a date for the Stored on entry.");
    } else {
      Tell(DateErrorHeading(error, "Invalid date format"), error.what());
    }
    txtCreateDate->setFocus();
  };
}

TfrmStorageBox::~TfrmStorageBox() {
  // The dialog's own destructor takes the focus away, and an edit that loses
  // it reports its text: by then only the dialog is left to hear it.
  for (QLineEdit* edit : {txtBoxNum, txtDescription, txtCreatedBy}) edit->disconnect(this);
}

void TfrmStorageBox::showEvent(QShowEvent* event) {
  TBoxDialog::showEvent(event);
  // A window can be shown more than once. Filling it again would add the stored folders twice and
  // overwrite what the user has typed.
  if (Opened) return;
  Opened = true;
  Guarded([this] { Open(); });
}

void TfrmStorageBox::Open() {
  if (Box.BoxID != 0) {
    setWindowTitle("Edit Storage Box Contents");
    HelpContext = 281000;
  } else {
    setWindowTitle("New Storage Box");
    HelpContext = 2201;
  }
  // Setting texts from code does not emit editingFinished, so filling the edits writes nothing
  // back to the box.
  txtBoxNum->setText(QString::fromStdString(Box.BoxNum));
  txtDescription->setText(QString::fromStdString(Box.BoxDesc));
  txtCreatedBy->setText(QString::fromStdString(Box.CreatedBy));
  // Without a stored-on date the form proposes today and twelve months on: 15 March gives 15 March
  // of the next year. The proposal stays in the controls until a save copies it into the box.
  if (Box.CreateDate > 0) {
    txtCreateDate->SetDate(Box.CreateDate);
    txtDestroyDate->SetDate(Box.ShreadDate);
  } else {
    const brisel::TDateTime today = brisel::LocalToday();
    txtCreateDate->SetDate(today);
    txtDestroyDate->SetDate(qsutil::AddMonths(today, 12));
  }
  if (Box.LocationID >= 1) {
    // The whole text must match, case included. Without a match the index is -1 and nothing
    // appears chosen, but the box keeps its LocationID, since only a choice or a new location sets
    // it.
    cboLocations->setCurrentIndex(cboLocations->findText(QString::fromStdString(Box.GetLocationDesc()),
                                                         Qt::MatchFixedString | Qt::MatchCaseSensitive));
  } else {
    cboLocations->setCurrentIndex(0);
  }
  txtComments->setPlainText(QString::fromStdString(Box.Comments));
  std::set<std::int32_t> stored;
  for (const auto& content : Box.Contents) {
    // An entry marked as removed is no longer a stored folder, though it stays in Contents until
    // then.
    if (content->Removed) continue;
    AddEntry(*lstDestination, content->GetDescription(), content->FolderID);
    stored.insert(content->FolderID);
  }
  // By the folder, not by its text: two folders may read alike.
  for (int row = lstSource->count() - 1; row >= 0; --row) {
    if (stored.count(lstSource->GetItemData(row)) != 0) delete lstSource->takeItem(row);
  }
  // User names are compared without case, so "mary" holds a lock taken as "MARY". The opener must
  // have locked the box before this: any other holder than the current user makes the form
  // view-only.
  HeldElsewhere = QString::fromStdString(Box.LockHolder)
                      .compare(QString::fromStdString(Context.State.CurrentUser), Qt::CaseInsensitive) != 0;
  if (HeldElsewhere) ShowViewOnly();
  UpdateButtons();
  // For a read-only user OK stays disabled as LoadChoices() left it; this line must not switch it
  // on again.
  if (Context.State.AccessRights != ReadOnlyAccessRights) cmdOK->setEnabled(!HeldElsewhere);
  // From here on moves and date changes recompute the store-until date.
  Loading = false;
  Ui.SetBusyCursor(false);
}

void TfrmStorageBox::UpdateButtons() {
  // Returns before UpdateMoveButtons(), so that no selection can bring an arrow back in a
  // view-only form.
  if (HeldElsewhere) {
    for (QToolButton* button : {IncludeBtn, IncAllBtn, ExcludeBtn, ExAllBtn}) button->setEnabled(false);
    return;
  }
  UpdateMoveButtons();
}

void TfrmStorageBox::ShowViewOnly() {
  // The cast gives the list one element type, as txtCreateDate is a TDateEdit.
  for (QLineEdit* edit : {txtBoxNum, txtDescription, txtCreatedBy, static_cast<QLineEdit*>(txtCreateDate)})
    edit->setReadOnly(true);
  txtComments->setReadOnly(true);
  // A location made here would be given to a box that cannot be saved.
  for (QWidget* control : std::initializer_list<QWidget*>{cboLocations, spdNewLocation, spdDate})
    control->setEnabled(false);
  // Stops drags only; a double click is still heard and is turned away in MoveAndReselect().
  for (TQSListBox* list : {lstSource, lstDestination}) list->setDragDropMode(QAbstractItemView::NoDragDrop);
}

void TfrmStorageBox::RefillAvailable() {
  lstSource->clear();
  std::set<std::int32_t> stored;
  // What is stored is read from the list on screen: a folder moved in but not yet saved can still
  // come back from the query as being in no box, and would then stand in both lists.
  for (int row = 0; row < lstDestination->count(); ++row) stored.insert(lstDestination->GetItemData(row));
  for (const TFolderListRow& folder :
       FillFolderList(Context, Filter.PeriodID, Filter.DocTypeID, true, Filter.DocCategoryID)) {
    if (stored.count(folder.Row.ID) != 0) continue;
    AddEntry(*lstSource, folder.Row.Text, folder.Row.ID);
  }
  UpdateButtons();
}

void TfrmStorageBox::MoveSelected(TQSListBox& from, TQSListBox& to) {
  TBusyCursor busy(Ui);
  // The lists' identity gives the direction, so one loop serves both ways.
  const bool intoBox = &from == lstSource;
  // From the end, because each taken row shifts the later ones: with rows 1 and 3 selected, 3 goes
  // first and 1 is still at 1.
  for (int row = from.count() - 1; row >= 0; --row) {
    if (!from.item(row)->isSelected()) continue;
    const std::int32_t folderID = from.GetItemData(row);
    TStorageBoxContentRecClass* content = Box.FindContent(folderID);
    if (!intoBox) {
      // The entry is only marked, so the folder can be put back before the save.
      if (content != nullptr) content->Removed = true;
    } else if (content != nullptr) {
      // A folder taken out and put back reuses its entry, so the box never gets a second one for
      // it here.
      content->Removed = false;
    } else {
      auto added = std::make_unique<TStorageBoxContentRecClass>(Context);
      // The ID must be set before Load(), which has nothing else to find the folder by.
      added->FolderID = folderID;
      added->Load();
      Box.AddContent(std::move(added));
    }
    // The item moves last: if Load() throws, the row stays where it was and the box has no entry
    // for it. The same item goes over, so its folder ID goes with it.
    to.addItem(from.takeItem(row));
  }
  // Once after the loop, since the result depends on all the folders then in the box.
  RecomputeStoreUntil();
}

void TfrmStorageBox::MoveAndReselect(TQSListBox& from, TQSListBox& to) {
  // A double click reaches here without a button.
  if (HeldElsewhere) return;
  // Taken before the move, while the rows are still there. With rows 2 and 4 moved, row 2 is
  // selected again and now shows the entry that stood at 3, so repeated clicks work down the list.
  const int first = FirstSelectedRow(from);
  MoveSelected(from, to);
  SelectOnlyRow(from, first);
  UpdateButtons();
}

void TfrmStorageBox::IncludeBtnClick() { MoveAndReselect(*lstSource, *lstDestination); }
void TfrmStorageBox::ExcludeBtnClick() { MoveAndReselect(*lstDestination, *lstSource); }

void TfrmStorageBox::MoveAll(TQSListBox& from, TQSListBox& to) {
  if (HeldElsewhere) return;
  TBusyCursor busy(Ui);
  // Repainting is held back while the rows leave one by one.
  from.setUpdatesEnabled(false);
  from.selectAll();
  MoveSelected(from, to);
  // The emptied list has nothing to select, so the selection goes to the top of the list that
  // received the rows.
  SelectOnlyRow(to, 0);
  from.setUpdatesEnabled(true);
  UpdateButtons();
}

void TfrmStorageBox::IncAllBtnClick() { MoveAll(*lstSource, *lstDestination); }
void TfrmStorageBox::ExAllBtnClick() { MoveAll(*lstDestination, *lstSource); }

void TfrmStorageBox::RecomputeStoreUntil() {
  // While the form is being filled, the date shown must stay the one Open() puts there.
  if (Loading) return;
  const brisel::TDateTime stored = EditDate(*txtCreateDate);
  // With no usable stored-on date the store-until date stays as it was.
  if (stored <= 0) return;
  // The longest retention decides: folders of 12 and 84 months stored on 10 January give 10
  // January seven years later.
  txtDestroyDate->SetDate(qsutil::AddMonths(stored, Box.GetMaxRetentionMonths()));
}

void TfrmStorageBox::txtCreateDateExit() {
  DateReported = false;
  QWidget* next = QApplication::focusWidget();
  // The focus has already moved, so this is the control the user went to. Cancel and Help must
  // stay within reach even with an unreadable date, so the check is switched off for them;
  // CreateDateValid() switches it on again before a save.
  if (next == cmdCancel || next == cmdHelp) {
    txtCreateDate->ValidateInput = false;
    return;
  }
  // The check that follows reports a date that does not read.
  txtCreateDate->ValidateInput = true;
  RecomputeStoreUntil();
}

void TfrmStorageBox::spdDateClick() {
  {
    TBusyCursor busy(Ui);
    PickInto(*txtCreateDate);
  }
  // A picked date need not pass through the exit handler, so the store-until date is brought up to
  // date here.
  RecomputeStoreUntil();
}

void TfrmStorageBox::spdFilterClick() {
  {
    TBusyCursor busy(Ui);
    // The dialog works on a copy, so a cancelled one leaves the filter in effect unchanged.
    TFolderFilterIDs ids = Filter;
    if (Dialogs.FolderFilter(ids)) Filter = ids;
    RefillAvailable();
  }
  // The frames that mark an active filter are painted by the form, not by the list, so the form
  // itself must repaint.
  update();
}

void TfrmStorageBox::spdAddFoldersClick() {
  TBusyCursor busy(Ui);
  TFolderRecClass folder(Context);
  folder.FolderID = 0;
  folder.Load();
  folder.Lock(Context.State.CurrentUser);
  try {
    // The new folder is not put into the box; it appears among the available ones if it passes the
    // current filter.
    if (Dialogs.FolderRecord(folder) == mrOk) RefillAvailable();
  } catch (...) {
    // The lock is given back on the error path too, before the error goes on to the caller.
    folder.Unlock(Context.State.CurrentUser);
    throw;
  }
  folder.Unlock(Context.State.CurrentUser);
}

void TfrmStorageBox::spdNewLocationClick() {
  TBoxLocationRecClass location(Context);
  location.SetLocationID(0);
  location.Load();
  location.Lock(Context.State.CurrentUser);
  TReferenceFormFlags flags;
  TModalResult result = mrCancel;
  try {
    result = Dialogs.ReferenceRecord(location, flags);
  } catch (...) {
    location.Unlock(Context.State.CurrentUser);
    throw;
  }
  // The new row must not stay held by this user once its form is closed.
  location.Unlock(Context.State.CurrentUser);
  if (result != mrOk) return;
  cboLocations->addItem(QString::fromStdString(location.LocationDesc()));
  const int index = cboLocations->count() - 1;
  cboLocations->SetItemData(index, location.LocationID());
  cboLocations->setCurrentIndex(index);
  // Setting the index from code does not emit activated, so the box has to be given the new
  // location here.
  Box.SetLocationID(location.LocationID());
}

void TfrmStorageBox::CommitEdits() {
  Box.SetBoxNum(txtBoxNum->text().toStdString());
  Box.SetBoxDesc(txtDescription->text().toStdString());
  Box.SetCreatedBy(txtCreatedBy->text().toStdString());
  // The comments have no handler of their own, so this is their only way into the box. The three
  // edits are written again because Enter can start a save while one of them still has the focus.
  Box.SetComments(txtComments->toPlainText().toStdString());
}

bool TfrmStorageBox::CreateDateValid() {
  txtCreateDate->ValidateInput = true;
  try {
    txtCreateDate->ValidateDate();
    return true;
  } catch (const std::exception& error) {
    // Called directly to show the same message as on leaving the date. It also sets DateReported,
    // which is cleared again because no pending click is to be stopped; left set, it would block
    // the next OK.
    txtCreateDate->OnDateError(error);
    DateReported = false;
    return false;
  }
}

bool TfrmStorageBox::SaveBox() {
  try {
    TBusyCursor busy(Ui);
    // Only a duplicate number is handled here; any other error goes on to the caller.
    return Box.Save(Context.State.CurrentUser);
  } catch (const EDupStorageBoxError& error) {
    Tell("Duplicate Storage Box", error.what());
    txtBoxNum->setFocus();
    return false;
  }
}

void TfrmStorageBox::cmdOKClick() {
  // Enter comes here without the button, so its enabled state must be tested as well.
  if (TakeDateReported() || !cmdOK->isEnabled() || !MayChange()) return;
  CommitEdits();
  // Counts the list, not Box.Contents, where folders taken out remain as marked entries.
  if (lstDestination->count() == 0) {
    Tell("File Folders are required", "Please select the File Folders that this Storage Box contains.");
    lstSource->setFocus();
    return;
  }
  if (txtBoxNum->text().isEmpty()) {
    Tell("A Box Number is required", "Please enter a Box Number for this StorageBox.");
    txtBoxNum->setFocus();
    return;
  }
  // A stored-on date left for Cancel or Help was never checked: no date
  // that does not read is ever saved.
  if (!CreateDateValid()) return;
  // With Enter the stored-on date may have changed without being left, so store-until is computed
  // afresh before both are copied.
  RecomputeStoreUntil();
  Box.SetCreateDate(txtCreateDate->Date());
  Box.SetShreadDate(txtDestroyDate->Date());
  if (!Box.GetModified()) {
    // Nothing was written, so the opener gets mrCancel and not the mrOk that means saved.
    CloseWith(mrCancel);
    return;
  }
  if (SaveBox()) {
    CloseWith(mrOk);
  } else {
    txtBoxNum->setFocus();
  }
}

bool TfrmStorageBox::CanClose() {
  // Brings in text still being typed, so that the Modified test below sees it. After mrOk the box
  // has already been saved.
  if (ModalResult != mrOk) CommitEdits();
  // A new box, with BoxID 0, is dropped without a question; so are changes that this user could
  // not save anyway.
  if (ModalResult == mrOk || !Box.Modified || !cmdOK->isEnabled() || !MayChange() || Box.BoxID == 0) {
    if (ModalResult == mrOk) Ui.SetBusyCursor(true);
    return true;
  }
  const TModalResult answer = Ui.ShowMessageDialog(
      "Save Storage Box changes ?", "This Storage Box record has been modified. Do you want to save your changes?",
      mkConfirmation, mbYes | mbNo | mbCancel, 0);
  // Cancel keeps the form open; No passes the save below and closes with the changes unsaved.
  if (answer == mrCancel) return false;
  if (answer == mrYes) {
    // A bad date or a failed save keeps the form open, so the user can correct the entry.
    if (!CreateDateValid()) return false;
    RecomputeStoreUntil();
    Box.SetCreateDate(txtCreateDate->Date());
    Box.SetShreadDate(txtDestroyDate->Date());
    if (!SaveBox()) return false;
    // The opener reads this result, so a save made on closing must look like one made with OK.
    ModalResult = mrOk;
  }
  Ui.SetBusyCursor(true);
  return true;
}

void TfrmStorageBox::paintEvent(QPaintEvent* event) {
  TBoxDialog::paintEvent(event);
  // One chosen ID is enough: 0 + 7 + 0 draws the frames, three zeros draw none.
  if (Filter.PeriodID + Filter.DocTypeID + Filter.DocCategoryID <= 0) return;
  QPainter painter(this);
  painter.setPen(QPen(FilterHighlight, 3));
  for (QWidget* control : {static_cast<QWidget*>(spdFilter), static_cast<QWidget*>(lstSource)})
    painter.drawRect(control->geometry().adjusted(-2, -2, 2, 2));
}

}  // namespace cartavelo
