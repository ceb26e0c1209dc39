// The reference list of box locations: its record class, named as its
// columns, its duplicate error and its fillers (see TReferenceList.h).
//
//   TBoxLocationRecClass rec(context);
//   rec.SetLocationID(id);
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
class EDupBoxLocationError : public EDupRecordError {
 public:
  using EDupRecordError::EDupRecordError;
};

class TBoxLocationRecClass : public TReferenceRecClass {
 public:
  explicit TBoxLocationRecClass(const TDataContext& context) : TReferenceRecClass(context, BoxLocationList) {}

  std::int32_t LocationID() const { return ID; }
  void SetLocationID(std::int32_t value) { ID = value; }
  const std::string& LocationDesc() const { return Description; }
  void SetLocationDesc(std::string_view value) { SetDescription(value); }
  bool HasBoxes() { return InUse("HasBoxes"); }

 protected:
  [[noreturn]] void RaiseDuplicate() const override { throw EDupBoxLocationError(std::string(List().Texts.Duplicate)); }
};

inline std::vector<TListRow> FillBoxLocationList(const TDataContext& context, bool addNew, bool activeOnly,
                                                 std::int32_t currentID) {
  return FillReferenceList(context, BoxLocationList, addNew, activeOnly, currentID);
}
inline TGridFill FillBoxLocationGrid(const TDataContext& context) {
  return FillReferenceGrid(context, BoxLocationList);
}
inline std::vector<TListRow> FillDeletedBoxLocationList(const TDataContext& context) {
  return FillDeletedReferenceList(context, BoxLocationList);
}

}  // namespace cartavelo
