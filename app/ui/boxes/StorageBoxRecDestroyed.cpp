/*
 * Shows a destroyed box and its folders in read-only fields and can take the destruction back. The
 * constructor does all the filling, once, from a box the caller has already loaded, and enables
 * Restore only for a user who may change data and holds the box's lock. Restoring clears the
 * destroyed date and name, saves the box and closes with mrOk, while an error is told and leaves
 * the dialog open.
 */
#include "app/ui/boxes/StorageBoxRecDestroyed.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>
#include <cmath>

#include "app/data/AppState.h"
#include "app/data/TStorageBox.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/widgets/QSCombo.h"
#include "util/Dates.h"

namespace cartavelo {

namespace {

QLineEdit* Field(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  // Read-only rather than disabled, so the text can still be selected and copied.
  edit->setReadOnly(true);
  return edit;
}

}  // namespace

TfrmDestroyedBox::TfrmDestroyedBox(const TDataContext& context, TStorageBoxRecClass& box, QWidget* owner)
    : TBoxDialog(context, owner), Box(box) {
  setObjectName("frmDestroyedBox");
  setWindowTitle("Destroyed Storage Box");
  HelpContext = 433000;
  txtBoxNum = Field(this, "txtBoxNum");
  txtDescription = Field(this, "txtDescription");
  txtCreatedBy = Field(this, "txtCreatedBy");
  txtLocation = Field(this, "txtLocation");
  txtStoredOn = Field(this, "txtStoredOn");
  txtStoreUntil = Field(this, "txtStoreUntil");
  txtComments = new QPlainTextEdit(this);
  txtComments->setObjectName("txtComments");
  txtComments->setReadOnly(true);
  txtComments->setMaximumHeight(60);
  txtDestroyedOn = Field(this, "txtDestroyedOn");
  txtDestroyedBy = Field(this, "txtDestroyedBy");
  txtUpdatedBy = Field(this, "txtUpdatedBy");
  txtUpdatedOn = Field(this, "txtUpdatedOn");
  lstFolders = new TQSListBox(this);
  lstFolders->setObjectName("lstFolders");
  lstFolders->setSortingEnabled(true);
  cmdRestore = Button("cmdRestore", "&Restore Box");
  cmdClose = Button("cmdClose", "&Close");
  cmdClose->setDefault(true);
  cmdHelp = Button("cmdHelp", "&Help");
  const TGlyphs glyphs = TakeGlyphs(ToolbarGlyphLibrary(Ui.ColorDepth()), {"Help16", "CloseBtn", "UnDo16"});
  cmdHelp->setIcon(GlyphIcon(glyphs.at("Help16"), 1));
  cmdClose->setIcon(GlyphIcon(glyphs.at("CloseBtn"), 2));
  cmdRestore->setIcon(GlyphIcon(glyphs.at("UnDo16"), 2));

  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  // Each logical column takes two grid columns, label and field: column 1 puts its label in 2 and
  // its field in 3.
  const auto row = [&](int line, int column, const char* text, QWidget* field) {
    auto* label = new QLabel(text, this);
    label->setBuddy(field);
    grid->addWidget(label, line, column * 2);
    grid->addWidget(field, line, column * 2 + 1);
  };
  row(0, 0, "Box number", txtBoxNum);
  row(0, 1, "Stored on", txtStoredOn);
  row(1, 0, "Description", txtDescription);
  row(1, 1, "Store until", txtStoreUntil);
  row(2, 0, "Created by", txtCreatedBy);
  row(2, 1, "Destroyed on", txtDestroyedOn);
  row(3, 0, "Location", txtLocation);
  row(3, 1, "Destroyed by", txtDestroyedBy);
  row(4, 0, "Recorded by", txtUpdatedBy);
  row(4, 1, "Recorded on", txtUpdatedOn);
  grid->addWidget(new QLabel("Comments", this), 5, 0, Qt::AlignTop);
  // Spans grid columns 1 to 3, so the comments run under both pairs.
  grid->addWidget(txtComments, 5, 1, 1, 3);
  layout->addLayout(grid);
  layout->addWidget(new QLabel("Stored folders", this));
  layout->addWidget(lstFolders, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* button : {cmdRestore, cmdClose, cmdHelp}) buttons->addWidget(button);
  layout->addLayout(buttons);
  resize(560, 440);

  OnClick(cmdRestore, [this] { cmdRestoreClick(); });
  OnClick(cmdClose, [this] { CloseWith(mrCancel); });
  OnClick(cmdHelp, [this] { ShowHelp(); });

  const std::string& format = Context.State.ProgramDateFormat;
  const auto shown = [&](double date) {
    // A date of 0 or less means none and shows as empty. The floor drops the time of day, which is
    // the fraction.
    return date > 0 ? QString::fromStdString(qsutil::FormatDisplayDate(std::floor(date), format)) : QString();
  };
  txtBoxNum->setText(QString::fromStdString(Box.BoxNum));
  txtDescription->setText(QString::fromStdString(Box.BoxDesc));
  txtCreatedBy->setText(QString::fromStdString(Box.CreatedBy));
  txtStoredOn->setText(shown(Box.CreateDate));
  txtStoreUntil->setText(shown(Box.ShreadDate));
  txtDestroyedOn->setText(shown(Box.DateShreaded));
  txtLocation->setText(QString::fromStdString(Box.GetLocationDesc()));
  txtComments->setPlainText(QString::fromStdString(Box.Comments));
  txtDestroyedBy->setText(QString::fromStdString(Box.ShreadedBy));
  txtUpdatedBy->setText(QString::fromStdString(Box.UpdatedBy));
  if (Box.UpdatedWhen > 0) {
    // The fraction is the part of the day gone by: .75 times 86400 is 64800 seconds, or 18:00.
    // Rounding matters because most times have no exact binary fraction, and cutting off could
    // show a minute too early.
    const double seconds = std::round((Box.UpdatedWhen - std::floor(Box.UpdatedWhen)) * 86400.0);
    const QTime time = QTime(0, 0).addSecs(static_cast<int>(seconds));
    txtUpdatedOn->setText(shown(Box.UpdatedWhen) + " " + QLocale().toString(time, QLocale::ShortFormat));
  }
  for (const auto& content : Box.Contents) lstFolders->addItem(QString::fromStdString(content->GetDescription()));
  if (Context.State.AccessRights == ReadOnlyAccessRights) {
    cmdRestore->setEnabled(false);
  } else {
    // Names are compared without case, as in the editing dialog. A box locked by someone else can
    // be read here but not restored.
    cmdRestore->setEnabled(QString::fromStdString(Box.LockHolder)
                               .compare(QString::fromStdString(Context.State.CurrentUser), Qt::CaseInsensitive) == 0);
  }
}

void TfrmDestroyedBox::cmdRestoreClick() {
  // Repeats the button's own condition, so a direct call cannot get round it.
  if (!cmdRestore->isEnabled() || !MayChange()) return;
  bool restored = false;
  try {
    TBusyCursor busy(Ui);
    // Locking stands inside the try with the save, so an error from either one is told to the
    // user.
    Box.Lock(Context.State.CurrentUser);
    // The date and the name are cleared together, so no name remains for a destruction that no
    // longer holds.
    Box.SetDateShreaded(0);
    Box.SetShreadedBy("");
    restored = Box.Save(Context.State.CurrentUser);
  } catch (const ERecNotFoundError&) {
    // Caught ahead of the general handler, as catch clauses are tried in order, so a deleted box
    // gets its own message.
    Tell("Storage Box record deleted", "This Storage Box has been deleted by another user and is no longer available.",
         mkWarning);
    return;
  } catch (const std::exception& error) {
    Tell("Storage Box restore error", error.what(), mkWarning);
    return;
  }
  // A save that returns false leaves the dialog open; mrOk is given only for a box that was really
  // restored.
  if (restored) CloseWith(mrOk);
}

}  // namespace cartavelo
