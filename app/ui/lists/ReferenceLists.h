// The seven list windows of the reference tables (label name categories,
// document types, document categories, box locations, label names, folder
// periods, users): one window, TfrmReferenceList, over the list-form base,
// driven by a descriptor per list that gives its caption, help, columns,
// filler, record, texts and in-use question. New and Edit open the record
// form through the dialog factory on a loaded and locked record; Delete
// moves the processed rows into the deleted-records tables through the
// record class; Undo opens the restore dialog for the list's letter; Print
// hands the grid to the list printout. The document types, label names and
// users add their own steps in their subclasses.
//
//   auto list = MakeReferenceList("TfrmPeriods", dialogs, context, owner);
//   list->exec();
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/UiServices.h"
#include "app/ui/forms/FormDialogs.h"
#include "app/ui/lists/RecList.h"
#include "app/ui/models/GridModel.h"

class QToolButton;

namespace cartavelo {

class TSQLRecClass;

// A list's record object as the list window works it: its key, its load
// (false, or ERecNotFoundError, when the row is gone) and the base's lock,
// delete and clear.
class TListRecord {
 public:
  virtual ~TListRecord() = default;
  virtual TSQLRecClass& Record() = 0;
  virtual std::int32_t ID() const = 0;
  virtual void SetID(std::int32_t id) = 0;
  virtual bool Load() = 0;
};

struct TReferenceListForm {
  std::string_view FormName{};
  std::string_view Caption{};
  std::int32_t HelpContext = 0;
  std::string_view StateName{};
  std::string_view ReportKey{};
  char RestoreLetter = ' ';
  int DesignWidth = 297;
  // Hints of Help, New, Edit, Print and Delete.
  std::string HelpHint{}, NewHint{}, EditHint{}, PrintHint{}, DeleteHint{};
  // The visible columns, then the hidden ID column.
  std::vector<TGridColumn> Columns{};
  std::function<TGridFill(const TDataContext&)> Fill{};
  std::function<std::unique_ptr<TListRecord>(const TDataContext&)> MakeRecord{};
  std::string MissingHeading{};
  std::string MissingText{};
  std::string DeleteErrorHeading{};
  // The question before deleting a row in use: its text for the row's name
  // (empty: not in use, or a list that never asks), heading and the key
  // under which a ticked box remembers the answer.
  std::function<std::string(TSQLRecClass&, const std::string& name, bool multiRow)> InUsePrompt{};
  std::string InUseHeading{};
  std::string_view InUseKey{};
};

// The descriptors, by the list windows' class names.
const TReferenceListForm& ReferenceListForm(std::string_view formName);
// The class names of the seven lists.
std::vector<std::string_view> ReferenceListNames();

class TfrmReferenceList : public TfrmRecList {
 public:
  TfrmReferenceList(const TReferenceListForm& form, TFormDialogs& dialogs, const TDataContext& context,
                    QWidget* owner = nullptr);
  ~TfrmReferenceList() override;

  const TReferenceListForm& Form;
  std::unique_ptr<TListRecord> Rec;

  void spdRecClick(bool isNew, bool byDoubleClick = false) override;
  void spdDeleteClick() override;
  void spdUndoClick() override;
  void spdPrintClick() override;

 protected:
  TGridFill Fill() override;
  // Opens the record form on the loaded and locked record.
  virtual TModalResult OpenRecord();
  // After a form's OK or a restore's OK; the document types note it.
  virtual void RecordFormClosed(TModalResult) {}
  virtual void RestoreClosed(TModalResult) {}
  // Before a row's delete: false skips it; stop ends the run without a
  // refill.
  virtual bool MayDelete(int row, bool& stop);
  // After a row was deleted (its ID still in the record).
  virtual void Deleted(std::int32_t) {}
  // The New command's row: only the button for users.
  virtual bool OpensNew(bool isNew) const { return isNew; }
};

// The document types: a retention change or a delete may recompute storage
// boxes' destroy dates; BoxesChanged tells the main window to rebuild its
// grid after the list closes.
class TfrmDocTypes : public TfrmReferenceList {
 public:
  TfrmDocTypes(TFormDialogs& dialogs, const TDataContext& context, QWidget* owner = nullptr);
  bool BoxesChanged = false;
  TReferenceFormFlags Flags;

 protected:
  TModalResult OpenRecord() override;
  void RecordFormClosed(TModalResult result) override;
  void RestoreClosed(TModalResult result) override;
  void Deleted(std::int32_t id) override;
};

// The label names, with the import of label names.
class TfrmLabelNames : public TfrmReferenceList {
 public:
  TfrmLabelNames(TFormDialogs& dialogs, const TDataContext& context, QWidget* owner = nullptr);
  QToolButton* spdImport;
  QAction* mnuImport = nullptr;
  void spdImportClick();
};

// The users: at least one user with update access stays.
class TfrmUsers : public TfrmReferenceList {
 public:
  TfrmUsers(TFormDialogs& dialogs, const TDataContext& context, QWidget* owner = nullptr);
  int UpdateUserCount = 0;

  void Refill() override;
  void spdRecClick(bool isNew, bool byDoubleClick = false) override;

 protected:
  TModalResult OpenRecord() override;
  bool MayDelete(int row, bool& stop) override;
};

// The list window of the class name, or none for another name.
std::unique_ptr<TfrmReferenceList> MakeReferenceList(std::string_view formName, TFormDialogs& dialogs,
                                                     const TDataContext& context, QWidget* owner = nullptr);

}  // namespace cartavelo
