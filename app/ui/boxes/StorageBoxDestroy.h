// The "Destroy Storage Box" dialog: the date the box's paper was destroyed
// and who destroyed it, saved into the box, which marks the box and every
// folder in it as destroyed. The main window asks first, checks the
// store-until date and locks the box; the dialog only edits and saves.
//
//   TfrmBoxDestroy form(dialogs, box);
//   form.exec();   // ModalResult mrOk: saved as destroyed
//
// Main thread only.
#pragma once

#include "app/ui/forms/BoxDialog.h"

class QLineEdit;
class QPushButton;
class QToolButton;

namespace cartavelo {

class TStorageBoxRecClass;

class TfrmBoxDestroy : public TBoxDialog {
 public:
  TfrmBoxDestroy(const TDataContext& context, TStorageBoxRecClass& box, QWidget* owner = nullptr);

  TDateEdit* txtDestroyDate;
  QToolButton* spdDate;
  QLineEdit* txtDestroyedBy;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

  void cmdOKClick();

 protected:
  void EnterPressed() override { cmdOKClick(); }

 private:
  TStorageBoxRecClass& Box;
};

}  // namespace cartavelo
