// Create Multiple Folders: one new folder for each label name the user
// moves to "Create folders for", all with the same period, document type
// and category, written in transactions of at most 50 folders with the
// buffers flushed only at each commit. A label name already filed under
// that type and period is skipped, leaves no row behind, and is listed at
// the end in the label-name selection's "Folders Not Created" mode; the
// dialog then stays open. Any other failure rolls back the group at work
// and ends the run; groups committed before stay. Labels of the new folders
// can be printed afterwards through the dialog factory.
//
//   TfrmBatchFolders batch(dialogs, folderList);
//   if (batch.exec() == mrOk) RefillFolders();
//
// Main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>

#include "app/data/DataContext.h"
#include "app/data/UiServices.h"

class QCheckBox;
class QPushButton;

namespace cartavelo {

class TDocTypeRecClass;
class TFormDialogs;
class TQSComboBox;
class TQSListBox;

class TfrmBatchFolders : public QDialog {
 public:
  explicit TfrmBatchFolders(TFormDialogs& dialogs, QWidget* owner = nullptr);
  ~TfrmBatchFolders() override;

  // Empties "Create folders for" and fills the available names of the
  // category filter.
  void LoadLists();
  void cboCategoryChange();
  void IncludeBtnClick();
  void IncAllBtnClick();
  void ExcludeBtnClick();
  void ExAllBtnClick();
  void cboDocTypeClick();
  void spdPeriodClick();
  void spdDocTypeClick();
  void spdDocCategoryClick();
  // Validation, the run, the report of skipped names and the label
  // printing; the dialog closes with ModalResult unless it stays open.
  void cmdOKClick();

  TModalResult ModalResult = mrNone;
  // Transactions of at most this many folders.
  static constexpr int GroupSize = 50;

  TQSComboBox* cboCategory;
  TQSListBox* lstSource;
  TQSListBox* lstDestination;
  QPushButton* IncludeBtn;
  QPushButton* IncAllBtn;
  QPushButton* ExcludeBtn;
  QPushButton* ExAllBtn;
  TQSComboBox* cboPeriod;
  TQSComboBox* cboDocType;
  TQSComboBox* cboDocCategory;
  QPushButton* spdPeriod;
  QPushButton* spdDocType;
  QPushButton* spdDocCategory;
  QCheckBox* chkPrintFolders;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateButtons();
  void Move(TQSListBox* from, TQSListBox* to, bool all);
  // The run over the destination list; false when it ended on a failure.
  bool CreateFolders();

  TFormDialogs& Dialogs;
  const TDataContext Context;
  std::unique_ptr<TDocTypeRecClass> ChosenType;
  std::int32_t CategoryFilter = 0;
  bool Activated = false;
};

}  // namespace cartavelo
