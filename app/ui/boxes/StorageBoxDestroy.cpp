/*
 * Asks when and by whom a storage box was destroyed, writes both into the caller's box record and
 * saves it. The date is checked when its field loses the focus and again on OK; DateReported links
 * the two, so that one bad date is not reported twice. The form closes with mrOk only after a
 * successful save, and otherwise stays open for a correction.
 */
#include "app/ui/boxes/StorageBoxDestroy.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/TStorageBox.h"
#include "app/data/forms/FieldLimit.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/widgets/DateEdit.h"

namespace cartavelo {

TfrmBoxDestroy::TfrmBoxDestroy(const TDataContext& context, TStorageBoxRecClass& box, QWidget* owner)
    : TBoxDialog(context, owner), Box(box) {
  setObjectName("frmBoxDestroy");
  setWindowTitle("Destroy Storage Box");
  HelpContext = 400000;
  txtDestroyDate = new TDateEdit(this);
  txtDestroyDate->setObjectName("txtDestroyDate");
  txtDestroyDate->RequiredField = true;
  txtDestroyDate->SetDateFormat(Context.State.ProgramDateFormat);
  spdDate = new QToolButton(this);
  spdDate->setObjectName("spdDate");
  spdDate->setToolTip("Show Calendar");
  txtDestroyedBy = new QLineEdit(this);
  txtDestroyedBy->setObjectName("txtDestroyedBy");
  // The limit comes from the database column, so a typed name fits the field it is saved to.
  LimitToFieldSize(*txtDestroyedBy, ColumnSize("Box", "ShreadedBy"), Ui);
  cmdOK = Button("cmdOK", "&OK");
  cmdOK->setDefault(true);
  cmdCancel = Button("cmdCancel", "&Cancel");
  cmdHelp = Button("cmdHelp", "&Help");
  const TGlyphs glyphs = TakeGlyphs(ToolbarGlyphLibrary(Ui.ColorDepth()), {"Help16", "Dates16"});
  cmdHelp->setIcon(GlyphIcon(glyphs.at("Help16"), 1));
  spdDate->setIcon(GlyphIcon(glyphs.at("Dates16"), 2));
  // Without a glyph the button would be blank, so it gets a text instead.
  if (spdDate->icon().isNull()) spdDate->setText("...");

  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  auto* date = new QHBoxLayout;
  date->addWidget(txtDestroyDate);
  date->addWidget(spdDate);
  date->addStretch();
  form->addRow("Date destroyed", date);
  form->addRow("Destroyed by", txtDestroyedBy);
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* button : {cmdOK, cmdCancel, cmdHelp}) buttons->addWidget(button);
  layout->addLayout(buttons);
  resize(340, sizeHint().height());

  OnClick(cmdOK, [this] { cmdOKClick(); });
  OnClick(cmdCancel, [this] { CloseWith(mrCancel); });
  OnClick(cmdHelp, [this] { ShowHelp(); });
  OnClick(spdDate, [this] {
    TBusyCursor busy(Ui);
    PickInto(*txtDestroyDate);
  });
  // Leaving the date for Cancel or Help switches its check off; otherwise a bad date would bring
  // up a message and pull the focus back before the user could cancel or read the help.
  txtDestroyDate->OnExit = [this] {
    DateReported = false;
    QWidget* next = QApplication::focusWidget();
    txtDestroyDate->ValidateInput = next != cmdCancel && next != cmdHelp;
  };
  txtDestroyDate->OnDateError = [this](const std::exception& error) {
    // Pressing OK can itself take the focus from a bad date; the flag tells cmdOKClick that the
    // message has already been shown.
    DateReported = true;
    if (dynamic_cast<const ERequiredDateError*>(&error) != nullptr) {
      Tell("Storage Box destroy date required", "Please enter a date for the Destroyed date entry.");
    } else {
      Tell(DateErrorHeading(error, "Invalid date format"), error.what());
    }
    txtDestroyDate->setFocus();
  };
  txtDestroyDate->SetDate(brisel::LocalToday());
  // The date stands first but comes filled in with today; who destroyed the
  // box is the first field a user fills.
  txtDestroyedBy->setFocus();
}

void TfrmBoxDestroy::cmdOKClick() {
  if (TakeDateReported() || !MayChange()) return;
  // An empty date is caught before the general check so that it gets a message of its own.
  if (txtDestroyDate->text().trimmed().isEmpty()) {
    Tell("Storage Box destroy date required", "Please select the date the Storage Box was destroyed.");
    txtDestroyDate->setFocus();
    return;
  }
  // A date left for Cancel or Help was never checked.
  txtDestroyDate->ValidateInput = true;
  try {
    txtDestroyDate->ValidateDate();
  } catch (const std::exception& error) {
    txtDestroyDate->OnDateError(error);
    // The handler has just set the flag, but this click is already being handled; left set, it
    // would make the next OK click stop without a check.
    DateReported = false;
    return;
  }
  if (txtDestroyedBy->text().isEmpty()) {
    Tell("Storage Box destroyer required", "Please enter who destroyed the Storage Box.");
    txtDestroyedBy->setFocus();
    return;
  }
  bool saved = false;
  try {
    // The busy cursor ends with the try block, before the handler below shows its message.
    TBusyCursor busy(Ui);
    // The record is changed before the save, so after a failure it keeps the new values; another
    // OK sets them again from the fields.
    Box.SetDateShreaded(txtDestroyDate->Date());
    Box.SetShreadedBy(txtDestroyedBy->text().toStdString());
    saved = Box.Save(Context.State.CurrentUser);
  } catch (const std::exception& error) {
    Tell("Storage Box destroy error", error.what(), mkWarning);
    return;
  }
  // A save that answers false leaves the form open with its entries.
  if (saved) CloseWith(mrOk);
}

}  // namespace cartavelo
