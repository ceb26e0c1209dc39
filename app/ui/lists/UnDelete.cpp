/*
 * Drives a list dialog for restoring deleted records from one constant table, in which a letter
 * selects the captions, help context, list filler and record maker. OpenUnDeleteForm calls
 * SetTable before it runs the form modally; SetTable stores the letter, fills the list and hangs
 * each record's ID on its item. OK, Enter and a double-click meet in cmdOKClick, which looks the
 * letter up again, restores the selected IDs one by one and closes. For two-column kinds SetTable
 * also measures the first column, and the list's delegate reads that width from the form by
 * reference.
 */
#include "app/ui/lists/UnDelete.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <memory>

#include "app/data/AppState.h"
#include "app/data/TBoxLocation.h"
#include "app/data/TDocCategory.h"
#include "app/data/TDocType.h"
#include "app/data/TFolder.h"
#include "app/data/TLabelCategory.h"
#include "app/data/TLabelName.h"
#include "app/data/TPeriod.h"
#include "app/data/TQ3VUser.h"
#include "app/data/TStorageBox.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/widgets/QSCombo.h"

namespace cartavelo {

namespace {

struct TDeletedTable {
  char Letter;
  const char* Caption;
  std::int32_t HelpContext;
  const char* ErrorHeading;
  bool TwoColumns;
  std::vector<TListRow> (*Fill)(const TDataContext&);
  // The record of the letter for the ID, ready for its Restore.
  std::unique_ptr<TSQLRecClass> (*Record)(const TDataContext&, std::int32_t);
};

// The record of a table whose ID is its member Key.
template <class TRecord, auto Key = &TRecord::ID>
std::unique_ptr<TSQLRecClass> RecordWithID(const TDataContext& context, std::int32_t id) {
  // Only the key is set here; RestoreSelected then calls Restore on the record through its base
  // class.
  auto record = std::make_unique<TRecord>(context);
  (*record).*Key = id;
  return record;
}

// Fill and Record in a row must concern the same table, since the IDs listed by the one are handed
// to the other. The key member is named only where it is not called ID.
const TDeletedTable DeletedTables[] = {
    {'B', "Restore Storage Boxes", 285000, "Storage Box restore error", true, ListDeletedBoxes,
     RecordWithID<TStorageBoxRecClass, &TStorageBoxRecClass::BoxID>},
    {'C', "Restore Label Name Categories", 319000, "Label Name Category restore error", false,
     FillDeletedLabelCategoryList, RecordWithID<TLabelCategoryRecClass>},
    {'D', "Restore Document Categories", 322000, "Document Category restore error", false, FillDeletedDocCategoryList,
     RecordWithID<TDocCategoryRecClass>},
    {'F', "Restore Folders", 299000, "Folder restore error", true, ListDeletedFolders,
     RecordWithID<TFolderRecClass, &TFolderRecClass::FolderID>},
    {'L', "Restore Box Locations", 312000, "Box Location restore error", false, FillDeletedBoxLocationList,
     RecordWithID<TBoxLocationRecClass>},
    {'N', "Restore Label Names", 304000, "Label Name restore error", false, ListDeletedLabelNames,
     RecordWithID<TLabelNameRecClass, &TLabelNameRecClass::LabelID>},
    {'P', "Restore Folder Periods", 308000, "Period restore error", false, FillDeletedPeriodList,
     RecordWithID<TPeriodRecClass>},
    {'T', "Restore Document Types", 315000, "Document Type restore error", false, FillDeletedDocTypeList,
     RecordWithID<TDocTypeRecClass>},
    {'U', "Restore Cartavelo Users", 326000, "Cartavelo User restore error", false, ListDeletedUsers,
     RecordWithID<TUserRecClass, &TUserRecClass::UserID>},
};

// Null for a letter without a row, such as the 0 that Letter holds until SetTable succeeds; both
// callers check for it.
const TDeletedTable* TableOf(char letter) {
  for (const TDeletedTable& table : DeletedTables) {
    if (table.Letter == letter) return &table;
  }
  return nullptr;
}

// Two-column entries: the text before the first "|" at the left, the rest
// from a column after the widest first part.
class TTwoColumns : public QStyledItemDelegate {
 public:
  // The width is kept by reference, so a later SetTable that measures a new one reaches this
  // delegate too. The int must therefore live as long as the delegate paints.
  TTwoColumns(QObject* parent, const int& firstWidth) : QStyledItemDelegate(parent), FirstWidth(firstWidth) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem shown = option;
    initStyleOption(&shown, index);
    const QString text = shown.text;
    // With the text cleared the style draws just the rest of the item, such as its background and
    // selection; otherwise the raw entry with its bar would show beneath the columns.
    shown.text.clear();
    QStyle* style = shown.widget != nullptr ? shown.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &shown, painter, shown.widget);
    const int split = text.indexOf('|');
    painter->save();
    painter->setPen(
        shown.palette.color(shown.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    const QRect area = option.rect;
    if (split < 0) {
      painter->drawText(area.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    } else {
      // For "A12|Tax" split is 3: "A12" goes to the left and "Tax", from position 4, to the second
      // column.
      painter->drawText(area.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text.left(split));
      QRect second = area;
      // With the area at 0 and a FirstWidth of 80 the second column starts at 90. The widest first
      // part runs from 2 to 82, which leaves a gap of 8 pixels.
      second.setLeft(area.left() + FirstWidth + 10);
      second.setRight(area.right() - 2);
      painter->drawText(second, Qt::AlignVCenter | Qt::AlignLeft, text.mid(split + 1));
    }
    painter->restore();
  }

 private:
  const int& FirstWidth;
};

}  // namespace

TfrmUnDelete::TfrmUnDelete(const TDataContext& context, QWidget* owner) : TBoxDialog(context, owner) {
  setObjectName("frmUnDelete");
  setWindowTitle("Restore Records");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Select entry(s) to restore:", this));
  lstDeleted = new TQSListBox(this);
  lstDeleted->setObjectName("lstDeleted");
  lstDeleted->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lstDeleted->setUniformItemSizes(true);
  lstDeleted->setMinimumSize(460, 6 * 17 + 4);
  layout->addWidget(lstDeleted, 1);
  layout->addLayout(OkCancelHelpRow(cmdOK, cmdCancel, cmdHelp));
  OnClick(cmdOK, [this] { cmdOKClick(); });
  OnClick(cmdCancel, [this] { CloseWith(mrCancel); });
  OnClick(cmdHelp, [this] { ShowHelp(); });
  connect(lstDeleted, &QListWidget::itemDoubleClicked, this, [this] { Guarded([this] { cmdOKClick(); }); });
}

void TfrmUnDelete::SetTable(char letter) {
  const TDeletedTable* table = TableOf(letter);
  // An unknown letter leaves the title, the list and the stored letter as they were.
  if (table == nullptr) return;
  Letter = letter;
  setWindowTitle(table->Caption);
  HelpContext = table->HelpContext;
  lstDeleted->clear();
  int widest = 0;
  const QFontMetrics metrics = lstDeleted->fontMetrics();
  for (const TListRow& row : table->Fill(Context)) {
    const QString text = QString::fromStdString(row.Text);
    lstDeleted->addItem(text);
    // The ID goes on the item just appended; RestoreSelected reads it back by row.
    lstDeleted->SetItemData(lstDeleted->count() - 1, row.ID);
    if (table->TwoColumns) widest = std::max(widest, metrics.horizontalAdvance(text.section('|', 0, 0)));
  }
  FirstColumnWidth = widest;
  // setItemDelegate takes no ownership, so the list is made the parent and deletes the delegate.
  if (table->TwoColumns) lstDeleted->setItemDelegate(new TTwoColumns(lstDeleted, FirstColumnWidth));
}

void TfrmUnDelete::RestoreSelected() {
  const TDeletedTable* table = TableOf(Letter);
  if (table == nullptr || !MayChange()) return;
  TBusyCursor busy(Ui);
  std::vector<std::int32_t> chosen;
  for (int row = 0; row < lstDeleted->count(); ++row) {
    if (lstDeleted->item(row)->isSelected()) chosen.push_back(lstDeleted->GetItemData(row));
  }
  std::unique_ptr<TProgressWindow> progress;
  // 20 records go without a progress window, 21 get one; progress stays null otherwise.
  if (chosen.size() > 20)
    progress = Ui.ShowProgress("Restoring selected records...", static_cast<std::int32_t>(chosen.size()));
  const std::string& user = Context.State.CurrentUser;
  for (const std::int32_t id : chosen) {
    bool restored = false;
    // Only a failed restore is caught for each record. Any other exception leaves the loop, and
    // the IDs after it are not restored.
    try {
      restored = table->Record(Context, id)->Restore(user);
    } catch (const ERecRestoreFailedError& error) {
      Tell(table->ErrorHeading, error.what(), mkWarning);
      Ui.SetBusyCursor(true);
    }
    // A document type whose restore failed or returned false leaves the destroy dates alone.
    if (restored && Letter == 'T') {
      // The type's retention counts again in the boxes holding its folders.
      const std::vector<std::int32_t> boxes = ListBoxesWithDocType(Context, id);
      if (!boxes.empty()) {
        // Paints the dialog at once, because the update that follows keeps the main thread from
        // handling paint events.
        repaint();
        UpdateBoxDestroyDates(Context, boxes);
      }
    }
    // Failed records count as well, so the steps add up to the total given to the window.
    if (progress) progress->Step();
  }
}

void TfrmUnDelete::cmdOKClick() {
  RestoreSelected();
  // mrOk means that the user confirmed, not that a record came back: it is also the result when
  // nothing was selected or a restore failed.
  CloseWith(mrOk);
}

void TfrmUnDelete::EnterPressed() { cmdOKClick(); }

TModalResult OpenUnDeleteForm(TFormDialogs& dialogs, char kind) {
  TfrmUnDelete form(dialogs.Context(), QApplication::activeWindow());
  // Must come before RunModal, as it fills the list. With an unknown kind the dialog opens empty
  // and OK restores nothing.
  form.SetTable(kind);
  dialogs.RunModal(form);
  return form.ModalResult == mrOk ? mrOk : mrCancel;
}

}  // namespace cartavelo
