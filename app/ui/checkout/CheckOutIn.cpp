/*
 * Lets the user record a box going out or coming back, working directly on the caller's loan
 * record. The loan's check-out date fixes the mode when the form is built, and that mode decides
 * which fields are open and which checks apply. OK and the save question asked on closing both go
 * through CheckAndSave, which validates the fields, copies them into the loan and stores it.
 * DateReported, Abandoned and ModalResult carry the outcome between the date fields, the OK
 * handler and CanClose.
 */
#include "app/ui/checkout/CheckOutIn.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/TStorageBox.h"
#include "app/data/TStorageBoxAudit.h"
#include "app/data/forms/FieldLimit.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/widgets/DateEdit.h"

namespace cartavelo {

namespace {

// Without an icon the button would be blank, so it falls back to the text "...".
QToolButton* CalendarButton(QWidget* parent, const char* name, const QIcon& icon) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setToolTip("Show Calendar");
  button->setIcon(icon);
  if (icon.isNull()) button->setText("...");
  return button;
}

}  // namespace

// The order of the steps matters: layout and handlers use the controls BuildControls makes, and
// LoadLoan fills and locks them last.
TfrmCheckOutIn::TfrmCheckOutIn(const TDataContext& context, TStorageBoxAuditRecClass& loan, QWidget* owner)
    : TBoxDialog(context, owner), Loan(loan) {
  setObjectName("frmCheckOutIn");
  setWindowTitle("Storage Box Check Out/In");
  BuildControls();
  LayOutControls();
  WireHandlers();
  LoadLoan();
}

void TfrmCheckOutIn::BuildControls() {
  const TGlyphs glyphs = TakeGlyphs(ToolbarGlyphLibrary(Ui.ColorDepth()), {"Help16", "Dates16"});
  const QIcon calendar = GlyphIcon(glyphs.at("Dates16"), 2);
  txtCheckOutDate = new TDateEdit(this);
  txtCheckOutDate->setObjectName("txtCheckOutDate");
  spdCheckOutDate = CalendarButton(this, "spdCheckOutDate", calendar);
  txtCheckedOutTo = new QLineEdit(this);
  txtCheckedOutTo->setObjectName("txtCheckedOutTo");
  LimitToFieldSize(*txtCheckedOutTo, ColumnSize("BoxControl", "CheckedOutTo"), Ui);
  lblCheckInDate = new QLabel("Check In Date", this);
  lblCheckInDate->setObjectName("lblCheckInDate");
  txtCheckInDate = new TDateEdit(this);
  txtCheckInDate->setObjectName("txtCheckInDate");
  spdCheckInDate = CalendarButton(this, "spdCheckInDate", calendar);
  txtComments = new QPlainTextEdit(this);
  txtComments->setObjectName("txtComments");
  // Tab moves on to the next control instead of typing a tab into the comments.
  txtComments->setTabChangesFocus(true);
  txtComments->setMaximumHeight(70);
  cmdOK = Button("cmdOK", "OK");
  cmdOK->setDefault(true);
  cmdCancel = Button("cmdCancel", "&Cancel");
  cmdHelp = Button("cmdHelp", "Help");
  cmdHelp->setIcon(GlyphIcon(glyphs.at("Help16"), 1));
  for (TDateEdit* edit : {txtCheckOutDate, txtCheckInDate}) edit->SetDateFormat(Context.State.ProgramDateFormat);
}

void TfrmCheckOutIn::LayOutControls() {
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  auto* outLabel = new QLabel("Check Out Date", this);
  outLabel->setBuddy(txtCheckOutDate);
  grid->addWidget(outLabel, 0, 0);
  grid->addWidget(txtCheckOutDate, 0, 1);
  grid->addWidget(spdCheckOutDate, 0, 2);
  auto* toLabel = new QLabel("Checked Out To", this);
  toLabel->setBuddy(txtCheckedOutTo);
  grid->addWidget(toLabel, 1, 0);
  grid->addWidget(txtCheckedOutTo, 1, 1, 1, 3);
  lblCheckInDate->setBuddy(txtCheckInDate);
  grid->addWidget(lblCheckInDate, 2, 0);
  grid->addWidget(txtCheckInDate, 2, 1);
  grid->addWidget(spdCheckInDate, 2, 2);
  auto* commentsLabel = new QLabel("Comments", this);
  commentsLabel->setBuddy(txtComments);
  grid->addWidget(commentsLabel, 3, 0, Qt::AlignTop);
  grid->addWidget(txtComments, 3, 1, 1, 3);
  // The recipient and comments span columns 1 to 3, so stretching column 3 widens them while the
  // date fields keep their size.
  grid->setColumnStretch(3, 1);
  layout->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* button : {cmdOK, cmdCancel, cmdHelp}) buttons->addWidget(button);
  layout->addLayout(buttons);
  resize(380, sizeHint().height());
}

void TfrmCheckOutIn::WireHandlers() {
  OnClick(cmdOK, [this] { cmdOKClick(); });
  OnClick(cmdCancel, [this] { CloseWith(mrCancel); });
  OnClick(cmdHelp, [this] { ShowHelp(); });
  // Both dates get the same wiring. The lambdas copy edit by name because a structured binding
  // cannot be captured directly in C++17, and each copy must point at its own field.
  for (auto [button, edit] : {std::pair{spdCheckOutDate, txtCheckOutDate}, std::pair{spdCheckInDate, txtCheckInDate}}) {
    OnClick(button, [this, edit = edit] {
      TBusyCursor busy(Ui);
      PickInto(*edit);
    });
    // Runs as the date loses the focus. Going to Cancel or Help switches validation off, so a
    // half-typed date does not stop the user from leaving or reading the help.
    edit->OnExit = [this, edit = edit] {
      DateReported = false;
      QWidget* next = QApplication::focusWidget();
      edit->ValidateInput = next != cmdCancel && next != cmdHelp;
    };
    // DateReported notes that the user has just been told of this date; cmdOKClick checks it, so
    // that an OK click that moved the focus does not report the same error again.
    edit->OnDateError = [this, edit = edit](const std::exception& error) {
      DateReported = true;
      Tell(DateErrorHeading(error, "Invalid date format"), error.what());
      edit->setFocus();
    };
  }
  connect(txtCheckedOutTo, &QLineEdit::editingFinished, this,
          [this] { Loan.SetCheckedOutTo(txtCheckedOutTo->text().toStdString()); });
}

// The loan's dates tell the mode: a check-out fills today and leaves the
// return closed; a check-in shows the loan and fills today as its return.
void TfrmCheckOutIn::LoadLoan() {
  // The mode is taken once and kept, because CheckAndSave later writes a check-out date into a new
  // loan; deriving it again after a failed save would turn a check-out into a check-in.
  CheckingIn = Loan.CheckOutDate != 0;
  const brisel::TDateTime today = brisel::LocalToday();
  txtCheckOutDate->SetDate(CheckingIn ? Loan.CheckOutDate : today);
  txtCheckedOutTo->setText(QString::fromStdString(Loan.CheckedOutTo));
  // A stored return date wins over today. In check-out mode without one the field stays empty,
  // which CheckAndSave reads as a box still out.
  if (Loan.CheckInDate != 0) {
    txtCheckInDate->SetDate(Loan.CheckInDate);
  } else if (CheckingIn) {
    txtCheckInDate->SetDate(today);
  }
  txtComments->setPlainText(QString::fromStdString(Loan.Comments));
  if (CheckingIn) {
    // The check-out fields stay readable but cannot be edited or tabbed into, and take the button
    // colour to show it.
    for (QLineEdit* edit : {static_cast<QLineEdit*>(txtCheckOutDate), txtCheckedOutTo}) {
      edit->setReadOnly(true);
      edit->setFocusPolicy(Qt::NoFocus);
      QPalette grey = edit->palette();
      grey.setColor(QPalette::Base, grey.color(QPalette::Button));
      edit->setPalette(grey);
    }
    spdCheckOutDate->hide();
    HelpContext = 448000;
  } else {
    for (QWidget* control : {static_cast<QWidget*>(txtCheckInDate), static_cast<QWidget*>(spdCheckInDate),
                             static_cast<QWidget*>(lblCheckInDate)})
      control->setEnabled(false);
    HelpContext = 447000;
  }
}

TfrmCheckOutIn::~TfrmCheckOutIn() {
  // The dialog's own destructor takes the focus away, and an edit that loses
  // it reports its text: by then only the dialog is left to hear it.
  for (QLineEdit* edit : {txtCheckedOutTo}) edit->disconnect(this);
}

void TfrmCheckOutIn::showEvent(QShowEvent* event) {
  TBoxDialog::showEvent(event);
  // The check-out date stands first but comes filled in with today; the
  // recipient is the first field a user fills.
  if (CheckingIn) {
    txtCheckInDate->setFocus();
  } else {
    txtCheckedOutTo->setFocus();
  }
  Ui.SetBusyCursor(false);
}

// Copies the recipient and comments as they stand, since a field that still has the focus may not
// have reported its text. Dates are left out: they enter the loan in CheckAndSave, after
// validation.
void TfrmCheckOutIn::CommitEdits() {
  if (!CheckingIn) Loan.SetCheckedOutTo(txtCheckedOutTo->text().toStdString());
  Loan.SetComments(txtComments->toPlainText().toStdString());
}

void TfrmCheckOutIn::Refuse(const char* heading, const char* text, QWidget* focus) {
  Tell(heading, text);
  focus->setFocus();
}

// Validation is forced on because OnExit may have switched it off on the way to Cancel or Help. A
// bad date is reported through the field's own error handler; DateReported is then cleared, as
// this report belongs to the current attempt and must not block the next OK.
bool TfrmCheckOutIn::DateValid(TDateEdit& edit) {
  edit.ValidateInput = true;
  try {
    edit.ValidateDate();
    return true;
  } catch (const std::exception& error) {
    edit.OnDateError(error);
    DateReported = false;
    return false;
  }
}

// Reads the box again from storage instead of relying on what the main window showed. An open loan
// counts when its ControlID differs from this one's; no open loan gives false.
bool TfrmCheckOutIn::CheckedOutElsewhere() {
  TStorageBoxRecClass box(Context);
  box.BoxID = Loan.BoxID;
  box.Load();
  const TStorageBoxAuditRecClass* open = box.GetOpenCheckOut();
  return open != nullptr && open->ControlID != Loan.ControlID;
}

// False has two meanings, told apart by nothingToSave: a refused value keeps the dialog open,
// while nothing to save lets it close. The checks come before the dates are written, so a refused
// date does not reach the loan.
bool TfrmCheckOutIn::CheckAndSave(bool& nothingToSave) {
  nothingToSave = false;
  CommitEdits();
  if (txtCheckOutDate->text().trimmed().isEmpty()) {
    Refuse("Check Out date required", "Please select the date the Storage Box was checked out.", txtCheckOutDate);
    return false;
  }
  if (!DateValid(*txtCheckOutDate)) return false;
  if (txtCheckedOutTo->text().isEmpty()) {
    Refuse("Storage Box recipient required", "Please enter who received the Storage Box.", txtCheckedOutTo);
    return false;
  }
  const bool checkInTyped = !txtCheckInDate->text().trimmed().isEmpty();
  if (checkInTyped && !DateValid(*txtCheckInDate)) return false;
  if (CheckingIn) {
    if (!checkInTyped) {
      Refuse("Check In date required", "Please select the date the Storage Box was checked back in.", txtCheckInDate);
      return false;
    }
    // The same day is allowed: out on 10 May and back on 10 May passes, back on 9 May is refused.
    if (txtCheckInDate->Date() < txtCheckOutDate->Date()) {
      Refuse("Check In Invalid", "The Check In date cannot be before the check out date.", txtCheckInDate);
      return false;
    }
  }
  const std::string& user = Context.State.CurrentUser;
  // Has to come before SetCheckOutDate, while a zero date still marks a new loan; a check-in thus
  // keeps the name of whoever checked the box out.
  if (Loan.CheckOutDate == 0) Loan.CheckedOutBy = user;
  Loan.SetCheckOutDate(txtCheckOutDate->Date());
  if (checkInTyped) {
    Loan.SetCheckInDate(txtCheckInDate->Date());
    Loan.CheckedInBy = user;
  } else {
    Loan.CheckInDate = 0;
    Loan.CheckedInBy.clear();
  }
  // Tested after all values are in the loan, so that the dates count as changes too.
  if (!Loan.Modified) {
    nothingToSave = true;
    return false;
  }
  // Asked for new loans alone, just before the save. Abandoned makes CanClose skip its question,
  // and nothingToSave makes the OK handler close with mrCancel.
  if (Loan.ControlID == 0 && CheckedOutElsewhere()) {
    Tell("Storage Box checked out", "This Storage Box has already been checked out by another user.");
    Abandoned = true;
    nothingToSave = true;
    return false;
  }
  // A duplicate record is reported and leaves the dialog open; other exceptions go on to the
  // caller.
  try {
    TBusyCursor busy(Ui);
    if (Loan.Save(user)) return true;
  } catch (const EDupStorageBoxAuditError& error) {
    Tell("Duplicate Storage Box Control record", error.what());
    return false;
  }
  (checkInTyped ? txtCheckOutDate : txtCheckInDate)->setFocus();
  return false;
}

// Three outcomes: saved closes with mrOk, nothing to save closes with mrCancel, and a refused
// value leaves the dialog open for correction.
void TfrmCheckOutIn::cmdOKClick() {
  if (TakeDateReported() || !MayChange()) return;
  bool nothingToSave = false;
  if (CheckAndSave(nothingToSave)) {
    CloseWith(mrOk);
  } else if (nothingToSave) {
    CloseWith(mrCancel);
  }
}

// Decides whether the dialog may close, asking about unsaved changes first. A loan already saved
// or abandoned closes at once.
bool TfrmCheckOutIn::CanClose() {
  if (ModalResult == mrOk || Abandoned) return true;
  CommitEdits();
  // A new loan without a recipient holds nothing to save.
  const bool worthAsking =
      Loan.ControlID != 0 || !txtCheckedOutTo->text().isEmpty() || !txtComments->toPlainText().isEmpty();
  if (ModalResult == mrCancel && Loan.Modified && cmdOK->isEnabled() && MayChange() && worthAsking) {
    const TModalResult answer =
        Ui.ShowMessageDialog("Save Storage Box Check In/Out changes ?",
                             "This Storage Box Check Out/In record has been modified.  Do you want to save your "
                             "changes?",
                             mkConfirmation, mbYes | mbNo | mbCancel, 0);
    // Cancel keeps the dialog open; No falls through and closes without saving.
    if (answer == mrCancel) return false;
    if (answer == mrYes) {
      bool nothingToSave = false;
      // A Yes whose save is refused keeps the dialog open, so the input can be corrected.
      if (!CheckAndSave(nothingToSave) && !nothingToSave) return false;
      // The close began as a cancel; after a real save the result becomes mrOk, so the opener
      // learns that the loan was stored.
      if (!nothingToSave) ModalResult = mrOk;
    }
  }
  Ui.SetBusyCursor(true);
  return true;
}

TModalResult OpenCheckOutInForm(TFormDialogs& dialogs, TStorageBoxAuditRecClass& checkOut) {
  TfrmCheckOutIn form(dialogs.Context(), checkOut, QApplication::activeWindow());
  dialogs.RunModal(form);
  return form.ModalResult == mrOk ? mrOk : mrCancel;
}

}  // namespace cartavelo
