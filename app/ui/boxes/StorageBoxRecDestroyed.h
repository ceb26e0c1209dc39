// The "Destroyed Storage Box" view: a destroyed box read-only, with its
// folders, when and by whom it was destroyed and when that was recorded,
// and the Restore Box button that undoes the destruction (the box and every
// folder in it are no longer marked destroyed). The opener loads the box
// with its folders and locks it.
//
//   TfrmDestroyedBox form(dialogs, box);
//   form.exec();   // ModalResult mrOk: restored
//
// Main thread only.
#pragma once

#include "app/ui/forms/BoxDialog.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace cartavelo {

class TQSListBox;
class TStorageBoxRecClass;

class TfrmDestroyedBox : public TBoxDialog {
 public:
  TfrmDestroyedBox(const TDataContext& context, TStorageBoxRecClass& box, QWidget* owner = nullptr);

  QLineEdit* txtBoxNum;
  QLineEdit* txtDescription;
  QLineEdit* txtCreatedBy;
  QLineEdit* txtLocation;
  QLineEdit* txtStoredOn;
  QLineEdit* txtStoreUntil;
  QPlainTextEdit* txtComments;
  QLineEdit* txtDestroyedOn;
  QLineEdit* txtDestroyedBy;
  QLineEdit* txtUpdatedBy;
  QLineEdit* txtUpdatedOn;
  TQSListBox* lstFolders;
  QPushButton* cmdRestore;
  QPushButton* cmdClose;
  QPushButton* cmdHelp;

  void cmdRestoreClick();

 private:
  TStorageBoxRecClass& Box;
};

}  // namespace cartavelo
