// The reference list of label name categories: its record class, named as its
// columns, its duplicate error and its fillers (see TReferenceList.h).
//
//   TLabelCategoryRecClass rec(context);
//   rec.SetLabelCategoryID(id);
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
class EDupLabelCategoryError : public EDupRecordError {
 public:
  using EDupRecordError::EDupRecordError;
};

class TLabelCategoryRecClass : public TReferenceRecClass {
 public:
  explicit TLabelCategoryRecClass(const TDataContext& context) : TReferenceRecClass(context, LabelCategoryList) {}

  std::int32_t LabelCategoryID() const { return ID; }
  void SetLabelCategoryID(std::int32_t value) { ID = value; }
  const std::string& CategoryDesc() const { return Description; }
  void SetCategoryDesc(std::string_view value) { SetDescription(value); }
  bool HasLabelNames() { return InUse("HasLabelNames"); }

 protected:
  [[noreturn]] void RaiseDuplicate() const override {
    throw EDupLabelCategoryError(std::string(List().Texts.Duplicate));
  }
};

inline std::vector<TListRow> FillLabelCategoryList(const TDataContext& context, bool addNew, bool activeOnly,
                                                   std::int32_t currentID) {
  return FillReferenceList(context, LabelCategoryList, addNew, activeOnly, currentID);
}
inline TGridFill FillLabelCategoryGrid(const TDataContext& context) {
  return FillReferenceGrid(context, LabelCategoryList);
}
inline std::vector<TListRow> FillDeletedLabelCategoryList(const TDataContext& context) {
  return FillDeletedReferenceList(context, LabelCategoryList);
}

}  // namespace cartavelo
