// The "Select Label Names" window in its three modes. Mode 0 (selection):
// the label names to file in a folder, of one label name category or all,
// leaving out those the opener passes in (the names already in the folder),
// also after the category changes; OK hands back the chosen names with their
// LabelIDs, any other close an empty list. Mode 1 ("Folders Not Created")
// and mode 2 ("Duplicate Label Name Records") show the names the opener
// passes in, with Close and Print, and in mode 2 Save to File.
//
//   TfrmNameSelect select(dialogs);
//   select.Names = {{"Ann", 0}};      // mode 0: left out
//   select.exec();
//   for (const TNameSelectEntry& chosen : select.Names) ...
//
// Main thread only.
#pragma once

#include <vector>

#include "app/ui/forms/BoxDialog.h"
#include "app/ui/forms/FormDialogs.h"

class QLabel;
class QPushButton;

namespace cartavelo {

class TQSComboBox;
class TQSListBox;

class TfrmNameSelect : public TBoxDialog {
 public:
  explicit TfrmNameSelect(TFormDialogs& dialogs, QWidget* owner = nullptr);

  // Mode 1 or 2 arranges the window for showing names; mode 0 needs no call.
  void SetMode(int mode);
  int Mode() const { return CurrentMode; }
  // Fills the list from the names (modes 1 and 2) or from the category
  // (mode 0); the window does it when it shows.
  void FillList();

  // In: the names to leave out (mode 0) or to show (modes 1 and 2). Out,
  // in mode 0: the chosen names with their LabelIDs after OK, else empty.
  std::vector<TNameSelectEntry> Names;

  QLabel* lblCategory;
  TQSComboBox* cboCategory;
  TQSListBox* lstNames;
  QLabel* lblImportErrors;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;
  QPushButton* cmdClose;
  QPushButton* cmdPrint;
  QPushButton* cmdSave;

  void cmdOKClick();
  void cmdPrintClick();
  void cmdSaveClick();

 protected:
  bool CanClose() override;
  void EnterPressed() override;
  void showEvent(QShowEvent* event) override;

 private:
  TFormDialogs& Dialogs;
  int CurrentMode = 0;
};

// The label-name selection in its mode (TFormDialogs::NameSelect).
TModalResult OpenNameSelect(TFormDialogs& dialogs, int mode, std::vector<TNameSelectEntry>& names);

}  // namespace cartavelo
