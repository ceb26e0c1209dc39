// The "Storage Box Check Out/In" dialog on one loan of a box (a row of
// BoxControl): in check-out mode (a new loan, no check-out date yet) the
// date and to whom the box goes; in check-in mode (the box's open loan) the
// date it came back, the check-out fields read-only. The current user is
// recorded as the one who checked out and in. The main window locks the
// box and the loan first and unlocks them after.
//
//   TfrmCheckOutIn form(dialogs, loan);
//   form.exec();   // ModalResult mrOk: saved
//
// A new loan is refused when the box was checked out elsewhere since the
// main window showed it: one box is never out twice. Main thread only.
#pragma once

#include "app/ui/forms/BoxDialog.h"
#include "app/ui/forms/FormDialogs.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace cartavelo {

class TStorageBoxAuditRecClass;

class TfrmCheckOutIn : public TBoxDialog {
 public:
  TfrmCheckOutIn(const TDataContext& context, TStorageBoxAuditRecClass& loan, QWidget* owner = nullptr);
  ~TfrmCheckOutIn() override;

  bool CheckInMode() const { return CheckingIn; }

  TDateEdit* txtCheckOutDate;
  QToolButton* spdCheckOutDate;
  QLineEdit* txtCheckedOutTo;
  QLabel* lblCheckInDate;
  TDateEdit* txtCheckInDate;
  QToolButton* spdCheckInDate;
  QPlainTextEdit* txtComments;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

  void cmdOKClick();

 protected:
  bool CanClose() override;
  void EnterPressed() override { cmdOKClick(); }
  void showEvent(QShowEvent* event) override;

 private:
  // The constructor's steps.
  void BuildControls();
  void LayOutControls();
  void WireHandlers();
  void LoadLoan();
  void CommitEdits();
  // The checks, the values into the loan and its save; true when saved.
  // nothingToSave tells a loan that did not change.
  bool CheckAndSave(bool& nothingToSave);
  bool DateValid(TDateEdit& edit);
  void Refuse(const char* heading, const char* text, QWidget* focus);
  // True when the box has an open loan stored by someone else meanwhile.
  bool CheckedOutElsewhere();

  TStorageBoxAuditRecClass& Loan;
  bool CheckingIn = false;
  // The loan cannot be saved any more: closing asks nothing.
  bool Abandoned = false;
};

// The check-out form; the loan's own dates tell whether it checks out or in.
TModalResult OpenCheckOutInForm(TFormDialogs& dialogs, TStorageBoxAuditRecClass& checkOut);

}  // namespace cartavelo
