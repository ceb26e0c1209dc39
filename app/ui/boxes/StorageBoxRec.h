// The "Storage Box" dialog: a new box or the contents of one, its number,
// description, creator, location, stored-on date, comments, and the folders
// it holds, chosen in a dual list ("Available folders", the folders in no
// box that pass the folder filter; "Stored folders", this box's). The
// store-until date is not typed: it is the stored-on date plus the longest
// retention of the box's folders, recomputed after every move and every
// change of the stored-on date, and copied into the box on OK.
//
// The opener loads and locks the box and frees it afterwards; the dialog
// edits and saves it. Taking a folder out only marks it in the box, so that
// it is released by the box's save on OK and never on Cancel.
//
//   TfrmStorageBox form(dialogs, box);
//   form.exec();
//   if (form.ModalResult == mrOk) ...   // saved
//
// Main thread only.
#pragma once

#include <cstdint>

#include "app/ui/forms/BoxDialog.h"
#include "app/ui/forms/FormDialogs.h"
#include "app/ui/widgets/ListMoves.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace cartavelo {

class TQSComboBox;
class TQSListBox;

class TfrmStorageBox : public TBoxDialog, public TPickingLists {
 public:
  TfrmStorageBox(TFormDialogs& dialogs, TStorageBoxRecClass& box, QWidget* owner = nullptr);
  ~TfrmStorageBox() override;

  QLineEdit* txtBoxNum;
  QLineEdit* txtDescription;
  QLineEdit* txtCreatedBy;
  TQSComboBox* cboLocations;
  QToolButton* spdNewLocation;
  TDateEdit* txtCreateDate;
  QToolButton* spdDate;
  TDateEdit* txtDestroyDate;
  QPlainTextEdit* txtComments;
  QToolButton* spdFilter;
  QToolButton* spdAddFolders;
  QToolButton* spdHistory;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

  // The folder filter in effect.
  TFolderFilterIDs Filter;

  // The handlers, as the buttons run them.
  void IncludeBtnClick();
  void ExcludeBtnClick();
  void IncAllBtnClick();
  void ExAllBtnClick();
  void spdFilterClick();
  void spdAddFoldersClick();
  void spdNewLocationClick();
  void spdDateClick();
  void cmdOKClick();
  // Leaving the stored-on date.
  void txtCreateDateExit();
  // The folders in no box that pass Filter, without those stored here.
  void RefillAvailable();

 protected:
  bool CanClose() override;
  void EnterPressed() override { cmdOKClick(); }
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Fills the controls from the box once the form shows.
  void Open();
  void UpdateButtons();
  // A box another user holds opens for viewing: nothing of it can change.
  void ShowViewOnly();
  void MoveSelected(TQSListBox& from, TQSListBox& to);
  void MoveAndReselect(TQSListBox& from, TQSListBox& to);
  void MoveAll(TQSListBox& from, TQSListBox& to);
  void RecomputeStoreUntil();
  // The edits' texts into the box.
  void CommitEdits();
  // The stored-on date checked as leaving it checks it; false after the
  // message, with the focus back on the date.
  bool CreateDateValid();
  // Saves the box; a duplicate number is shown. True when saved.
  bool SaveBox();
  // The constructor's steps: the controls, their layout, the lists they
  // offer, and the handlers.
  void BuildControls();
  void LayOutControls();
  void LoadChoices();
  void WireHandlers();

  TFormDialogs& Dialogs;
  TStorageBoxRecClass& Box;
  bool Loading = true;
  bool Opened = false;
  bool HeldElsewhere = false;
};

}  // namespace cartavelo
