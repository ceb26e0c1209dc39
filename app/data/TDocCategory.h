// The reference list of document categories: its record class, named as its
// columns, its duplicate error and its fillers (see TReferenceList.h).
//
//   TDocCategoryRecClass rec(context);
//   rec.SetDocCategoryID(id);
//   rec.Load();
//
// Record objects belong to the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/TReferenceList.h"

namespace cartavelo {

// A save met a description in use already (in any letter case).
class EDupDocCategoryError : public EDupRecordError {
 public:
  using EDupRecordError::EDupRecordError;
};

class TDocCategoryRecClass : public TReferenceRecClass {
 public:
  explicit TDocCategoryRecClass(const TDataContext& context) : TReferenceRecClass(context, DocCategoryList) {}

  std::int32_t DocCategoryID() const { return ID; }
  void SetDocCategoryID(std::int32_t value) { ID = value; }
  const std::string& CategoryDesc() const { return Description; }
  void SetCategoryDesc(std::string_view value) { SetDescription(value); }
  bool HasFolderContents() { return InUse("HasFolderContents"); }
  bool HasDocTypes() { return InUse("HasDocTypes"); }

 protected:
  [[noreturn]] void RaiseDuplicate() const override { throw EDupDocCategoryError(std::string(List().Texts.Duplicate)); }
};

inline std::vector<TListRow> FillDocCategoryList(const TDataContext& context, bool addNew, bool activeOnly,
                                                 std::int32_t currentID) {
  return FillReferenceList(context, DocCategoryList, addNew, activeOnly, currentID);
}
inline TGridFill FillDocCategoryGrid(const TDataContext& context) {
  return FillReferenceGrid(context, DocCategoryList);
}
inline std::vector<TListRow> FillDeletedDocCategoryList(const TDataContext& context) {
  return FillDeletedReferenceList(context, DocCategoryList);
}

}  // namespace cartavelo
