// The program's dialogs: each form that forms open goes to its folder's
// typed opener, and the main window's own Tips and Options dialogs beside
// them. The main window makes one unless it is handed one; tests derive from
// it to script some answers and keep the real forms for the rest.
//
// Main thread only.
#pragma once

#include "app/ui/forms/FormDialogs.h"

namespace cartavelo {

class TProgramDialogs : public TFormDialogs {
 public:
  using TFormDialogs::TFormDialogs;

  TModalResult StorageBox(TStorageBoxRecClass& box) override;
  TModalResult DestroyedBox(TStorageBoxRecClass& box) override;
  TModalResult BoxDestroy(TStorageBoxRecClass& box) override;
  TDestroyFoldersAnswer DestroyFolders(std::string_view message, std::string_view question, bool withCancel) override;
  TModalResult CheckOutIn(TStorageBoxAuditRecClass& checkOut, bool checkIn) override;
  TModalResult UnDelete(char kind) override;
  TModalResult ReferenceRecord(TSQLRecClass& record, TReferenceFormFlags& flags) override;
  bool BatchFolders() override;
  bool ImportWizard() override;
  TModalResult FolderRecord(TFolderRecClass& folder) override;
  bool FolderFilter(TFolderFilterIDs& ids) override;
  TModalResult NameSelect(int mode, std::vector<TNameSelectEntry>& names) override;
  void PrintList(std::string_view reportKey, const TListPrintout& printout) override;
  void OutputList(std::string_view reportKey, const TListPrintout& printout,
                  const TReportDestination& destination) override;
  void PrintRecord(std::string_view reportKey, std::string_view text, std::int32_t id) override;
  void PrintFolderLabels(const std::vector<TFolderLabelEntry>& folders, const TFolderFilterIDs& filter) override;

  // The tip of the day, modal; answers whether tips are still to show at
  // start.
  virtual bool Tips(const TDataContext& context);
  // The Options dialog on the settings; true (the settings then changed to
  // the user's choice) when the user saved.
  virtual bool Options(const TDataContext& context, TInterfaceSettings& settings);
};

}  // namespace cartavelo
