// The "Filter Folders By" dialog: up to three criteria for a list of file
// folders (a folder period, a document category, a document type), each a
// record ID and 0 for no restriction. The opener seeds it, shows it and, on
// OK, reads the criteria back; the dialog filters nothing itself. Every row
// of the three tables is offered, active or not, and the lists do not narrow
// each other.
//
//   TfrmFolderFilter filter(dialogs);
//   filter.SetPeriodID(ids.PeriodID);   // likewise the type and category
//   filter.exec();
//   if (filter.ModalResult == mrOk) ids.PeriodID = filter.GetPeriodID();
//
// A getter answers 0 while its list has nothing chosen (a seeded row whose
// description is not listed). Main thread only.
#pragma once

#include <cstdint>

#include "app/ui/forms/BoxDialog.h"
#include "app/ui/forms/FormDialogs.h"

class QPushButton;

namespace cartavelo {

class TQSComboBox;

class TfrmFolderFilter : public TBoxDialog {
 public:
  explicit TfrmFolderFilter(const TDataContext& context, QWidget* owner = nullptr);

  void SetPeriodID(std::int32_t id);
  void SetDocTypeID(std::int32_t id);
  void SetDocCategoryID(std::int32_t id);
  std::int32_t GetPeriodID() const;
  std::int32_t GetDocTypeID() const;
  std::int32_t GetDocCategoryID() const;

  TQSComboBox* cboPeriod;
  TQSComboBox* cboDocCategory;
  TQSComboBox* cboDocType;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;

 protected:
  void EnterPressed() override { CloseWith(mrOk); }
};

// The folder filter, seeded with and answering the criteria; true on OK.
bool OpenFolderFilter(TFormDialogs& dialogs, TFolderFilterIDs& ids);

}  // namespace cartavelo
