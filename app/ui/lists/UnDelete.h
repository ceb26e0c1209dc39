// The "Restore Records" dialog: the deleted records of one table, chosen by
// its letter (B storage boxes, C label name categories, D document
// categories, F folders, L box locations, N label names, P folder periods,
// T document types, U users), and the restore of those the user selects.
// Boxes and folders are listed only when deleted by themselves; what a box
// took along comes back with it. A restore that fails is reported and the
// others go on.
//
//   TfrmUnDelete form(dialogs);
//   form.SetTable('B');
//   form.exec();   // ModalResult mrOk after OK or a double-click
//
// Main thread only.
#pragma once

#include "app/ui/forms/BoxDialog.h"
#include "app/ui/forms/FormDialogs.h"

class QPushButton;

namespace cartavelo {

class TQSListBox;

class TfrmUnDelete : public TBoxDialog {
 public:
  explicit TfrmUnDelete(const TDataContext& context, QWidget* owner = nullptr);

  // Fills the list and takes the letter's caption and help context; any
  // other letter does nothing.
  void SetTable(char letter);
  char Table() const { return Letter; }

  TQSListBox* lstDeleted;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

  void cmdOKClick();

 protected:
  void EnterPressed() override;

 private:
  // Restores the selected entries, each on its own.
  void RestoreSelected();

  char Letter = 0;
  // The widest first part of a two-column entry, in pixels.
  int FirstColumnWidth = 0;
};

// The restore of deleted records of one kind ('B': boxes).
TModalResult OpenUnDeleteForm(TFormDialogs& dialogs, char kind);

}  // namespace cartavelo
