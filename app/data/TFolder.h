// The file folder record class: a folder sits in a storage box and holds the
// papers of one or more label names for one document type and one folder
// period. TFolderRecClass loads a folder with its contents, saves the folder
// and its contents in one transaction, deletes and restores both together,
// and gives the texts a folder is shown by. The fillers of the same unit
// hand the folder lists, grid and search result to the user interface as
// rows (FillerRows.h).
//
//   TFolderRecClass folder(context);
//   folder.FolderID = id;
//   folder.Load();                            // ERecNotFoundError when gone
//   folder.Lock(context.State.CurrentUser);
//   folder.SetPeriodID(periodID);
//   folder.Save(context.State.CurrentUser);   // folder and contents, or nothing
//   folder.Unlock(context.State.CurrentUser);
//
// Objects and fillers of the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/FillerRows.h"
#include "app/data/TFolderContent.h"
#include "app/data/TSQLRec.h"

namespace cartavelo {

class TFolderRecClass : public TSQLRecClass {
 public:
  explicit TFolderRecClass(const TDataContext& context);
  ~TFolderRecClass() override;

  std::int32_t FolderID = 0;
  std::int32_t DocTypeID = 0;
  std::int32_t DocCategoryID = 0;
  std::int32_t PeriodID = 0;
  std::string FolderDesc;
  // 0: in no box; negative: its box was deleted without it.
  std::int32_t BoxID = 0;
  bool ShreadedFlag = false;
  std::string Comments;
  TFolderContentListClass Contents;
  // Filled on first use; kept when the IDs change, until Clear or Load.
  std::string CachedTypeDesc;
  std::string CachedCategoryDesc;
  std::int32_t CachedRetentionMonths = 0;

  // FolderID and DeletedByMarker keep their values.
  void Clear() override;
  // The folder and its contents in one transaction (unless the caller's
  // runs); a rolled-back save leaves FolderID and the contents as they
  // were. Raises EDupFolderContentError after rolling back.
  bool Save(std::string_view userName) override;
  // The folder and its contents into the deleted-records twins, marked
  // DeletedByMarker (its own "F" + ID for a direct delete).
  bool Delete(std::string_view userName, bool noCopy) override;
  // The folder and the contents that only its delete carried away.
  bool Restore(std::string_view userName) override;
  bool Lock(std::string_view userName) override;
  bool Unlock(std::string_view userName) override;

  void SetDocTypeID(std::int32_t value);
  void SetDocCategoryID(std::int32_t value);
  void SetPeriodID(std::int32_t value);
  void SetFolderDesc(std::string_view value);
  void SetBoxID(std::int32_t value);
  void SetShreadedFlag(bool value);
  void SetComments(std::string_view value);
  void SetModified(bool value) { Modified = value; }
  bool GetModified() const { return Modified || Contents.IsModified(); }

  std::string GetDocTypeDesc();
  std::string GetDocCategoryDesc();
  std::int32_t GetRetentionMonths();
  std::string GetPeriodDesc() const;
  // The one label name of a folder with exactly one content, else
  // FolderDesc.
  std::string GetDisplayName() const;
  // Reads the folder and its contents; ERecNotFoundError when missing.
  void Load();
  // Takes back a new folder whose save failed inside the caller's
  // transaction (a duplicate content, or a save that answered false): its
  // own row and the content rows written under its FolderID go, without
  // deleted copies, so that the caller's commit keeps no half-made folder.
  // Nothing to remove is no failure.
  void DropUnsaved();
};

// One folder of the string-list form of the folder list.
struct TFolderDetailClass {
  std::int32_t FolderID = 0;
  std::string Name;
  std::string PeriodDesc;
  std::string TypeDesc;
  std::string CategoryDesc;
};

// The folder list: Text is Name + " - " + period + " " + type (the list
// box form), Detail the string-list form's fields. A filter ID of 0 or less
// filters nothing; unassignedOnly lists the folders in no box or in a
// deleted one.
struct TFolderListRow {
  TListRow Row;
  TFolderDetailClass Detail;
};
std::vector<TFolderListRow> FillFolderList(const TDataContext& context, std::int32_t periodID, std::int32_t docTypeID,
                                           bool unassignedOnly, std::int32_t docCategoryID);

// The folder list's filter: record IDs, 0 (or less) for all. Its fields are
// named, so that no call hands them over in another order than they are
// read.
struct TFolderFilter {
  std::int32_t PeriodID = 0;
  std::int32_t DocTypeID = 0;
  std::int32_t DocCategoryID = 0;
};

// The folder grid: name, period, type, category, destroyed mark, ID.
TGridFill FillFolderGrid(const TDataContext& context, const TFolderFilter& filter);
// The same rows handed to sink one at a time, in FolderID order, as the
// folders are read; true when the deleted-records table holds folders that
// can be restored.
bool FillFolderGrid(const TDataContext& context, const TFolderFilter& filter, const TGridRowSink& sink);

// The folders that can be undeleted: Text is Name + "|" + period and type
// texts, ID the FolderID.
std::vector<TListRow> ListDeletedFolders(const TDataContext& context);

// The fields FillFolderSearchGrid searches.
inline constexpr std::string_view SearchByFolder = "Folder";
inline constexpr std::string_view SearchByBoxDesc = "BoxDesc";
inline constexpr std::string_view SearchByBoxComment = "BoxComment";
inline constexpr std::string_view SearchByFolderComment = "FolderComment";
inline constexpr std::string_view SearchByLabelName = "LabelName";

// The folders whose searchField matches searchText without regard to case:
// at its start when matchMode is "Start", anywhere otherwise. The text is
// matched literally (its "%" and "_" are no wildcards). Columns: name,
// period, type, box number (the box's comments as its hint), box
// description, location, destroyed mark, box ID, folder ID.
TGridFill FillFolderSearchGrid(const TDataContext& context, std::string_view searchText, std::string_view searchField,
                               std::int32_t docCategoryID, std::int32_t docTypeID, std::int32_t periodID,
                               std::string_view matchMode);

}  // namespace cartavelo
