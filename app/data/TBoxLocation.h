// The reference list of box locations: its record class, named as its
// columns, its duplicate error and its fillers (see TReferenceList.h).
//
//   TBoxLocationRecClass rec;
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
  TBoxLocationRecClass() : TReferenceRecClass(BoxLocationList) {}

  std::int32_t LocationID() const { return ID; }
  void SetLocationID(std::int32_t value) { ID = value; }
  const std::string& LocationDesc() const { return Description; }
  void SetLocationDesc(std::string_view value) { SetDescription(value); }
  bool HasBoxes() { return InUse("HasBoxes"); }

 protected:
  [[noreturn]] void RaiseDuplicate() const override { throw EDupBoxLocationError(std::string(List().Texts.Duplicate)); }
};

inline std::vector<TListRow> FillBoxLocationList(bool addNew, bool activeOnly, std::int32_t currentID) {
  return FillReferenceList(BoxLocationList, addNew, activeOnly, currentID);
}
inline TGridFill FillBoxLocationGrid() { return FillReferenceGrid(BoxLocationList); }
inline std::vector<TListRow> FillDeletedBoxLocationList() { return FillDeletedReferenceList(BoxLocationList); }

}  // namespace cartavelo
