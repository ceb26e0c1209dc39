// What every form is handed: the data it opens on, the modal loop, and the
// forms that forms open on a record or with an answer to give back, so that
// a form asks for "the storage box form" and not for a class of another
// folder. The program's implementation (TProgramDialogs, in main/) sends
// each to its folder's typed opener. The forms that only open (lists,
// search, reports, labels, export) have typed openers in their own folders,
// which show them through RunModal as well. Tests script the answers, or
// answer in place of the modal loop (RunModal).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/DataContext.h"
#include "app/data/UiServices.h"
#include "app/output/reports/ListPrintouts.h"

class QDialog;

namespace cartavelo {

struct TInterfaceSettings;
class TFolderRecClass;
class TSQLRecClass;
class TStorageBoxRecClass;
class TStorageBoxAuditRecClass;

// What a reference record form tells its opener besides its result, and the
// count the user form is handed.
struct TReferenceFormFlags {
  int UpdateUserCount = 0;       // in: users with update access in the opener's list
  bool CategoryAdded = false;    // out: a document category was made from the form
  bool BoxDatesUpdated = false;  // out: storage boxes' destroy dates were recomputed
};

// The folder filter's criteria: record IDs, 0 (or less) for no restriction.
struct TFolderFilterIDs {
  std::int32_t PeriodID = 0;
  std::int32_t DocTypeID = 0;
  std::int32_t DocCategoryID = 0;
};

// One entry of the label-name selection's list.
struct TNameSelectEntry {
  std::string Text;
  std::int32_t LabelID = 0;
};

// Where a printout goes: the printer, the preview window, or a file in a
// format of Save As ("PDF", "RTF", "HTML", "TXT").
struct TReportDestination {
  enum class TKind : std::uint8_t { Printer, Preview, File };
  TKind Kind = TKind::Printer;
  std::string FileName;
  std::string Format;
};

// One folder for the folder label printing: its label text and FolderID.
struct TFolderLabelEntry {
  std::string Text;
  std::int32_t FolderID = 0;
};

// The answer of the destroyed-folders question: the button and whether the
// question is to be asked again.
struct TDestroyFoldersAnswer {
  TModalResult Result = mrCancel;
  bool AskAgain = true;
};

class TFormDialogs {
 public:
  explicit TFormDialogs(TUiServices& ui) : Ui(ui) {}
  virtual ~TFormDialogs() = default;

  // Shows a form modally and answers its result. Every form runs through
  // here, so that a test answers in place of the modal loop.
  virtual int RunModal(QDialog& form);

  // The data the forms open on; the main window binds it when it is made.
  void BindContext(const TDataContext& context) { BoundContext.emplace(context); }
  // Raises EDataLayerError when nothing was bound.
  const TDataContext& Context() const;
  // The interface settings the forms style themselves by (the tool-bar
  // style of the list windows): the main window binds its own while it
  // lives; unbound, the defaults.
  void BindSettings(const TInterfaceSettings* settings) { BoundSettings = settings; }
  const TInterfaceSettings& Settings() const;
  TUiServices& Services() const { return Ui; }

  // Whether a printer is installed: the forms offer Print only then.
  virtual bool CanPrint();
  // Tells the user the command cannot run yet.
  void NotAvailable();

  // The forms that other forms open. Each opener loads and locks the record
  // (and frees it) itself; a form only edits and saves.
  //
  // The storage box form (New, Edit) and the view of a destroyed box, on a
  // loaded and locked record.
  virtual TModalResult StorageBox(TStorageBoxRecClass& box) = 0;
  virtual TModalResult DestroyedBox(TStorageBoxRecClass& box) = 0;
  // The destroy form on a loaded and locked box.
  virtual TModalResult BoxDestroy(TStorageBoxRecClass& box) = 0;
  // The question of destroying against deleting, or of deleting a destroyed
  // box's folders; Cancel is offered when withCancel.
  virtual TDestroyFoldersAnswer DestroyFolders(std::string_view message, std::string_view question,
                                               bool withCancel) = 0;
  // The check-out form on a locked check-out record.
  virtual TModalResult CheckOutIn(TStorageBoxAuditRecClass& checkOut, bool checkIn) = 0;
  // The restore of deleted records of one kind ('B': boxes).
  virtual TModalResult UnDelete(char kind) = 0;
  // A reference record form, chosen by the record's kind (label category,
  // label name, document category, document type, period, location, user).
  virtual TModalResult ReferenceRecord(TSQLRecClass& record, TReferenceFormFlags& flags) = 0;
  // Create Multiple Folders; true when it ended with OK (folders were made).
  virtual bool BatchFolders() = 0;
  // The import wizard; true when it ended with OK (label names were
  // imported).
  virtual bool ImportWizard() = 0;
  // The folder form on a loaded and locked folder.
  virtual TModalResult FolderRecord(TFolderRecClass& folder) = 0;
  // The folder filter, seeded with and answering the criteria; true on OK.
  virtual bool FolderFilter(TFolderFilterIDs& ids) = 0;
  // The label-name selection in its mode: in mode 0 the names passed in are
  // left out and the chosen ones come back; modes 1 and 2 show the names.
  virtual TModalResult NameSelect(int mode, std::vector<TNameSelectEntry>& names) = 0;
  // The printout of a list window under its report key ("BoxLocationList",
  // "StorageBoxList", ...): its rows, pick marks and header sections
  // (TListPrintout, app/output/reports/ListPrintouts.h).
  virtual void PrintList(std::string_view reportKey, const TListPrintout& printout) = 0;
  // A list window's printout under its report key ("SearchList") to the
  // printer, the preview or a file.
  virtual void OutputList(std::string_view reportKey, const TListPrintout& printout,
                          const TReportDestination& destination) = 0;
  // One record's printout on the printer ("FolderContents" with a
  // FolderID, "StorageBoxContents" with a BoxID), titled by its text.
  virtual void PrintRecord(std::string_view reportKey, std::string_view text, std::int32_t id) = 0;
  // The folder label printing window on the folders, its folder filter
  // seeded with the IDs.
  virtual void PrintFolderLabels(const std::vector<TFolderLabelEntry>& folders, const TFolderFilterIDs& filter) = 0;

 protected:
  TUiServices& Ui;

 private:
  std::optional<TDataContext> BoundContext;
  const TInterfaceSettings* BoundSettings = nullptr;
};

}  // namespace cartavelo
