// The contents of a file folder: the label names filed in it. Each content is
// one row of FolderContent, keyed by (FolderID, LabelID) and carrying copies
// of the folder's period, document type and category, so that the unique
// index UniqueCheck files a label name only once per document type and
// period across all folders. TFolderContentListClass is the list a folder
// owns and saves, deletes and restores as a whole.
//
//   TFolderContentListClass& contents = folder.Contents;
//   auto content = std::make_unique<TFolderContentRecClass>(context);
//   content->SetLabelID(labelID);
//   contents.Add(std::move(content));          // stored by the folder's Save
//
// Objects of the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/DataErrors.h"
#include "app/data/TSQLRec.h"

namespace cartavelo {

class TAppDBDataMod;

// A label name filed twice for the same document type and folder period.
class EDupFolderContentError : public EDupRecordError {
 public:
  using EDupRecordError::EDupRecordError;
};

// The LabelName of the label, read by a query of its own (the label table's
// cursor stays where it is); none when there is no such label.
std::optional<std::string> ReadLabelName(const TAppDBDataMod& module, std::int32_t labelID);

// What a folder content holds besides the record's marks; a save changes
// it, and a rolled-back save puts it back whole.
struct TFolderContentValues {
  // The key of the stored row (as loaded, or as this object last stored
  // it); -1 while the content is not stored.
  std::int32_t OrigFolderID = -1;
  std::int32_t OrigLabelID = -1;
  std::int32_t LabelID = 0;
  std::int32_t PeriodID = 0;
  std::int32_t FolderID = 0;
  std::int32_t DocTypeID = 0;
  std::int32_t DocCategoryID = 0;
  // To be deleted (without a deleted copy) at the next save of the list.
  bool Removed = false;
};

class TFolderContentRecClass : public TSQLRecClass, public TFolderContentValues {
 public:
  explicit TFolderContentRecClass(const TDataContext& context);
  ~TFolderContentRecClass() override;

  // The keys and the stored keys keep their values.
  void Clear() override;
  // Appends a new content or edits the stored row; raises
  // EDupFolderContentError when the label is filed already for the type and
  // period. Starts no transaction: the folder's save holds one.
  bool Save(std::string_view userName) override;
  // Moves the row to the deleted-records twin (unless noCopy), in a
  // transaction of both databases unless the caller's runs.
  bool Delete(std::string_view userName, bool noCopy) override;
  // Moves the twin's row (FolderID, LabelID) back.
  bool Restore(std::string_view userName) override;

  void SetLabelID(std::int32_t value);
  void SetPeriodID(std::int32_t value);
  void SetFolderID(std::int32_t value);
  void SetDocTypeID(std::int32_t value);
  void SetDocCategoryID(std::int32_t value);

  bool IsNew() const { return OrigFolderID == -1; }
  // "<No Label Name>" when the label cannot be read.
  std::string GetLabelName() const;
  // Reads the row (FolderID, LabelID); ERecNotFoundError when missing.
  void Load();
};

// The contents of one folder; owns its items, which it makes and loads with
// its own data context.
class TFolderContentListClass {
 public:
  explicit TFolderContentListClass(const TDataContext& context) : Context(context) {}
  TFolderContentListClass(const TFolderContentListClass&) = delete;
  TFolderContentListClass& operator=(const TFolderContentListClass&) = delete;

  const TDataContext Context;
  // The owning folder's values, handed to every content by SaveAll.
  std::int32_t FolderID = 0;
  std::int32_t PeriodID = 0;
  std::int32_t DocTypeID = 0;
  std::int32_t DocCategoryID = 0;
  std::vector<std::unique_ptr<TFolderContentRecClass>> Items;
  // Handed to every content by DeleteAll.
  std::string DeletedByMarker;

  void Clear() { Items.clear(); }
  std::int32_t GetCount() const { return static_cast<std::int32_t>(Items.size()); }
  TFolderContentRecClass* GetItem(std::int32_t index) const { return Items.at(static_cast<std::size_t>(index)).get(); }
  bool Add(std::unique_ptr<TFolderContentRecClass> content);
  bool DeleteAt(std::int32_t index);
  // The last content with the label, or none.
  TFolderContentRecClass* FindByLabelID(std::int32_t labelID) const;
  TFolderContentRecClass* FindByLabelName(std::string_view name) const;
  // Any content modified or marked Removed.
  bool IsModified() const;
  void SetModified(bool value);

  // The folder's contents in label-name order. ERecNotFoundError passes on.
  bool Load();
  // -1 when every content succeeded, else the index of the one that failed
  // (the list's own transaction, when it started one, is rolled back).
  // Removed contents are deleted without a deleted copy and leave the list
  // once all succeeded.
  std::int32_t SaveAll(std::string_view userName);
  std::int32_t DeleteAll(std::string_view userName);
  std::int32_t RestoreAll(std::string_view userName);

  // What a save changes in the items, so that a rolled-back save can put
  // the objects back as they were.
  struct TItemState {
    TFolderContentValues Values;
    bool Modified;
  };
  std::vector<TItemState> SaveState() const;
  void RestoreState(const std::vector<TItemState>& state);
};

}  // namespace cartavelo
