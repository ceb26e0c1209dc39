// The reference list of folder periods: its record class, named as its
// columns, its duplicate error and its fillers (see TReferenceList.h).
//
//   TPeriodRecClass rec(context);
//   rec.SetPeriodID(id);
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
class EDupPeriodError : public EDupRecordError {
 public:
  using EDupRecordError::EDupRecordError;
};

class TPeriodRecClass : public TReferenceRecClass {
 public:
  explicit TPeriodRecClass(const TDataContext& context) : TReferenceRecClass(context, PeriodList) {}

  std::int32_t PeriodID() const { return ID; }
  void SetPeriodID(std::int32_t value) { ID = value; }
  const std::string& PeriodDesc() const { return Description; }
  void SetPeriodDesc(std::string_view value) { SetDescription(value); }
  bool HasFolderContents() { return InUse("HasFolderContents"); }

 protected:
  [[noreturn]] void RaiseDuplicate() const override { throw EDupPeriodError(std::string(List().Texts.Duplicate)); }
};

inline std::vector<TListRow> FillPeriodList(const TDataContext& context, bool addNew, bool activeOnly,
                                            std::int32_t currentID) {
  return FillReferenceList(context, PeriodList, addNew, activeOnly, currentID);
}
inline TGridFill FillPeriodGrid(const TDataContext& context) { return FillReferenceGrid(context, PeriodList); }
inline std::vector<TListRow> FillDeletedPeriodList(const TDataContext& context) {
  return FillDeletedReferenceList(context, PeriodList);
}

}  // namespace cartavelo
